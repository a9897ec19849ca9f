// The WebSocket connector on Boost.Beast: resolve, TCP, TLS for wss, upgrade
// handshake, then a read-only stream of inbound items. All Beast code of the
// library is in this file.

#include <cstdlib>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connection.hpp"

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

// The TLS layer under the WebSocket stream. After a close frame the layer tears the
// connection down; a peer that then hangs up without close_notify would turn the
// close code into a truncation error, so truncation counts as a clean teardown here.
class TlsLayer : public beast::ssl_stream<beast::tcp_stream> {
 public:
  using Base = beast::ssl_stream<beast::tcp_stream>;
  using Base::Base;

  template <class Handler>
  friend void async_teardown(beast::role_type role, TlsLayer& layer, Handler&& handler) {
    Base& base = layer;
    asio::async_compose<Handler, void(beast::error_code)>(
        [&base, role, started = false](auto& self, beast::error_code ec = {}) mutable {
          if (!started) {
            started = true;
            using beast::async_teardown;
            async_teardown(role, base, std::move(self));
            return;
          }
          if (ec == ssl::error::stream_truncated) ec = {};
          self.complete(ec);
        },
        handler, base);
  }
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
  explicit BeastConnector(TlsTrust trust) : trust_(std::move(trust)) {}

  asio::awaitable<std::unique_ptr<Connection>> open(const HandshakeRequest& request) override {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(request.host, std::to_string(request.port), kAwait);
    if (resolve_ec) co_return nullptr;
    if (request.tls) co_return co_await open_tls(executor, request, endpoints);
    co_return co_await open_plain(executor, request, endpoints);
  }

 private:
  using PlainStream = beast::tcp_stream;
  using TlsStream = TlsLayer;

  static asio::awaitable<std::unique_ptr<Connection>> open_plain(asio::any_io_executor executor,
                                                                  const HandshakeRequest& request,
                                                                  const tcp::resolver::results_type& endpoints) {
    auto ws = std::make_unique<websocket::stream<PlainStream>>(executor);
    if (auto [ec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, kAwait); ec) co_return nullptr;
    if (!co_await handshake(*ws, request)) co_return nullptr;
    co_return std::make_unique<BeastConnection<PlainStream>>(nullptr, std::move(ws));
  }

  asio::awaitable<std::unique_ptr<Connection>> open_tls(asio::any_io_executor executor,
                                                         const HandshakeRequest& request,
                                                         const tcp::resolver::results_type& endpoints) const {
    auto context = make_tls_context(trust_, request.host);
    if (!context) co_return nullptr;
    auto ws = std::make_unique<websocket::stream<TlsStream>>(executor, *context);
    if (auto [ec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, kAwait); ec) co_return nullptr;
    // Server name indication, except for an address literal.
    if (!is_ip_literal(request.host) &&
        SSL_set_tlsext_host_name(ws->next_layer().native_handle(), request.host.c_str()) != 1) {
      co_return nullptr;
    }
    if (auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, kAwait); ec) {
      co_return nullptr;
    }
    if (!co_await handshake(*ws, request)) co_return nullptr;
    co_return std::make_unique<BeastConnection<TlsStream>>(std::move(context), std::move(ws));
  }

  template <class Stream>
  static asio::awaitable<bool> handshake(websocket::stream<Stream>& ws, const HandshakeRequest& request) {
    configure(ws, request);
    auto [ec] = co_await ws.async_handshake(host_header(request), request.target, kAwait);
    co_return !ec;
  }

  TlsTrust trust_;
};

}  // namespace

TlsTrust TlsTrust::from_environment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return {};
  return TlsTrust{std::string(file)};
}

std::shared_ptr<Connector> make_beast_connector(TlsTrust trust) {
  return std::make_shared<BeastConnector>(std::move(trust));
}

}  // namespace zelo::mq
