/*
 * Builds the request bodies of a two-step camera capture and reads the answers. A capture request
 * is wrapped by build_allocate_body. The allocate answer is read into a CaptureAllocation, whose
 * bucket, object key and optional keys feed the picture or video resolve body. is_capture_ready
 * tells whether the resolve answer is final, and build_capture_result joins both answers. The
 * capture kind picks the capture_type text and which object-key member is written and read.
 */
#include "ipc/capture_request.hpp"

#include <limits>

namespace zelo::cli {
namespace {

// The body holds the request as compact JSON text inside a string member, not as a nested object.
json::Value wrap(const char* member, const json::Value& request) {
  json::Value body = json::Value::object();
  body[member] = json::to_compact(request);
  return body;
}

// Gives null for a non-object value and for a missing member alike, so callers need just one null
// check for both cases.
const json::Value* member_of(const json::Value& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json::Value& value, const char* name) {
  const json::Value* member = member_of(value, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Accepts only integer JSON numbers. An unsigned value above the int64 maximum, such as
// 9223372036854775808, gives nothing, as do floats, strings and missing members.
std::optional<std::int64_t> int64_member(const json::Value& value, const char* name) {
  const json::Value* member = member_of(value, name);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    auto u = member->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

void set_if_present(json::Value& request, const char* name, std::optional<std::string_view> value) {
  if (value) request[name] = std::string(*value);
}

// The members of both tables in their order; the kind picks the type and the key's name.
json::Value build_resolve_body(CaptureKind kind, std::string_view device_id, std::string_view bucket,
                               std::string_view object_key, bool consent,
                               std::optional<std::string_view> cover_image_object_key,
                               std::optional<std::string_view> encryption_key,
                               std::optional<std::string_view> home_id) {
  const bool video = kind == CaptureKind::video;
  json::Value request = json::Value::object();
  request["device_id"] = std::string(device_id);
  // The kind picks both the type text and the key's member name, matching the names that
  // read_capture_allocation reads.
  request["capture_type"] = video ? "VIDEO" : "PIC";
  request["bucket"] = std::string(bucket);
  request[video ? "video_object_key" : "image_object_key"] = std::string(object_key);
  request["user_privacy_consent_accepted"] = consent;
  // An absent optional value adds no member at all, rather than a null.
  set_if_present(request, "cover_image_object_key", cover_image_object_key);
  set_if_present(request, "encryption_key", encryption_key);
  set_if_present(request, "home_id", home_id);
  return wrap("resolve_json", request);
}

}  // namespace

json::Value build_pic_capture_request(std::string_view device_id, std::optional<std::int64_t> pic_count,
                                      std::optional<std::string_view> home_id) {
  json::Value request = json::Value::object();
  request["device_id"] = std::string(device_id);
  request["capture_type"] = "PIC";
  if (pic_count) request["pic_count"] = *pic_count;
  set_if_present(request, "home_id", home_id);
  return request;
}

json::Value build_video_capture_request(std::string_view device_id, std::int64_t duration,
                                        std::optional<std::string_view> home_id) {
  json::Value request = json::Value::object();
  request["device_id"] = std::string(device_id);
  request["capture_type"] = "VIDEO";
  request["video_duration_seconds"] = duration;
  set_if_present(request, "home_id", home_id);
  return request;
}

json::Value build_allocate_body(const json::Value& capture_request) { return wrap("capture_json", capture_request); }

CaptureAllocation read_capture_allocation(const json::Value& allocate_result, CaptureKind kind) {
  const bool video = kind == CaptureKind::video;
  CaptureAllocation allocation;
  // A missing or non-string bucket or key becomes empty text, so a malformed allocate answer still
  // yields a resolve body, with those members empty.
  allocation.bucket = string_member(allocate_result, "bucket").value_or("");
  allocation.object_key =
      string_member(allocate_result, video ? "video_object_key" : "image_object_key").value_or("");
  allocation.encryption_key = string_member(allocate_result, "encryption_key");
  // The cover key and the effective duration are read only for video; for a picture they stay
  // empty even if the answer holds them.
  if (video) {
    allocation.cover_image_object_key = string_member(allocate_result, "cover_image_object_key");
    allocation.effective_duration = int64_member(allocate_result, "video_duration_seconds_effective");
  }
  return allocation;
}

json::Value build_pic_resolve_body(std::string_view device_id, std::string_view bucket, std::string_view object_key,
                                   bool consent, std::optional<std::string_view> encryption_key,
                                   std::optional<std::string_view> home_id) {
  // A picture has no cover image, so that slot is always empty.
  return build_resolve_body(CaptureKind::picture, device_id, bucket, object_key, consent, std::nullopt,
                            encryption_key, home_id);
}

json::Value build_video_resolve_body(std::string_view device_id, std::string_view bucket, std::string_view object_key,
                                     bool consent, std::optional<std::string_view> cover_image_object_key,
                                     std::optional<std::string_view> encryption_key,
                                     std::optional<std::string_view> home_id) {
  return build_resolve_body(CaptureKind::video, device_id, bucket, object_key, consent, cover_image_object_key,
                            encryption_key, home_id);
}

bool is_capture_ready(const json::Value& resolve_result) {
  const json::Value* status = member_of(resolve_result, "status");
  // get_ref is reached only after is_string has passed, so it reads the text in place without
  // copying.
  return status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "NOT_READY";
}

// Both answers are taken by value and moved into the result, so callers can move their answers in.
json::Value build_capture_result(json::Value allocate_result, json::Value resolve_result) {
  json::Value result = json::Value::object();
  result["allocate"] = std::move(allocate_result);
  result["resolve"] = std::move(resolve_result);
  return result;
}

}  // namespace zelo::cli
