#pragma once
// The libcurl transport: one easy handle for the whole run, driven through a multi
// handle so the head and body time limits are enforced to the millisecond.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/http_transport.hpp"
#include "api/proxy.hpp"
#include "error/error.hpp"

namespace zelo::cli {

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
  std::optional<std::string> ca_file;  // CA bundle to trust instead of the system roots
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

}  // namespace zelo::cli
