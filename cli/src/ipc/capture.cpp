/*
 * Turns the camera commands' positional arguments into a capture order. It then hands the order,
 * together with the context's client and sleeper, to the library's capture routine.
 */
#include "ipc/capture.hpp"

#include <optional>
#include <string>

#include "commands/positional.hpp"
#include "ipc/capture_params.hpp"
#include "zelo/openapi/capture.hpp"

namespace zelo::cli {

using openapi::CaptureKind;
using openapi::CaptureOrder;

Result<JsonResult> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_pic_fetch", 2); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  CaptureOrder order;
  order.device_id = p[0];
  // Only the text "1" counts as consent. Any other text sets consent to false, and the order is
  // still passed on.
  order.consent = is_consent_given(p[1]);
  if (p.size() > 2) {
    order.pic_count = parse_int64(p[2]);
    if (!order.pic_count) return fail("pic_count must be an integer");
  }
  if (p.size() > 3) order.home_id = p[3];
  return openapi::capture(ctx.api, ctx.sleeper, order);
}

Result<JsonResult> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "ipc_video_fetch", 3); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  // The duration is parsed before the order is filled, so a non-integer or out-of-range value
  // fails with no request made.
  const std::optional<std::int64_t> duration = parse_int64(p[1]);
  if (!duration) return fail("duration must be an integer");
  CaptureOrder order;
  order.kind = CaptureKind::video;
  order.device_id = p[0];
  order.duration = *duration;
  order.consent = is_consent_given(p[2]);
  if (p.size() > 3) order.home_id = p[3];
  return openapi::capture(ctx.api, ctx.sleeper, order);
}

}  // namespace zelo::cli
