/*
 * Serves WebSocket test connections from one io_context thread. An accept coroutine takes the next
 * queued script for each socket under the mutex, or the fallback when none is left, and spawns a
 * serve coroutine that plays it. Hold steps park on never-expiring timers until release() posts a
 * credit and cancels them. The accepted count is shared with test threads through the mutex and
 * condition variable. The destructor stops the context and joins the thread.
 */
#include "support/ws_event_server.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zelo::cli::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
// as_tuple returns (error, values) instead of throwing, so each await checks its error and ends
// the coroutine quietly.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
}

WsEventServer::Script& WsEventServer::Script::refuse(std::string raw_http_response) {
  refusal = std::move(raw_http_response);
  return *this;
}

WsEventServer::Script& WsEventServer::Script::text(std::string payload) {
  steps.push_back({false, std::move(payload), std::nullopt});
  return *this;
}

WsEventServer::Script& WsEventServer::Script::hold() {
  steps.push_back({true, {}, std::nullopt});
  return *this;
}

WsEventServer::Script& WsEventServer::Script::close_and_keep_open(std::uint16_t code) {
  steps.push_back({false, {}, code});
  return *this;
}

struct WsEventServer::State {
  asio::io_context io;
  // Port 0 binds any free port when State is built, so url() can report it before the io thread
  // starts.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;

  // Guards scripts, fallback and accepted; mutable so connections() and wait_for_connections can
  // lock from const methods.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Script> scripts;
  Script fallback;
  std::size_t accepted = 0;

  // Only touched on the io thread.
  std::size_t releases = 0;
  // Timers of coroutines now parked in a hold. A list keeps each stored iterator valid while
  // others join or leave.
  std::list<asio::steady_timer*> holding;

  // Counts the connection and wakes waiters before choosing a script. The fallback is copied, so
  // every later connection reuses it.
  Script next_script() {
    std::lock_guard lock(mutex);
    ++accepted;
    changed.notify_all();
    if (scripts.empty()) return fallback;
    Script script = std::move(scripts.front());
    scripts.pop_front();
    return script;
  }

  // The timer never expires on its own, and a cancel only makes the loop recheck. If two hold and
  // one release arrives, the first to resume takes the credit and the other waits again. A release
  // with nobody holding lets the next hold pass at once.
  asio::awaitable<void> wait_for_release() {
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    auto self = holding.insert(holding.end(), &timer);
    while (releases == 0) co_await timer.async_wait(kAwait);
    holding.erase(self);
    --releases;
  }

  // The HTTP upgrade request is read first so that a refusal can be answered with raw bytes.
  // Otherwise that same request is passed to the WebSocket accept.
  asio::awaitable<void> serve(tcp::socket socket, Script script) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    auto [read_error, read_bytes] = co_await beast::http::async_read(socket, buffer, request, kAwait);
    if (read_error) co_return;
    if (script.refusal) {
      co_await asio::async_write(socket, asio::buffer(*script.refusal), kAwait);
      co_return;
    }
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    auto [accept_error] = co_await ws.async_accept(request, kAwait);
    if (accept_error) co_return;
    ws.text(true);
    for (const Script::Step& step : script.steps) {
      if (step.hold) {
        co_await wait_for_release();
        continue;
      }
      // The WebSocket framing here is 0x88 (final close frame) and a 2-byte length, followed by
      // the code high byte first. The connection then idles on a never-expiring timer until the
      // context stops.
      if (step.close_code) {
        // Written under the WebSocket layer, which would otherwise finish the handshake.
        const char frame[] = {'\x88', '\x02', static_cast<char>(*step.close_code >> 8),
                              static_cast<char>(*step.close_code & 0xff)};
        co_await asio::async_write(ws.next_layer(), asio::buffer(frame), kAwait);
        asio::steady_timer forever(io, asio::steady_timer::time_point::max());
        co_await forever.async_wait(kAwait);
        co_return;
      }
      auto [write_error, written] = co_await ws.async_write(asio::buffer(step.payload), kAwait);
      if (write_error) co_return;
    }
    // Hold the connection until the client leaves.
    while (true) {
      buffer.clear();
      auto [error, n] = co_await ws.async_read(buffer, kAwait);
      if (error) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [error, socket] = co_await acceptor.async_accept(kAwait);
      if (error) co_return;
      // next_script runs on the io thread at accept time, so scripts go to connections in accept
      // order.
      asio::co_spawn(io, serve(std::move(socket), next_script()), asio::detached);
    }
  }
};

WsEventServer::WsEventServer() : state_(std::make_unique<State>()) {
  // The accept loop is spawned before the thread starts running the context.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([this] { state_->io.run(); });
}

WsEventServer::~WsEventServer() {
  // Stopping abandons pending coroutines. Joining before state_ is freed matters because the
  // thread still uses it.
  state_->io.stop();
  state_->thread.join();
}

std::string WsEventServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/";
}

void WsEventServer::add(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(script));
}

void WsEventServer::set_fallback(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(script);
}

void WsEventServer::release() {
  // Posted because releases and holding are touched only on the io thread. Every holder is
  // cancelled so each rechecks the credit.
  asio::post(state_->io, [state = state_.get()] {
    ++state->releases;
    for (asio::steady_timer* timer : state->holding) timer->cancel();
  });
}

std::size_t WsEventServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

bool WsEventServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The predicate form returns true even when the count was reached before the call, and false
  // only on timeout.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->accepted >= count; });
}

}  // namespace zelo::cli::testing
