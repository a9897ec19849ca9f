/*
 * Holds the fixed usage text and writes it. The text lists the same seventeen command words as the
 * command table, in the same order, each with its arguments, followed by examples and the two exit
 * codes.
 */
#include "main/usage.hpp"

namespace zelo::cli {

// Each line's angle-bracket arguments match min_positional in the command table, e.g. five for
// stats_data and three for ipc_video_fetch. Square-bracketed arguments are optional. Adding or
// removing a line changes the 34-line count stated in the header.
const std::string_view kUsageText =
    "Usage: zelo-api <command> [params...]\n"
    "\n"
    "ZELO_API_KEY is required. ZELO_BASE_URL is optional (auto-detected from key prefix).\n"
    "\n"
    "Commands:\n"
    "  homes                                  List all homes\n"
    "  rooms <home_id>                        List rooms in a home\n"
    "  devices [--home <id>] [--room <id>]    List devices (all / by home / by room)\n"
    "  device_detail <device_id>              Get device detail\n"
    "  model <device_id>                      Get device Thing Model\n"
    "  control <device_id> <properties_json>  Control a device\n"
    "  rename <device_id> <new_name>          Rename a device\n"
    "  weather <lat> <lon> [codes_json]       Query weather\n"
    "  sms <message>                          Send SMS\n"
    "  voice <message>                        Send voice call\n"
    "  mail <subject> <content>               Send email\n"
    "  push <subject> <content>               Send push notification\n"
    "  stats_config                           Query statistics config\n"
    "  stats_data <dev_id> <dp_code> <type> <start> <end>  Query statistics\n"
    "  ipc_pic_fetch <device_id> <consent> [pic_count] [home_id]  Capture and fetch IPC snapshot\n"
    "  ipc_video_fetch <device_id> <duration> <consent> [home_id]  Capture and fetch IPC video\n"
    "  subscribe [--device-ids <id1,id2>] [--events <property,status,raw>]  Subscribe to device events\n"
    "\n"
    "Examples:\n"
    "  zelo-api devices --home 5053559\n"
    "  zelo-api control dev123 '{\"switch_led\": true}'\n"
    "  zelo-api weather 39.90 116.40 '[\"w.temp\",\"w.humidity\"]'\n"
    "  zelo-api stats_data dev123 ele_usage SUM 2024010100 2024010123\n"
    "  zelo-api ipc_pic_fetch dev123 1\n"
    "  zelo-api ipc_video_fetch dev123 5 1\n"
    "\n"
    "Exit codes:\n"
    "  1: runtime/API/network errors\n"
    "  2: usage/parameter validation errors\n";

// The text is flushed at once. A write failure stays in the stream's state for the caller to
// check, as run's help path does through flush_output.
void print_usage(std::ostream& out) { out << kUsageText << std::flush; }

}  // namespace zelo::cli
