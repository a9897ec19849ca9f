#include "ipc/capture.hpp"

// Placeholder until the commands are built.
namespace zelo::cli {

Result<json::Value> run_ipc_pic_fetch(const CommandArgs&, CommandContext&) { return fail("not implemented"); }
Result<json::Value> run_ipc_video_fetch(const CommandArgs&, CommandContext&) { return fail("not implemented"); }

}  // namespace zelo::cli
