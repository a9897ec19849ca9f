#pragma once
// A stand-in message service for end-to-end tests: a plain WebSocket server on
// 127.0.0.1 (any free port). Each connection plays a script of text messages and
// holds; it stays open until the client leaves or the server stops.
//
//   WsEventServer server;
//   server.add(WsEventServer::Script().text(R"({"eventType":"x","data":{"devId":"d1"}})"));
//   env["ZELO_MQ_URL"] = server.url();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelo::cli::testing {

class WsEventServer {
 public:
  class Script {
   public:
    // Answer the upgrade request with these bytes instead of accepting it, then hang up.
    Script& refuse(std::string raw_http_response);
    Script& text(std::string payload);
    // Wait until the server's release() is called (each hold takes one release).
    Script& hold();
    // Send a close frame with this code, then keep the TCP connection open without
    // reading, until the server stops (the last step of a script).
    Script& close_and_keep_open(std::uint16_t code);

    struct Step {
      bool hold = false;
      std::string payload;
      std::optional<std::uint16_t> close_code;
    };
    std::optional<std::string> refusal;
    std::vector<Step> steps;
  };

  WsEventServer();
  ~WsEventServer();
  WsEventServer(const WsEventServer&) = delete;
  WsEventServer& operator=(const WsEventServer&) = delete;

  // "ws://127.0.0.1:PORT/".
  std::string url() const;

  // Connections take the added scripts in the order they arrive; later ones take the
  // fallback (by default: accept, then stay silent).
  void add(Script script);
  void set_fallback(Script script);
  // Lets one holding script go on (or the next one that holds).
  void release();

  // Connections accepted so far.
  std::size_t connections() const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A typical server error message: the client ends and its event channel closes.
inline constexpr const char* kServerErrorMessage = R"({"success":false,"errorCode":"AUTH_FAILED","errorMsg":"denied"})";

}  // namespace zelo::cli::testing
