#pragma once
// Notifications to the user's own bound contacts.

#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

// {"message": message}
json::Value build_message_body(std::string_view message);
// {"subject": subject, "content": content}
json::Value build_subject_content_body(std::string_view subject, std::string_view content);

Result<JsonResult> run_sms(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_voice(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_mail(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_push(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
