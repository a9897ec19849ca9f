#pragma once
// The platform's response envelope and the error codes the simulator answers with.

#include <cstdint>
#include <expected>
#include <string>

#include "zelo/json/json.hpp"

namespace zelo::sim {

// Platform error codes. The first three are the ones clients know by number.
inline constexpr std::int64_t kTokenInvalid = 1010;
inline constexpr std::int64_t kNoBoundContact = 10011;
inline constexpr std::int64_t kDeviceNotFound = 40000901;
inline constexpr std::int64_t kHomeNotFound = 40000902;
inline constexpr std::int64_t kRoomNotFound = 40000903;
inline constexpr std::int64_t kParamIllegal = 40000904;
inline constexpr std::int64_t kPathNotFound = 40000905;
inline constexpr std::int64_t kDataPointRejected = 40000906;
inline constexpr std::int64_t kCaptureNotFound = 40000907;
inline constexpr std::int64_t kConsentRequired = 40000908;
inline constexpr std::int64_t kCaptureUnsupported = 40000909;
inline constexpr std::int64_t kStatisticsNotConfigured = 40000910;

struct PlatformError {
  std::int64_t code;
  std::string msg;
};

// What an OpenAPI handler produces: the envelope's "result", or a rejection.
using Outcome = std::expected<json::Value, PlatformError>;

inline std::unexpected<PlatformError> reject(std::int64_t code, std::string msg) {
  return std::unexpected(PlatformError{code, std::move(msg)});
}

// {"success":true,"result":…,"t":…} and {"success":false,"code":…,"msg":…,"t":…} as text.
std::string success_envelope(const json::Value& result, std::uint64_t now_ms);
std::string error_envelope(const PlatformError& error, std::uint64_t now_ms);

}  // namespace zelo::sim
