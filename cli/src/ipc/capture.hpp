#pragma once
// Camera snapshot and video capture.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_ipc_pic_fetch(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_ipc_video_fetch(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
