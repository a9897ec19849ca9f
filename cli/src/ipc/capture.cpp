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

// Allocates, then resolves on the kind's schedule; the result holds both answers.
Result<json::Value> allocate_and_resolve(CommandContext& ctx, CaptureKind kind, std::string_view device_id,
                                         const json::Value& capture_request, bool consent,
                                         std::optional<std::string_view> home_id) {
  auto allocate = ctx.api.post(capture_path(device_id, "allocate"), build_allocate_body(capture_request));
  if (!allocate) return allocate;
  const CaptureAllocation a = read_capture_allocation(*allocate, kind);
  const bool video = kind == CaptureKind::video;

  auto resolve = poll_until_ready(video ? video_schedule(a.effective_duration) : pic_schedule(), ctx.sleeper, [&] {
    const json::Value body =
        video ? build_video_resolve_body(device_id, a.bucket, a.object_key, consent, a.cover_image_object_key,
                                         a.encryption_key, home_id)
              : build_pic_resolve_body(device_id, a.bucket, a.object_key, consent, a.encryption_key, home_id);
    return ctx.api.post(capture_path(device_id, "resolve"), body);
  });
  if (!resolve) return resolve;
  return build_capture_result(std::move(*allocate), std::move(*resolve));
}

}  // namespace

Result<json::Value> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_pic_fetch", 2); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  std::optional<std::int64_t> pic_count;
  std::optional<std::string_view> home_id;
  if (p.size() > 2) {
    pic_count = parse_int64(p[2]);
    if (!pic_count) return fail("pic_count must be an integer");
  }
  if (p.size() > 3) home_id = p[3];
  return allocate_and_resolve(ctx, CaptureKind::picture, p[0], build_pic_capture_request(p[0], pic_count, home_id),
                              is_consent_given(p[1]), home_id);
}

Result<json::Value> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_video_fetch", 3); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  const std::optional<std::int64_t> duration = parse_int64(p[1]);
  if (!duration) return fail("duration must be an integer");
  std::optional<std::string_view> home_id;
  if (p.size() > 3) home_id = p[3];
  return allocate_and_resolve(ctx, CaptureKind::video, p[0], build_video_capture_request(p[0], *duration, home_id),
                              is_consent_given(p[2]), home_id);
}

}  // namespace zelo::cli
