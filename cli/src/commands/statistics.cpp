#include "commands/statistics.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_stats_config(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_stats_data(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
