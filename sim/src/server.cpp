// All Beast and Asio code of the simulator: one io_context on one thread, coroutines
// per connection. The Simulator is only touched from that thread.

#include "server.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "zelo/common/version.hpp"

namespace zelo::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// With as_tuple the awaited operations return their error code inside a tuple instead of throwing,
// so each loop below tests `ec` itself and decides whether to stop.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kServerToken = "zelo-sim/" ZELO_VERSION;
// 1 << 20 is 1,048,576 bytes; a longer body makes the parser fail with http::error::body_limit,
// which serve_connection answers with 413.
constexpr std::size_t kBodyLimit = 1 << 20;

// Without permessage-deflate, which the service never offers; its code is then not compiled.
using WsStream = websocket::stream<beast::tcp_stream, /*deflateSupported=*/false>;

// One accepted WebSocket client. Messages are queued and written one at a time; a
// close order is sent after what is already queued.
class WsClient {
 public:
  // The timer starts at time_point::max so it never fires on its own; it only wakes write_loop
  // when send, close or read_loop cancels it.
  explicit WsClient(WsStream ws)
      : ws_(std::move(ws)), wake_(ws_.get_executor(), asio::steady_timer::time_point::max()) {}

  // Dropped once a close was ordered or the connection ended. If write_loop is busy writing rather
  // than waiting, the cancel finds no wait, but nothing is lost because the loop checks the queue
  // again before it waits.
  void send(std::string text) {
    if (closing_ || done_) return;
    queue_.push_back(std::move(text));
    wake_.cancel();
  }

  // Only the first call counts, and later sends are dropped. Messages queued before it still go
  // out first, because write_loop empties the queue before it looks at closing_.
  void close(std::uint16_t code) {
    if (closing_ || done_) return;
    closing_ = true;
    close_code_ = code;
    wake_.cancel();
  }

  // Reads (and drops) what the client sends until the connection ends; pings are
  // answered by the stream itself. Each loop holds its own share of the client.
  static asio::awaitable<void> read_loop(std::shared_ptr<WsClient> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await self->ws_.async_read(buffer, kNoThrow);
      if (ec) break;
      // Consuming each message keeps the buffer from growing across reads.
      buffer.consume(size);
    }
    // Without the cancel, write_loop would stay suspended on the timer forever and keep its share
    // of the client alive.
    self->done_ = true;
    self->wake_.cancel();
  }

  // Writes one message at a time, since a Beast stream allows only one pending write; the queue
  // lines up what arrives meanwhile. The loop ends on a write error, after the close frame, or
  // once read_loop sets done_.
  static asio::awaitable<void> write_loop(std::shared_ptr<WsClient> self) {
    while (!self->done_) {
      if (!self->queue_.empty()) {
        // The text is moved into a local that lives across the co_await, because asio::buffer only
        // refers to it.
        const std::string text = std::move(self->queue_.front());
        self->queue_.pop_front();
        self->ws_.text(true);
        auto [ec, size] = co_await self->ws_.async_write(asio::buffer(text), kNoThrow);
        if (ec) break;
      } else if (self->closing_) {
        websocket::close_reason reason;
        reason.code = self->close_code_;  // 0 is close_code::none: a close frame without a code
        // The loop ends after the close attempt whether or not it failed.
        co_await self->ws_.async_close(reason, kNoThrow);
        break;
      } else {
        // Re-armed at max so the wait lasts until the next cancel.
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await self->wake_.async_wait(kNoThrow);
      }
    }
  }

 private:
  WsStream ws_;
  asio::steady_timer wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool done_ = false;
  std::uint16_t close_code_ = 0;
};

// The simulator and its connected WebSocket clients.
struct Hub {
  Simulator& simulator;
  // Each entry holds a share of its client, which keeps it alive while it is listed.
  std::set<std::shared_ptr<WsClient>> clients;

  void broadcast(const std::string& text) {
    for (const auto& client : clients) client->send(text);
  }

