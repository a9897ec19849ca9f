// The WebSocket connector: resolve, TCP (through an HTTP proxy's tunnel when one is
// set), TLS for wss, upgrade handshake, then a read-only stream of inbound items whose
// frames the frame reader takes apart. All Beast code of the library is in this file.

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
//
// With a keepalive a watcher runs beside the reads (on the same strand): it sends a
// ping every interval and, when one read of the socket has waited the idle limit,
// cancels it, which the read reports as an error. Writes take turns, so a ping never
// interleaves with a pong or a close frame.
template <class Stream>
class WsConnection final : public Connection {
  using Clock = std::chrono::steady_clock;

  // What the reads and the watcher share; the watcher keeps it until it notices the end.
  struct Link {
    Link(std::shared_ptr<ssl::context> c, std::unique_ptr<Stream> s)
        : context(std::move(c)), stream(std::move(s)), timer(stream->get_executor()),
          write_done(stream->get_executor(), Clock::time_point::max()) {}
    std::shared_ptr<ssl::context> context;  // outlives the stream of a TLS connection
    std::unique_ptr<Stream> stream;
    asio::steady_timer timer;       // the watcher's
    asio::steady_timer write_done;  // cancelled whenever a write ends
    bool writing = false;
    bool closed = false;  // our close frame is out: nothing follows it
    std::optional<Clock::time_point> read_since;  // a socket read waits since then
    bool idle = false;  // the watcher cancelled that read
    bool over = false;  // released, or the read met its end: the watcher stops
  };

 public:
  // `context` must outlive the stream of a TLS connection; null for plain ones.
  WsConnection(std::shared_ptr<ssl::context> context, std::unique_ptr<Stream> stream, FrameReader reader,
               std::optional<Keepalive> keepalive)
      : link_(std::make_shared<Link>(std::move(context), std::move(stream))),
        reader_(std::move(reader)),
        watched_(keepalive.has_value()) {
    if (keepalive) asio::co_spawn(link_->stream->get_executor(), watch(link_, *keepalive), asio::detached);
  }

  ~WsConnection() override {
    if (!watched_) return;
    finish();
    beast::error_code ignored;
    beast::get_lowest_layer(*link_->stream).socket().close(ignored);
  }

  asio::awaitable<InboundItem> read() override {
    InboundItem item = co_await read_item();
    if (watched_ && item.kind != InboundItem::Kind::Text && item.kind != InboundItem::Kind::Other) finish();
    co_return item;
  }

  bool ready() const override { return reader_.has_item(); }

 private:
  asio::awaitable<InboundItem> read_item() {
    for (;;) {
      if (std::optional<Inbound> in = reader_.next()) co_return co_await answer(*in);
      std::span<char> room = reader_.room();
      if (watched_) link_->read_since = Clock::now();
      auto [ec, n] = co_await link_->stream->async_read_some(asio::buffer(room.data(), room.size()), kAwait);
      link_->read_since.reset();
      if (link_->idle) co_return InboundItem{InboundItem::Kind::Error, {}, {}};
      if (ec) {
        bool ended = ec == asio::error::eof || ec == ssl::error::stream_truncated;
        co_return InboundItem{ended ? InboundItem::Kind::End : InboundItem::Kind::Error, {}, {}};
      }
      reader_.commit(n);
    }
  }

  // Stops the watcher.
  void finish() {
    link_->over = true;
    link_->timer.cancel();
    link_->write_done.cancel();
  }

  static asio::awaitable<void> watch(std::shared_ptr<Link> link, Keepalive keepalive) {
    Clock::time_point next_ping = Clock::now() + keepalive.ping_interval;
    while (!link->over) {
      // Without a read under way the watcher looks again within the idle limit, so a
      // read that starts meanwhile is never looked at late.
      Clock::time_point since = link->read_since.value_or(Clock::now());
      link->timer.expires_at(std::min(next_ping, since + keepalive.idle_limit));
      co_await link->timer.async_wait(kAwait);
      if (link->over) co_return;
      const Clock::time_point now = Clock::now();
      if (link->read_since && now - *link->read_since >= keepalive.idle_limit) {
        link->idle = true;
        beast::error_code ignored;
        beast::get_lowest_layer(*link->stream).socket().cancel(ignored);
        co_return;
      }
      if (now >= next_ping) {
        next_ping = now + keepalive.ping_interval;
        co_await send(*link, kPingOpcode, {});
      }
    }
  }

  asio::awaitable<InboundItem> answer(const Inbound& in) {
    switch (in.kind) {
      case Inbound::Kind::Text:
        co_return InboundItem{InboundItem::Kind::Text, in.payload, {}};
      case Inbound::Kind::Ping:
        if (!co_await send(*link_, kPongOpcode, in.payload)) co_return InboundItem{InboundItem::Kind::Error, {}, {}};
        co_return InboundItem{InboundItem::Kind::Other, {}, {}};
      case Inbound::Kind::Binary:
      case Inbound::Kind::Pong:
        co_return InboundItem{InboundItem::Kind::Other, {}, {}};
      case Inbound::Kind::Close: {
        // A code not allowed on the wire is answered as a protocol error.
        std::optional<std::uint16_t> code = in.close_code;
        co_await close(code && !is_close_code_allowed(*code) ? kCloseProtocolError : code);
        co_return InboundItem{InboundItem::Kind::Close, in.payload, code};
      }
      case Inbound::Kind::Failed:
        co_await close(in.close_code);
        co_return InboundItem{InboundItem::Kind::Error, {}, {}};
    }
    co_return InboundItem{InboundItem::Kind::Error, {}, {}};
  }

