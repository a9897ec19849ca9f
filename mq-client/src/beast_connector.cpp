// The WebSocket connector: resolve, TCP (through an HTTP proxy's tunnel when one is
// set), TLS for wss, upgrade handshake, then a read-only stream of inbound items whose
// frames the frame reader takes apart. All Beast code of the library is in this file.

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "connection.hpp"
#include "frame_reader.hpp"
#include "http_connect.hpp"
#include "inbound.hpp"
#include "zelo/common/environment.hpp"
#include "zelo/common/trust_roots.hpp"

namespace zelo::mq {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The longest upgrade answer head that is read.
constexpr std::uint32_t kResponseHeadLimit = 16 * 1024;

std::uint32_t new_mask() {
  std::uint32_t mask = 0;
  fill_random({reinterpret_cast<unsigned char*>(&mask), sizeof mask});
  return mask;
}

// An open WebSocket connection over TCP or TLS. Frames are read into the reader's
// buffer as they come, many per read; pings are answered and a close frame, or a
// broken rule of the protocol, is answered with a close frame before our sending
// side ends. Waiting for the peer to end TLS or TCP could last for ever, so nothing
// more is waited for; the socket goes when the connection is released.
template <class Stream>
class WsConnection final : public Connection {
 public:
  // `context` must outlive the stream of a TLS connection; null for plain ones.
  WsConnection(std::shared_ptr<ssl::context> context, std::unique_ptr<Stream> stream, FrameReader reader)
      : context_(std::move(context)), stream_(std::move(stream)), reader_(std::move(reader)) {}

  asio::awaitable<InboundItem> read() override {
    for (;;) {
      if (std::optional<Inbound> in = reader_.next()) co_return co_await answer(*in);
      std::span<char> room = reader_.room();
      auto [ec, n] = co_await stream_->async_read_some(asio::buffer(room.data(), room.size()), kAwait);
      if (ec) {
        bool ended = ec == asio::error::eof || ec == ssl::error::stream_truncated;
        co_return InboundItem{ended ? InboundItem::Kind::End : InboundItem::Kind::Error, {}, {}};
      }
      reader_.commit(n);
    }
  }

  bool ready() const override { return reader_.has_item(); }

 private:
  asio::awaitable<InboundItem> answer(const Inbound& in) {
    switch (in.kind) {
      case Inbound::Kind::Text:
        co_return InboundItem{InboundItem::Kind::Text, in.payload, {}};
      case Inbound::Kind::Ping:
        if (!co_await send(kPongOpcode, in.payload)) co_return InboundItem{InboundItem::Kind::Error, {}, {}};
        co_return InboundItem{InboundItem::Kind::Other, {}, {}};
      case Inbound::Kind::Binary:
      case Inbound::Kind::Pong:
        co_return InboundItem{InboundItem::Kind::Other, {}, {}};
      case Inbound::Kind::Close: {
        // A code not allowed on the wire is answered as a protocol error.
        std::optional<std::uint16_t> code = in.close_code;
        co_await close(code && !is_close_code_allowed(*code) ? kCloseProtocolError : code);
        co_return InboundItem{InboundItem::Kind::Close, {}, code};
      }
      case Inbound::Kind::Failed:
        co_await close(in.close_code);
        co_return InboundItem{InboundItem::Kind::Error, {}, {}};
    }
    co_return InboundItem{InboundItem::Kind::Error, {}, {}};
  }

  asio::awaitable<bool> send(unsigned opcode, std::string_view payload) {
    std::string frame = client_frame(opcode, payload, new_mask());
    auto [ec, n] = co_await asio::async_write(*stream_, asio::buffer(frame), kAwait);
    co_return !ec;
  }

  // Sends the close frame (with `code` when given) and ends our sending side.
  asio::awaitable<void> close(std::optional<std::uint16_t> code) {
    std::string payload;
    if (code) payload = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
    co_await send(kCloseOpcode, payload);
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  static constexpr unsigned kCloseOpcode = 0x8;
  static constexpr unsigned kPongOpcode = 0xA;

  std::shared_ptr<ssl::context> context_;
  std::unique_ptr<Stream> stream_;
  FrameReader reader_;
};

// Sends the upgrade request and checks the answer as a client must: HTTP/1.1 101,
// Upgrade naming websocket, Connection naming Upgrade and the accept value of the key.
// Bytes after the answer's head are already frames; they go into the reader.
template <class Stream>
asio::awaitable<bool> upgrade(Stream& stream, const HandshakeRequest& request, FrameReader& reader) {
  const std::string key = new_websocket_key();
  const std::string text = upgrade_request_text(request, key);
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), kAwait); ec) co_return false;
  beast::flat_buffer received;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kResponseHeadLimit);
  if (auto [ec, n] = co_await http::async_read_header(stream, received, parser, kAwait); ec) co_return false;
  const auto& head = parser.get();
  if (head.version() != 11 || head.result() != http::status::switching_protocols) co_return false;
  if (!http::token_list(head[http::field::upgrade]).exists("websocket")) co_return false;
  if (!http::token_list(head[http::field::connection]).exists("upgrade")) co_return false;
  if (head[http::field::sec_websocket_accept] != websocket_accept(key)) co_return false;
  const asio::const_buffer rest = received.data();  // a flat buffer holds one piece
  reader.feed(std::string_view(static_cast<const char*>(rest.data()), rest.size()));
  co_return true;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The trust and verification every wss connection of a connector shares; null when the
