#include "api_platform.hpp"

#include <algorithm>

#include "zelo/openapi/capture.hpp"
#include "zelo/openapi/devices.hpp"

namespace zelo::mqtt {

void CappedSleeper::sleep(std::chrono::milliseconds duration) { inner_->sleep(std::min(duration, cap_)); }

namespace {

class OwnApiPlatform final : public Platform {
 public:
  explicit OwnApiPlatform(const openapi::Environment& env) : env_(env), sleeper_(kMaxRetryWait) {}

  Result<void> open() {
    auto api = openapi::ApiClient::create(env_, sleeper_);
    if (!api) return std::unexpected(api.error());
    api_.emplace(std::move(*api));
    platform_.emplace(*api_, sleeper_);
    return {};
  }

  Result<json::Value> devices(const std::optional<std::string>& home) override { return platform_->devices(home); }
  Result<json::Value> device_detail(const std::string& id) override { return platform_->device_detail(id); }
  Result<json::Value> model(const std::string& id) override { return platform_->model(id); }
  Result<json::Value> control(const std::string& id, const json::Value& properties) override {
    return platform_->control(id, properties);
  }
  Result<std::string> snapshot(const std::string& id) override { return platform_->snapshot(id); }

 private:
  const openapi::Environment& env_;
  CappedSleeper sleeper_;
  std::optional<openapi::ApiClient> api_;
  std::optional<ApiPlatform> platform_;
};

}  // namespace

Result<std::unique_ptr<Platform>> make_own_api_platform(const openapi::Environment& env) {
  auto platform = std::make_unique<OwnApiPlatform>(env);
  if (auto opened = platform->open(); !opened) return std::unexpected(opened.error());
  return platform;
}

Result<json::Value> ApiPlatform::devices(const std::optional<std::string>& home) {
  return openapi::to_value(home ? openapi::home_devices(api_, *home) : openapi::all_devices(api_));
}

Result<json::Value> ApiPlatform::device_detail(const std::string& device_id) {
  return openapi::to_value(openapi::device_detail(api_, device_id));
}

Result<json::Value> ApiPlatform::model(const std::string& device_id) {
  return openapi::to_value(openapi::device_model(api_, device_id));
}

Result<json::Value> ApiPlatform::control(const std::string& device_id, const json::Value& properties) {
  return openapi::to_value(openapi::control(api_, device_id, properties));
}

Result<std::string> ApiPlatform::snapshot(const std::string& device_id) {
  openapi::CaptureOrder order;
  order.device_id = device_id;
  order.consent = true;
  auto result = openapi::capture(api_, sleeper_, order);
  if (!result) return std::unexpected(result.error());
  const json::Value& snapshot = *result;
  auto resolve = snapshot.is_object() ? snapshot.find("resolve") : snapshot.end();
  if (resolve != snapshot.end() && resolve->is_object()) {
    if (auto urls = resolve->find("image_urls"); urls != resolve->end() && urls->is_array() && !urls->empty() &&
                                                  urls->front().is_string()) {
      return urls->front().get<std::string>();
    }
  }
  return std::unexpected(Error::plain("the snapshot has no picture"));
}

}  // namespace zelo::mqtt
