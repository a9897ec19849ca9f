/*
 * Takes a camera capture in two steps. An allocate POST answers with where the capture goes.
 * Resolve POSTs are then repeated on a schedule until the server no longer reports NOT_READY. The
 * allocate answer picks the schedule, since a video's wait depends on its effective duration, and
 * supplies the bucket and keys the resolve body repeats. Both answers are returned together.
 */
#include "zelo/openapi/capture.hpp"

#include <string>

#include "zelo/openapi/capture_schedule.hpp"

namespace zelo::openapi {
namespace {

std::string capture_path(std::string_view device_id, std::string_view step) {
  return "/v1.0/end-user/ipc/" + std::string(device_id) + "/capture/" + std::string(step);
}

}  // namespace

Result<json::Value> capture(ApiClient& api, Sleeper& sleeper, const CaptureOrder& order) {
  // Both answers are small and looked into: they are taken as trees.
  const std::string_view segment = order.path_segment.value_or(order.device_id);
  // path_segment, when given, replaces the device ID only in the URL; both bodies still carry
  // order.device_id.
  auto allocate = to_value(api.post(capture_path(segment, "allocate"), build_allocate_body(order)));
  if (!allocate) return allocate;
  const CaptureAllocation allocation = read_capture_allocation(*allocate, order.kind);
  const CaptureSchedule schedule =
      order.kind == CaptureKind::video ? video_schedule(allocation.effective_duration) : pic_schedule();
  const std::string resolve_path = capture_path(segment, "resolve");
  const json::Value resolve_body = build_resolve_body(order, allocation);
  auto resolve = poll_until_ready(schedule, sleeper, [&] { return to_value(api.post(resolve_path, resolve_body)); });
  // A failed resolve, or an error from the polling, is returned without the allocate answer.
  if (!resolve) return resolve;
  return build_capture_result(std::move(*allocate), std::move(*resolve));
}

}  // namespace zelo::openapi
