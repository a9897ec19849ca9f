/*
 * Sends the platform's GET and POST requests. create reads the key and base URL from the
 * environment, builds a libcurl transport with the proxies and trust roots that environment names,
 * and hands both to with_transport, which can also be called directly with any HttpTransport. Each
 * request joins the base URL and the path, adds a form-encoded query for GET, and goes through
 * send_with_retry with the client's transport and sleeper.
 */
#include "zelo/openapi/api_client.hpp"

#include "zelo/common/trust_roots.hpp"
#include "zelo/openapi/client_settings.hpp"
#include "zelo/openapi/curl_transport.hpp"
#include "zelo/openapi/retry.hpp"
#include "zelo/openapi/url.hpp"

namespace zelo::openapi {

struct ApiClient::Impl {
  std::string base_url;
  std::unique_ptr<HttpTransport> transport;
  // Held by reference: the caller's sleeper must outlive this client and every client moved from
  // it.
  Sleeper& sleeper;
};

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> ApiClient::create(const Environment& env, Sleeper& sleeper) {
  Result<ClientSettings> settings = resolve_client_settings(env);
  if (!settings) return std::unexpected(settings.error());
  CurlSettings curl;
  // The credential is moved out of the settings into the transport's settings.
  curl.authorization = std::move(settings->authorization);
  curl.user_agent = kUserAgent;
  curl.proxies = proxy_settings_from(env);
  TrustRoots roots = trust_roots_from(env);
  curl.ca_file = std::move(roots.file);
  curl.ca_directory = std::move(roots.directory);
  auto transport = CurlTransport::create(std::move(curl));
  if (!transport) return std::unexpected(transport.error());
  // Every error on the way, from the settings or from loading libcurl, is returned as it is.
  return with_transport(std::move(settings->base_url), std::move(*transport), sleeper);
}

ApiClient ApiClient::with_transport(std::string base_url, std::unique_ptr<HttpTransport> transport, Sleeper& sleeper) {
  return ApiClient(std::make_unique<Impl>(Impl{std::move(base_url), std::move(transport), sleeper}));
}

const std::string& ApiClient::base_url() const { return impl_->base_url; }

Result<JsonResult> ApiClient::get(std::string_view path, const std::optional<Query>& query) {
  HttpRequest request;
  request.method = HttpRequest::Method::get;
  // The path is appended with no separator added, so it carries its own leading "/".
  request.url = impl_->base_url + std::string(path);
  // An absent or empty query adds no "?"; a pair ("a", "b c") adds "?a=b+c".
  if (query && !query->empty()) request.url += "?" + encode_query(*query);
  return send_with_retry(*impl_->transport, impl_->sleeper, request);
}

Result<JsonResult> ApiClient::post(std::string_view path, const json::Value& body) {
  HttpRequest request;
  request.method = HttpRequest::Method::post;
  request.url = impl_->base_url + std::string(path);
  // The body goes as compact JSON text in json_body.
  request.json_body = json::to_compact(body);
  return send_with_retry(*impl_->transport, impl_->sleeper, request);
}

}  // namespace zelo::openapi
