#include "commands/device_control.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_control(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_rename(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
