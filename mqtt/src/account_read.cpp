/*
 * Reads an account through a Platform in three steps: the device list, then the rooms of each
 * distinct home those devices name, then one thing model for each model key not known yet. Only a
 * failed device list fails the whole read. A failed rooms or model request is logged, and the read
 * goes on without that home's room names or that key's model.
 */
#include "account_read.hpp"

#include "members.hpp"

namespace zelo::mqtt {

std::string model_key(const Device& device) {
  // For example, product "p1" gives the key "p1", and a device "d1" with no product gives "#d1".
  return device.product_id.empty() ? "#" + device.id : device.product_id;
}

Result<AccountRead> read_account(Platform& platform, const std::optional<std::string>& home,
                                 const std::set<std::string>& known, Logger& log) {
  auto result = platform.devices(home);
  if (!result) return std::unexpected(result.error());
  AccountRead read;
  read.devices = parse_device_list(*result);
  std::map<std::string, std::string> room_names;  // room id → name
  std::set<std::string> homes;
  for (const Device& d : read.devices) {
    if (!d.home_id.empty()) homes.insert(d.home_id);
  }
  for (const std::string& home_id : homes) {
    auto rooms = platform.rooms(home_id);
    if (!rooms) {
      log.warning("rooms of home " + home_id + " not read: " + rooms.error().message());
      continue;
    }
    // A rooms answer is taken either as an object that holds a "rooms" array, or as the array
    // itself.
    const json::Value& list = rooms->is_object() && rooms->contains("rooms") ? (*rooms)["rooms"] : *rooms;
    if (!list.is_array()) continue;
    for (const json::Value& room : list) {
      if (!room.is_object()) continue;
      auto id = room.find("room_id");
      auto name = room.find("name");
      if (id == room.end() || name == room.end() || !name->is_string()) continue;
      if (std::string key = id_text(*id); !key.empty()) room_names[std::move(key)] = name->get<std::string>();
    }
  }
  for (Device& d : read.devices) {
    if (auto it = room_names.find(d.room_id); it != room_names.end()) d.room_name = it->second;
  }
  std::set<std::string> tried;
  for (const Device& d : read.devices) {
    std::string key = model_key(d);
    // tried sends one request per key even when many devices share a product. A key whose request
    // failed is not asked for again within this read.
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
