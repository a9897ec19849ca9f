/*
 * Keeps a bounded record of camera captures and answers their two calls. allocate checks that the
 * device is a camera, unwraps the capture request from JSON text, gives the capture the next
 * number, derives its object keys and key text from that number, and appends it to a deque that
 * drops its oldest entry beyond kMaxCaptures. resolve unwraps its request the same way, finds the
 * capture by bucket, object key, device and type, and counts the resolve, answering NOT_READY
 * until the count passes the not-ready setting, then READY with URLs. Both read the bucket and
 * limits from the book's settings copy.
 */
#include "captures.hpp"

#include <algorithm>
#include <cstdio>

#include "fixture.hpp"

namespace zelo::sim {
namespace {

// The capture or resolve request carried as JSON text in `body`'s member `wrapper`,
// checked against the device of the path.
std::expected<json::Value, PlatformError> unwrap(const json::Value& device, const json::Value& body,
                                                 std::string_view wrapper) {
  // The request arrives double-encoded: a string member whose text must parse to an object, so a
  // nested object in place of the string is refused.
  const json::Value* text = member(body, wrapper);
  if (text == nullptr || !text->is_string()) return reject(kParamIllegal, std::string(wrapper) + " must be a JSON text");
  auto request = json::parse(text->get_ref<const std::string&>());
  if (!request || !request->is_object()) return reject(kParamIllegal, std::string(wrapper) + " must hold a JSON object");
  const json::Value* device_id = member(*request, "device_id");
  // Compared as JSON values, so a numeric device_id never matches the string id with the same
  // digits.
  if (device_id == nullptr || *device_id != device["id"]) return reject(kParamIllegal, "device_id does not match the path");
  const json::Value* type = member(*request, "capture_type");
  if (type == nullptr || (*type != "PIC" && *type != "VIDEO")) return reject(kParamIllegal, "capture_type must be PIC or VIDEO");
  const json::Value* home_id = member(*request, "home_id");
  // home_id is optional, but a given one must be a string equal to id_text of the device's
  // home_id.
  if (home_id != nullptr && (!home_id->is_string() || *home_id != id_text(device["home_id"]))) {
    return reject(kParamIllegal, "home_id is not the device's home");
  }
  return std::move(*request);
}

// A stable, key-like hex text for capture number `id`.
std::string encryption_key_for(std::uint64_t id) {
  // Two mixing rounds over a running value seeded with the id each add 16 lowercase hex digits, so
  // the key is 32 hex characters and the same id always yields the same key.
  std::string out;
  std::uint64_t x = id;
  for (int half = 0; half < 2; ++half) {
    x += 0x9e3779b97f4a7c15ULL;  // splitmix64
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Sixteen digits plus the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(z));
    out += hex;
  }
  return out;
}

std::optional<std::int64_t> integer_member(const json::Value& object, std::string_view name) {
  const json::Value* m = member(object, name);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  // Unsigned values above INT64_MAX are refused so get<std::int64_t> cannot wrap them to
  // negatives.
  if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<std::int64_t>();
}

}  // namespace

