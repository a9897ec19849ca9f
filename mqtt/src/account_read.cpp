#include "account_read.hpp"

namespace zelo::mqtt {

std::string model_key(const Device& device) {
  return device.product_id.empty() ? "#" + device.id : device.product_id;
}

Result<AccountRead> read_account(Platform& platform, const std::optional<std::string>& home,
                                 const std::set<std::string>& known, Logger& log) {
  auto result = platform.devices(home);
  if (!result) return std::unexpected(result.error());
  AccountRead read;
  read.devices = parse_device_list(*result);
  std::set<std::string> tried;
  for (const Device& d : read.devices) {
    std::string key = model_key(d);
    if (known.contains(key) || !tried.insert(key).second) continue;
    auto model = platform.model(d.id);
    if (!model) {
      log.warning("model of " + d.id + " not read: " + model.error().message());
      continue;
    }
    read.models.emplace(std::move(key), std::make_shared<const ThingModel>(parse_thing_model(*model)));
  }
  return read;
}

}  // namespace zelo::mqtt
