#pragma once
// An OpenAPI stand-in for tests: listens on 127.0.0.1 (any free port), answers from a
// script of replies, records every request, and stops when destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelo::cli::testing {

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
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-type defaults to application/json
  std::string body;
  static Reply json(std::string body, int status = 200) { return Reply{status, {}, std::move(body)}; }
  // {"success":true,"result":<result_json>}
  static Reply success(const std::string& result_json);
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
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

}  // namespace zelo::cli::testing