Outcome CaptureBook::allocate(const json::Value& device, const json::Value& body) {
  if (device["category"] != "camera") return reject(kCaptureUnsupported, "device does not support capture");
  auto request = unwrap(device, body, "capture_json");
  if (!request) return std::unexpected(request.error());

  Capture capture;
  capture.device_id = device["id"].get<std::string>();
  capture.video = (*request)["capture_type"] == "VIDEO";
  if (capture.video) {
    const auto seconds = integer_member(*request, "video_duration_seconds");
    // A longer video is clamped, not refused: 120 seconds with a max_video_seconds of 60 records
    // 60, which the answer reports as the effective duration.
    if (!seconds || *seconds < 1) return reject(kParamIllegal, "video_duration_seconds must be a positive integer");
    capture.seconds = std::min(*seconds, settings_["max_video_seconds"].get<std::int64_t>());
  } else if (member(*request, "pic_count") != nullptr) {
    const auto count = integer_member(*request, "pic_count");
    if (!count || *count < 1 || *count > settings_["max_pic_count"].get<std::int64_t>()) {
      return reject(kParamIllegal, "pic_count must be between 1 and " + settings_["max_pic_count"].dump());
    }
    capture.pic_count = *count;
  }

  // Numbers are taken only after every check passes, so refused requests leave no gaps; capture 3
  // of device cam-1 gets captures/cam-1/3.jpg.
  const std::uint64_t id = next_id_++;
  const std::string stem = "captures/" + capture.device_id + "/" + std::to_string(id);
  capture.object_key = stem + (capture.video ? ".mp4" : ".jpg");
  capture.encryption_key = encryption_key_for(id);

  json::Value result = json::Value::object();
  result["bucket"] = settings_["bucket"];
  if (capture.video) {
    capture.cover_key = stem + "-cover.jpg";
    result["video_object_key"] = capture.object_key;
    result["cover_image_object_key"] = capture.cover_key;
    result["encryption_key"] = capture.encryption_key;
    result["video_duration_seconds_effective"] = capture.seconds;
  } else {
    result["image_object_key"] = capture.object_key;
    result["encryption_key"] = capture.encryption_key;
  }
  captures_.push_back(std::move(capture));
  // Past kMaxCaptures the oldest capture is dropped, and resolving it afterwards answers
  // kCaptureNotFound.
  if (captures_.size() > kMaxCaptures) captures_.pop_front();
  return result;
}

Outcome CaptureBook::resolve(const json::Value& device, const json::Value& body, std::uint64_t now_ms) {
  if (device["category"] != "camera") return reject(kCaptureUnsupported, "device does not support capture");
  auto request = unwrap(device, body, "resolve_json");
  if (!request) return std::unexpected(request.error());
  const json::Value* consent = member(*request, "user_privacy_consent_accepted");
  // Consent must be the boolean true; a missing member or the text "true" is refused.
  if (consent == nullptr || *consent != true) return reject(kConsentRequired, "user privacy consent not accepted");

  const bool video = (*request)["capture_type"] == "VIDEO";
  const json::Value* bucket = member(*request, "bucket");
  const json::Value* key = member(*request, video ? "video_object_key" : "image_object_key");
  const auto it = std::find_if(captures_.begin(), captures_.end(), [&](const Capture& c) {
    // The bucket must equal the configured one, and which key member is read depends on the
    // resolve's capture_type, so a video key sent in a picture resolve is not found.
    return bucket != nullptr && *bucket == settings_["bucket"] && key != nullptr && *key == c.object_key &&
           device["id"] == c.device_id && c.video == video;
  });
  if (it == captures_.end()) return reject(kCaptureNotFound, "capture does not exist");
  const json::Value* encryption_key = member(*request, "encryption_key");
  if (encryption_key != nullptr && *encryption_key != it->encryption_key) {
    return reject(kParamIllegal, "encryption_key does not match the capture");
  }

  // The resolve is counted before comparing: with not_ready_answers 2 the first two resolves
  // answer NOT_READY and the third READY, as does every later one.
  if (++it->resolves <= not_ready_answers()) return json::Value{{"status", "NOT_READY"}};
  return ready_answer(*it, now_ms);
}

json::Value CaptureBook::ready_answer(const Capture& capture, std::uint64_t now_ms) const {
  const std::string base = settings_["media_base_url"].get<std::string>() + settings_["bucket"].get<std::string>() + "/";
  json::Value answer = json::Value::object();
  answer["status"] = "READY";
  if (capture.video) {
    answer["video_url"] = base + capture.object_key;
    answer["cover_image_url"] = base + capture.cover_key;
    answer["duration_seconds"] = capture.seconds;
  } else {
    json::Value urls = json::Value::array();
    // A picture capture gets one URL per picture, with the frame number 1 to pic_count as a query.
    for (std::int64_t frame = 1; frame <= capture.pic_count; ++frame) {
      urls.push_back(base + capture.object_key + "?frame=" + std::to_string(frame));
    }
    answer["image_urls"] = std::move(urls);
  }
  // expire_time is in seconds: now_ms 5500 with url_expire_seconds 600 gives 605.
  answer["expire_time"] = now_ms / 1000 + settings_["url_expire_seconds"].get<std::uint64_t>();
  return answer;
}

}  // namespace zelo::sim
