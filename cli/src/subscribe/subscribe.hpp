#pragma once
// Live device events as JSON lines.

#include "commands/command_args.hpp"

namespace zelo::cli {

// Streams events to standard output until Ctrl-C or the end of the event channel;
// the result is null. The key, the CA bundle, the proxies and ZELO_MQ_URL (the
// message-service URL in place of the one of the key's data centre) come from ctx.env.
Result<JsonResult> run_subscribe(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
