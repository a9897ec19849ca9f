#pragma once
// One HTTP exchange, behind an interface so the retry loop can be driven by a fake.

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zelo::openapi {

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::optional<std::string> json_body;  // POST only: sent with content-type application/json
};

struct HttpResponse {
  int status = 0;
  std::optional<std::string> retry_after;  // the "retry-after" header, surrounding blanks removed
  std::string body;
  bool body_read = false;  // false when the body was skipped or could not be read whole
  std::string url;         // the URL that gave this response (after redirects)
};

struct TransportFailure {
  enum class Kind {
    timeout,    // no response head within the time limit
    connect,    // the server (or proxy) could not be reached
    builder,    // the URL cannot be used
    redirect,   // too many redirects, or a redirect to an unusable URL
    send,       // anything else before the response head
  };
  Kind kind = Kind::send;
  std::string url;  // the URL concerned, when known
};

// Decides, once a response head has arrived, whether its body is wanted.
using BodyWanted = std::function<bool(int status)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request, const BodyWanted& body_wanted) = 0;
};

}  // namespace zelo::openapi
