#include "api_platform.hpp"

#include <algorithm>

#include "commands/device_control.hpp"
#include "commands/queries.hpp"
#include "ipc/capture.hpp"
#include "zelo/openapi/json_result.hpp"

namespace zelo::mqtt {

void CappedSleeper::sleep(std::chrono::milliseconds duration) { real_.sleep(std::min(duration, cap_)); }

Result<json::Value> ApiPlatform::devices(const std::optional<std::string>& home) {
  cli::CommandArgs args;
  if (home) args.flags["home"] = *home;
  cli::CommandContext ctx{api_, sleeper_, env_};
  return openapi::to_value(cli::run_devices(args, ctx));
}

Result<json::Value> ApiPlatform::device_detail(const std::string& device_id) {
  cli::CommandArgs args{{device_id}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return openapi::to_value(cli::run_device_detail(args, ctx));
}

Result<json::Value> ApiPlatform::model(const std::string& device_id) {
  cli::CommandArgs args{{device_id}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return openapi::to_value(cli::run_model(args, ctx));
}

Result<json::Value> ApiPlatform::control(const std::string& device_id, const json::Value& properties) {
  cli::CommandArgs args{{device_id, json::to_compact(properties)}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return openapi::to_value(cli::run_control(args, ctx));
}

Result<std::string> take_snapshot(const openapi::Environment& env, const std::string& device_id) {
  CappedSleeper sleeper(kMaxRetryWait);
  auto api = openapi::ApiClient::create(env, sleeper);
  if (!api) return std::unexpected(api.error());
  cli::CommandArgs args{{device_id, "1"}, {}};
  cli::CommandContext ctx{*api, sleeper, env};
  auto result = cli::run_ipc_pic_fetch(args, ctx);
  if (!result) return std::unexpected(result.error());
  const json::Value snapshot = result->value();
  const json::Value& resolve = snapshot["resolve"];
  if (resolve.is_object()) {
    if (auto urls = resolve.find("image_urls"); urls != resolve.end() && urls->is_array() && !urls->empty() &&
                                                 urls->front().is_string()) {
      return urls->front().get<std::string>();
    }
  }
  return std::unexpected(Error::plain("the snapshot has no picture"));
}

}  // namespace zelo::mqtt
