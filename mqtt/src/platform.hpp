#pragma once
// The OpenAPI requests the bridge makes, behind an interface so that the bridge's
// logic is tested against a fake.

#include <optional>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"
#include "zelo/openapi/error.hpp"

namespace zelo::mqtt {

using openapi::Error;
using openapi::Result;

// Why a snapshot is refused when the user has not consented to the platform's terms.
inline constexpr std::string_view kSnapshotsOff =
    "snapshots are off: start the bridge with --allow-snapshots to accept the platform's privacy terms for them";

class Platform {
 public:
  virtual ~Platform() = default;
  // The account's devices, or one home's.
  virtual Result<json::Value> devices(const std::optional<std::string>& home) = 0;
  // The rooms of one home.
  virtual Result<json::Value> rooms(const std::string& home_id) = 0;
  virtual Result<json::Value> device_detail(const std::string& device_id) = 0;
  virtual Result<json::Value> model(const std::string& device_id) = 0;
  // Sends the properties object as one control request.
  virtual Result<json::Value> control(const std::string& device_id, const json::Value& properties) = 0;
  // Takes one picture with a camera (the capture conversation, with its waits): its URL.
  virtual Result<std::string> snapshot(const std::string& device_id) = 0;
};

}  // namespace zelo::mqtt
