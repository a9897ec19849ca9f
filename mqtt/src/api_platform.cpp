/*
 * Implements Platform over the OpenAPI client. Each request passes its device or home id through
 * path_segment before the id goes into a URL path, and turns the client's answer into a value with
 * to_value. OwnApiPlatform owns both an ApiClient and the ApiPlatform that refers to it; both are
 * created in open(), after the object already sits on the heap. A snapshot first needs the consent
 * flag, then runs a capture and returns the first image URL from its answer.
 */
#include "api_platform.hpp"

#include <algorithm>

#include "zelo/openapi/capture.hpp"
#include "zelo/openapi/devices.hpp"

namespace zelo::mqtt {

// A wait longer than the cap is shortened to the cap. For example, a 90 s retry-after with the 60
// s cap sleeps 60 s.
void CappedSleeper::sleep(std::chrono::milliseconds duration) { inner_->sleep(std::min(duration, cap_)); }

namespace {

class OwnApiPlatform final : public Platform {
 public:
  OwnApiPlatform(const openapi::Environment& env, bool snapshot_consent)
      : env_(env), sleeper_(kMaxRetryWait), snapshot_consent_(snapshot_consent) {}

  // open() must succeed before any override is called, since each override forwards through
  // platform_ and only open() fills it.
  Result<void> open() {
    auto api = openapi::ApiClient::create(env_, sleeper_);
    if (!api) return std::unexpected(api.error());
    // api_ is filled first because platform_ is built with a reference to it.
    api_.emplace(std::move(*api));
    platform_.emplace(*api_, sleeper_, snapshot_consent_);
    return {};
  }

  Result<json::Value> devices(const std::optional<std::string>& home) override { return platform_->devices(home); }
  Result<json::Value> rooms(const std::string& home_id) override { return platform_->rooms(home_id); }
  Result<json::Value> device_detail(const std::string& id) override { return platform_->device_detail(id); }
  Result<json::Value> model(const std::string& id) override { return platform_->model(id); }
  Result<json::Value> control(const std::string& id, const json::Value& properties) override {
    return platform_->control(id, properties);
  }
  Result<std::string> snapshot(const std::string& id) override { return platform_->snapshot(id); }

 private:
  const openapi::Environment& env_;
  CappedSleeper sleeper_;
  bool snapshot_consent_;
  std::optional<openapi::ApiClient> api_;
  std::optional<ApiPlatform> platform_;
};

}  // namespace

// The object is built on the heap before open(), so the addresses held by its members never change
// when the returned pointer is moved. A failed open drops the object and passes the error on.
Result<std::unique_ptr<Platform>> make_own_api_platform(const openapi::Environment& env, bool snapshot_consent) {
  auto platform = std::make_unique<OwnApiPlatform>(env, snapshot_consent);
  if (auto opened = platform->open(); !opened) return std::unexpected(opened.error());
  return platform;
}

std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unreserved bytes are copied as they are. Every other byte becomes '%' followed by two
  // upper-case hex digits; for example '/' (0x2F) becomes %2F and a space becomes %20.
  out.reserve(id.size());
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // "." and ".." would be read as path steps.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

Result<json::Value> ApiPlatform::devices(const std::optional<std::string>& home) {
  // With a home set, only that home's devices are requested; without one, the whole account's
  // devices are.
  return openapi::to_value(home ? openapi::home_devices(api_, path_segment(*home)) : openapi::all_devices(api_));
}

Result<json::Value> ApiPlatform::rooms(const std::string& home_id) {
  return openapi::to_value(api_.get("/v1.0/end-user/homes/" + path_segment(home_id) + "/rooms"));
}

Result<json::Value> ApiPlatform::device_detail(const std::string& device_id) {
  return openapi::to_value(openapi::device_detail(api_, path_segment(device_id)));
}

Result<json::Value> ApiPlatform::model(const std::string& device_id) {
  return openapi::to_value(openapi::device_model(api_, path_segment(device_id)));
}

Result<json::Value> ApiPlatform::control(const std::string& device_id, const json::Value& properties) {
  return openapi::to_value(openapi::control(api_, path_segment(device_id), properties));
}

Result<std::string> ApiPlatform::snapshot(const std::string& device_id) {
  // The consent is the user's to give, once, with --allow-snapshots.
  if (!snapshot_consent_) return std::unexpected(Error::plain(std::string(kSnapshotsOff)));
  // The capture gets both the raw id and its encoded segment. The consent goes out as accepted
  // only because the check above has passed.
  const std::string segment = path_segment(device_id);
  openapi::CaptureOrder order;
  order.device_id = device_id;
  order.path_segment = segment;
  order.consent = true;
  auto result = openapi::capture(api_, sleeper_, order);
  if (!result) return std::unexpected(result.error());
  const json::Value& snapshot = *result;
  // The URL is taken from resolve.image_urls[0]. An answer of any other shape, an empty list or a
  // non-string first entry ends in "no picture".
  auto resolve = snapshot.is_object() ? snapshot.find("resolve") : snapshot.end();
  if (resolve != snapshot.end() && resolve->is_object()) {
    if (auto urls = resolve->find("image_urls"); urls != resolve->end() && urls->is_array() && !urls->empty() &&
                                                  urls->front().is_string()) {
      return urls->front().get<std::string>();
    }
  }
  return std::unexpected(Error::plain("the snapshot has no picture"));
}

}  // namespace zelo::mqtt
