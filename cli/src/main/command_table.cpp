/*
 * Maps each command word to its minimum positional count, its accepted flag names and its runner
 * in one constant table. find_command scans the table in order for an exact match, and run_command
 * dispatches through the found entry's runner, failing with "Unknown command" when the word is
 * absent.
 */
#include "main/command_table.hpp"

#include <array>

#include "commands/device_control.hpp"
#include "commands/notifications.hpp"
#include "commands/queries.hpp"
#include "commands/statistics.hpp"
#include "commands/weather.hpp"
#include "ipc/capture.hpp"
#include "subscribe/subscribe.hpp"

namespace zelo::cli {

namespace {

// Only devices and subscribe point at a flag list; every other entry has an empty span and so
// accepts no flag names.
constexpr std::array<std::string_view, 2> kScopeFlags{"home", "room"};
constexpr std::array<std::string_view, 2> kSubscribeFlags{"device-ids", "events"};

// The array size must equal the entry count of 17. min_positional counts only required arguments:
// weather needs 2, though a third is optional.
constexpr std::array<CommandInfo, 17> kCommands{{
    {"homes", 0, {}, &run_homes},
    {"rooms", 1, {}, &run_rooms},
    {"devices", 0, kScopeFlags, &run_devices},
    {"device_detail", 1, {}, &run_device_detail},
    {"model", 1, {}, &run_model},
    {"control", 2, {}, &run_control},
    {"rename", 2, {}, &run_rename},
    {"weather", 2, {}, &run_weather},
    {"sms", 1, {}, &run_sms},
    {"voice", 1, {}, &run_voice},
    {"mail", 2, {}, &run_mail},
    {"push", 2, {}, &run_push},
    {"stats_config", 0, {}, &run_stats_config},
    {"stats_data", 5, {}, &run_stats_data},
    {"ipc_pic_fetch", 2, {}, &run_ipc_pic_fetch},
    {"ipc_video_fetch", 3, {}, &run_ipc_video_fetch},
    {"subscribe", 0, kSubscribeFlags, &run_subscribe},
}};

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

// With a duplicate word, the first entry wins.
const CommandInfo* find_command(std::string_view word) {
  for (const CommandInfo& info : kCommands) {
    if (info.word == word) return &info;
  }
  return nullptr;
}

Result<JsonResult> run_command(std::string_view word, const CommandArgs& args, CommandContext& ctx) {
  const CommandInfo* info = find_command(word);
  if (info == nullptr) return fail("Unknown command: " + std::string(word));
  return info->runner(args, ctx);
}

}  // namespace zelo::cli
