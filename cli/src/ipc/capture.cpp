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
Result<json::Value> allocate_and_resolve(CommandContext& ctx, const CaptureOrder& order) {
  // Both answers are small and looked into: they are taken as trees.
  auto allocate = to_value(ctx.api.post(capture_path(order.device_id, "allocate"), build_allocate_body(order)));
  if (!allocate) return allocate;
  const CaptureAllocation allocation = read_capture_allocation(*allocate, order.kind);
  const CaptureSchedule schedule =
      order.kind == CaptureKind::video ? video_schedule(allocation.effective_duration) : pic_schedule();
  const std::string resolve_path = capture_path(order.device_id, "resolve");
  const json::Value resolve_body = build_resolve_body(order, allocation);
  auto resolve = poll_until_ready(schedule, ctx.sleeper, [&] { return to_value(ctx.api.post(resolve_path, resolve_body)); });
  if (!resolve) return resolve;
  return build_capture_result(std::move(*allocate), std::move(*resolve));
}

}  // namespace

Result<JsonResult> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_pic_fetch", 2); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  CaptureOrder order;
  order.device_id = p[0];
  order.consent = is_consent_given(p[1]);
  if (p.size() > 2) {
    order.pic_count = parse_int64(p[2]);
    if (!order.pic_count) return fail("pic_count must be an integer");
  }
  if (p.size() > 3) order.home_id = p[3];
  return allocate_and_resolve(ctx, order);
}

Result<JsonResult> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_video_fetch", 3); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  const std::optional<std::int64_t> duration = parse_int64(p[1]);
  if (!duration) return fail("duration must be an integer");
  CaptureOrder order;
  order.kind = CaptureKind::video;
  order.device_id = p[0];
  order.duration = *duration;
  order.consent = is_consent_given(p[2]);
  if (p.size() > 3) order.home_id = p[3];
  return allocate_and_resolve(ctx, order);
}

}  // namespace zelo::cli