  // Broadcasts are queued before any close order, so clients receive them before the close frame.
  void apply(Response& response) {
    for (std::string& text : response.broadcasts) broadcast(text);
    if (response.close) {
      // A client ordered to close no longer counts as connected, whether or not it answers.
      for (const auto& client : clients) {
        client->close(response.close->code);
        // Counted here once per client; clearing the set makes the later erase in serve_websocket
        // find nothing, so no client is counted closed twice.
        simulator.ws_closed();
      }
      clients.clear();
    }
  }
};

// A missing header gives nullopt and an empty header gives an empty string, so the simulator can
// tell the two apart.
std::optional<std::string> header(const http::request<http::string_body>& request, http::field field) {
  const auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  return std::string(it->value());
}

// The HTTP answer, and how long to hold it back.
struct Answer {
  http::response<http::string_body> message;
  std::optional<Delay> delay;
};

// Turns one parsed HTTP request into the simulator's Request. A thrown std::exception becomes a
// 500 plain-text answer instead of leaving the connection coroutine.
Answer answer(Hub& hub, const http::request<http::string_body>& request) {
  Request exchange{std::string(request.method_string()), std::string(request.target()),
                   header(request, http::field::authorization), header(request, http::field::content_type),
                   header(request, http::field::user_agent), request.body()};
  Response response;
  try {
    response = hub.simulator.handle(exchange);
  } catch (const std::exception& error) {
    response = Response{};
    response.status = 500;
    response.content_type = "text/plain";
    response.body = std::string("internal error: ") + error.what();
  }
  // Applied before any delay, so WebSocket clients get the broadcasts even while this HTTP answer
  // is held back or never sent.
  hub.apply(response);

  http::response<http::string_body> out{static_cast<http::status>(response.status), request.version()};
  out.set(http::field::server, kServerToken);
  out.set(http::field::content_type, response.content_type);
  if (response.retry_after) out.set(http::field::retry_after, *response.retry_after);
  // Mirrors the request; when keep-alive is off, need_eof later ends the connection loop.
  out.keep_alive(request.keep_alive());
  out.body() = std::move(response.body);
  // Sets Content-Length from the body.
  out.prepare_payload();
  return {std::move(out), response.delay};
}

// Waits `delay.ms`; with `hang`, reads and drops whatever comes until the client closes
// the connection. True when the answer is to be sent.
asio::awaitable<bool> hold_back(beast::tcp_stream& stream, const Delay& delay) {
  // Clears the 60 s read timeout, which would otherwise cut a delay of up to an hour.
  stream.expires_never();
  // A hanging answer is never sent: the loop only ends with a read error, including end of stream
  // when the client closes, and then returns false.
  if (delay.hang) {
    std::array<char, 512> sink;
    for (;;) {
      auto [ec, size] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) co_return false;
    }
  }
  asio::steady_timer timer(stream.get_executor(), std::chrono::milliseconds(delay.ms));
  auto [ec] = co_await timer.async_wait(kNoThrow);
  co_return !ec;
}

// Keep-alive is off, so this answer ends the connection.
http::response<http::string_body> plain_answer(http::status status, unsigned version, std::string body) {
  http::response<http::string_body> out{status, version};
  out.set(http::field::server, kServerToken);
  out.set(http::field::content_type, "text/plain");
  out.keep_alive(false);
  out.body() = std::move(body);
  out.prepare_payload();
  return out;
}

asio::awaitable<void> serve_websocket(beast::tcp_stream stream, http::request<http::string_body> request, Hub& hub) {
  // The key is compared without a "Bearer " prefix. A refused client gets 401 and a half-close,
  // never a handshake.
  if (!hub.simulator.accepts_ws_key(header(request, http::field::authorization))) {
    auto refusal = plain_answer(http::status::unauthorized, request.version(), "invalid API key\n");
    co_await http::async_write(stream, refusal, kNoThrow);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }

  // From here on the WebSocket's own timeouts apply instead of the tcp_stream's: the suggested
  // server values, with pings sent when the connection is idle.
  stream.expires_never();
  WsStream ws(std::move(stream));
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, kServerToken); }));
  // The upgrade request was already read by serve_connection, so it is handed to the accept rather
  // than read again.
  auto [ec] = co_await ws.async_accept(request, kNoThrow);
  if (ec) co_return;

  auto client = std::make_shared<WsClient>(std::move(ws));
  hub.clients.insert(client);
  hub.simulator.ws_opened();
  // write_loop runs beside this coroutine, which stays suspended in read_loop until the peer goes
  // away.
  asio::co_spawn(co_await asio::this_coro::executor, WsClient::write_loop(client), asio::detached);
  co_await WsClient::read_loop(client);
  // Erase finds the client only if Hub::apply has not already removed and counted it.
  if (hub.clients.erase(client) > 0) hub.simulator.ws_closed();
}

