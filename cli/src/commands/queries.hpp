/*
 * Declares the home, room, device, device detail and device model query runners, each taking
 * parsed arguments and the context and returning the JSON result.
 */
#pragma once
// Home, room and device queries.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<JsonResult> run_homes(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_rooms(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_devices(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_device_detail(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_model(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
