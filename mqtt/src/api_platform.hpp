#pragma once
// Platform over the OpenAPI client and the requests zelo-api sends.

#include <memory>

#include "platform.hpp"
#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::mqtt {

// Waits asked for by the client, capped: one retry-after never holds the bridge longer.
class CappedSleeper final : public openapi::Sleeper {
 public:
  explicit CappedSleeper(std::chrono::milliseconds cap) : cap_(cap) {}
  void sleep(std::chrono::milliseconds duration) override;
 private:
  std::chrono::milliseconds cap_;
  openapi::RealSleeper real_;
};

inline constexpr std::chrono::seconds kMaxRetryWait{60};

class ApiPlatform final : public Platform {
 public:
  explicit ApiPlatform(openapi::ApiClient& api) : api_(api) {}

  Result<json::Value> devices(const std::optional<std::string>& home) override;
  Result<json::Value> device_detail(const std::string& device_id) override;
  Result<json::Value> model(const std::string& device_id) override;
  Result<json::Value> control(const std::string& device_id, const json::Value& properties) override;

 private:
  openapi::ApiClient& api_;
};

// One snapshot of a camera (the ipc_pic_fetch conversation), on a client of its own;
// the URL of the first picture, or an error.
Result<std::string> take_snapshot(const openapi::Environment& env, const std::string& device_id);

}  // namespace zelo::mqtt
