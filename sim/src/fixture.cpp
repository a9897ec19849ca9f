/*
 * Loads the fixture and validates it before any handler sees it. parse_fixture runs the api_key,
 * homes, devices and services checks in that order, stops at the first failure and returns a
 * message prefixed "fixture:". The checks share two sets built as they go. check_homes fills the
 * "home/room" keys that check_devices looks up, and check_devices fills the device ids that
 * check_services needs for statistics and the ticker, so the call order matters. member, id_text
 * and find_model_property let code read the fixture without indexing members that may be missing.
 */
#include "fixture.hpp"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "zelo/common/api_key.hpp"

namespace zelo::sim {
namespace {

using Check = std::expected<void, std::string>;

// Always an error, e.g. bad("homes", "must be an array") gives "fixture: homes must be an array".
std::unexpected<std::string> bad(std::string_view where, std::string_view what) {
  return std::unexpected("fixture: " + std::string(where) + " " + std::string(what));
}

// Accepts a non-empty string or an integer; empty strings, floats, booleans and objects are
// rejected.
bool is_id(const json::Value& v) {
  return (v.is_string() && !v.get_ref<const std::string&>().empty()) || v.is_number_integer();
}

bool is_string_member(const json::Value& object, std::string_view name) {
  const json::Value* m = member(object, name);
  return m != nullptr && m->is_string();
}

// The member must be an unsigned number of at least `minimum`, so a minimum of 1 rejects zero.
bool is_count_member(const json::Value& object, std::string_view name, std::uint64_t minimum) {
  const json::Value* m = member(object, name);
  return m != nullptr && m->is_number_unsigned() && m->get<std::uint64_t>() >= minimum;
}

Check check_api_key(const json::Value& fixture) {
  const json::Value* key = member(fixture, "api_key");
  if (key == nullptr || !key->is_string()) return bad("api_key", "must be a string");
  const std::string& text = key->get_ref<const std::string&>();
  const std::optional<std::string> code = data_centre_code(text);
  // Starts false unless at least three characters follow the marker, so a short key fails without
  // the loop.
  bool alnum = text.size() > kApiKeyMarker.size() + 2;
  // Every character after the marker must be a letter or digit. The cast to unsigned char keeps
  // negative char values away from isalnum, and the loop stops at the first failure.
  for (std::size_t i = kApiKeyMarker.size(); alnum && i < text.size(); ++i) {
    alnum = std::isalnum(static_cast<unsigned char>(text[i])) != 0;
  }
  // The data-centre code must both be extractable from the key and be known to find_data_centre.
  if (!text.starts_with(kApiKeyMarker) || !alnum || !code || find_data_centre(*code) == nullptr) {
    return bad("api_key", "must be the key marker, a data-centre code and more letters or digits");
  }
  return {};
}

// Homes with their rooms; fills `home_rooms` with "home/room" pairs for the device check.
Check check_homes(const json::Value& fixture, std::set<std::string>& home_rooms) {
  const json::Value* homes = member(fixture, "homes");
  if (homes == nullptr || !homes->is_array()) return bad("homes", "must be an array");
  for (const json::Value& home : *homes) {
    const json::Value* id = member(home, "home_id");
    const json::Value* rooms = member(home, "rooms");
    // A home without a usable home_id or rooms array fails the whole fixture. A home with an empty
    // rooms array passes but adds no key, so no device can be placed in it.
    if (id == nullptr || !is_id(*id)) return bad("homes", "need a home_id (integer or non-empty string)");
    if (rooms == nullptr || !rooms->is_array()) return bad("homes", "need a rooms array");
    for (const json::Value& room : *rooms) {
      const json::Value* room_id = member(room, "room_id");
      if (room_id == nullptr || !is_id(*room_id)) return bad("rooms", "need a room_id (integer or non-empty string)");
      // id_text writes integers in decimal, so home 7 with room "a" gives "7/a", the same key as
      // the string ids "7" and "a". Devices therefore match rooms whichever form they use.
      home_rooms.insert(id_text(*id) + "/" + id_text(*room_id));
    }
  }
  return {};
}

Check check_devices(const json::Value& fixture, const std::set<std::string>& home_rooms, std::set<std::string>& ids) {
  const json::Value* devices = member(fixture, "devices");
  const json::Value* models = member(fixture, "models");
  // Models are checked before devices, so a fixture missing both reports models.
  if (models == nullptr || !models->is_object()) return bad("models", "must be an object");
  if (devices == nullptr || !devices->is_array()) return bad("devices", "must be an array");
  for (const json::Value& device : *devices) {
    if (!is_string_member(device, "id") || !is_string_member(device, "name") ||
        !is_string_member(device, "category") || !is_string_member(device, "product_id")) {
      return bad("devices", "need id, name, category and product_id strings");
    }
    const std::string& id = device["id"].get_ref<const std::string&>();
    // insert reports false for an id already seen, so the second device with that id fails. The
    // filled set is later used by check_services.
    if (id.empty() || !ids.insert(id).second) return bad("devices", "ids must be non-empty and unique: " + id);
    const json::Value* model = member(*models, device["product_id"].get_ref<const std::string&>());
    if (model == nullptr) return bad("devices", "product_id has no entry in models: " + id);
    const json::Value* home = member(device, "home_id");
    const json::Value* room = member(device, "room_id");
    // A home_id or room_id that is neither a string nor an integer gives empty text. The key "/"
    // cannot be in the set, so such a device fails here.
    if (home == nullptr || room == nullptr || !home_rooms.contains(id_text(*home) + "/" + id_text(*room))) {
      return bad("devices", "home_id/room_id must name a room of a home: " + id);
    }
    const json::Value* online = member(device, "online");
    const json::Value* status = member(device, "status");
    if (online == nullptr || !online->is_boolean()) return bad("devices", "online must be a boolean: " + id);
    if (status == nullptr || !status->is_array()) return bad("devices", "status must be an array: " + id);
    for (const json::Value& item : *status) {
      // The value may be any JSON type; only its presence is required.
      if (!is_string_member(item, "code") || !member(item, "value")) {
        return bad("devices", "status items need code and value: " + id);
      }
      // Each status code must name a property in the model chosen by the device's product_id.
      if (!find_model_property(*model, item["code"].get_ref<const std::string&>())) {
        return bad("devices", "status code " + item["code"].get<std::string>() + " is not in the model of " + id);
      }
    }
  }
  return {};
}

Check check_services(const json::Value& fixture, const std::set<std::string>& ids) {
  const json::Value* contacts = member(fixture, "contacts");
  if (contacts == nullptr || !contacts->is_object()) return bad("contacts", "must be an object");

  const json::Value* weather = member(fixture, "weather");
  // Each member is looked up before it is indexed, so operator[] only runs on members that exist.
  if (weather == nullptr || !member(*weather, "current") || !(*weather)["current"].is_object() ||
      !member(*weather, "hourly") || !(*weather)["hourly"].is_array()) {
    return bad("weather", "needs a current object and an hourly array");
  }

  const json::Value* statistics = member(fixture, "statistics");
  if (statistics == nullptr || !statistics->is_array()) return bad("statistics", "must be an array");
  for (const json::Value& entry : *statistics) {
    const json::Value* types = member(entry, "statistic_types");
    const json::Value* hourly = member(entry, "hourly");
    // dev_id must name a device accepted above, and hourly must hold exactly 24 entries. The
    // entries themselves and the statistic types are not inspected.
    if (!is_string_member(entry, "dev_id") || !ids.contains(entry["dev_id"].get<std::string>()) ||
        !is_string_member(entry, "dp_code") || types == nullptr || !types->is_array() || hourly == nullptr ||
        !hourly->is_array() || hourly->size() != 24) {
      return bad("statistics", "entries need a known dev_id, dp_code, statistic_types and 24 hourly values");
    }
  }

  const json::Value* captures = member(fixture, "captures");
  // not_ready_answers and url_expire_seconds may be 0, while max_pic_count and max_video_seconds
  // must be at least 1.
  if (captures == nullptr || !is_string_member(*captures, "bucket") || !is_string_member(*captures, "media_base_url") ||
      !is_count_member(*captures, "not_ready_answers", 0) || !is_count_member(*captures, "max_pic_count", 1) ||
      !is_count_member(*captures, "max_video_seconds", 1) || !is_count_member(*captures, "url_expire_seconds", 0)) {
    return bad("captures", "needs bucket, media_base_url and the four counts");
  }

  const json::Value* ticker = member(fixture, "ticker");
  // The ticker's device must be a known device id. raw_event must be an object, but its contents
  // are not checked.
  if (ticker == nullptr || !is_string_member(*ticker, "online_device") ||
      !ids.contains((*ticker)["online_device"].get<std::string>()) || !member(*ticker, "raw_event") ||
      !(*ticker)["raw_event"].is_object()) {
    return bad("ticker", "needs a known online_device and a raw_event object");
  }
  return {};
}

}  // namespace

// Searches the services in order, then each service's properties in order, and returns the first
// property with a matching string code. A missing services array gives nullptr, and a service
// without a properties array is skipped.
const json::Value* find_model_property(const json::Value& model, std::string_view code) {
  const json::Value* services = member(model, "services");
  if (services == nullptr || !services->is_array()) return nullptr;
  for (const json::Value& service : *services) {
    const json::Value* properties = member(service, "properties");
    if (properties == nullptr || !properties->is_array()) continue;
    for (const json::Value& property : *properties) {
      const json::Value* property_code = member(property, "code");
      if (property_code != nullptr && property_code->is_string() && *property_code == code) return &property;
    }
  }
  return nullptr;
}

const json::Value* member(const json::Value& value, std::string_view name) {
  // Checking for an object first means arrays and scalars give nullptr instead of reaching find.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

json::Value* member(json::Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Unsigned is tested before signed so large unsigned values print intact: 42 gives "42", -3 gives
// "-3", and true or 1.5 give "".
std::string id_text(const json::Value& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  return {};
}

std::expected<json::Value, std::string> parse_fixture(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("fixture: not valid JSON: " + parsed.error().description);
  json::Value& fixture = *parsed;
  // The top level must be an object before any member lookup.
  if (!fixture.is_object()) return std::unexpected(std::string("fixture: must be a JSON object"));

  std::set<std::string> home_rooms;
  std::set<std::string> ids;
  // Each check relies on the sets filled by the checks before it, so the order must stay as
  // written.
  if (Check check = check_api_key(fixture); !check) return std::unexpected(check.error());
  if (Check check = check_homes(fixture, home_rooms); !check) return std::unexpected(check.error());
  if (Check check = check_devices(fixture, home_rooms, ids); !check) return std::unexpected(check.error());
  if (Check check = check_services(fixture, ids); !check) return std::unexpected(check.error());
  return std::move(fixture);
}

std::expected<json::Value, std::string> load_fixture(const std::string& path) {
  // The file is opened in binary mode and read whole through rdbuf, so its bytes reach the parser
  // unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read fixture file " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return parse_fixture(text.str());
}

}  // namespace zelo::sim
