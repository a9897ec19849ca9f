/*
 * Builds the JSON bodies of the capture allocate and resolve requests and reads the allocate
 * answer. Missing or mistyped members in that answer leave fields empty or absent rather than
 * failing. Each body is an object with a single member whose value is the inner request serialised
 * as a compact JSON string, not a nested object.
 */
#include "zelo/openapi/capture_request.hpp"

#include <limits>

namespace zelo::openapi {
namespace {

// The result is, for example, {"capture_json":"{\"device_id\":...}"}: the member holds text.
json::Value wrap(const char* member, const json::Value& request) {
  json::Value body = json::Value::object();
  body[member] = json::to_compact(request);
  return body;
}

// Null both for a non-object and for a missing member, so callers treat the two alike.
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

// Only integers that fit in int64 count: 9223372036854775808, 1.5 or "7" all give nullopt.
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

// Adds the member as a string only when the value is present; an absent value leaves no member
// rather than a null one.
template <class Text>
void set_if_present(json::Value& request, const char* name, const std::optional<Text>& value) {
  if (value) request[name] = std::string(*value);
}

}  // namespace

json::Value build_allocate_body(const CaptureOrder& order) {
  const bool video = order.kind == CaptureKind::video;
  json::Value request = json::Value::object();
  request["device_id"] = std::string(order.device_id);
  request["capture_type"] = video ? "VIDEO" : "PIC";
  if (video) {
    // A video always sends its duration; a picture sends pic_count only when the order has one.
    request["video_duration_seconds"] = order.duration;
  } else if (order.pic_count) {
    request["pic_count"] = *order.pic_count;
  }
  set_if_present(request, "home_id", order.home_id);
  return wrap("capture_json", request);
}

CaptureAllocation read_capture_allocation(const json::Value& allocate_result, CaptureKind kind) {
  const bool video = kind == CaptureKind::video;
  CaptureAllocation allocation;
  // A missing or non-string bucket or key becomes "", which the resolve body then sends as it is.
  allocation.bucket = string_member(allocate_result, "bucket").value_or("");
  allocation.object_key =
      string_member(allocate_result, video ? "video_object_key" : "image_object_key").value_or("");
  allocation.encryption_key = string_member(allocate_result, "encryption_key");
  if (video) {
    allocation.cover_image_object_key = string_member(allocate_result, "cover_image_object_key");
    // Stays absent for pictures and for a missing, non-integer or out-of-range value;
    // video_schedule then uses its default wait.
    allocation.effective_duration = int64_member(allocate_result, "video_duration_seconds_effective");
  }
  return allocation;
}

// The members of both kinds in their order; the kind picks the type and the key's name.
json::Value build_resolve_body(const CaptureOrder& order, const CaptureAllocation& allocation) {
  const bool video = order.kind == CaptureKind::video;
  json::Value request = json::Value::object();
  request["device_id"] = std::string(order.device_id);
  request["capture_type"] = video ? "VIDEO" : "PIC";
  request["bucket"] = allocation.bucket;
  request[video ? "video_object_key" : "image_object_key"] = allocation.object_key;
  // Consent is always sent, whether true or false.
  request["user_privacy_consent_accepted"] = order.consent;
  set_if_present(request, "cover_image_object_key", allocation.cover_image_object_key);
  set_if_present(request, "encryption_key", allocation.encryption_key);
  set_if_present(request, "home_id", order.home_id);
  return wrap("resolve_json", request);
}

bool is_capture_ready(const json::Value& resolve_result) {
  const json::Value* status = member_of(resolve_result, "status");
  // Ready unless status is exactly the string "NOT_READY": a missing or non-string status counts
  // as ready, so polling ends on any answer of another shape.
  return status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "NOT_READY";
}

json::Value build_capture_result(json::Value allocate_result, json::Value resolve_result) {
  json::Value result = json::Value::object();
  result["allocate"] = std::move(allocate_result);
  result["resolve"] = std::move(resolve_result);
  return result;
}

}  // namespace zelo::openapi
