#pragma once
// Live device events as JSON lines.

#include <optional>
#include <string>

#include "api/api_client.hpp"
#include "commands/command_args.hpp"
#include "subscribe/line_writer.hpp"

namespace zelo::cli {

// Streams events to standard output until Ctrl-C or the end of the event channel;
// the result is null.
Result<json::Value> run_subscribe(const CommandArgs& args, CommandContext& ctx);

// The command itself, with its environment and its output given.
Result<json::Value> subscribe(const CommandArgs& args, const Environment& env, LineWriter& out);

// ZELO_MQ_URL when it is set, valid UTF-8 and not empty: the message-service URL to
// use instead of the one of the key's data centre.
std::optional<std::string> message_service_url(const Environment& env);

}  // namespace zelo::cli
