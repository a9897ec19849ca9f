// The WebSocket connector on Boost.Beast: resolve, TCP (through an HTTP proxy's tunnel
// when one is set), TLS for wss, upgrade handshake, then a read-only stream of inbound
// items. All Beast code of the library is in this file.

#include <algorithm>
#include <array>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connection.hpp"
#include "frame_limit.hpp"
#include "http_connect.hpp"

namespace zelo::mq {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
constexpr std::size_t kKeptBuffer = 64 * 1024;  // read buffer kept between messages

constexpr std::uint64_t kFrameLimit = 16 * 1024 * 1024;

// The stream right under the WebSocket layer, over TCP or TLS. The WebSocket layer
// limits whole messages only: this one follows the inbound frame headers and fails
// the read that announces a frame over the limit. It also decides the teardown after
// a close frame: the layer has sent its close reply by then; waiting for the peer to
// end TLS or TCP could last for ever, so the teardown only ends our sending side and
// returns. The socket goes when the connection is released.
template <class Inner>
class FrameLimitedStream {
 public:
  using executor_type = typename Inner::executor_type;
  using next_layer_type = Inner;

  template <class... Args>
  explicit FrameLimitedStream(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }

  // Bytes before an over-long frame's header are still passed on; the read after them
  // fails.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, beast::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            if (limit_.over()) {
              asio::post(inner_.get_executor(), std::move(self));
            } else {
              inner_.async_read_some(buffers, std::move(self));
            }
            return;
          }
          if (!ec) {
            n = follow(buffers, n);
            if (n == 0 && limit_.over()) ec = asio::error::message_size;
          }
          self.complete(ec, n);
        },
        token, inner_);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class Handler>
  friend void async_teardown(beast::role_type, FrameLimitedStream& stream, Handler&& handler) {
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    asio::async_compose<Handler, void(beast::error_code)>(
        [&stream, posted = false](auto& self) mutable {
          if (!posted) {
            posted = true;
            asio::post(stream.get_executor(), std::move(self));
            return;
          }
          self.complete({});
        },
        handler, stream);
  }

 private:
  // How many of the `n` bytes read into `buffers` are passed on.
  template <class Buffers>
  std::size_t follow(const Buffers& buffers, std::size_t n) {
    std::size_t passed = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer piece = *it;
      std::size_t size = std::min(piece.size(), n);
      std::size_t fed = limit_.feed(std::string_view(static_cast<const char*>(piece.data()), size));
      passed += fed;
      if (fed < size) break;
      n -= size;
    }
    return passed;
  }

  Inner inner_;
  FrameLimit limit_{kFrameLimit};
};

template <class Stream>
class BeastConnection final : public Connection {
 public:
  // `context` must outlive the stream of a TLS connection; null for plain ones.
  BeastConnection(std::shared_ptr<ssl::context> context, std::unique_ptr<websocket::stream<Stream>> ws)
      : context_(std::move(context)), ws_(std::move(ws)) {}

  asio::awaitable<InboundItem> read() override {
    buffer_.clear();
    auto dynamic = asio::dynamic_buffer(buffer_);
    auto [ec, n] = co_await ws_->async_read(dynamic, kAwait);
    if (!ec) {
      if (!ws_->got_text()) co_return InboundItem{InboundItem::Kind::Other, {}, {}};
      // A small message is copied out, so the buffer keeps its room for the next one;
      // a large one takes the buffer with it.
      if (buffer_.size() > kKeptBuffer) co_return InboundItem{InboundItem::Kind::Text, std::move(buffer_), {}};
      co_return InboundItem{InboundItem::Kind::Text, buffer_, {}};
    }
    // A close frame arrived. The layer's answer to it may still have failed (a TLS
    // peer that hangs up without close_notify): the frame's code is what counts.
    if (std::uint16_t code = ws_->reason().code; code != websocket::close_code::none) {
      co_return InboundItem{InboundItem::Kind::Close, {}, code};
    }
    if (ec == websocket::error::closed) co_return InboundItem{InboundItem::Kind::Close, {}, {}};
    // A close frame whose code is not allowed on the wire: a protocol error.
    if (ec == websocket::error::bad_close_code) {
      co_return InboundItem{InboundItem::Kind::Close, {}, std::uint16_t{websocket::close_code::protocol_error}};
    }
    if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated) {
      co_return InboundItem{InboundItem::Kind::End, {}, {}};
    }
    co_return InboundItem{InboundItem::Kind::Error, {}, {}};
  }

 private:
  std::shared_ptr<ssl::context> context_;
  std::unique_ptr<websocket::stream<Stream>> ws_;
  std::string buffer_;
};

