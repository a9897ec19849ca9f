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

// One path segment for an id taken from the platform: every byte but A-Z a-z 0-9 - . _ ~
// percent-encoded, so that no id changes a request's path.
std::string path_segment(std::string_view id);

// Device ids and home ids go into request paths as path_segment(). A snapshot sends
// the platform's privacy consent as accepted only with `snapshot_consent` (the user
// gave it with --allow-snapshots); without it a snapshot is refused here.
class ApiPlatform final : public Platform {
 public:
  // `sleeper` takes the waits of a snapshot's capture.
  ApiPlatform(openapi::ApiClient& api, openapi::Sleeper& sleeper, bool snapshot_consent = false)
      : api_(api), sleeper_(sleeper), snapshot_consent_(snapshot_consent) {}

  Result<json::Value> devices(const std::optional<std::string>& home) override;
  Result<json::Value> rooms(const std::string& home_id) override;
  Result<json::Value> device_detail(const std::string& device_id) override;
  Result<json::Value> model(const std::string& device_id) override;
  Result<json::Value> control(const std::string& device_id, const json::Value& properties) override;
  Result<std::string> snapshot(const std::string& device_id) override;

 private:
  openapi::ApiClient& api_;
  openapi::Sleeper& sleeper_;
  bool snapshot_consent_;
};

// A platform with an OpenAPI client (and capped sleeper) of its own, for a thread of
// its own; `env` must outlive it.
Result<std::unique_ptr<Platform>> make_own_api_platform(const openapi::Environment& env, bool snapshot_consent);

}  // namespace zelo::mqtt
