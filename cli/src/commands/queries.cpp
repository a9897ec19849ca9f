#include "commands/queries.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_homes(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_rooms(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_devices(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_device_detail(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_model(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