template <class Stream>
void configure(websocket::stream<Stream>& ws, const HandshakeRequest& request) {
  ws.read_message_max(kMessageLimit);
  ws.auto_fragment(false);
  // Beast generates a new key for every handshake and checks the answer against it;
  // the decorator lays the fields out in our order and spelling around that key.
  ws.set_option(websocket::stream_base::decorator([request](websocket::request_type& req) {
    std::string key(req[http::field::sec_websocket_key]);
    req.clear();
    for (const auto& [name, value] : wire_headers(request, key)) req.insert(name, value);
  }));
}

std::string host_header(const HandshakeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "Host") return value;
  }
  return request.host;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::shared_ptr<ssl::context> make_tls_context(const TlsTrust& trust, const std::string& host) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  if (trust.ca_file) {
    context->load_verify_file(*trust.ca_file, ec);
  } else {
    context->set_default_verify_paths(ec);
  }
  if (ec) return nullptr;
  context->set_verify_mode(ssl::verify_peer);
  context->set_verify_callback(ssl::host_name_verification(host));
  return context;
}

class BeastConnector final : public Connector {
 public:
  BeastConnector(TlsTrust trust, std::optional<ProxyEndpoint> proxy)
      : trust_(std::move(trust)), proxy_(std::move(proxy)) {}

  asio::awaitable<std::unique_ptr<Connection>> open(const HandshakeRequest& request) override {
    auto executor = co_await asio::this_coro::executor;
    if (request.tls) co_return co_await open_tls(executor, request);
    co_return co_await open_plain(executor, request);
  }

 private:
  using PlainStream = FrameLimitedStream<beast::tcp_stream>;
  using TlsStream = FrameLimitedStream<beast::ssl_stream<beast::tcp_stream>>;

  asio::awaitable<std::unique_ptr<Connection>> open_plain(asio::any_io_executor executor,
                                                           const HandshakeRequest& request) const {
    auto ws = std::make_unique<websocket::stream<PlainStream>>(executor);
    if (!co_await reach(beast::get_lowest_layer(*ws), request)) co_return nullptr;
    if (!co_await handshake(*ws, request)) co_return nullptr;
    co_return std::make_unique<BeastConnection<PlainStream>>(nullptr, std::move(ws));
  }

  asio::awaitable<std::unique_ptr<Connection>> open_tls(asio::any_io_executor executor,
                                                         const HandshakeRequest& request) const {
    auto context = make_tls_context(trust_, request.host);
    if (!context) co_return nullptr;
    auto ws = std::make_unique<websocket::stream<TlsStream>>(executor, *context);
    if (!co_await reach(beast::get_lowest_layer(*ws), request)) co_return nullptr;
    // Server name indication, except for an address literal.
    if (!is_ip_literal(request.host) &&
        SSL_set_tlsext_host_name(ws->next_layer().next_layer().native_handle(), request.host.c_str()) != 1) {
      co_return nullptr;
    }
    if (auto [ec] = co_await ws->next_layer().next_layer().async_handshake(ssl::stream_base::client, kAwait); ec) {
      co_return nullptr;
    }
    if (!co_await handshake(*ws, request)) co_return nullptr;
    co_return std::make_unique<BeastConnection<TlsStream>>(std::move(context), std::move(ws));
  }

  // A TCP connection to the service, or to the proxy with a tunnel to the service.
  // Name resolution of the service is then the proxy's business.
  asio::awaitable<bool> reach(beast::tcp_stream& stream, const HandshakeRequest& request) const {
    const std::string& host = proxy_ ? proxy_->host : request.host;
    std::uint16_t port = proxy_ ? proxy_->port : request.port;
    tcp::resolver resolver(stream.get_executor());
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    if (resolve_ec) co_return false;
    if (auto [ec, ep] = co_await stream.async_connect(endpoints, kAwait); ec) co_return false;
    if (!proxy_) co_return true;
    co_return co_await open_tunnel(stream, request);
  }

  // CONNECT host:port; the proxy sees that line and Host, never the handshake's headers.
  asio::awaitable<bool> open_tunnel(beast::tcp_stream& stream, const HandshakeRequest& request) const {
    std::string ask = connect_request(request.host, request.port, proxy_->authorization);
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(ask), kAwait); ec) co_return false;
    std::string received;
    std::array<char, 1024> chunk{};
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), kAwait);
      if (ec) co_return false;
      received.append(chunk.data(), n);
      ConnectReply reply = judge_connect_reply(received);
      if (reply != ConnectReply::Incomplete) co_return reply == ConnectReply::Established;
    }
  }

  template <class Stream>
  static asio::awaitable<bool> handshake(websocket::stream<Stream>& ws, const HandshakeRequest& request) {
    configure(ws, request);
    auto [ec] = co_await ws.async_handshake(host_header(request), request.target, kAwait);
    co_return !ec;
  }

  TlsTrust trust_;
  std::optional<ProxyEndpoint> proxy_;
};

}  // namespace

std::shared_ptr<Connector> make_beast_connector(TlsTrust trust, std::optional<ProxyEndpoint> proxy) {
  return std::make_shared<BeastConnector>(std::move(trust), std::move(proxy));
}

}  // namespace zelo::mq
