#include "support/scripted_ws_server.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zelo::testing {

// Not in the anonymous namespace: ScriptedWsServer::Impl, a member of a class with
// linkage, holds its records.
namespace scripted_ws_detail {

// One per accepted connection, in accept order; request stays empty until the head is read, and
// ended is set by finish.
struct Record {
  std::string request;
  std::string server_name;
  std::vector<ClientFrame> frames;
  bool ended = false;
};

}  // namespace scripted_ws_detail

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using scripted_ws_detail::Record;
// Makes each co_await yield the error code and results as a tuple instead of throwing, so failures
// are handled inline.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A frame declaring a longer payload ends the connection before any of it is read.
constexpr std::size_t kMaxFrame = 64 * 1024 * 1024;

// Computes Sec-WebSocket-Accept: SHA-1 of the key with the protocol's fixed GUID appended, base64
// encoded; the 20-byte digest becomes 28 characters, which fit the 32-byte buffer with the
// terminating NUL.
std::string accept_value(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char encoded[32] = {};
  int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// ASCII-only lowering, independent of locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a header of an HTTP request head, name compared without case.
std::string header_value(std::string_view head, std::string_view name) {
  // Starts after the first CRLF, which skips the request line.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    // A name matches only when the colon follows it directly, so "Sec-WebSocket-Key: abc" gives
    // "abc" for "sec-websocket-key"; leading spaces of the value are dropped, trailing ones kept.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) same = same && lower(line[i]) == lower(name[i]);
      if (same) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    pos = end;
  }
  return {};
}

}  // namespace

// Builds an unmasked frame, as servers send them: FIN in the top bit with the opcode, then the
// length in one byte below 126, as 126 plus two big-endian bytes up to 65535, or as 127 plus eight
// bytes; a 300-byte payload gives 0x7E 0x01 0x2C.
std::string frame(std::uint8_t opcode, std::string_view payload, bool final) {
  std::string out;
  out.push_back(static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xffff) {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  out.append(payload);
  return out;
}

// The close code goes first in big-endian order, so 1000 becomes bytes 0x03 0xE8, followed by the
// reason.
std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xff));
  out.append(reason);
  return out;
}

// A set response replaces the 101 handshake: serve writes these bytes and hangs up without playing
// any step.
Script& Script::respond(std::string raw_http_response) {
  response_ = std::move(raw_http_response);
  return *this;
}
Script& Script::text(std::string payload) { return raw(frame(0x1, payload)); }
Script& Script::binary(std::string payload) { return raw(frame(0x2, payload)); }
Script& Script::ping(std::string payload) { return raw(frame(0x9, payload)); }
Script& Script::close(std::uint16_t code, std::string_view reason) { return raw(frame(0x8, close_payload(code, reason))); }
// A close frame with an empty payload, carrying no status code.
Script& Script::close_without_code() { return raw(frame(0x8, {})); }
// Every frame helper funnels here, so writes happen in the order they were added.
Script& Script::raw(std::string bytes) {
  steps_.push_back({Step::Kind::Write, std::move(bytes)});
  return *this;
}
Script& Script::end() {
  steps_.push_back({Step::Kind::End, {}});
  return *this;
}
Script& Script::pause() {
  steps_.push_back({Step::Kind::Pause, {}});
  return *this;
}
Script& Script::hold_after_close() {
  hold_after_close_ = true;
  return *this;
}
// Counts pongs over the whole connection, not since this step, because serve compares the count
// with the connection's running total.
Script& Script::await_pongs(std::size_t count) {
  steps_.push_back({Step::Kind::AwaitPongs, {}, count});
  return *this;
}

struct ScriptedWsServer::Impl {
  std::unique_ptr<ssl::context> tls;  // outlives the connections torn down with `io`
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Set to the far future so it never fires by itself; cancel wakes every Pause waiting on it.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
  std::size_t resume_tokens = 0;  // touched on the io thread only
  std::vector<std::shared_ptr<void>> held;  // io thread only; goes before `io`
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Bumped by every update so wait_for can tell that something changed.
  std::uint64_t generation = 0;
  std::deque<Script> scripts;
  Script fallback;
  std::deque<Record> records;

