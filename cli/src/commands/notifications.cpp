/*
 * Sends a notification to the user's own contacts by posting a JSON body to a fixed self-send
 * path: sms and voice post {"message"} built from the first positional argument, while mail and
 * push post {"subject","content"} built from the first two. Each runner only picks its command
 * name and path, then hands off to one of two shared senders. The senders check the argument
 * count, build the body and return the client's result unchanged.
 */
#include "commands/notifications.hpp"

#include <string>

#include "commands/positional.hpp"

namespace zelo::cli {
namespace {

Result<JsonResult> send_message(const CommandArgs& args, CommandContext& ctx, std::string_view command,
                                 std::string_view path) {
  // The command name only feeds the error text. With too few arguments nothing is posted and the
  // guard's error is passed up. Arguments beyond the ones read are ignored.
  if (auto ok = require_positional(args, command, 1); !ok) return std::unexpected(std::move(ok.error()));
  return ctx.api.post(path, build_message_body(args.positional[0]));
}

Result<JsonResult> send_subject_content(const CommandArgs& args, CommandContext& ctx, std::string_view command,
                                         std::string_view path) {
  if (auto ok = require_positional(args, command, 2); !ok) return std::unexpected(std::move(ok.error()));
  return ctx.api.post(path, build_subject_content_body(args.positional[0], args.positional[1]));
}

}  // namespace

json::Value build_message_body(std::string_view message) {
  json::Value body = json::Value::object();
  body["message"] = std::string(message);
  return body;
}

json::Value build_subject_content_body(std::string_view subject, std::string_view content) {
  json::Value body = json::Value::object();
  body["subject"] = std::string(subject);
  body["content"] = std::string(content);
  return body;
}

Result<JsonResult> run_sms(const CommandArgs& args, CommandContext& ctx) {
  return send_message(args, ctx, "sms", "/v1.0/end-user/services/sms/self-send");
}

Result<JsonResult> run_voice(const CommandArgs& args, CommandContext& ctx) {
  return send_message(args, ctx, "voice", "/v1.0/end-user/services/voice/self-send");
}

Result<JsonResult> run_mail(const CommandArgs& args, CommandContext& ctx) {
  return send_subject_content(args, ctx, "mail", "/v1.0/end-user/services/mail/self-send");
}

Result<JsonResult> run_push(const CommandArgs& args, CommandContext& ctx) {
  return send_subject_content(args, ctx, "push", "/v1.0/end-user/services/push/self-send");
}

}  // namespace zelo::cli
