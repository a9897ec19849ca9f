#include "discovery.hpp"

#include <cmath>

#include "light.hpp"

namespace zelo::mqtt {
namespace {

bool usable_code(const std::string& code) {
  if (code.empty()) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// value_json.code, or value_json['code'] where the code is no identifier.
std::string value_of(const std::string& code) {
  const bool identifier = !(code[0] >= '0' && code[0] <= '9') && code.find('-') == std::string::npos;
  return identifier ? "value_json." + code : "value_json['" + code + "']";
}

std::string power_of_ten(int scale) { return "10**" + std::to_string(scale); }

double scaled(std::int64_t n, int scale) { return static_cast<double>(n) / std::pow(10.0, scale); }

json::Value scaled_number(std::int64_t n, int scale) {
  if (scale == 0) return n;
  return scaled(n, scale);
}

struct Builder {
  const Topics& topics;
  const std::string& prefix;
  const Device& device;
  std::string node;
  std::vector<DiscoveryConfig> configs;

  json::Value base(const std::string& component, const std::string& object, const std::string& name) {
    json::Value c = json::Value::object();
    const std::string unique = discovery_id(topics.base + "_" + device.id + "_" + object);
    c["name"] = name;
    c["unique_id"] = unique;
    c["default_entity_id"] = component + "." + unique;
    json::Value block = json::Value::object();
    block["identifiers"] = json::Value::array({topics.base + "_" + device.id});
    block["name"] = device.name.empty() ? device.id : device.name;
    if (!device.product_name.empty()) block["model"] = device.product_name;
    block["manufacturer"] = "Zelo";
    block["via_device"] = topics.base + "_bridge";
    c["device"] = std::move(block);
    json::Value availability = json::Value::array();
    availability.push_back({{"topic", topics.bridge_state()}, {"value_template", "{{ value_json.state }}"}});
    availability.push_back({{"topic", topics.availability(device.id)}, {"value_template", "{{ value_json.state }}"}});
    c["availability"] = std::move(availability);
    c["availability_mode"] = "all";
    (void)prefix;
    return c;
  }

  void add(const std::string& component, const std::string& object, json::Value payload) {
    configs.push_back({prefix + "/" + component + "/" + node + "/" + discovery_id(object) + "/config", std::move(payload)});
  }

  void property(const Property& p) {
    if (!usable_code(p.code)) return;
    const std::string name = p.name.empty() ? p.code : p.name;
    const std::string v = value_of(p.code);
    switch (p.type) {
      case PropertyType::Bool: {
        const std::string component = p.writable ? "switch" : "binary_sensor";
        json::Value c = base(component, p.code, name);
        c["state_topic"] = topics.device(device.id);
        c["value_template"] = "{{ 'ON' if " + v + " else 'OFF' }}";
        c["payload_on"] = p.writable ? "{\"" + p.code + "\":true}" : "ON";
        c["payload_off"] = p.writable ? "{\"" + p.code + "\":false}" : "OFF";
        if (p.writable) {
          c["state_on"] = "ON";
          c["state_off"] = "OFF";
          c["command_topic"] = topics.set(device.id);
        }
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::Enum: {
        const std::string component = p.writable ? "select" : "sensor";
        json::Value c = base(component, p.code, name);
        c["state_topic"] = topics.device(device.id);
        c["value_template"] = "{{ " + v + " }}";
        c["options"] = p.range;
        if (p.writable) {
          c["command_topic"] = topics.set(device.id);
          // The option is the platform's text: to_json quotes and escapes it.
          c["command_template"] = "{{ {'" + p.code + "': value} | to_json }}";
        } else {
          c["device_class"] = "enum";
        }
        add(component, p.code, std::move(c));
        return;
      }
      case PropertyType::Value: {
        const std::string component = p.writable ? "number" : "sensor";
        json::Value c = base(component, p.code, name);
        c["state_topic"] = topics.device(device.id);
        c["value_template"] = p.scale == 0 ? "{{ " + v + " }}"
                                           : "{{ (" + v + " / " + power_of_ten(p.scale) + ") | round(" +
                                                 std::to_string(p.scale) + ") }}";
        const SensorClass sc = sensor_class(p);
        if (!sc.unit.empty()) c["unit_of_measurement"] = sc.unit;
        if (p.writable) {
          c["command_topic"] = topics.set(device.id);
          c["command_template"] = p.scale == 0 ? "{\"" + p.code + "\": {{ value | int }}}"
                                               : "{\"" + p.code + "\": {{ (value * " + power_of_ten(p.scale) +
                                                     ") | round | int }}}";
          c["min"] = scaled_number(p.min, p.scale);
          c["max"] = scaled_number(p.max, p.scale);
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
        if (p.writable) return;
        json::Value c = base("sensor", p.code, name);
        c["state_topic"] = topics.device(device.id);
        c["value_template"] = "{{ " + v + " }}";
        add("sensor", p.code, std::move(c));
        return;
      }
      case PropertyType::Other:
        return;
    }
  }

  void light(const LightCodes& codes) {
    json::Value c = base("light", "light", device.name.empty() ? device.id : device.name);
    c["name"] = nullptr;  // the device's own name
    c["schema"] = "json";
    c["state_topic"] = topics.light(device.id);
    c["command_topic"] = topics.light_set(device.id);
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
    button["command_topic"] = topics.snapshot_set(device.id);
    button["payload_press"] = "PRESS";
    add("button", "snapshot", std::move(button));
    json::Value image = base("image", "snapshot", "Snapshot");
    image["url_topic"] = topics.snapshot(device.id);
    add("image", "snapshot", std::move(image));
  }
};

}  // namespace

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

std::vector<DiscoveryConfig> discovery_configs(const Topics& topics, const std::string& prefix, const Device& device,
                                               const ThingModel& model) {
  Builder b{topics, prefix, device, discovery_id(topics.base + "_" + device.id), {}};
  std::optional<LightCodes> light;
  if (device.category == "light") light = find_light_codes(model);
  for (const Property& p : model.properties) {
    if (light && (&p == light->power || &p == light->brightness || &p == light->color_temp)) continue;
    b.property(p);
  }
  if (light) b.light(*light);
  if (device.category == "camera") b.camera();
  return std::move(b.configs);
}

}  // namespace zelo::mqtt
