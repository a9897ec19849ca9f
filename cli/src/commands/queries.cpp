#include "commands/queries.hpp"

namespace zelo::cli {

namespace {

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
  if (auto room = args.flags.find("room"); room != args.flags.end()) {
    return ctx.api.get("/v1.0/end-user/homes/room/" + room->second + "/devices");
  }
  if (auto home = args.flags.find("home"); home != args.flags.end()) {
    return ctx.api.get("/v1.0/end-user/homes/" + home->second + "/devices");
  }
  return ctx.api.get("/v1.0/end-user/devices/all");
}

Result<JsonResult> run_device_detail(const CommandArgs& args, CommandContext& ctx) {
  return ctx.api.get("/v1.0/end-user/devices/" + positional(args, 0) + "/detail");
}

Result<JsonResult> run_model(const CommandArgs& args, CommandContext& ctx) {
  return ctx.api.get("/v1.0/end-user/devices/" + positional(args, 0) + "/model");
}

}  // namespace zelo::cli
