/*
 * Runs a loopback HTTP or HTTPS server with Boost.Beast on one background thread. The constructor
 * binds a free port and starts an accept chain. Each accepted socket becomes a Session that reads
 * a request, records it, asks next_reply for an answer and writes it back. The reply queue, the
 * handler and the recorded requests sit behind one mutex, so the test thread can enqueue and
 * inspect while the I/O thread serves; the session list is touched only on the I/O thread.
 * Destruction posts a shutdown to that thread and joins it.
 */
#include "support/fake_http_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cctype>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zelo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// ASCII case-insensitive comparison, as header names need; the cast to unsigned char keeps tolower
// defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Value of one hex digit in either case, or -1, which form_decode uses to reject a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a space and a '%' followed by two hex digits becomes that byte, so
// "a%41+b" gives "aA b"; any other character, including a '%' that is not decoded, is copied
// unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at '&' and decodes name and value around the first '='; "x=1&&y&x=2" yields x="2" and
// y="", because empty pairs are skipped, a missing '=' gives an empty value and a later duplicate
// overwrites an earlier one.
std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // When no '&' remains the rest is consumed, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

}  // namespace

// Linear scan in wire order, so with a repeated header the first one wins.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return true;
  }
  return false;
}

Reply Reply::success(const std::string& result_json) {
  // result_json is spliced in as-is and must already be valid JSON; the content type falls to the
  // application/json default when the reply is written.
  return json(R"({"success":true,"result":)" + result_json + "}");
}

Reply Reply::redirect(std::string location, int status) {
  return Reply{status, {{"location", std::move(location)}}, ""};
}

Reply Reply::hang() {
  Reply reply;
  reply.action = Action::hang;
  return reply;
}

Reply Reply::close() {
  Reply reply;
  reply.action = Action::close;
  return reply;
}

Reply Reply::raw_bytes(std::string bytes) {
  Reply reply;
  reply.raw = std::move(bytes);
  return reply;
}

Reply Reply::raw_then_close(std::string bytes) {
  // Starts from raw_bytes and only swaps the action, so on_read writes the bytes and then closes
  // instead of reading on.
  Reply reply = raw_bytes(std::move(bytes));
  reply.action = Action::close;
  return reply;
}

// State shared by the test thread and the I/O thread; only the members after `mutex` are touched
// from both at once, the rest are set before the thread starts or used on it.
struct FakeHttpServer::Impl {
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::deque<Reply> replies;
  std::function<Reply(const RecordedRequest&)> handler = [](const RecordedRequest&) { return Reply::success("{}"); };
  std::vector<RecordedRequest> recorded;

  // Owned by the I/O thread.
  struct Session;
  std::list<std::shared_ptr<Session>> sessions;

  void accept();
  Reply next_reply(const RecordedRequest& request);
};

// One client connection: read a request, record it, answer it, repeat.
struct FakeHttpServer::Impl::Session : std::enable_shared_from_this<Session> {
  Impl& server;
  tcp::socket socket;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;  // set when the server speaks TLS
  beast::flat_buffer buffer;
  // Re-created for every request in read(), since a Beast parser handles a single message.
  std::optional<http::request_parser<http::string_body>> parser;
  // The response and `raw` live in the session because the asynchronous write reads from them
  // until its handler runs.
  http::response<http::string_body> response;
  std::string raw;

