#pragma once
// What the camera commands send and what they read from the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"

namespace zelo::cli {

enum class CaptureKind { picture, video };

// {"device_id", "capture_type": "PIC", ["pic_count"], ["home_id"]}
json::Value build_pic_capture_request(std::string_view device_id, std::optional<std::int64_t> pic_count,
                                      std::optional<std::string_view> home_id);
// {"device_id", "capture_type": "VIDEO", "video_duration_seconds", ["home_id"]}
json::Value build_video_capture_request(std::string_view device_id, std::int64_t duration,
                                        std::optional<std::string_view> home_id);
// {"capture_json": "<compact capture request>"}
json::Value build_allocate_body(const json::Value& capture_request);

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
json::Value build_pic_resolve_body(std::string_view device_id, std::string_view bucket, std::string_view object_key,
                                   bool consent, std::optional<std::string_view> encryption_key,
                                   std::optional<std::string_view> home_id);
json::Value build_video_resolve_body(std::string_view device_id, std::string_view bucket, std::string_view object_key,
                                     bool consent, std::optional<std::string_view> cover_image_object_key,
                                     std::optional<std::string_view> encryption_key,
                                     std::optional<std::string_view> home_id);

// False only for a resolve result whose "status" is the string "NOT_READY".
bool is_capture_ready(const json::Value& resolve_result);

// {"allocate": allocate_result, "resolve": resolve_result}
json::Value build_capture_result(json::Value allocate_result, json::Value resolve_result);

}  // namespace zelo::cli