  // Writes one frame once any other write is done; none after a close frame.
  static asio::awaitable<bool> send(Link& link, unsigned opcode, std::string_view payload) {
    std::string frame = client_frame(opcode, payload, new_mask());
    while (link.writing) co_await link.write_done.async_wait(kAwait);
    if (link.closed) co_return false;
    link.closed = opcode == kCloseOpcode;
    link.writing = true;
    auto [ec, n] = co_await asio::async_write(*link.stream, asio::buffer(frame), kAwait);
    link.writing = false;
    link.write_done.cancel();
    co_return !ec;
  }

  // Sends the close frame (with `code` when given) and ends our sending side.
  asio::awaitable<void> close(std::optional<std::uint16_t> code) {
    std::string payload;
    if (code) payload = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
    co_await send(*link_, kCloseOpcode, payload);
    beast::error_code ignored;
    beast::get_lowest_layer(*link_->stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  static constexpr unsigned kCloseOpcode = 0x8;
  static constexpr unsigned kPingOpcode = 0x9;
  static constexpr unsigned kPongOpcode = 0xA;

  std::shared_ptr<Link> link_;
  FrameReader reader_;
  bool watched_;
};

// Sends the upgrade request and checks the answer as a client must: HTTP/1.1 101,
// Upgrade naming websocket, Connection naming Upgrade and the accept value of the key.
// Bytes after the answer's head are already frames; they go into the reader. An
// answer 401 or 403 is noted in `refusal`.
template <class Stream>
asio::awaitable<bool> upgrade(Stream& stream, const HandshakeRequest& request, FrameReader& reader,
                              std::optional<Refusal>& refusal) {
  const std::string key = new_websocket_key();
  const std::string text = upgrade_request_text(request, key);
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), kAwait); ec) co_return false;
  beast::flat_buffer received;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kResponseHeadLimit);
  if (auto [ec, n] = co_await http::async_read_header(stream, received, parser, kAwait); ec) co_return false;
  const auto& head = parser.get();
  if (head.result() == http::status::unauthorized || head.result() == http::status::forbidden) {
    refusal = Refusal{head.result_int(), std::string(head.reason())};
    co_return false;
  }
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

// Ends a connection attempt at its deadline by closing the socket, so that whatever
// operation then waits fails. A timer of our own on the attempt's strand rather than the
// stream's time-outs, whose handlers run on the task's executor: with several threads
// and no strand they raced the attempt's steps.
class AttemptDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `end` is when the whole attempt must be over; none: no limit. `strand` must be the one
  // the attempt's steps run on.
  AttemptDeadline(tcp::socket& socket, const asio::any_io_executor& strand, std::optional<Clock::time_point> end)
      : end_(end), timer_(strand), target_(std::make_shared<Target>(Target{&socket})) {}
  AttemptDeadline(const AttemptDeadline&) = delete;
  AttemptDeadline& operator=(const AttemptDeadline&) = delete;
  ~AttemptDeadline() { disarm(); }

  // From now on the attempt ends at its end, or at `sooner` when that comes first.
  void arm(std::optional<Clock::time_point> sooner = std::nullopt) {
    std::optional<Clock::time_point> at = end_;
    if (sooner) at = at ? std::min(*at, *sooner) : *sooner;
    const std::uint64_t round = ++target_->round;  // a wait already due is then stale
    timer_.cancel();
    if (!at) return;
    timer_.expires_at(*at);
    timer_.async_wait([target = target_, round](const boost::system::error_code& ec) {
      if (ec || round != target->round || target->socket == nullptr) return;
      boost::system::error_code ignored;
      target->socket->close(ignored);
    });
  }

  // The attempt succeeded: the socket is no longer watched.
  void disarm() {
    target_->socket = nullptr;
    timer_.cancel();
  }

 private:
  struct Target {
    tcp::socket* socket;
    std::uint64_t round = 0;
  };
  std::optional<Clock::time_point> end_;
  asio::steady_timer timer_;
  std::shared_ptr<Target> target_;  // shared with the pending wait, which may run after us
};

class BeastConnector final : public Connector {
 public:
  BeastConnector(TlsTrust trust, std::optional<ProxyEndpoint> proxy, std::chrono::milliseconds tunnel_reply_time,
                 ConnectionLimits limits)
      : trust_(std::move(trust)), proxy_(std::move(proxy)), tunnel_reply_time_(tunnel_reply_time),
        limits_(limits) {}