  Session(Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)) {
    // tls is declared after socket, so it is destroyed first and never outlives the socket it
    // refers to.
    if (server.tls) tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *server.tls);
  }

  // Calls `f` with the stream to read and write: the TLS stream or the plain socket.
  template <class F>
  void with_stream(F f) {
    if (tls) {
      f(*tls);
    } else {
      f(socket);
    }
  }

  // With TLS the handshake comes first; a failed handshake ends the session before anything is
  // recorded.
  void start() {
    if (!tls) return read();
    tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->read();
    });
  }

  void read() {
    parser.emplace();
    // A body over 256 MiB or a head over 1 MiB makes the read fail, which closes the session.
    parser->body_limit(256 * 1024 * 1024);
    parser->header_limit(1024 * 1024);
    with_stream([this](auto& stream) {
      http::async_read(stream, buffer, *parser,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    });
  }

  void on_read(beast::error_code ec) {
    // Any read error, including the client closing between requests, ends the session.
    if (ec) return finish();
    const auto& req = parser->get();
    RecordedRequest entry;
    entry.method = std::string(req.method_string());
    entry.target = std::string(req.target());
    std::size_t question = entry.target.find('?');
    entry.path = entry.target.substr(0, question);
    // Only the part after the first '?' is decoded; path keeps everything before it.
    if (question != std::string::npos) entry.query = decode_query(std::string_view(entry.target).substr(question + 1));
    for (const auto& field : req) entry.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    entry.body = req.body();
    // For HTTP/1.1 this is true unless the client sent Connection: close.
    bool keep_alive = req.keep_alive();
    {
      // Recording takes the lock because the test thread may be reading the log at the same
      // moment.
      std::lock_guard lock(server.mutex);
      server.recorded.push_back(entry);
    }
    // Called without the lock held; next_reply takes it itself.
    Reply reply = server.next_reply(entry);

    switch (reply.action) {
      case Reply::Action::hang:
        return;  // the session stays in the server's list, silent, until the client leaves or the server stops
      case Reply::Action::close:
        // Without raw bytes a close reply hangs up at once, so the client sees the connection end
        // with no answer.
        if (!reply.raw) return finish();
        keep_alive = false;
        break;
      case Reply::Action::respond:
        break;
    }
    // Raw bytes bypass all header handling, including the content-type default and Content-Length.
    if (reply.raw) {
      raw = std::move(*reply.raw);
      with_stream([this, keep_alive](auto& stream) {
        asio::async_write(stream, asio::buffer(raw),
                          [self = shared_from_this(), keep_alive](beast::error_code wec, std::size_t) {
                            if (wec || !keep_alive) return self->finish();
                            self->read();
                          });
      });
      return;
    }
    // Reset so headers from the previous reply on this kept-alive connection do not carry over.
    response = {};
    response.result(static_cast<unsigned>(reply.status));
    response.version(11);
    bool has_content_type = false;
    for (const auto& [name, value] : reply.headers) {
      if (iequals(name, "content-type")) has_content_type = true;
      // insert rather than set, so a reply can carry the same header more than once.
      response.insert(name, value);
    }
    if (!has_content_type) response.set(http::field::content_type, "application/json");
    response.body() = std::move(reply.body);
    response.keep_alive(keep_alive);
    // Sets Content-Length from the body, so the client knows where the reply ends on a kept-alive
    // connection.
    response.prepare_payload();
    with_stream([this, keep_alive](auto& stream) {
      http::async_write(stream, response, [self = shared_from_this(), keep_alive](beast::error_code wec, std::size_t) {
        if (wec || !keep_alive) return self->finish();
        self->read();
      });
    });
  }

  // Removing the shared_ptr drops the server's reference; the completion handler that called
  // finish still holds one until it returns.
  void finish() {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    server.sessions.remove(shared_from_this());
  }
};

// Each completion re-arms the accept, so the chain runs until the acceptor is closed; sessions go
// in the list so a hanging one, which has no pending operation, stays alive.
void FakeHttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // A reply written in pieces (TLS records, head and body) leaves at once rather than
    // after the client's delayed ACK.
    beast::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    sessions.push_back(session);
    session->start();
    accept();
  });
}

// A queued reply wins; otherwise the handler is copied under the lock and called after releasing
// it, so a handler may itself call enqueue or set_handler without deadlocking on the non-recursive
// mutex.
Reply FakeHttpServer::Impl::next_reply(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> current;
  {
    std::lock_guard lock(mutex);
    if (!replies.empty()) {
      Reply reply = std::move(replies.front());
      replies.pop_front();
      return reply;
    }
    current = handler;
  }
  return current(request);
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(std::nullopt) {}

// Certificate or key errors throw from the asio context calls before any socket is opened.
FakeHttpServer::FakeHttpServer(std::optional<TlsIdentity> identity) : impl_(std::make_unique<Impl>()) {
  if (identity) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(identity->certificate_file);
    impl_->tls->use_private_key_file(identity->private_key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back afterwards for base_url.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The accept is queued before the thread starts so io.run has pending work and does not return
  // at once.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  // Shutdown runs on the I/O thread because the acceptor and sessions belong to it; closing them
  // cancels pending operations, their handlers run with errors, and io.run returns once no work
  // remains, which lets the join finish.
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& session : impl->sessions) {
      session->socket.shutdown(tcp::socket::shutdown_both, ignored);
      session->socket.close(ignored);
    }
    impl->sessions.clear();
  });
  impl_->thread.join();
}

std::string FakeHttpServer::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

void FakeHttpServer::enqueue(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies.push_back(std::move(reply));
}

void FakeHttpServer::set_handler(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

// Returns a copy so the caller can inspect it while the server keeps recording.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

}  // namespace zelo::testing
