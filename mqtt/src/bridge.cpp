#include "bridge.hpp"

#include <malloc.h>

#include <utility>

#include "command.hpp"
#include "discovery.hpp"
#include "light.hpp"

namespace zelo::mqtt {

Bridge::Bridge(BridgeSettings settings, MqttClient& mqtt, Platform& platform, Logger& log)
    : settings_(std::move(settings)), topics_{settings_.base_topic}, mqtt_(mqtt), platform_(platform), log_(log) {}

std::string Bridge::bridge_state_payload(bool online) const { return availability_payload(online); }

Bridge::Entry* Bridge::find_by_id(const std::string& id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

Bridge::Entry* Bridge::find_by_level(const std::string& level) {
  auto it = by_level_.find(level);
  return it == by_level_.end() ? nullptr : find_by_id(it->second);
}

void Bridge::publish(const std::string& topic, std::string payload, int qos, bool retain, Delivery delivery) {
  // Nothing is queued while disconnected: the next connect republishes from the cache.
  if (!connected_) return;
  if (!mqtt_.publish(topic, std::move(payload), qos, retain, delivery)) {
    if (log_.enabled(LogLevel::Debug)) log_.debug("publish to " + topic + " not queued");
  }
}

void Bridge::publish_bridge_state(bool online) {
  publish(topics_.bridge_state(), bridge_state_payload(online), 1, true, Delivery::Latest);
}

void Bridge::publish_device_list() {
  // Built only to be sent: a connection publishes everything anyway.
  if (!connected_) return;
  // Written item by item, each model's properties once: for a large account, a tree of
  // the whole list would be many times the size of its text.
  std::map<const ThingModel*, std::string> properties;
  std::string list = "[";
  for (const auto& [id, entry] : devices_) {
    const Device& d = entry.device;
    json::Value item = json::Value::object();
    item["id"] = d.id;
    item["topic"] = topics_.device(d.id);
    item["name"] = d.name;
    item["product_id"] = d.product_id;
    item["product_name"] = d.product_name;
    item["category"] = d.category;
    item["home_id"] = d.home_id;
    item["room_id"] = d.room_id;
    auto known = properties.find(entry.model.get());
    if (known == properties.end()) {
      known = properties.emplace(entry.model.get(), json::to_compact(describe_properties(*entry.model))).first;
    }
    if (list.size() > 1) list += ',';
    json::append_compact(list, item);
    list.pop_back();  // the item's closing brace
    list += ",\"properties\":";
    list += known->second;
    list += '}';
  }
  list += ']';
  publish(topics_.bridge_devices(), std::move(list), 1, true, Delivery::Latest);
}

void Bridge::publish_configs(Entry& entry) {
  // Not built while disconnected: config_topics stays what the broker last got, so the
  // next connection removes what is gone.
  if (!settings_.discovery || !connected_) return;
  std::vector<std::string> topics;
  const DiscoveryContext context{topics_, settings_.discovery_prefix, true};
  for (DiscoveryConfig& config : discovery_configs(context, entry.device, *entry.model).configs) {
    publish(config.topic, json::to_compact(config.payload), 1, true, Delivery::Latest);
    topics.push_back(std::move(config.topic));
  }
  // Entities the model no longer has are removed.
  for (const std::string& old : entry.config_topics) {
    if (std::find(topics.begin(), topics.end(), old) == topics.end()) publish(old, "", 1, true, Delivery::Latest);
  }
  entry.config_topics = std::move(topics);
}

void Bridge::publish_state(const Entry& entry) {
  if (!connected_) return;
  const std::string& id = entry.device.id;
  publish(topics_.device(id), json::to_compact(entry.device.state), 0, settings_.retain, Delivery::Latest);
  if (entry.device.category == "light") {
    if (auto light = find_light_codes(*entry.model)) {
      publish(topics_.light(id), json::to_compact(light_state(*light, entry.device.state)), 0, settings_.retain,
              Delivery::Latest);
    }
  }
}

void Bridge::publish_availability(const Entry& entry) {
  publish(topics_.availability(entry.device.id), availability_payload(entry.device.online), 1, true, Delivery::Latest);
}

void Bridge::clear_device(Entry& entry) {
  for (const std::string& topic : entry.config_topics) publish(topic, "", 1, true, Delivery::Latest);
  entry.config_topics.clear();
  const std::string& id = entry.device.id;
  configs_due_.erase(id);
  states_due_.erase(id);
  publish(topics_.device(id), "", 1, true, Delivery::Latest);
  publish(topics_.availability(id), "", 1, true, Delivery::Latest);
  publish(topics_.light(id), "", 1, true, Delivery::Latest);
}

void Bridge::publish_bridge_event(const std::string& type, json::Value data) {
  json::Value event = json::Value::object();
  event["type"] = type;
  event["data"] = std::move(data);
  publish(topics_.bridge_event(), json::to_compact(event), 1, false, Delivery::Every);
}

void Bridge::command_failed(const std::string& device, const std::string& code, const std::string& message,
                            bool logged) {
  if (logged) log_.warning("command for " + device + (code.empty() ? "" : " (" + code + ")") + " refused: " + message);
  json::Value data = json::Value::object();
  data["device"] = device;
  data["code"] = code;
  data["message"] = message;
  publish_bridge_event("command_failed", std::move(data));
}

void Bridge::publish_all() {
  publish_bridge_state(true);
  publish_device_list();
  for (const auto& [id, entry] : devices_) mark_due(id);
  publish_due();
}

void Bridge::mark_due(const std::string& id) {
  if (settings_.discovery) configs_due_.insert(id);
  states_due_.insert(id);
}

void Bridge::publish_due() {
  // Configs first: Home Assistant needs the entity before its value.
  while (connected_ && !mqtt_.busy()) {
    if (!configs_due_.empty()) {
      const std::string id = configs_due_.extract(configs_due_.begin()).value();
      if (Entry* entry = find_by_id(id)) publish_configs(*entry);
    } else if (!states_due_.empty()) {
      const std::string id = states_due_.extract(states_due_.begin()).value();
      if (Entry* entry = find_by_id(id)) {
        publish_availability(*entry);
        publish_state(*entry);
      }
    } else {
      break;
    }
  }
}

std::shared_ptr<const ThingModel> Bridge::cached_model(const Device& device, const AccountRead& read) {
  const std::string key = model_key(device);
  if (auto it = read.models.find(key); it != read.models.end()) return models_[key] = it->second;
  if (auto it = models_.find(key); it != models_.end()) return it->second;
  return std::make_shared<const ThingModel>();  // not read: tried again at the next read
}

std::set<std::string> Bridge::known_models() const {
  std::set<std::string> known;
  for (const auto& [key, model] : models_) {
    if (!model->properties.empty()) known.insert(key);
  }
  return known;
}

Result<void> Bridge::read_account() {
  auto read = zelo::mqtt::read_account(platform_, settings_.home, known_models(), log_);
  if (!read) return std::unexpected(read.error());
  apply_account(std::move(*read));
  return {};
}

void Bridge::apply_account(AccountRead read) {
  std::vector<Device>& listed = read.devices;
  bool list_changed = !account_read_;
  std::map<std::string, bool> seen;
  for (Device& d : listed) {
    if (seen.contains(d.id)) continue;
    seen[d.id] = true;
    Entry* entry = find_by_id(d.id);
    if (entry == nullptr) {
      Entry fresh;
      fresh.model = cached_model(d, read);
      fresh.device = std::move(d);
      const std::string id = fresh.device.id;
      entry = &devices_.emplace(id, std::move(fresh)).first->second;
      by_level_[topic_level(id)] = id;
      if (connected_) mark_due(id);
      if (account_read_) {
        log_.info("device " + id + " added");
        publish_bridge_event("device_added", json::Value{{"id", id}, {"name", entry->device.name}});
      }
      list_changed = true;
      continue;
    }
    Device& known = entry->device;
    const bool renamed = known.name != d.name || known.product_name != d.product_name || known.category != d.category;
    const bool moved = known.home_id != d.home_id || known.room_id != d.room_id;
    if (entry->model->properties.empty() || known.product_id != d.product_id) {
      known.product_id = d.product_id;
      entry->model = cached_model(d, read);
      list_changed = true;
      publish_configs(*entry);
    }
    if (renamed || moved) {
      known.name = d.name;
      known.product_name = d.product_name;
      known.category = d.category;
      known.home_id = d.home_id;
      known.room_id = d.room_id;
      list_changed = true;
      if (renamed) publish_configs(*entry);
    }
    if (known.online != d.online) {
      known.online = d.online;
      publish_availability(*entry);
    }
    bool changed = false;
    for (const auto& [code, value] : d.state.items()) {
      auto it = known.state.find(code);
      if (it != known.state.end() && *it == value) continue;
      known.state[code] = value;
      changed = true;
    }
    if (changed) publish_state(*entry);
  }
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    log_.info("device " + it->first + " removed");
    clear_device(it->second);
    publish_bridge_event("device_removed", json::Value{{"id", it->first}});
    by_level_.erase(topic_level(it->first));
    it = devices_.erase(it);
    list_changed = true;
  }
  if (list_changed) publish_device_list();
  if (!account_read_) log_.info("account read: " + std::to_string(devices_.size()) + " devices");
  account_read_ = true;
  publish_due();
  // The account's text and its parsed forms are gone; their pages go back to the system.
  read = {};
  ::malloc_trim(0);
}

void Bridge::connected() {
  connected_ = true;
  log_.info("connected to the broker");
  const std::string& base = settings_.base_topic;
  for (const char* suffix : {"/+/set", "/+/get", "/+/light/set", "/+/snapshot/set"}) mqtt_.subscribe(base + suffix, 1);
  if (settings_.discovery) mqtt_.subscribe(settings_.discovery_prefix + "/status", 1);
  publish_all();
}

void Bridge::disconnected() {
  if (connected_) log_.warning("disconnected from the broker");
  connected_ = false;
}

void Bridge::message(const MqttMessage& m) {
  if (settings_.discovery && m.topic == settings_.discovery_prefix + "/status") {
    if (m.payload == "online") {
      log_.info("Home Assistant is online: republishing");
      for (const auto& [id, entry] : devices_) mark_due(id);
      publish_due();
    }
    return;
  }
  const auto command = parse_command_topic(settings_.base_topic, m.topic);
  if (!command) return;
  if (m.retained) {
    log_.warning("retained command on " + m.topic + " ignored");
    return;
  }
  Entry* entry = find_by_level(command->level);
  if (entry == nullptr) {
    command_failed(command->level, "", "unknown device");
    return;
  }
  switch (command->kind) {
    case CommandKind::Set:
      run_set(*entry, m.payload);
      break;
    case CommandKind::SetProperty:  // not subscribed to
      break;
    case CommandKind::Get:
      send({CommandRequest::Kind::Read, entry->device.id, {}});
      break;
    case CommandKind::LightSet:
      run_light_set(*entry, m.payload);
      break;
    case CommandKind::Snapshot:
      if (entry->device.category != "camera") {
        command_failed(entry->device.id, "", "not a camera");
      } else if (request_snapshot) {
        request_snapshot(entry->device.id);
      } else {
        snapshot_taken(entry->device.id, platform_.snapshot(entry->device.id));
      }
      break;
  }
}

void Bridge::send(CommandRequest request) {
  if (send_command) {
    send_command(std::move(request));
  } else {
    command_done(send_command_request(platform_, std::move(request)));
  }
}

void Bridge::run_set(Entry& entry, const std::string& payload) {
  auto properties = check_command(*entry.model, payload);
  if (!properties) {
    command_failed(entry.device.id, properties.error().code, properties.error().message);
    return;
  }
  send({CommandRequest::Kind::Control, entry.device.id, std::move(*properties)});
}

void Bridge::run_light_set(Entry& entry, const std::string& payload) {
  auto light = entry.device.category == "light" ? find_light_codes(*entry.model) : std::nullopt;
  if (!light) {
    command_failed(entry.device.id, "", "not a light");
    return;
  }
  auto command = light_command(*light, payload);
  if (!command) {
    command_failed(entry.device.id, command.error().code, command.error().message);
    return;
  }
  for (const CommandError& refused : command->refused) command_failed(entry.device.id, refused.code, refused.message);
  if (!command->properties.empty()) send({CommandRequest::Kind::Control, entry.device.id, std::move(command->properties)});
}

void Bridge::command_done(const CommandOutcome& outcome) {
  const std::string& id = outcome.request.device_id;
  const Result<json::Value>& result = outcome.result;
  if (!result) {
    command_failed(id, "", result.error().message());
    return;
  }
  if (outcome.request.kind != CommandRequest::Kind::Read) return;
  Entry* entry = find_by_id(id);
  if (entry == nullptr) return;  // removed meanwhile
  auto fresh = parse_device(*result);
  auto status = fresh ? result->find("status") : result->end();
  if (!fresh || status == result->end() || !status->is_array()) {
    command_failed(id, "", "the platform's answer holds no status");
    return;
  }
  merge_status_list(entry->device.state, *status);
  if (fresh->online != entry->device.online) {
    entry->device.online = fresh->online;
    publish_availability(*entry);
  }
  publish_state(*entry);
}

bool Bridge::event_stream_connected() {
  if (!std::exchange(stream_connected_before_, true)) {
    log_.info("event stream connected");
    return false;
  }
  log_.info("event stream reconnected: reading the account again");
  return true;
}

void Bridge::events(const std::vector<mq::MqEvent>& events) {
  for (const mq::MqEvent& event : events) {
    if (const auto* change = std::get_if<mq::DevicePropertyChange>(&event)) {
      Entry* entry = find_by_id(change->dev_id);
      if (entry != nullptr && merge_status(entry->device.state, change->status)) publish_state(*entry);
    } else if (const auto* online = std::get_if<mq::OnlineStatusChange>(&event)) {
      Entry* entry = find_by_id(online->dev_id);
      if (entry == nullptr) continue;
      const bool now = is_online_text(online->status);
      if (entry->device.online != now) {
        entry->device.online = now;
        publish_availability(*entry);
      }
    } else if (const auto* raw = std::get_if<mq::Raw>(&event)) {
      const json::Value msg = raw->value();
      auto data = msg.find("data");
      if (data == msg.end() || !data->is_object()) continue;
      auto dev = data->find("devId");
      if (dev == data->end() || !dev->is_string()) continue;
      Entry* entry = find_by_id(dev->get<std::string>());
      if (entry == nullptr) continue;
      publish(topics_.event(entry->device.id), raw->message, 0, false, Delivery::Every);
      auto name = data->find("name");
      auto type = msg.find("eventType");
      if (type != msg.end() && *type == "deviceNameUpdate" && name != data->end() && name->is_string() &&
          name->get_ref<const std::string&>() != entry->device.name) {
        entry->device.name = name->get<std::string>();
        publish_configs(*entry);
        publish_device_list();
      }
    }
  }
}

void Bridge::snapshot_taken(const std::string& device_id, const Result<std::string>& url) {
  Entry* entry = find_by_id(device_id);
  if (entry == nullptr) return;
  if (!url) {
    command_failed(device_id, "", "snapshot failed: " + url.error().message());
    return;
  }
  publish(topics_.snapshot(device_id), *url, 1, false, Delivery::Every);
}

void Bridge::stop() {
  publish_bridge_state(false);
  connected_ = false;
}

}  // namespace zelo::mqtt