  // The attempt's steps and its deadline take turns on a strand of their own, whatever
  // runs the task; the stream itself keeps the task's executor.
  asio::awaitable<OpenResult> open(const HandshakeRequest& request) override {
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(executor), attempt(executor, request), asio::use_awaitable);
  }

 private:
  asio::awaitable<OpenResult> attempt(asio::any_io_executor executor, const HandshakeRequest& request) {
    Deadline deadline;
    if (limits_.handshake_timeout) deadline = Clock::now() + *limits_.handshake_timeout;
    if (request.tls) co_return co_await open_tls(executor, request, deadline);
    co_return co_await open_plain(executor, request, deadline);
  }

  using PlainStream = beast::tcp_stream;
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  using Clock = AttemptDeadline::Clock;
  // When the attempt must be over; none without a handshake time-out.
  using Deadline = std::optional<Clock::time_point>;

  asio::awaitable<OpenResult> open_plain(asio::any_io_executor executor, const HandshakeRequest& request,
                                         Deadline deadline) const {
    auto stream = std::make_unique<PlainStream>(executor);
    AttemptDeadline watch(stream->socket(), co_await asio::this_coro::executor, deadline);
    if (!co_await reach(*stream, request, watch)) co_return OpenResult{};
    FrameReader reader;
    OpenResult result;
    if (!co_await upgrade(*stream, request, reader, result.refusal)) co_return result;
    watch.disarm();
    result.connection = std::make_unique<WsConnection<PlainStream>>(nullptr, std::move(stream), std::move(reader),
                                                                    limits_.keepalive);
    co_return result;
  }

  asio::awaitable<OpenResult> open_tls(asio::any_io_executor executor, const HandshakeRequest& request,
                                       Deadline deadline) {
    if (!tls_context_tried_) {  // once per connector, not per attempt
      tls_context_ = make_tls_context(trust_);
      tls_context_tried_ = true;
    }
    std::shared_ptr<ssl::context> context = tls_context_;
    if (!context) co_return OpenResult{};
    auto stream = std::make_unique<TlsStream>(executor, *context);
    stream->set_verify_callback(ssl::host_name_verification(request.host));
    AttemptDeadline watch(beast::get_lowest_layer(*stream).socket(), co_await asio::this_coro::executor, deadline);
    if (!co_await reach(beast::get_lowest_layer(*stream), request, watch)) co_return OpenResult{};
    // Server name indication, except for an address literal.
    if (!is_ip_literal(request.host) && SSL_set_tlsext_host_name(stream->native_handle(), request.host.c_str()) != 1) {
      co_return OpenResult{};
    }
    if (auto [ec] = co_await stream->async_handshake(ssl::stream_base::client, kAwait); ec) co_return OpenResult{};
    FrameReader reader;
    OpenResult result;
    if (!co_await upgrade(*stream, request, reader, result.refusal)) co_return result;
    watch.disarm();
    result.connection = std::make_unique<WsConnection<TlsStream>>(std::move(context), std::move(stream),
                                                                  std::move(reader), limits_.keepalive);
    co_return result;
  }

  // A TCP connection to the service, or to the proxy with a tunnel to the service.
  // Name resolution of the service is then the proxy's business. The deadline runs from
  // the TCP connection on.
  asio::awaitable<bool> reach(beast::tcp_stream& stream, const HandshakeRequest& request,
                              AttemptDeadline& deadline) const {
    const std::string& host = proxy_ ? proxy_->host : request.host;
    std::uint16_t port = proxy_ ? proxy_->port : request.port;
    tcp::resolver resolver(stream.get_executor());
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    if (resolve_ec) co_return false;
    deadline.arm();
    if (auto [ec, ep] = co_await stream.async_connect(endpoints, kAwait); ec) co_return false;
    // A pong (or a close) goes out at once rather than after the peer's delayed ACK.
    beast::error_code nodelay_ec;
    stream.socket().set_option(tcp::no_delay(true), nodelay_ec);
    if (!proxy_) co_return true;
    co_return co_await open_tunnel(stream, request, deadline);
  }

  // CONNECT host:port; the proxy sees that line and Host, never the handshake's headers.
  // A proxy that does not answer in time (or by the attempt's deadline) fails the attempt.
  asio::awaitable<bool> open_tunnel(beast::tcp_stream& stream, const HandshakeRequest& request,
                                    AttemptDeadline& deadline) const {
    deadline.arm(Clock::now() + tunnel_reply_time_);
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
      deadline.arm();
      co_return reply == ConnectReply::Established;
    }
  }

  TlsTrust trust_;
  std::shared_ptr<ssl::context> tls_context_;
  bool tls_context_tried_ = false;
  std::optional<ProxyEndpoint> proxy_;
  std::chrono::milliseconds tunnel_reply_time_;
  ConnectionLimits limits_;
};

}  // namespace

std::shared_ptr<Connector> make_beast_connector(TlsTrust trust, std::optional<ProxyEndpoint> proxy,
                                                std::chrono::milliseconds tunnel_reply_time, ConnectionLimits limits) {
  return std::make_shared<BeastConnector>(std::move(trust), std::move(proxy), tunnel_reply_time, limits);
}

}  // namespace zelo::mq
