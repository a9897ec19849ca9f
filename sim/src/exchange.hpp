#pragma once
// One HTTP exchange as the simulator's logic sees it, free of any network type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelo::sim {

struct Request {
  std::string method;                         // "GET", "POST", ...
  std::string target;                         // path and optional "?query", as received
  std::optional<std::string> authorization;   // header values; nullopt when absent
  std::optional<std::string> content_type;
  std::optional<std::string> user_agent;
  std::string body;
};

// Close every WebSocket client; code 0 sends a close frame without a code.
struct CloseOrder {
  std::uint16_t code = 0;
};

// Holds an answer back: for `ms` milliseconds, or with `hang` until the client gives up.
struct Delay {
  std::uint64_t ms = 0;
  bool hang = false;
};

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::optional<std::string> retry_after;
  std::optional<Delay> delay;
  // Effects on the message service, applied by the server once the answer is built.
  std::vector<std::string> broadcasts;
  std::optional<CloseOrder> close;
};

}  // namespace zelo::sim
