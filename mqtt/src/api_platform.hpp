#pragma once
// Platform over the OpenAPI client and the requests zelo-api sends.

#include <memory>

#include "platform.hpp"
#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::mqtt {

// Waits asked for by the client, capped: one retry-after never holds the bridge longer.
// They are taken by `inner`, or for real.
class CappedSleeper final : public openapi::Sleeper {
 public:
  explicit CappedSleeper(std::chrono::milliseconds cap) : cap_(cap), inner_(&real_) {}
  CappedSleeper(std::chrono::milliseconds cap, openapi::Sleeper& inner) : cap_(cap), inner_(&inner) {}
  CappedSleeper(const CappedSleeper&) = delete;
  CappedSleeper& operator=(const CappedSleeper&) = delete;
  void sleep(std::chrono::milliseconds duration) override;
 private:
  std::chrono::milliseconds cap_;
  openapi::RealSleeper real_;
  openapi::Sleeper* inner_;
};

inline constexpr std::chrono::seconds kMaxRetryWait{60};

class ApiPlatform final : public Platform {
 public:
  // `sleeper` takes the waits of a snapshot's capture.
  ApiPlatform(openapi::ApiClient& api, openapi::Sleeper& sleeper) : api_(api), sleeper_(sleeper) {}

  Result<json::Value> devices(const std::optional<std::string>& home) override;
  Result<json::Value> device_detail(const std::string& device_id) override;
  Result<json::Value> model(const std::string& device_id) override;
  Result<json::Value> control(const std::string& device_id, const json::Value& properties) override;
  Result<std::string> snapshot(const std::string& device_id) override;

 private:
  openapi::ApiClient& api_;
  openapi::Sleeper& sleeper_;
};

// A platform with an OpenAPI client (and capped sleeper) of its own, for a thread of
// its own; `env` must outlive it.
Result<std::unique_ptr<Platform>> make_own_api_platform(const openapi::Environment& env);

}  // namespace zelo::mqtt
