#pragma once
// Camera snapshot and video capture.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<JsonResult> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