asio::awaitable<void> serve_connection(tcp::socket socket, Hub& hub) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // One 60 s limit covers reading the header, the optional 100 Continue and the body.
    stream.expires_after(60s);
    // A parser reads one message, so each request gets a fresh one; the buffer is kept because it
    // may already hold bytes of the next request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [ec, size] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    // HTTP clients may hold a larger body back until they hear "100 Continue".
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
      std::tie(ec, size) = co_await http::async_write(stream, go_on, kNoThrow);
    }
    // is_done is already true when the header announces no body, as for a GET without
    // Content-Length.
    if (!ec && !parser.is_done()) std::tie(ec, size) = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (ec == http::error::body_limit) {
      // The version is fixed at 11 because the request was not fully read.
      auto refusal = plain_answer(http::status::payload_too_large, 11, "request body too large\n");
      co_await http::async_write(stream, refusal, kNoThrow);
    }
    if (ec) break;

    http::request<http::string_body> request = parser.release();
    // The stream is moved into the WebSocket handler, so this HTTP loop must end here.
    if (websocket::is_upgrade(request)) {
      co_await serve_websocket(std::move(stream), std::move(request), hub);
      co_return;
    }
    auto [response, delay] = answer(hub, request);
    // hold_back returning false means the client left or the wait failed, so nothing is written.
    if (delay && !co_await hold_back(stream, *delay)) break;
    // Re-arms a timeout after hold_back cleared it, bounding the write to 30 s.
    stream.expires_after(30s);
    auto [write_ec, written] = co_await http::async_write(stream, response, kNoThrow);
    if (write_ec || response.need_eof()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Hub& hub) {
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    // Raised when the acceptor is cancelled or closed; that ends the loop instead of backing off.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {  // e.g. out of file descriptors: wait a little instead of spinning
      backoff.expires_after(50ms);
      co_await backoff.async_wait(kNoThrow);
      continue;
    }
    // Each connection runs as its own detached coroutine sharing the one hub.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), hub), asio::detached);
  }
}

// Periodic online-status and raw events, only while someone listens.
asio::awaitable<void> tick_loop(Hub& hub, std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (ec) co_return;
    // Skipped while nobody listens, so the ticker's phase and the device's online flag only
    // advance when a client is connected.
    if (!hub.clients.empty()) hub.broadcast(hub.simulator.tick());
  }
}

}  // namespace

std::expected<void, std::string> run_server(const Options& options, Simulator& simulator) {
  // The hint of 1 matches the single thread that calls run.
  asio::io_context ioc{1};
  Hub hub{simulator, {}};  // destroyed before ioc: the coroutines still holding clients go with ioc

  tcp::acceptor acceptor(ioc);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  boost::system::error_code ec;
  // reuse_address lets a restart bind the port again while old connections linger. Each step runs
  // only if the ones before succeeded, and the first error is reported.
  if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Stopping the context makes run return, and run_server then returns success.
  signals.async_wait([&ioc](const boost::system::error_code&, int) { ioc.stop(); });
  asio::co_spawn(ioc, accept_loop(acceptor, hub), asio::detached);
  if (options.tick_ms > 0) {
    asio::co_spawn(ioc, tick_loop(hub, std::chrono::milliseconds(options.tick_ms)), asio::detached);
  }

  // With port 0 the system chooses a port; local_endpoint gives the real one, which the printed
  // URLs use.
  const unsigned short port = acceptor.local_endpoint().port();
  std::cout << "ZELO_BASE_URL=http://127.0.0.1:" << port << "\n"
            << "ZELO_MQ_URL=ws://127.0.0.1:" << port << "/\n"
            << "ZELO_API_KEY=" << simulator.api_key() << "\n"
            << std::flush;

  ioc.run();
  return {};
}

}  // namespace zelo::sim
