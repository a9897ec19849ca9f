/*
 * Turns command-line arguments into device control and rename calls. Control properties must be a
 * JSON object and are passed to `openapi::control`; a rename posts a name body to the device's
 * attribute path.
 */
#include "commands/device_control.hpp"

#include <string>

#include "commands/json_argument.hpp"
#include "commands/positional.hpp"
#include "zelo/openapi/devices.hpp"

namespace zelo::cli {
namespace {

// The properties object of a control command line.
Result<json::Value> read_control_properties(std::string_view properties_json) {
  // Parsing comes before the object check: "{" gets the parse error, while "[1]" gets the object
  // error.
  auto properties = parse_json_argument("properties_json", properties_json);
  if (!properties) return std::unexpected(std::move(properties.error()));
  if (!properties->is_object()) return fail("control properties_json must be a JSON object.");
  return properties;
}

}  // namespace

Result<json::Value> build_control_body(std::string_view properties_json) {
  auto properties = read_control_properties(properties_json);
  if (!properties) return std::unexpected(std::move(properties.error()));
  return openapi::control_body(*properties);
}

json::Value build_rename_body(std::string_view new_name) {
  json::Value body = json::Value::object();
  body["name"] = std::string(new_name);
  return body;
}

Result<JsonResult> run_control(const CommandArgs& args, CommandContext& ctx) {
  // The positional arguments are checked first, so `positional[0]` and `positional[1]` are only
  // read after they have been validated.
  if (auto ok = require_positional(args, "control", 2); !ok) return std::unexpected(std::move(ok.error()));
  auto properties = read_control_properties(args.positional[1]);
  if (!properties) return std::unexpected(std::move(properties.error()));
  return openapi::control(ctx.api, args.positional[0], *properties);
}

Result<JsonResult> run_rename(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "rename", 2); !ok) return std::unexpected(std::move(ok.error()));
  // The device id goes into the path exactly as typed.
  return ctx.api.post("/v1.0/end-user/devices/" + args.positional[0] + "/attribute",
                      build_rename_body(args.positional[1]));
}

}  // namespace zelo::cli