  // Applies a change to the shared state under the lock, then notifies after releasing it so woken
  // waiters do not block on the mutex.
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
      ++generation;
    }
    changed.notify_all();
  }

  // Per-connection state shared through shared_ptr by the serve and read_frames coroutines; both
  // run on the single I/O thread, so its fields need no lock.
  template <class Stream>
  struct Conn {
    Conn(Impl& i, Stream s, std::size_t n, bool hold)
        : impl(i), stream(std::move(s)), index(n), pong_signal(i.io), hold_after_close(hold) {
      // Like the gate, it only wakes waiters when cancelled, which happens on each pong and in
      // finish.
      pong_signal.expires_at(asio::steady_timer::time_point::max());
    }
    Impl& impl;
    Stream stream;
    std::size_t index;
    std::string inbuf;
    std::size_t pongs = 0;
    asio::steady_timer pong_signal;
    bool hold_after_close;
    bool ended = false;

    // Idempotent, since both coroutines may end the connection; cancelling the pong timer lets an
    // AwaitPongs step notice ended and stop waiting.
    void finish() {
      if (ended) return;
      ended = true;
      boost::system::error_code ec;
      stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
      stream.lowest_layer().close(ec);
      pong_signal.cancel();
      impl.update([&] { impl.records[index].ended = true; });
    }

    // Reads until inbuf holds at least n bytes, keeping any surplus for the next frame; false on
    // error or end of stream.
    asio::awaitable<bool> fill(std::size_t n) {
      if (inbuf.size() >= n) co_return true;
      auto [ec, got] =
          co_await asio::async_read(stream, asio::dynamic_buffer(inbuf), asio::transfer_at_least(n - inbuf.size()), kAwait);
      co_return !ec && inbuf.size() >= n;
    }
  };

  template <class Stream>
  static asio::awaitable<void> read_frames(std::shared_ptr<Conn<Stream>> c) {
    for (;;) {
      if (!co_await c->fill(2)) break;
      auto b0 = static_cast<unsigned char>(c->inbuf[0]);
      auto b1 = static_cast<unsigned char>(c->inbuf[1]);
      std::size_t header = 2;
      // The low seven bits of the second byte hold the length itself, or 126 or 127 when a 16-bit
      // or 64-bit length follows.
      std::uint64_t length = b1 & 0x7f;
      if (length == 126) {
        if (!co_await c->fill(4)) break;
        length = (std::uint64_t{static_cast<unsigned char>(c->inbuf[2])} << 8) | static_cast<unsigned char>(c->inbuf[3]);
        header = 4;
      } else if (length == 127) {
        if (!co_await c->fill(10)) break;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(c->inbuf[i]);
        header = 10;
      }
      if (length > kMaxFrame) break;
      bool masked = (b1 & 0x80) != 0;
      std::size_t mask_at = header;
      // A masked frame, as clients send, has a four-byte key between the length and the payload; a
      // masked 200-byte frame has a 4-byte length header plus 4 key bytes, so its payload starts
      // at offset 8.
      if (masked) header += 4;
      if (!co_await c->fill(header + length)) break;
      std::string payload = c->inbuf.substr(header, length);
      if (masked) {
        // Unmasks each byte with key byte i mod 4.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ c->inbuf[mask_at + i % 4]);
      }
      c->inbuf.erase(0, header + length);
      auto opcode = static_cast<std::uint8_t>(b0 & 0x0f);
      // Each frame is logged on its own with its opcode, so fragments are not joined and control
      // frames appear too.
      c->impl.update([&] { c->impl.records[c->index].frames.push_back({opcode, payload}); });
      if (opcode == 0xA) {
        ++c->pongs;
        c->pong_signal.cancel();
      }
      if (opcode == 0x8) {  // the client's close: hang up, or keep the connection as it is
        if (!c->hold_after_close) break;
        // The reference in held keeps the Conn and its open socket alive after this coroutine
        // returns without calling finish.
        c->impl.held.push_back(c);
        co_return;
      }
    }
    // Reached on a read failure, an oversized frame, or a client close without hold.
    c->finish();
  }

  template <class Stream>
  static asio::awaitable<void> serve(std::shared_ptr<Conn<Stream>> c, Script script) {
    Impl& impl = c->impl;
    // Compile-time branch: only the TLS stream has a handshake and a server name.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      auto [ec] = co_await c->stream.async_handshake(ssl::stream_base::server, kAwait);
      if (ec) {
        c->finish();
        co_return;
      }
      // The SNI host name the client sent, if any; without one the record keeps an empty string.
      const char* name = SSL_get_servername(c->stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      if (name != nullptr) impl.update([&] { impl.records[c->index].server_name = name; });
    }
    // Reads the HTTP head and fails past 64 KiB; n counts through the blank line, and bytes after
    // it stay in inbuf for read_frames.
    auto [ec, n] = co_await asio::async_read_until(c->stream, asio::dynamic_buffer(c->inbuf, 64 * 1024), "\r\n\r\n", kAwait);
    if (ec) {
      c->finish();
      co_return;
    }
    std::string request = c->inbuf.substr(0, n);
    c->inbuf.erase(0, n);
    impl.update([&] { impl.records[c->index].request = request; });

    if (script.response()) {
      // The write result is ignored since the connection closes straight after.
      co_await asio::async_write(c->stream, asio::buffer(*script.response()), kAwait);
      c->finish();
      co_return;
    }
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept_value(header_value(request, "sec-websocket-key")) + "\r\n\r\n";
    if (auto [wec, wn] = co_await asio::async_write(c->stream, asio::buffer(response), kAwait); wec) {
      c->finish();
      co_return;
    }
    // Client frames are read concurrently with the steps below, interleaved on the same thread.
    asio::co_spawn(impl.io, read_frames(c), asio::detached);

    // When the steps run out without End, the connection stays open and read_frames keeps logging.
    for (const Script::Step& step : script.steps()) {
      // Stops playing once either coroutine has finished the connection.
      if (c->ended) co_return;
      switch (step.kind) {
        case Script::Step::Kind::Write:
          if (auto [wec, wn] = co_await asio::async_write(c->stream, asio::buffer(step.bytes), kAwait); wec) {
            c->finish();
            co_return;
          }
          break;
        case Script::Step::Kind::End:
          c->finish();
          co_return;
        case Script::Step::Kind::Pause:
          while (impl.resume_tokens == 0) co_await impl.gate.async_wait(kAwait);
          --impl.resume_tokens;
          break;
        case Script::Step::Kind::AwaitPongs:
          while (c->pongs < step.count && !c->ended) co_await c->pong_signal.async_wait(kAwait);
          break;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      // An accept error ends the loop, and no further connections are served.
      if (ec) co_return;
      std::size_t index = 0;
      Script script;
      // Index and script are chosen in one locked step, so the nth accepted connection gets the
      // nth queued script; the fallback is copied, so it can serve any number of connections.
      update([&] {
        index = records.size();
        records.emplace_back();
        if (scripts.empty()) {
          script = fallback;
        } else {
          script = std::move(scripts.front());
          scripts.pop_front();
        }
      });
      if (tls) {
        using TlsStream = ssl::stream<tcp::socket>;
        auto c = std::make_shared<Conn<TlsStream>>(*this, TlsStream(std::move(socket), *tls), index,
                                                   script.holds_after_close());
        asio::co_spawn(io, serve(c, std::move(script)), asio::detached);
      } else {
        auto c = std::make_shared<Conn<tcp::socket>>(*this, std::move(socket), index, script.holds_after_close());
        asio::co_spawn(io, serve(c, std::move(script)), asio::detached);
      }
    }
  }

  // Binds port 0 so the system picks a free port, and spawns the accept loop before the thread
  // starts so io.run has work.
  void start() {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
};

ScriptedWsServer::ScriptedWsServer() : impl_(std::make_unique<Impl>()) { impl_->start(); }

ScriptedWsServer::ScriptedWsServer(const TlsIdentity& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  impl_->tls->use_certificate_chain_file(tls.certificate_file);
  impl_->tls->use_private_key_file(tls.private_key_file, ssl::context::pem);
  impl_->start();
}

ScriptedWsServer::~ScriptedWsServer() {
  // Stopping the context leaves suspended coroutines unresumed, and the run loop returns so the
  // join can finish.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Read from the acceptor on each call.
std::uint16_t ScriptedWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedWsServer::url(std::string_view target) const {
  return (impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + std::string(target);
}

void ScriptedWsServer::add(Script script) {
  impl_->update([&] { impl_->scripts.push_back(std::move(script)); });
}

void ScriptedWsServer::set_fallback(Script script) {
  impl_->update([&] { impl_->fallback = std::move(script); });
}

// Posted because resume_tokens and the gate are touched only on the I/O thread; a resume that
// arrives before any Pause is kept as a token.
void ScriptedWsServer::resume() {
  asio::post(impl_->io, [impl = impl_.get()] {
    ++impl->resume_tokens;
    impl->gate.cancel();
  });
}

std::size_t ScriptedWsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

std::vector<std::string> ScriptedWsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const Record& r : impl_->records) out.push_back(r.request);
  return out;
}

std::vector<std::string> ScriptedWsServer::server_names() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const Record& r : impl_->records) out.push_back(r.server_name);
  return out;
}

std::vector<ClientFrame> ScriptedWsServer::frames_from_client(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  // An index not yet accepted gives an empty list rather than failing.
  if (connection >= impl_->records.size()) return {};
  return impl_->records[connection].frames;
}

bool ScriptedWsServer::connection_ended(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->records.size() && impl_->records[connection].ended;
}

// generation is read before the condition is checked, so a change landing between the check and
// the wait still ends the wait; the condition runs without the lock because it may call accessors
// that take it.
bool ScriptedWsServer::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(impl_->mutex);
      seen = impl_->generation;
    }
    if (condition()) return true;
    std::unique_lock lock(impl_->mutex);
    // Returns false once the deadline passes with no change; a change that still fails the
    // condition loops back to check again.
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->generation != seen; })) return false;
  }
}

bool ScriptedWsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_for([&] { return connections() >= count; }, timeout);
}

}  // namespace zelo::testing
