/*
 * Picks the platform call by kind (control with the properties, or device_detail for a read) and
 * hands the request back beside its result.
 */
#include "command_request.hpp"

#include <utility>

namespace zelo::mqtt {

CommandOutcome send_command_request(Platform& platform, CommandRequest request) {
  Result<json::Value> result = request.kind == CommandRequest::Kind::Control
                                   ? platform.control(request.device_id, request.properties)
                                   : platform.device_detail(request.device_id);
  return CommandOutcome{std::move(request), std::move(result)};
}

}  // namespace zelo::mqtt
