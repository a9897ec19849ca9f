#include "api_platform.hpp"

#include <algorithm>

#include "api/json_result.hpp"
#include "commands/device_control.hpp"
#include "commands/queries.hpp"
#include "ipc/capture.hpp"

namespace zelo::mqtt {

void CappedSleeper::sleep(std::chrono::milliseconds duration) { inner_->sleep(std::min(duration, cap_)); }

namespace {

class OwnApiPlatform final : public Platform {
 public:
  explicit OwnApiPlatform(const cli::Environment& env) : env_(env), sleeper_(kMaxRetryWait) {}

  Result<void> open() {
    auto api = cli::ApiClient::create(env_, sleeper_);
    if (!api) return std::unexpected(api.error());
    api_.emplace(std::move(*api));
    platform_.emplace(*api_, sleeper_, env_);
    return {};
  }

  Result<json::Value> devices(const std::optional<std::string>& home) override { return platform_->devices(home); }
  Result<json::Value> device_detail(const std::string& id) override { return platform_->device_detail(id); }
  Result<json::Value> model(const std::string& id) override { return platform_->model(id); }
  Result<json::Value> control(const std::string& id, const json::Value& properties) override {
    return platform_->control(id, properties);
  }

 private:
  const cli::Environment& env_;
  CappedSleeper sleeper_;
  std::optional<cli::ApiClient> api_;
  std::optional<ApiPlatform> platform_;
};

}  // namespace

Result<std::unique_ptr<Platform>> make_own_api_platform(const cli::Environment& env) {
  auto platform = std::make_unique<OwnApiPlatform>(env);
  if (auto opened = platform->open(); !opened) return std::unexpected(opened.error());
  return platform;
}

Result<json::Value> ApiPlatform::devices(const std::optional<std::string>& home) {
  cli::CommandArgs args;
  if (home) args.flags["home"] = *home;
  cli::CommandContext ctx{api_, sleeper_, env_};
  return cli::to_value(cli::run_devices(args, ctx));
}

Result<json::Value> ApiPlatform::device_detail(const std::string& device_id) {
  cli::CommandArgs args{{device_id}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return cli::to_value(cli::run_device_detail(args, ctx));
}

Result<json::Value> ApiPlatform::model(const std::string& device_id) {
  cli::CommandArgs args{{device_id}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return cli::to_value(cli::run_model(args, ctx));
}

Result<json::Value> ApiPlatform::control(const std::string& device_id, const json::Value& properties) {
  cli::CommandArgs args{{device_id, json::to_compact(properties)}, {}};
  cli::CommandContext ctx{api_, sleeper_, env_};
  return cli::to_value(cli::run_control(args, ctx));
}

Result<std::string> take_snapshot(const cli::Environment& env, const std::string& device_id) {
  CappedSleeper sleeper(kMaxRetryWait);
  auto api = cli::ApiClient::create(env, sleeper);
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
