#pragma once
// A WebSocket server for tests on 127.0.0.1 (any free port). Each connection plays a
// script: how the upgrade request is answered, then frames in order, down to raw
// bytes. It records what clients sent: the upgrade request as received and every
// frame. Optionally TLS (see test_certificate.hpp).
//
//   ScriptedWsServer server;
//   server.add(Script().text(R"({"eventType":"x","data":{"devId":"d1"}})").text(kServerErrorMessage));
//   env["ZELO_MQ_URL"] = server.url();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_certificate.hpp"

namespace zelo::testing {

// A server-to-client frame (unmasked): opcode and payload as given; `final` clear
// for all but the last fragment of a message (later fragments have opcode 0).
std::string frame(std::uint8_t opcode, std::string_view payload, bool final = true);

// The payload of a close frame: the code in network order, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason = {});

class Script {
 public:
  // Answer the upgrade request with these bytes instead of a valid 101, then hang up.
  Script& respond(std::string raw_http_response);
  Script& text(std::string payload);
  Script& binary(std::string payload);
  Script& ping(std::string payload = {});
  Script& close(std::uint16_t code, std::string_view reason = {});
  Script& close_without_code();
  Script& raw(std::string bytes);  // written as they are
  Script& end();                   // drop the TCP connection at once
  Script& pause();                 // wait for ScriptedWsServer::resume()
  // Wait until the client has sent this many pong frames on this connection (so it
  // has read everything before the matching pings).
  Script& await_pongs(std::size_t count);

  // After the client's close frame keep the connection as it is: no more reading, no
  // TLS close_notify, no hang-up, until the server stops.
  Script& hold_after_close();

  // When the steps run out, the connection stays open until the client leaves or the
  // server stops. After the client's close frame the server hangs up (unless held).

  struct Step {
    enum class Kind { Write, End, Pause, AwaitPongs };
    Kind kind;
    std::string bytes;
    std::size_t count = 0;
  };
  const std::optional<std::string>& response() const { return response_; }
  const std::vector<Step>& steps() const { return steps_; }
  bool holds_after_close() const { return hold_after_close_; }

 private:
  std::optional<std::string> response_;
  bool hold_after_close_ = false;
  std::vector<Step> steps_;
};

struct ClientFrame {
  std::uint8_t opcode;
  std::string payload;  // unmasked

  friend bool operator==(const ClientFrame&, const ClientFrame&) = default;
};

class ScriptedWsServer {
 public:
  ScriptedWsServer();
  explicit ScriptedWsServer(const TlsIdentity& tls);
  ~ScriptedWsServer();
  ScriptedWsServer(const ScriptedWsServer&) = delete;
  ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:PORT" (or wss://) followed by `target`.
  std::string url(std::string_view target = "/") const;

  // Connections take the added scripts in the order they arrive; later ones take the
  // fallback (by default: accept, then stay silent).
  void add(Script script);
  void set_fallback(Script script);
  // Lets one paused script go on.
  void resume();

  // Connections accepted so far (TCP), also those whose TLS handshake failed.
  std::size_t connections() const;
  // The upgrade request of each connection as received; empty when none arrived.
  std::vector<std::string> requests() const;
  // The TLS server name the client sent on each connection; empty when none.
  std::vector<std::string> server_names() const;
  std::vector<ClientFrame> frames_from_client(std::size_t connection) const;
  // True once the connection has ended (either side).
  bool connection_ended(std::size_t connection) const;

  // Waits until `condition` holds (checked after each change of the records).
  bool wait_for(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A typical message-service error message: the client ends and its event channel closes.
inline constexpr const char* kServerErrorMessage = R"({"success":false,"errorCode":"AUTH_FAILED","errorMsg":"denied"})";

}  // namespace zelo::testing
