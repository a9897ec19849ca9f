#pragma once
// One read of the account: its devices, and the thing models the bridge does not know
// yet. Runs its requests wherever it is called (off the loop, in the program); the
// bridge applies the outcome on the loop.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "thing_model.hpp"

namespace zelo::mqtt {

struct AccountRead {
  std::vector<Device> devices;
  // The models read now, by model_key(); a model that could not be read is missing.
  std::map<std::string, std::shared_ptr<const ThingModel>> models;
};

// What a device's model is cached under: its product, or the device when it has none.
std::string model_key(const Device& device);

// One devices request, a rooms request for each home of the devices (their rooms'
// names), then a model request for each key neither in `known` nor read already. A
// failed rooms or model read is logged and left for the next read.
Result<AccountRead> read_account(Platform& platform, const std::optional<std::string>& home,
                                 const std::set<std::string>& known, Logger& log);

}  // namespace zelo::mqtt
