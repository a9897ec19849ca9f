#include "commands/notifications.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_sms(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_voice(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_mail(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_push(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
