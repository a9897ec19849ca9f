#include "commands/weather.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_weather(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
