#include "ipc/capture.hpp"

#include <optional>
#include <string>

#include "commands/positional.hpp"
#include "ipc/capture_params.hpp"
#include "ipc/capture_request.hpp"
#include "ipc/capture_schedule.hpp"

namespace zelo::cli {
namespace {

std::string capture_path(std::string_view device_id, std::string_view step) {
  return "/v1.0/end-user/ipc/" + std::string(device_id) + "/capture/" + std::string(step);
}

}  // namespace

Result<json::Value> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_pic_fetch", 2); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  const std::string& device_id = p[0];
  const bool consent = is_consent_given(p[1]);
  std::optional<std::int64_t> pic_count;
  std::optional<std::string_view> home_id;
  if (p.size() > 2) {
    pic_count = parse_int64(p[2]);
    if (!pic_count) return fail("pic_count must be an integer");
  }
  if (p.size() > 3) home_id = p[3];

  auto allocate = ctx.api.post(capture_path(device_id, "allocate"),
                               build_allocate_body(build_pic_capture_request(device_id, pic_count, home_id)));
  if (!allocate) return allocate;
  const CaptureAllocation allocation = read_capture_allocation(*allocate, CaptureKind::picture);

  auto resolve = poll_until_ready(pic_schedule(), ctx.sleeper, [&] {
    return ctx.api.post(capture_path(device_id, "resolve"),
                        build_pic_resolve_body(device_id, allocation.bucket, allocation.object_key, consent,
                                               allocation.encryption_key, home_id));
  });
  if (!resolve) return resolve;
  return build_capture_result(std::move(*allocate), std::move(*resolve));
}

Result<json::Value> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_video_fetch", 3); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  const std::string& device_id = p[0];
  const std::optional<std::int64_t> duration = parse_int64(p[1]);
  if (!duration) return fail("duration must be an integer");
  const bool consent = is_consent_given(p[2]);
  std::optional<std::string_view> home_id;
  if (p.size() > 3) home_id = p[3];

  auto allocate = ctx.api.post(capture_path(device_id, "allocate"),
                               build_allocate_body(build_video_capture_request(device_id, *duration, home_id)));
  if (!allocate) return allocate;
  const CaptureAllocation allocation = read_capture_allocation(*allocate, CaptureKind::video);

  auto resolve = poll_until_ready(video_schedule(allocation.effective_duration), ctx.sleeper, [&] {
    return ctx.api.post(capture_path(device_id, "resolve"),
                        build_video_resolve_body(device_id, allocation.bucket, allocation.object_key, consent,
                                                 allocation.cover_image_object_key, allocation.encryption_key,
                                                 home_id));
  });
  if (!resolve) return resolve;
  return build_capture_result(std::move(*allocate), std::move(*resolve));
}

}  // namespace zelo::cli
