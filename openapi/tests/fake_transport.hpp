#pragma once
// An HttpTransport without sockets: answers from a script and records each exchange,
// including whether the caller wanted the body, so the retry loop and the API client
// are tested as plain logic.
//
//   FakeTransport transport;
//   transport.respond(503, "busy");
//   transport.fail(TransportFailure::Kind::timeout);
//   transport.respond(200, R"({"success":true,"result":1})");

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelo/openapi/http_transport.hpp"

namespace zelo::openapi::testing {

class FakeTransport final : public HttpTransport {
 public:
  struct Exchange {
    HttpRequest request;
    std::optional<bool> body_wanted;  // asked once a response head "arrived"; unset for failures
  };

  // A response; its url is the request's unless given.
  void respond(int status, std::string body = {}, std::optional<std::string> retry_after = std::nullopt,
               std::string url = {}) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.body_read = true;
    response.retry_after = std::move(retry_after);
    response.url = std::move(url);
    script_.emplace_back(std::move(response));
  }

  void fail(TransportFailure::Kind kind, std::string url = "http://127.0.0.1:9/x") {
    script_.emplace_back(std::unexpected(TransportFailure{kind, std::move(url)}));
  }

  // Like the real transport: a body that is not wanted is not read.
  std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request, const BodyWanted& body_wanted) override {
    exchanges.push_back({request, std::nullopt});
    if (script_.empty()) {
      ADD_FAILURE() << "unscripted exchange for " << request.url;
      return std::unexpected(TransportFailure{TransportFailure::Kind::send, request.url});
    }
    auto outcome = std::move(script_.front());
    script_.pop_front();
    if (!outcome) return outcome;
    if (outcome->url.empty()) outcome->url = request.url;
    const bool wanted = body_wanted(outcome->status);
    exchanges.back().body_wanted = wanted;
    if (!wanted) {
      outcome->body.clear();
      outcome->body_read = false;
    }
    return outcome;
  }

  bool script_spent() const { return script_.empty(); }

  std::vector<Exchange> exchanges;

 private:
  std::deque<std::expected<HttpResponse, TransportFailure>> script_;
};

}  // namespace zelo::openapi::testing
