#pragma once
// What a camera capture sends and what it reads from the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"

namespace zelo::openapi {

enum class CaptureKind { picture, video };

// What a camera capture asks for.
struct CaptureOrder {
  CaptureKind kind = CaptureKind::picture;
  std::string_view device_id;
  std::optional<std::int64_t> pic_count;  // picture only
  std::int64_t duration = 0;              // video only: the seconds asked for
  bool consent = false;
  std::optional<std::string_view> home_id;
  // The device's path segment when it differs from device_id (a caller that encodes
  // ids); the requests' bodies always carry device_id.
  std::optional<std::string_view> path_segment;
};

// {"capture_json": "<compact capture request>"}, the request holding "device_id",
// "capture_type" ("PIC" or "VIDEO"), then "pic_count" (when given) or
// "video_duration_seconds", then "home_id" (when given).
json::Value build_allocate_body(const CaptureOrder& order);

// The members of an allocate result that the resolve requests need.
struct CaptureAllocation {
  std::string bucket;
  std::string object_key;
  std::optional<std::string> cover_image_object_key;  // video only
  std::optional<std::string> encryption_key;
  std::optional<std::int64_t> effective_duration;     // video only
};

// Reads leniently: a missing or mistyped member gives an empty text or nothing.
CaptureAllocation read_capture_allocation(const json::Value& allocate_result, CaptureKind kind);

// {"resolve_json": "<compact resolve request>"}; optional members only when present.
json::Value build_resolve_body(const CaptureOrder& order, const CaptureAllocation& allocation);

// False only for a resolve result whose "status" is the string "NOT_READY".
bool is_capture_ready(const json::Value& resolve_result);

// {"allocate": allocate_result, "resolve": resolve_result}
json::Value build_capture_result(json::Value allocate_result, json::Value resolve_result);

}  // namespace zelo::openapi
