/*
 * Runs the home, room and device queries as GET requests, either directly through the context's
 * client or through the OpenAPI library's device helpers.
 */
#include "commands/queries.hpp"

#include "zelo/openapi/devices.hpp"

namespace zelo::cli {

namespace {

// An index past the end gives a static empty string instead of reading past the vector; because
// the string is static, the returned reference stays valid after the call.
const std::string& positional(const CommandArgs& args, std::size_t index) {
  static const std::string none;
  return index < args.positional.size() ? args.positional[index] : none;
}

}  // namespace

Result<JsonResult> run_homes(const CommandArgs&, CommandContext& ctx) { return ctx.api.get("/v1.0/end-user/homes/all"); }

Result<JsonResult> run_rooms(const CommandArgs& args, CommandContext& ctx) {
  return ctx.api.get("/v1.0/end-user/homes/" + positional(args, 0) + "/rooms");
}

Result<JsonResult> run_devices(const CommandArgs& args, CommandContext& ctx) {
  // --room is checked before --home, so it would win if both were given; check_scope in the front
  // end refuses that pair for devices.
  if (auto room = args.flags.find("room"); room != args.flags.end()) {
    return openapi::room_devices(ctx.api, room->second);
  }
  if (auto home = args.flags.find("home"); home != args.flags.end()) {
    return openapi::home_devices(ctx.api, home->second);
  }
  return openapi::all_devices(ctx.api);
}

Result<JsonResult> run_device_detail(const CommandArgs& args, CommandContext& ctx) {
  return openapi::device_detail(ctx.api, positional(args, 0));
}

Result<JsonResult> run_model(const CommandArgs& args, CommandContext& ctx) {
  return openapi::device_model(ctx.api, positional(args, 0));
}

}  // namespace zelo::cli
