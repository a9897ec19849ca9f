#pragma once
// The libcurl transport: an easy handle for each exchange, driven through a multi handle
// so the head and body time limits are enforced to the millisecond; the multi handle
// keeps the connections from one exchange to the next while they end cleanly. libcurl
// is loaded by the first create().

#include <chrono>
#include <cstdint>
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
  // Fails with curl_library()'s error when libcurl cannot be loaded, and with libcurl's
  // own text when the handles cannot be made.
  static Result<std::unique_ptr<CurlTransport>> create(CurlSettings settings);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request, const BodyWanted& body_wanted) override;

  // Multi handles, which hold the connections between exchanges, made so far: one, and
  // one more for the exchange after each that did not end cleanly (cut off by a time
  // limit, refused by a callback, or failed).
  std::uint64_t multi_handles_made() const;

 private:
  struct Handles;
  explicit CurlTransport(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace zelo::openapi