// trusted roots cannot be loaded. Each stream checks its own host name.
std::shared_ptr<ssl::context> make_tls_context(const TlsTrust& trust) {
  const TrustRoots roots = choose_trust_roots(
      trust.ca_file, usable_variable(process_environment(), "SSL_CERT_DIR", VariableContent::bytes),
      filesystem_trust_probe());
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  const char* file = roots.file ? roots.file->c_str() : nullptr;
  const char* directory = roots.directory ? roots.directory->c_str() : nullptr;
  // A directory is only looked into when a chain is verified, for the certificates it needs.
  const int loaded = file || directory ? SSL_CTX_load_verify_locations(context->native_handle(), file, directory)
                                       : SSL_CTX_set_default_verify_paths(context->native_handle());
  if (loaded != 1) return nullptr;
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

class BeastConnector final : public Connector {
 public:
  BeastConnector(TlsTrust trust, std::optional<ProxyEndpoint> proxy, std::chrono::milliseconds tunnel_reply_time)
      : trust_(std::move(trust)), proxy_(std::move(proxy)), tunnel_reply_time_(tunnel_reply_time) {}

  asio::awaitable<std::unique_ptr<Connection>> open(const HandshakeRequest& request) override {
    auto executor = co_await asio::this_coro::executor;
    if (request.tls) co_return co_await open_tls(executor, request);
    co_return co_await open_plain(executor, request);
  }

 private:
  using PlainStream = beast::tcp_stream;
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;

  asio::awaitable<std::unique_ptr<Connection>> open_plain(asio::any_io_executor executor,
                                                           const HandshakeRequest& request) const {
    auto stream = std::make_unique<PlainStream>(executor);
    if (!co_await reach(*stream, request)) co_return nullptr;
    FrameReader reader;
    if (!co_await upgrade(*stream, request, reader)) co_return nullptr;
    co_return std::make_unique<WsConnection<PlainStream>>(nullptr, std::move(stream), std::move(reader));
  }

  asio::awaitable<std::unique_ptr<Connection>> open_tls(asio::any_io_executor executor,
                                                         const HandshakeRequest& request) {
    if (!tls_context_tried_) {  // once per connector, not per attempt
      tls_context_ = make_tls_context(trust_);
      tls_context_tried_ = true;
    }
    std::shared_ptr<ssl::context> context = tls_context_;
    if (!context) co_return nullptr;
    auto stream = std::make_unique<TlsStream>(executor, *context);
    stream->set_verify_callback(ssl::host_name_verification(request.host));
    if (!co_await reach(beast::get_lowest_layer(*stream), request)) co_return nullptr;
    // Server name indication, except for an address literal.
    if (!is_ip_literal(request.host) && SSL_set_tlsext_host_name(stream->native_handle(), request.host.c_str()) != 1) {
      co_return nullptr;
    }
    if (auto [ec] = co_await stream->async_handshake(ssl::stream_base::client, kAwait); ec) co_return nullptr;
    FrameReader reader;
    if (!co_await upgrade(*stream, request, reader)) co_return nullptr;
    co_return std::make_unique<WsConnection<TlsStream>>(std::move(context), std::move(stream), std::move(reader));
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
    // A pong (or a close) goes out at once rather than after the peer's delayed ACK.
    beast::error_code nodelay_ec;
    stream.socket().set_option(tcp::no_delay(true), nodelay_ec);
    if (!proxy_) co_return true;
    co_return co_await open_tunnel(stream, request);
  }

  // CONNECT host:port; the proxy sees that line and Host, never the handshake's headers.
  // A proxy that does not answer in time fails the attempt.
  asio::awaitable<bool> open_tunnel(beast::tcp_stream& stream, const HandshakeRequest& request) const {
    stream.expires_after(tunnel_reply_time_);
    std::string ask = connect_request(request.host, request.port, proxy_->authorization);
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(ask), kAwait); ec) co_return false;
    std::string received;
    std::array<char, 1024> chunk{};
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), kAwait);
      if (ec) co_return false;
      received.append(chunk.data(), n);
      ConnectReply reply = judge_connect_reply(received);
      if (reply == ConnectReply::Incomplete) continue;
      stream.expires_never();
      co_return reply == ConnectReply::Established;
    }
  }

  TlsTrust trust_;
  std::shared_ptr<ssl::context> tls_context_;
  bool tls_context_tried_ = false;
  std::optional<ProxyEndpoint> proxy_;
  std::chrono::milliseconds tunnel_reply_time_;
};

}  // namespace

std::shared_ptr<Connector> make_beast_connector(TlsTrust trust, std::optional<ProxyEndpoint> proxy,
                                                std::chrono::milliseconds tunnel_reply_time) {
  return std::make_shared<BeastConnector>(std::move(trust), std::move(proxy), tunnel_reply_time);
}

}  // namespace zelo::mq
