#pragma once
// An OpenAPI client (contract; the implementation may add private members).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelo/common/environment.hpp"
#include "zelo/json/json.hpp"
#include "zelo/openapi/error.hpp"
#include "zelo/openapi/http_transport.hpp"
#include "zelo/openapi/json_result.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::openapi {

using Environment = EnvironmentReader;

// Query parameters; sent form-encoded, order not significant.
using Query = std::vector<std::pair<std::string, std::string>>;

class ApiClient {
 public:
  // Resolves the key and base URL from the environment and configures HTTP; sends nothing.
  static Result<ApiClient> create(const Environment& env, Sleeper& sleeper);
  // A client over any transport; `base_url` is used as given.
  static ApiClient with_transport(std::string base_url, std::unique_ptr<HttpTransport> transport, Sleeper& sleeper);

  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  const std::string& base_url() const;

  // GET base_url + path [+ "?" + encoded query]; the envelope's "result" or an error.
  Result<JsonResult> get(std::string_view path, const std::optional<Query>& query = std::nullopt);
  // POST base_url + path with `body` as compact JSON.
  Result<JsonResult> post(std::string_view path, const json::Value& body);

 private:
  struct Impl;
  explicit ApiClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelo::openapi
