#include "discovery.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "light.hpp"
#include "zelo/common/version.hpp"

namespace zelo::mqtt {
namespace {

constexpr const char* kStateTemplate = "{{ value_json.state }}";

// The range a number entity offers for a value whose model gives none.
constexpr std::int64_t kNoRangeMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kNoRangeMax = std::numeric_limits<std::int32_t>::max();

std::string power_of_ten(int scale) { return "10**" + std::to_string(scale); }

double scaled(std::int64_t n, int scale) { return static_cast<double>(n) / std::pow(10.0, scale); }

json::Value scaled_number(std::int64_t n, int scale) {
  if (scale == 0) return n;
  return scaled(n, scale);
}

// value_json['code'], which reads the member whatever its name (items, keys, a.b, …).
std::string value_of(const std::string& code) { return "value_json[" + jinja_string(code) + "]"; }

// Whether the device's state holds the code. ("is defined" would not do: a missing
// member named like a method of the object, items or keys, reads as the method.)
std::string present(const std::string& code) { return jinja_string(code) + " in value_json"; }

// A value template showing `expr` while the device's state holds the code, and None,
// which Home Assistant reads as unknown, while it does not (instead of failing).
std::string shown(const std::string& code, const std::string& expr) {
  return "{{ " + expr + " if " + present(code) + " else None }}";
}

// The shown value of a number: the device's integer / 10^scale.
std::string number_template(const Property& p) {
  const std::string v = value_of(p.code);
  if (p.scale == 0) return shown(p.code, v);
  return shown(p.code, "(" + v + " / " + power_of_ten(p.scale) + ") | round(" + std::to_string(p.scale) + ")");
}

// The names of the set bits, ", "-joined, or "none"; the integer itself without names.
std::string bitmap_names_template(const Property& p) {
  const std::string v = value_of(p.code);
  if (p.labels.empty()) return shown(p.code, v);
  std::string bits;
  for (std::size_t i = 0; i < p.labels.size(); ++i) {
    if (i > 0) bits += ", ";
    bits += "(" + std::to_string(std::uint64_t{1} << i) + ", " + jinja_string(p.labels[i]) + ")";
  }
  return "{% if " + present(p.code) + " %}{% set v = " + v + " | int(0) %}{% for bit, name in [" + bits +
         "] if v // bit % 2 == 1 %}{{ name }}{% if not loop.last %}, {% endif %}{% else %}none{% endfor %}"
         "{% else %}None{% endif %}";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Battery, signal and fault readings are the device's diagnostics.
bool diagnostic_code(const Property& p) {
  const std::string code = lower(p.code);
  for (const char* word : {"battery", "rssi", "signal", "fault"}) {
    if (code.find(word) != std::string::npos) return true;
  }
  return p.type == PropertyType::Bitmap;
}

bool switch_like(const Device& device) {
  return device.category == "plug" || device.category == "switch" || device.category == "socket";
}

// A plug's or switch's outlets are what the device is for, not settings of it.
bool outlet(const Device& device, const Property& p) {
  return switch_like(device) && p.writable && p.type == PropertyType::Bool && p.code.starts_with("switch");
}

// The device's main entity among its properties: a plug's or switch's only outlet.
const Property* main_property(const Device& device, const ThingModel& model) {
  const Property* main = nullptr;
  for (const Property& p : model.properties) {
    if (!outlet(device, p)) continue;
    if (main != nullptr) return nullptr;
    main = &p;
  }
  return main;
}

// Why a property of a light has no entity when the light uses another code of its kind.
std::optional<std::string> light_alternative(const LightCodes& light, const Property& p) {
  const auto is_one_of = [&](const auto& codes) { return std::find(codes.begin(), codes.end(), p.code) != codes.end(); };
  if (light.brightness != nullptr && is_one_of(kBrightnessCodes)) return "the light's brightness is " + light.brightness->code;
  if (light.color_temp != nullptr && is_one_of(kColorTempCodes)) {
    return "the light's colour temperature is " + light.color_temp->code;
  }
  return std::nullopt;
}

std::string untyped_reason(const Property& p) {
  if (p.type_name.empty()) return "the model gives it no type";
  if (p.type_name == "enum") return "an enum without values";
  return "type " + p.type_name + " has no entity";
}

json::Value origin() {
  json::Value o = json::Value::object();
  o["name"] = "zelo-mqtt";
  o["sw_version"] = ZELO_VERSION;
  return o;
}

json::Value availability_entry(const std::string& topic) {
  return json::Value{{"topic", topic}, {"value_template", kStateTemplate}};
}

// An entity id's object part from a unique id: lower case, digits and single inner "_".
std::string entity_object_id(std::string_view unique) {
  std::string out;
  for (char ch : unique) {
    const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "zelo" : out;
}

// What every entity's config holds: its name and ids, its device, origin and availability.
json::Value entity(const std::string& component, const std::string& unique, json::Value name, json::Value device,
                   json::Value availability) {
  json::Value c = json::Value::object();
  c["name"] = std::move(name);
  c["unique_id"] = unique;
  c["default_entity_id"] = component + "." + entity_object_id(unique);
  c["device"] = std::move(device);
  c["origin"] = origin();
  c["availability"] = std::move(availability);
  c["availability_mode"] = "all";
  return c;
}

// A device id as the first part of its entities' ids, joined to the object by "_". The
// reserved id "bridge" is hashed as in topic levels, so that no device's object id is one
// of the bridge's own ("bridge_cloud", …). An id holding "_" gets the id's hash too:
// device "x" with code "y_z" and device "x_y" with code "z" would otherwise share ids.
std::string id_part(std::string_view device_id) {
  if (device_id == "bridge") return topic_level(device_id);
  std::string id(device_id);
  if (id.find('_') != std::string::npos) id += hash_suffix(device_id);
  return id;
}

// The object id of a device's entity.
std::string object_id(std::string_view device_id, std::string_view object) {
  return discovery_id(id_part(device_id) + "_" + std::string(object));
}

// The unique id of a device's entity.
std::string unique_id(std::string_view device_id, std::string_view object) {
  return discovery_id("zelo_" + id_part(device_id) + "_" + std::string(object));
}

json::Value device_block(const DiscoveryContext& ctx, const Device& device) {
  json::Value block = json::Value::object();
  block["identifiers"] = json::Value::array({device_identifier(device.id)});
  block["name"] = device.name.empty() ? device.id : device.name;
  if (!device.product_name.empty()) block["model"] = device.product_name;
  block["manufacturer"] = "Zelo";
  block["via_device"] = bridge_identifier(ctx.topics);
  if (!device.room_name.empty()) block["suggested_area"] = device.room_name;
  return block;
}

struct Builder {
  const DiscoveryContext& ctx;
  const Device& device;
  const Property* main = nullptr;
  std::string node;
  DeviceDiscovery out;

  // `object` makes the entity's ids; two entities of one object (a camera's button and
  // image, a bitmap's two views) share the topic's object id but not the unique id.
  json::Value base(const std::string& component, const std::string& object, json::Value name) {
    json::Value availability = json::Value::array();
    availability.push_back(availability_entry(ctx.topics.bridge_state()));
    availability.push_back(availability_entry(ctx.topics.bridge_cloud()));
    availability.push_back(availability_entry(ctx.topics.availability(device.id)));
    return entity(component, unique_id(device.id, object), std::move(name),
                  device_block(ctx, device), std::move(availability));
  }

  void add(const std::string& component, const std::string& object, json::Value payload) {
    out.configs.push_back(
        {ctx.prefix + "/" + component + "/" + node + "/" + object_id(device.id, object) + "/config", std::move(payload)});
  }

  // A property's entity: named after it, or after the device when it is the main one;
  // a control that is no outlet is a setting, a reading may be a diagnostic.
  json::Value property_base(const std::string& component, const Property& p, bool control,
                            const std::string& unique_suffix = "") {
    const bool is_main = &p == main;
    json::Value c = base(component, p.code + unique_suffix,
                         is_main ? json::Value(nullptr) : json::Value(p.name.empty() ? p.code : p.name));
    if (control && !is_main && !outlet(device, p)) c["entity_category"] = "config";
    if (!control && diagnostic_code(p)) c["entity_category"] = "diagnostic";
    c["state_topic"] = ctx.topics.device(device.id);
    return c;
  }

  void property(const Property& p) {
    const std::string v = value_of(p.code);
    switch (p.type) {
      case PropertyType::Bool: {
        const std::string component = p.writable ? "switch" : "binary_sensor";
        json::Value c = property_base(component, p, p.writable);
        c["value_template"] = shown(p.code, "('ON' if " + v + " else 'OFF')");
        if (p.writable) {
          c["command_topic"] = ctx.topics.set(device.id);
          c["payload_on"] = json::to_compact(json::Value{{p.code, true}});
          c["payload_off"] = json::to_compact(json::Value{{p.code, false}});
          c["state_on"] = "ON";
          c["state_off"] = "OFF";
        } else {
          c["payload_on"] = "ON";
          c["payload_off"] = "OFF";
          if (lower(p.code).find("fault") != std::string::npos) c["device_class"] = "problem";
        }
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::Enum: {
        const std::string component = p.writable ? "select" : "sensor";
        json::Value c = property_base(component, p, p.writable);
        c["value_template"] = shown(p.code, v);
        c["options"] = p.range;
        if (p.writable) {
          c["command_topic"] = ctx.topics.set(device.id);
          // The option is the platform's text: tojson quotes and escapes it.
          c["command_template"] = "{{ {" + jinja_string(p.code) + ": value} | tojson }}";
        } else {
          c["device_class"] = "enum";
        }
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::Value: {
        const std::string component = p.writable ? "number" : "sensor";
        json::Value c = property_base(component, p, p.writable);
        c["value_template"] = number_template(p);
        const SensorClass sc = sensor_class(p);
        if (!sc.unit.empty()) c["unit_of_measurement"] = sc.unit;
        if (p.writable) {
          c["command_topic"] = ctx.topics.set(device.id);
          const std::string device_value =
              p.scale == 0 ? "value | int" : "(value * " + power_of_ten(p.scale) + ") | round | int";
          c["command_template"] = "{{ {" + jinja_string(p.code) + ": " + device_value + "} | tojson }}";
          // Without a model range, the range of the platform's integers.
          c["min"] = scaled_number(p.has_range ? p.min : kNoRangeMin, p.scale);
          c["max"] = scaled_number(p.has_range ? p.max : kNoRangeMax, p.scale);
          c["step"] = std::max(0.001, scaled(p.step, p.scale));
          c["mode"] = "box";
        } else {
          if (!sc.device_class.empty()) c["device_class"] = sc.device_class;
          if (!sc.state_class.empty()) c["state_class"] = sc.state_class;
        }
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::String: {
        const std::string component = p.writable ? "text" : "sensor";
        json::Value c = property_base(component, p, p.writable);
        c["value_template"] = shown(p.code, v);
        // The text as it is, on the property's own command topic.
        if (p.writable) c["command_topic"] = ctx.topics.set_property(device.id, p.code);
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::Bitmap: {
        const std::string name = p.name.empty() ? p.code : p.name;
        json::Value problem = property_base("binary_sensor", p, false, "_problem");
        problem["name"] = name;
        problem["device_class"] = "problem";
        problem["value_template"] = shown(p.code, "('ON' if (" + v + " | int(0)) != 0 else 'OFF')");
        problem["payload_on"] = "ON";
        problem["payload_off"] = "OFF";
        add("binary_sensor", p.code, std::move(problem));
        json::Value names = property_base("sensor", p, false);
        names["name"] = name + " details";
        names["value_template"] = bitmap_names_template(p);
        add("sensor", p.code, std::move(names));
        return;
      }
      case PropertyType::Other:
        out.skipped.push_back({p.code, untyped_reason(p)});
        return;
    }
  }

  void light(const LightCodes& codes) {
    json::Value c = base("light", "light", nullptr);  // the device's own name
    c["schema"] = "json";
    c["state_topic"] = ctx.topics.light(device.id);
    c["command_topic"] = ctx.topics.light_set(device.id);
    // Colour temperature implies brightness in Home Assistant: a light without one
    // refuses the brightness part of a command.
    if (codes.color_temp != nullptr) {
      c["supported_color_modes"] = json::Value::array({"color_temp"});
      c["color_temp_kelvin"] = true;
      c["min_kelvin"] = kWarmestKelvin;
      c["max_kelvin"] = kColdestKelvin;
    } else {
      c["supported_color_modes"] = json::Value::array({codes.brightness != nullptr ? "brightness" : "onoff"});
    }
    if (codes.brightness != nullptr) {
      c["brightness"] = true;
      c["brightness_scale"] = codes.brightness->max;
    }
    add("light", "light", std::move(c));
  }

  void camera() {
    json::Value button = base("button", "snapshot", "Snapshot");
    button["command_topic"] = ctx.topics.snapshot_set(device.id);
    button["payload_press"] = "PRESS";
    add("button", "snapshot", std::move(button));
    json::Value image = base("image", "snapshot_image", "Snapshot");
    image["url_topic"] = ctx.topics.snapshot(device.id);
    add("image", "snapshot", std::move(image));
  }
};

}  // namespace

std::string DiscoveryContext::node() const { return discovery_id(topics.base); }

namespace {

constexpr std::string_view kIdentifierPrefix = "zelo_";
constexpr std::string_view kBridgeLike = "bridge_";
constexpr std::size_t kHashSuffixSize = 9;  // "_" and eight hex digits

}  // namespace

std::string device_identifier(std::string_view device_id) {
  std::string identifier = std::string(kIdentifierPrefix) + std::string(device_id);
  if (device_id.starts_with(kBridgeLike)) identifier += hash_suffix(device_id);
  return identifier;
}

std::optional<std::string> device_id_of(std::string_view identifier) {
  if (!identifier.starts_with(kIdentifierPrefix)) return std::nullopt;
  std::string_view id = identifier.substr(kIdentifierPrefix.size());
  if (id.starts_with(kBridgeLike)) {
    if (id.size() < kBridgeLike.size() + kHashSuffixSize) return std::nullopt;
    id.remove_suffix(kHashSuffixSize);
  }
  if (device_identifier(id) != identifier) return std::nullopt;
  return std::string(id);
}

std::string bridge_identifier(const Topics& topics) { return "zelo_bridge_" + discovery_id(topics.base); }

std::string jinja_string(std::string_view text) {
  // Jinja reads a literal's backslash escapes as Python does; other characters,
  // UTF-8 included, stand for themselves.
  std::string out = "'";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

SensorClass sensor_class(const Property& p) {
  const std::string& u = p.unit;
  if (u == "W" || u == "kW") return {"power", "measurement", u};
  if (u == "V" || u == "mV") return {"voltage", "measurement", u};
  if (u == "A" || u == "mA") return {"current", "measurement", u};
  if (u == "kWh" || u == "Wh") return {"energy", "total_increasing", u};
  if (u == "°C" || u == "℃") return {"temperature", "measurement", "°C"};
  if (u == "°F" || u == "℉") return {"temperature", "measurement", "°F"};
  if (u == "K") return {"temperature", "measurement", "K"};
  if (u == "%") {
    if (p.code.find("humid") != std::string::npos) return {"humidity", "measurement", "%"};
    if (p.code.find("battery") != std::string::npos) return {"battery", "measurement", "%"};
    return {"", "measurement", "%"};
  }
  return {"", "measurement", u};
}

DeviceDiscovery discovery_configs(const DiscoveryContext& ctx, const Device& device, const ThingModel& model) {
  Builder b{ctx, device, main_property(device, model), ctx.node(), {}};
  std::optional<LightCodes> light;
  if (device.category == "light") light = find_light_codes(model);
  for (const Property& p : model.properties) {
    if (light) {
      if (&p == light->power || &p == light->brightness || &p == light->color_temp) continue;
      if (auto why = light_alternative(*light, p)) {
        b.out.skipped.push_back({p.code, std::move(*why)});
        continue;
      }
    }
    b.property(p);
  }
  if (light) b.light(*light);
  if (device.category == "camera" && ctx.snapshots) b.camera();
  for (const std::string& event : model.events) {
    b.out.skipped.push_back({event, "an event: a device trigger is discovered the first time it is seen"});
  }
  return std::move(b.out);
}

std::vector<DiscoveryConfig> bridge_configs(const DiscoveryContext& ctx) {
  const Topics& t = ctx.topics;
  json::Value device = json::Value::object();
  device["identifiers"] = json::Value::array({bridge_identifier(t)});
  device["name"] = t.base == "zelo" ? std::string("Zelo bridge") : "Zelo bridge (" + t.base + ")";
  device["model"] = "zelo-mqtt";
  device["manufacturer"] = "Zelo";
  device["sw_version"] = ZELO_VERSION;
  const std::string node = ctx.node();
  std::vector<DiscoveryConfig> configs;
  configs.reserve(4);  // the references add() gives stay valid
  const auto add = [&](const std::string& component, const std::string& object, const char* name,
                       const char* category) -> json::Value& {
    json::Value availability = json::Value::array({availability_entry(t.bridge_state())});
    json::Value c = entity(component, discovery_id(bridge_identifier(t) + "_" + object), name, device,
                           std::move(availability));
    c["entity_category"] = category;
    configs.push_back({ctx.prefix + "/" + component + "/" + node + "/bridge_" + object + "/config", std::move(c)});
    return configs.back().payload;
  };
  json::Value& cloud = add("binary_sensor", "cloud", "Cloud connection", "diagnostic");
  cloud["device_class"] = "connectivity";
  cloud["state_topic"] = t.bridge_cloud();
  cloud["value_template"] = kStateTemplate;
  cloud["payload_on"] = "online";
  cloud["payload_off"] = "offline";
  json::Value& count = add("sensor", "devices", "Devices", "diagnostic");
  count["state_topic"] = t.bridge_info();
  count["value_template"] = "{{ value_json.device_count }}";
  json::Value& version = add("sensor", "version", "Version", "diagnostic");
  version["state_topic"] = t.bridge_info();
  version["value_template"] = "{{ value_json.version }}";
  json::Value& refresh = add("button", "refresh", "Refresh", "config");
  refresh["command_topic"] = t.bridge_request("refresh");
  refresh["payload_press"] = "{}";
  return configs;
}

DiscoveryConfig trigger_config(const DiscoveryContext& ctx, const Device& device, std::string_view kind) {
  json::Value c = json::Value::object();
  c["automation_type"] = "trigger";
  c["topic"] = ctx.topics.event(device.id);
  c["value_template"] = "{{ value_json['eventType'] }}";
  c["payload"] = kind;
  c["type"] = kind;
  c["subtype"] = "event";
  c["device"] = device_block(ctx, device);
  c["origin"] = origin();
  return {ctx.prefix + "/device_automation/" + ctx.node() + "/" + object_id(device.id, "event_" + std::string(kind)) +
              "/config",
          std::move(c)};
}

}  // namespace zelo::mqtt
