#pragma once
// The libcurl transport: one easy handle for the whole run, driven through a multi
// handle so the head and body time limits are enforced to the millisecond.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "zelo/openapi/error.hpp"
#include "zelo/openapi/http_transport.hpp"
#include "zelo/openapi/proxy.hpp"

namespace zelo::openapi {

// Time limits of one exchange.
struct HttpLimits {
  std::chrono::milliseconds head{30'000};  // connecting and sending until the response head
  std::chrono::milliseconds body{30'000};  // reading the body after the head
};

struct CurlSettings {
  std::string authorization;           // the "authorization" header value
  std::string user_agent;              // the "user-agent" header value
  HttpLimits limits;
  ProxySettings proxies;
  // The roots to trust: a bundle, a hashed directory or both; neither: libcurl's own
  // default. Only what is named is loaded.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_directory;
};

class CurlTransport final : public HttpTransport {
 public:
  // Fails with libcurl's own text when the handles cannot be made.
  static Result<std::unique_ptr<CurlTransport>> create(CurlSettings settings);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request, const BodyWanted& body_wanted) override;

 private:
  struct Handles;
  explicit CurlTransport(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace zelo::openapi
