/*
 * Mirrors the account's devices to an MQTT broker as retained state, availability, discovery
 * configs and bridge topics, and turns command and request topics into platform calls. Input
 * arrives through connected, disconnected, message, events, apply_account and the outcome
 * callbacks. All output goes through publish, which drops messages while disconnected, so each
 * connect republishes everything. Device configs and states wait in configs_due_ and states_due_,
 * and publish_due sends them, configs first, while the client is not busy. On each connect the
 * bridge collects retained topics until a mark it sent itself comes back, then clears those no
 * longer bridged.
 */
#include "bridge.hpp"

#include <malloc.h>

#include <utility>

#include "command.hpp"
#include "discovery.hpp"
#include "light.hpp"
#include "members.hpp"
#include "zelo/common/version.hpp"

namespace zelo::mqtt {
namespace {

// Event kinds a device may have device triggers for; more are published as events only.
constexpr std::size_t kMaxTriggersPerDevice = 32;
// An event type longer than this gets no device trigger. Together with the per-device count, this
// bounds how many retained trigger configs one device can create.
constexpr std::size_t kMaxTriggerKindBytes = 64;

// A discovery config's device identifier (its first) and via_device.
std::pair<std::string, std::string> config_device(const json::Value& config) {
  // Both parts come back empty when the config has no device object. "identifiers" may be a single
  // string, or an array whose first element is used when it is a string.
  if (!config.is_object()) return {};
  auto device = config.find("device");
  if (device == config.end() || !device->is_object()) return {};
  std::string identifier;
  if (auto ids = device->find("identifiers"); ids != device->end()) {
    if (ids->is_string()) identifier = ids->get<std::string>();
    if (ids->is_array() && !ids->empty() && ids->front().is_string()) identifier = ids->front().get<std::string>();
  }
  return {identifier, text_member(*device, "via_device")};
}

// The levels of `topic` after `root` + "/", or nothing when it is not under it.
std::optional<std::vector<std::string_view>> levels_under(std::string_view root, std::string_view topic) {
  // For example, root "zelo" and topic "zelo/d1/light" give ["d1", "light"], while "zelo/" and
  // "zelobar/x" give nothing. A trailing slash adds an empty last level, so "zelo/a/" gives ["a",
  // ""].
  if (topic.size() <= root.size() + 1 || !topic.starts_with(root) || topic[root.size()] != '/') return std::nullopt;
  std::vector<std::string_view> levels;
  std::string_view rest = topic.substr(root.size() + 1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    levels.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return levels;
}

}  // namespace

Bridge::Bridge(BridgeSettings settings, MqttClient& mqtt, Platform& platform, Logger& log)
    : settings_(std::move(settings)),
      topics_{settings_.base_topic},
      discovery_{topics_, settings_.discovery_prefix, settings_.snapshots},
      mqtt_(mqtt),
      platform_(platform),
      log_(log) {}

std::string Bridge::bridge_state_payload(bool online) const { return availability_payload(online); }

Bridge::Entry* Bridge::find_by_id(const std::string& id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

// by_level_ maps the topic level of an id back to the id, which lets a command topic's level find
// its device.
Bridge::Entry* Bridge::find_by_level(const std::string& level) {
  auto it = by_level_.find(level);
  return it == by_level_.end() ? nullptr : find_by_id(it->second);
}

void Bridge::publish(const std::string& topic, std::string payload, int qos, bool retain, Delivery delivery) {
  // Nothing is queued while disconnected: the next connect republishes from the cache.
  if (!connected_) return;
  // A publish the client does not queue is only logged, at debug level, and is not retried here.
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
  // Each item is appended in compact form. Its closing brace is then removed, ,"properties": and
  // the cached text are added, and the brace is put back. This way the properties never become
  // part of a tree.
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
    // The compact properties text is cached per model pointer, so devices that share one
    // ThingModel object reuse the same string.
    auto known = properties.find(entry.model.get());
    if (known == properties.end()) {
      known = properties.emplace(entry.model.get(), json::to_compact(describe_properties(*entry.model))).first;
    }
    // A size above 1 means at least one item already follows the '['.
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
  // Triggers seen on this device are added as configs of their own, after the model's entities.
  DeviceDiscovery found = discovery_configs(discovery_, entry.device, *entry.model);
  log_skipped(entry, found.skipped);
  for (const std::string& kind : entry.triggers) found.configs.push_back(trigger_config(discovery_, entry.device, kind));
  for (DiscoveryConfig& config : found.configs) {
    publish(config.topic, json::to_compact(config.payload), 1, true, Delivery::Latest);
    topics.push_back(std::move(config.topic));
  }
  // Entities the model no longer has are removed.
  for (const std::string& old : entry.config_topics) {
    if (std::find(topics.begin(), topics.end(), old) == topics.end()) publish(old, "", 1, true, Delivery::Latest);
  }
  // config_topics now holds exactly what was published just now. The next call compares against it
  // to find topics that are gone.
  entry.config_topics = std::move(topics);
}

// Returns only the model's entity topics, without triggers. collected() uses them to judge which
// retained configs to keep.
std::vector<std::string> Bridge::expected_configs(const Entry& entry) const {
  std::vector<std::string> topics;
  for (const DiscoveryConfig& config : discovery_configs(discovery_, entry.device, *entry.model).configs) {
    topics.push_back(config.topic);
  }
  return topics;
}

void Bridge::log_skipped(const Entry& entry, const std::vector<Skipped>& skipped) {
  // Once per model: a large account has many devices of one product.
  if (skipped.empty() || entry.model->properties.empty()) return;
  // skipped_logged_ lasts as long as the bridge does, so a model's skipped codes are not logged
  // again even after the model is read anew.
  if (!skipped_logged_.insert(model_key(entry.device)).second) return;
  const std::string model = entry.device.product_id.empty() ? "device " + entry.device.id
                                                            : "product " + entry.device.product_id;
  for (const Skipped& s : skipped) log_.info(model + ": " + s.code + " has no entity (" + s.why + ")");
}

void Bridge::publish_trigger(Entry& entry, const std::string& kind) {
  // An empty kind, a kind over 64 bytes or one already known is ignored. A new kind beyond the 32
  // per device is only logged, at debug level.
  if (kind.empty() || kind.size() > kMaxTriggerKindBytes || entry.triggers.contains(kind)) return;
  if (entry.triggers.size() >= kMaxTriggersPerDevice) {
    if (log_.enabled(LogLevel::Debug)) {
      log_.debug("event " + kind + " of " + entry.device.id + ": no device trigger (too many kinds)");
    }
    return;
  }
  // The kind is kept even while disconnected or with discovery off, so the next publish_configs
  // adds its config.
  entry.triggers.insert(kind);
  if (!settings_.discovery || !connected_) return;
  DiscoveryConfig config = trigger_config(discovery_, entry.device, kind);
  publish(config.topic, json::to_compact(config.payload), 1, true, Delivery::Latest);
  // Recording the topic lets a later publish_configs or clear_device remove it.
  entry.config_topics.push_back(std::move(config.topic));
}

// When online, the payload is the plain availability text. When offline, it is an object whose
// reason is the stream's while the stream is down, and the account's otherwise.
std::string Bridge::cloud_payload() const {
  if (cloud_online()) return availability_payload(true);
  json::Value cloud = json::Value::object();
  cloud["state"] = "offline";
  cloud["reason"] = stream_up_ ? account_reason_ : stream_reason_;
  return json::to_compact(cloud);
}

void Bridge::publish_cloud() {
  cloud_payload_ = cloud_payload();
  publish(topics_.bridge_cloud(), cloud_payload_, 1, true, Delivery::Latest);
}

// update_cloud compares with the last payload sent, so a new reason while offline is republished
// without a log line. On the first call cloud_payload_ is empty: an offline start is published but
// not warned about, and an online start logs "cloud online". Info is republished only when the
// online state flips.
void Bridge::update_cloud() {
  const std::string now = cloud_payload();
  if (now == cloud_payload_) return;
  const bool was_online = cloud_payload_ == availability_payload(true);
  const bool online = cloud_online();
  if (online != was_online) {
    if (online) {
      log_.info("cloud online");
    } else if (!cloud_payload_.empty()) {
      log_.warning("cloud offline: " + (stream_up_ ? account_reason_ : stream_reason_));
    }
  }
  publish_cloud();
  if (online != was_online) publish_info();
}

// Callers republish info when its fields change: apply_account does so when the device list
// changes, and update_cloud when the online state flips.
void Bridge::publish_info() {
  json::Value info = json::Value::object();
  info["version"] = ZELO_VERSION;
  info["base_topic"] = settings_.base_topic;
  info["discovery_prefix"] = settings_.discovery_prefix;
  info["discovery"] = settings_.discovery;
  info["device_count"] = devices_.size();
  info["cloud"] = cloud_online() ? "online" : "offline";
  publish(topics_.bridge_info(), json::to_compact(info), 1, true, Delivery::Latest);
}

void Bridge::publish_bridge_configs() {
  if (!settings_.discovery) return;
  for (const DiscoveryConfig& config : bridge_configs(discovery_)) {
    publish(config.topic, json::to_compact(config.payload), 1, true, Delivery::Latest);
  }
}

// States go out at QoS 0 with the configured retain flag. A light whose model has the light codes
// also gets its light-schema state.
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

// Empty retained payloads remove the configs, state, availability and light topics from the
// broker. The id's queued work is dropped as well, so publish_due sends nothing more for it.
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

// Every refusal is also published as a non-retained bridge event, so clients learn of it without
// reading the log.
void Bridge::command_failed(const std::string& device, const std::string& code, const std::string& message,
                            bool logged) {
  if (logged) log_.warning("command for " + device + (code.empty() ? "" : " (" + code + ")") + " refused: " + message);
  json::Value data = json::Value::object();
  data["device"] = device;
  data["code"] = code;
  data["message"] = message;
  publish_bridge_event("command_failed", std::move(data));
}

// The bridge topics go out at once. Devices are only marked due and then flow through publish_due,
// which stops whenever the client is busy.
void Bridge::publish_all() {
  publish_cloud();
  publish_info();
  publish_device_list();
  publish_bridge_configs();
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
      // Ids are taken in set order and removed from the set before their work runs. An id whose
      // device is gone by then is simply dropped.
      const std::string id = configs_due_.extract(configs_due_.begin()).value();
      if (Entry* entry = find_by_id(id)) publish_configs(*entry);
    } else if (!states_due_.empty()) {
      // Availability is sent before state for each device.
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

// A model from this read replaces the cached one. Without one, the cached model is used. With
// neither, an empty model is returned but not cached; its empty properties keep the key out of
// known_models, so the next read asks for it again.
std::shared_ptr<const ThingModel> Bridge::cached_model(const Device& device, const AccountRead& read) {
  const std::string key = model_key(device);
  if (auto it = read.models.find(key); it != read.models.end()) return models_[key] = it->second;
  if (auto it = models_.find(key); it != models_.end()) return it->second;
  return std::make_shared<const ThingModel>();  // not read: tried again at the next read
}

// Keys with empty models are left out, so read_account requests them again.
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

// A repeated id in the list is handled once, and its first entry wins. New devices are added and
// marked due while connected. Known devices are updated field by field, publishing only what
// changed. Bridged ids missing from the list are cleared from the broker and forgotten.
void Bridge::apply_account(AccountRead read) {
  std::vector<Device>& listed = read.devices;
  // The first read always republishes the list and info, even when the account has no devices.
  bool list_changed = !account_read_;
  std::map<std::string, bool> seen;
  for (Device& d : listed) {
    if (seen.contains(d.id)) continue;
    seen[d.id] = true;
    Entry* entry = find_by_id(d.id);
    if (entry == nullptr) {
      Entry fresh;
      // The model is looked up before d is moved into the entry, because cached_model reads d.
      fresh.model = cached_model(d, read);
      fresh.device = std::move(d);
      const std::string id = fresh.device.id;
      entry = &devices_.emplace(id, std::move(fresh)).first->second;
      by_level_[topic_level(id)] = id;
      if (connected_) mark_due(id);
      // Only later reads announce an added device; the devices of the first read are the starting
      // set.
      if (account_read_) {
        log_.info("device " + id + " added");
        publish_bridge_event("device_added", json::Value{{"id", id}, {"name", entry->device.name}});
      }
      list_changed = true;
      continue;
    }
    Device& known = entry->device;
    const bool renamed = known.name != d.name || known.product_name != d.product_name || known.category != d.category;
    const bool moved = known.home_id != d.home_id || known.room_id != d.room_id || known.room_name != d.room_name;
    // A device whose model is still empty, or whose product has changed, takes the model from this
    // read or the cache. This picks up a model whose earlier read had failed.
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
      known.room_name = d.room_name;
      list_changed = true;
      publish_configs(*entry);  // the name, the model or the suggested area
    }
    if (known.online != d.online) {
      known.online = d.online;
      publish_availability(*entry);
    }
    bool changed = false;
    // Only the codes present in the new state are merged, and codes missing from it keep their old
    // values. Nothing is published when no value differs.
    for (const auto& [code, value] : d.state.items()) {
      auto it = known.state.find(code);
      if (it != known.state.end() && *it == value) continue;
      known.state[code] = value;
      changed = true;
    }
    if (changed) publish_state(*entry);
  }
  // Erasing during the loop relies on erase returning the next iterator.
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    log_.info("device " + it->first + " removed");
    clear_device(it->second);
    publish_bridge_event("device_removed", json::Value{{"id", it->first}});
    // The level is erased before the entry, while it->first can still be read.
    by_level_.erase(topic_level(it->first));
    it = devices_.erase(it);
    list_changed = true;
  }
  if (list_changed) {
    publish_device_list();
    publish_info();
  }
  if (!account_read_) log_.info("account read: " + std::to_string(devices_.size()) + " devices");
  account_read_ = true;
  account_ok_ = true;
  update_cloud();
  // Refreshes waiting for a read are answered with the new device count.
  answer_refreshes(json::Value{{"device_count", devices_.size()}});
  publish_due();
  // The account's text and its parsed forms are gone; their pages go back to the system.
  read = {};
  ::malloc_trim(0);
}

namespace {

// What the bridge subscribes to while it collects its retained topics.
std::vector<std::string> collection_patterns(const BridgeSettings& s) {
  // The patterns match discovery configs of any component, node and object, and each device's
  // state, availability and light topics under the base topic.
  const std::string& base = s.base_topic;
  return {s.discovery_prefix + "/+/+/+/config", base + "/+", base + "/+/availability", base + "/+/light"};
}

}  // namespace

void Bridge::connected() {
  connected_ = true;
  const std::string& base = settings_.base_topic;
  for (const char* suffix : {"/+/set", "/+/get", "/+/light/set", "/+/snapshot/set", "/+/set/+"}) {
    mqtt_.subscribe(base + suffix, 1);
  }
  mqtt_.subscribe(topics_.bridge_request("+"), 1);
  if (settings_.discovery) mqtt_.subscribe(settings_.ha_status_topic, 1);
  // Retained messages come on subscribing, before what this connection publishes next.
  collecting_ = true;
  collected_states_.clear();
  collected_own_.clear();
  collected_stale_.clear();
  for (const std::string& pattern : collection_patterns(settings_)) mqtt_.subscribe(pattern, 1);
  // A mark sent to itself after the subscriptions comes back after every retained message
  // they bring: the collection can end then, before the republish's own messages echo.
  mqtt_.subscribe(collected_topic(), 1);
  publish_bridge_state(true);
  // The mark is this connection's number, so a mark left over from an earlier connection cannot
  // end this collection.
  collect_mark_ = std::to_string(++connections_);
  mqtt_.publish(collected_topic(), collect_mark_, 1, false, Delivery::Every);
  publish_all();
}

std::string Bridge::collected_topic() const { return settings_.base_topic + "/bridge/collected"; }

void Bridge::collect(const MqttMessage& m) {
  // Empty payloads are skipped, since they are already cleared.
  if (m.payload.empty()) return;
  if (auto levels = levels_under(settings_.discovery_prefix, m.topic); levels && levels->size() == 4 &&
                                                                        (*levels)[3] == "config") {
    const bool own = (*levels)[1] == discovery_.node();
    // Configs of other nodes are looked into only when they may be this bridge's.
    const std::string old_via = settings_.base_topic + "_bridge";
    // A config under another node is parsed only when its text names a zelo bridge or the old via
    // form. This avoids parsing configs unrelated to this bridge.
    if (!own && m.payload.find("zelo_bridge_") == std::string::npos && m.payload.find(old_via) == std::string::npos) {
      return;
    }
    auto config = json::parse(m.payload);
    if (!config) return;
    auto [identifier, via] = config_device(*config);
    if (own) {
      // Level 1 is the node. device_automation configs also keep their trigger type, so
      // collected() can adopt the trigger.
      collected_own_.push_back({m.topic, std::move(identifier),
                                (*levels)[0] == "device_automation" ? text_member(*config, "type") : std::string()});
      return;
    }
    // The id form before ids left out the base topic, or a copy of one of this account's
    // devices published under another base topic: both would stand in the way of the
    // configs published now.
    const bool old_form = via == old_via;
    const auto device = device_id_of(identifier);
    // A config is a copy when its via names a different zelo bridge but its device belongs to this
    // bridge.
    const bool copy = via.starts_with("zelo_bridge_") && via != bridge_identifier(topics_) && device &&
                      devices_.contains(*device);
    if (old_form || copy) collected_stale_.push_back(m.topic);
    return;
  }
  // Any other retained topic under the base topic, except those under bridge, counts as a possible
  // device state.
  if (auto levels = levels_under(settings_.base_topic, m.topic); levels && (*levels)[0] != "bridge") {
    collected_states_.push_back(m.topic);
  }
}

// Runs once per connection, when the mark comes back, and judges against devices_ as it stands at
// that moment.
void Bridge::collected() {
  if (!collecting_) return;
  collecting_ = false;
  for (const std::string& pattern : collection_patterns(settings_)) mqtt_.unsubscribe(pattern);
  mqtt_.unsubscribe(collected_topic());
  std::vector<std::string> clear;
  for (std::string& topic : collected_states_) {
    const auto levels = levels_under(settings_.base_topic, topic);
    // levels is always set here, because collect kept only topics under the base topic. A level
    // that maps to no device belongs to a device no longer bridged.
    if (!by_level_.contains(std::string((*levels)[0]))) clear.push_back(std::move(topic));
  }
  std::set<std::string> bridge_topics;
  if (settings_.discovery) {
    for (const DiscoveryConfig& config : bridge_configs(discovery_)) bridge_topics.insert(config.topic);
  }
  const std::string own_bridge = bridge_identifier(topics_);
  std::map<std::string, std::set<std::string>> expected;  // by device id, computed once
  for (OwnConfig& config : collected_own_) {
    bool keep = false;
    // With discovery off, every config of this node is cleared.
    if (!settings_.discovery) {
      keep = false;
    } else if (config.identifier == own_bridge) {
      // The bridge's own device keeps only the configs that bridge_configs produces now.
      keep = bridge_topics.contains(config.topic);
    } else if (const auto id = device_id_of(config.identifier); Entry* entry = id ? find_by_id(*id) : nullptr) {
      if (!config.trigger.empty()) {
        // A trigger seen before stays, and is published again with the device's configs.
        keep = true;
        // A retained trigger is always kept. Below the 32-kind limit a new kind is also added to
        // the entry and its topic recorded once, so publish_configs republishes it or removes it
        // later.
        if (entry->triggers.size() < kMaxTriggersPerDevice && entry->triggers.insert(config.trigger).second &&
            std::find(entry->config_topics.begin(), entry->config_topics.end(), config.topic) ==
                entry->config_topics.end()) {
          entry->config_topics.push_back(config.topic);
        }
      } else if (entry->model->properties.empty()) {
        keep = true;  // its model is not read yet: nothing is known to be gone
      } else {
        // expected is filled once per device, on its first config, because expected_configs builds
        // all of that device's configs.
        auto [it, fresh] = expected.try_emplace(entry->device.id);
        if (fresh) {
          for (std::string& topic : expected_configs(*entry)) it->second.insert(std::move(topic));
        }
        keep = it->second.contains(config.topic);
      }
    }
    // Configs whose identifier maps to no bridged device are cleared, including those of devices
    // removed while the bridge was away.
    if (!keep) clear.push_back(std::move(config.topic));
  }
  for (std::string& topic : collected_stale_) clear.push_back(std::move(topic));
  for (const std::string& topic : clear) publish(topic, "", 1, true, Delivery::Latest);
  if (!clear.empty()) {
    log_.info("cleared " + std::to_string(clear.size()) + " retained topic" + (clear.size() == 1 ? "" : "s") +
              " of devices and entities no longer bridged");
  }
  collected_states_ = {};
  collected_own_ = {};
  collected_stale_ = {};
}

void Bridge::disconnected() {
  // The warning is logged once per drop. Collection results are discarded because the next connect
  // starts the collection over.
  if (connected_) log_.warning("disconnected from the broker");
  connected_ = false;
  collecting_ = false;  // begun again on the next connect
  collected_states_ = {};
  collected_own_ = {};
  collected_stale_ = {};
}

void Bridge::message(const MqttMessage& m) {
  // The Home Assistant status topic is checked first. Retained requests and commands are refused
  // below, so an old retained message cannot replay on connect.
  if (settings_.discovery && m.topic == settings_.ha_status_topic) {
    if (m.payload == "online") {
      log_.info("Home Assistant is online: republishing");
      publish_bridge_configs();
      for (const auto& [id, entry] : devices_) mark_due(id);
      publish_due();
    }
    return;
  }
  // collect runs for any retained message while collecting. A retained command topic is then still
  // ignored further down.
  if (collecting_ && m.retained) collect(m);
  if (m.topic == collected_topic()) {
    // Only the non-retained mark carrying this connection's number ends the collection.
    if (collecting_ && !m.retained && m.payload == collect_mark_) collected();
    return;
  }
  if (auto verb = parse_bridge_request(settings_.base_topic, m.topic)) {
    if (m.retained) {
      log_.warning("retained request on " + m.topic + " ignored");
    } else {
      run_request(*verb, m.payload);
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
    case CommandKind::SetProperty:
      run_property_set(*entry, command->code_level, m.payload);
      break;
    case CommandKind::Get:
      // Reads the device; command_done merges its answer.
      send({CommandRequest::Kind::Read, entry->device.id, {}});
      break;
    case CommandKind::LightSet:
      run_light_set(*entry, m.payload);
      break;
    case CommandKind::Snapshot:
      if (entry->device.category != "camera") {
        command_failed(entry->device.id, "", "not a camera");
      } else if (!settings_.snapshots) {
        command_failed(entry->device.id, "", std::string(kSnapshotsOff));
      } else if (request_snapshot) {
        request_snapshot(entry->device.id);
      } else {
        snapshot_taken(entry->device.id, platform_.snapshot(entry->device.id));
      }
      break;
  }
}

// With send_command set, the request is handed off and its outcome arrives later through
// command_done. Otherwise it runs here.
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

void Bridge::run_property_set(Entry& entry, const std::string& code_level, const std::string& payload) {
  const Property* property = nullptr;
  for (const Property& p : entry.model->properties) {
    // The topic carries the code in its topic-level form, so each property's code is converted the
    // same way before comparing.
    if (topic_level(p.code) == code_level) {
      property = &p;
      break;
    }
  }
  if (property == nullptr) {
    command_failed(entry.device.id, code_level, "unknown code");
    return;
  }
  auto current = entry.device.state.find(property->code);
  // The current value, if the device has one, is passed along with the payload.
  auto properties = plain_command(*property, payload, current != entry.device.state.end() ? &*current : nullptr);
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
  // What the light cannot do is reported; the rest is sent.
  for (const CommandError& refused : command->refused) command_failed(entry.device.id, refused.code, refused.message);
  if (!command->properties.empty()) send({CommandRequest::Kind::Control, entry.device.id, std::move(command->properties)});
}

// ---- the request API ----

void Bridge::answer(const std::string& verb, const json::Value& transaction, Result<json::Value> data) {
  // An error carries only its message. The transaction is echoed only when the request had one.
  json::Value response = json::Value::object();
  if (data) {
    response["status"] = "ok";
    response["data"] = std::move(*data);
  } else {
    response["status"] = "error";
    response["error"] = data.error().message();
  }
  if (!transaction.is_null()) response["transaction"] = transaction;
  publish(topics_.bridge_response(verb), json::to_compact(response), 1, false, Delivery::Every);
}

void Bridge::answer_refreshes(const Result<json::Value>& data) {
  // Every waiting refresh gets the same answer, and the list is emptied before any answer goes
  // out.
  for (const json::Value& transaction : std::exchange(pending_refreshes_, {})) answer("refresh", transaction, data);
}

void Bridge::run_request(const std::string& verb, const std::string& payload) {
  // A JSON object (its "transaction" is echoed), or a plain text for log_level.
  json::Value request = json::Value::object();
  // An oversized or non-object payload falls back to an empty object. The transaction then stays
  // null, and log_level reads the raw payload.
  if (payload.size() <= kMaxCommandBytes && !payload.empty()) {
    if (auto parsed = json::parse(payload); parsed && parsed->is_object()) request = std::move(*parsed);
  }
  json::Value transaction;
  if (auto it = request.find("transaction"); it != request.end()) transaction = *it;
  if (verb == "refresh") {
    // At most 64 refreshes can wait; the 65th is refused at once.
    if (pending_refreshes_.size() >= 64) {
      answer(verb, transaction, std::unexpected(Error::plain("too many pending refreshes")));
      return;
    }
    log_.info("refresh requested: reading the account");
    pending_refreshes_.push_back(std::move(transaction));
    // With request_refresh set, the read happens elsewhere and the answers come through
    // apply_account or account_failed. Otherwise the account is read here.
    if (request_refresh) {
      request_refresh();
    } else if (auto read = read_account(); !read) {
      account_failed(read.error().message());
    }
  } else if (verb == "health_check") {
    json::Value data = json::Value::object();
    data["healthy"] = connected_ && cloud_online();
    data["cloud"] = cloud_online() ? "online" : "offline";
    if (!cloud_online()) data["cloud_reason"] = stream_up_ ? account_reason_ : stream_reason_;
    data["broker"] = connected_ ? "connected" : "disconnected";
    data["devices"] = devices_.size();
    answer(verb, transaction, std::move(data));
  } else if (verb == "log_level") {
    std::string text = text_member(request, "level");
    // A plain payload of at most 16 bytes is taken as the level itself, for example "debug".
    if (text.empty() && payload.size() <= 16) text = payload;
    auto level = parse_log_level(text);
    if (!level) {
      answer(verb, transaction, std::unexpected(Error::plain("log_level needs error, warning, info or debug")));
      return;
    }
    if (set_log_level) set_log_level(*level);
    log_.info("log level set to " + std::string(level_name(*level)));
    answer(verb, transaction, json::Value{{"level", std::string(level_name(*level))}});
  } else {
    answer(verb, transaction, std::unexpected(Error::plain("unknown request: " + verb)));
  }
}

void Bridge::command_done(const CommandOutcome& outcome) {
  const std::string& id = outcome.request.device_id;
  const Result<json::Value>& result = outcome.result;
  if (!result) {
    command_failed(id, "", result.error().message());
    return;
  }
  // A failure of any kind becomes command_failed. A successful control publishes nothing here;
  // only a read goes on to merge the returned status.
  if (outcome.request.kind != CommandRequest::Kind::Read) return;
  Entry* entry = find_by_id(id);
  if (entry == nullptr) return;  // removed meanwhile
  auto fresh = parse_device(*result);
  auto status = fresh ? result->find("status") : result->end();
  // The answer must parse as a device and hold a status array.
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

void Bridge::account_failed(const std::string& reason) {
  account_ok_ = false;
  // The reason is kept for the cloud payload and the health check, and waiting refreshes receive
  // it as their error.
  account_reason_ = "the account could not be read: " + reason;
  update_cloud();
  answer_refreshes(std::unexpected(Error::plain(account_reason_)));
}

void Bridge::event_stream_ended(const std::string& reason) {
  stream_up_ = false;
  stream_reason_ = reason;
  update_cloud();
}

bool Bridge::event_stream_connected() {
  stream_up_ = true;
  update_cloud();
  // Returns true on every connect after the first, which tells the caller to read the account
  // again. The first connect returns false.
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
      // A property change is published only when merge_status reports that something changed.
      // Events for unknown devices are ignored.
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
      // A raw event is forwarded only for a bridged device. Each event type other than a rename
      // becomes a trigger. A rename with a new name updates the name, the configs and the device
      // list.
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
      // An event that is no state change becomes a device trigger the first time it is seen.
      if (type != msg.end() && type->is_string() && *type != "deviceNameUpdate") {
        publish_trigger(*entry, type->get<std::string>());
      }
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
  // A result for a device removed in the meantime is dropped. A URL is published non-retained.
  if (entry == nullptr) return;
  if (!url) {
    command_failed(device_id, "", "snapshot failed: " + url.error().message());
    return;
  }
  publish(topics_.snapshot(device_id), *url, 1, false, Delivery::Every);
}

void Bridge::stop() {
  // The offline state is published while still connected; after that, publish sends nothing.
  publish_bridge_state(false);
  connected_ = false;
}

}  // namespace zelo::mqtt
