#pragma once
// Notifications to the user's own bound contacts.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_sms(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_voice(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_mail(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_push(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
