#pragma once
// The seams of the connection task: a connector that opens WebSocket connections,
// the connection it yields, and the reconnect delay. The Beast implementation lives
// in beast_connector.cpp; tests substitute their own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "handshake_request.hpp"
#include "http_connect.hpp"
#include "proxy_endpoint.hpp"
#include "zelo/mq/client.hpp"

namespace zelo::mq {

// One thing read from a connection. The text of a message (or a close frame's reason)
// stays valid until the connection's next read.
struct InboundItem {
  enum class Kind {
    Text,   // a text message, in `text`
    Other,  // a message of another kind (binary), a ping or a pong
    Close,  // a close frame; `close_code` empty when it carried none, `text` its reason
    Error,  // a read error of any kind
    End,    // the peer ended the stream
  };

  Kind kind = Kind::End;
  std::string_view text;
  std::optional<std::uint16_t> close_code;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The next inbound item. After Close, Error or End it is not called again.
  virtual boost::asio::awaitable<InboundItem> read() = 0;
  // True when the next read() is answered from what has already arrived, without waiting.
  virtual bool ready() const = 0;
};

// The service refused the key: it answered the upgrade with HTTP 401 or 403.
struct Refusal {
  unsigned status = 0;
  std::string reason;  // the status line's reason phrase, as sent

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// What a connection attempt gave: a connection, or none when it failed for any
// reason, and then the refusal when that reason was a refused key.
struct OpenResult {
  std::unique_ptr<Connection> connection;
  std::optional<Refusal> refusal;
};

class Connector {
 public:
  virtual ~Connector() = default;
  // Opens a connection for the request (with a fresh Sec-WebSocket-Key).
  virtual boost::asio::awaitable<OpenResult> open(const HandshakeRequest& request) = 0;
};

class ReconnectDelay {
 public:
  virtual ~ReconnectDelay() = default;
  virtual boost::asio::awaitable<void> wait(std::chrono::milliseconds duration) = 0;
};

// The real reconnect delay: a one-shot timer.
std::shared_ptr<ReconnectDelay> make_timer_delay();

// Trust for wss: a CA bundle (PEM), or the system's roots when none is named. A hashed
// directory in SSL_CERT_DIR is trusted as well (see zelo/common/trust_roots.hpp).
struct TlsTrust {
  std::optional<std::string> ca_file;
};

// What the connector adds to the bare protocol, each off when not set: pings and the
// idle limit on an open connection (which then must be read on a strand, the pings
// going out beside the reads), and a time limit on the whole attempt (name resolution
// counts towards it but is not cut short).
struct ConnectionLimits {
  std::optional<Keepalive> keepalive;
  std::optional<std::chrono::milliseconds> handshake_timeout;
};

// Connects directly, or through `proxy` with an HTTP CONNECT tunnel when one is given,
// whose answer must arrive within `tunnel_reply_time`.
std::shared_ptr<Connector> make_beast_connector(TlsTrust trust, std::optional<ProxyEndpoint> proxy = std::nullopt,
                                                std::chrono::milliseconds tunnel_reply_time = kConnectReplyTime,
                                                ConnectionLimits limits = {});

namespace detail {
// What MqClient::connect uses instead of the Beast connector and the timer.
struct ConnectSeams {
  std::shared_ptr<Connector> connector;
  std::shared_ptr<ReconnectDelay> delay;
};
}  // namespace detail

}  // namespace zelo::mq
