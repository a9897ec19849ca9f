#pragma once
// An OpenAPI stand-in for tests: listens on 127.0.0.1 (any free port), answers from a
// script of replies, records every request, and stops when destroyed.
//
//   FakeHttpServer server;
//   server.enqueue(Reply::json(R"({"success":false,"code":1010,"msg":"bad key"})"));
//   server.enqueue(Reply{503, {{"retry-after", "2"}}, "busy"});
//   ... point ZELO_BASE_URL at server.base_url(), run the client ...
//   server.requests()[0].header("authorization")
//
// HTTP/1.1 with keep-alive. A request is recorded before its reply is written, so once
// the client has its answer the request is visible in requests().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_certificate.hpp"

namespace zelo::testing {

struct RecordedRequest {
  std::string method;                         // "GET", "POST"
  std::string target;                         // as on the request line: path and raw query
  std::string path;                           // target before "?"
  std::map<std::string, std::string> query;   // decoded form parameters
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order, names as sent
  std::string body;
  // First header with this name, compared case-insensitively; "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct Reply {
  // What the server does with the request this reply answers.
  enum class Action {
    respond,  // write status, headers and body (or `raw`), then read the next request
    hang,     // never answer; the connection stays open until the client leaves
    close,    // close the connection without answering (or after `raw`, when set)
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-type defaults to application/json
  std::string body;
  Action action = Action::respond;
  // When set, written to the socket verbatim in place of status, headers and body
  // (for malformed or truncated answers); the server then reads on, or closes the
  // connection when the request asked for that.
  std::optional<std::string> raw;

  Reply() = default;
  Reply(int status_code, std::vector<std::pair<std::string, std::string>> header_list = {}, std::string body_text = {})
      : status(status_code), headers(std::move(header_list)), body(std::move(body_text)) {}

  static Reply json(std::string body, int status = 200) { return Reply{status, {}, std::move(body)}; }
  // {"success":true,"result":<result_json>}
  static Reply success(const std::string& result_json);
  // A redirect with the given status and "location" header.
  static Reply redirect(std::string location, int status = 302);
  static Reply hang();
  static Reply close();
  static Reply raw_bytes(std::string bytes);
  // `bytes` verbatim, then the connection closes whatever the request asked for.
  static Reply raw_then_close(std::string bytes);
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  // With an identity the server speaks HTTPS (see test_certificate.hpp).
  explicit FakeHttpServer(std::optional<TlsIdentity> identity);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>" ("https://" with TLS)
  std::string base_url() const;
  std::uint16_t port() const;

  // Replies are used in order; once the queue is empty the handler answers
  // (by default {"success":true,"result":{}}).
  void enqueue(Reply reply);
  void set_handler(std::function<Reply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelo::testing
