#pragma once
// The bridge's core: its cache of the account (devices, models, states), what it
// publishes for them, and how it answers the broker, the event stream and commands.
// Every call comes from one thread (the program's loop); the MQTT client and the
// platform are interfaces, so this is tested with fakes. Commands are checked here;
// their platform requests may be sent elsewhere (send_command) and their outcomes
// come back through command_done().

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_request.hpp"
#include "device.hpp"
#include "log.hpp"
#include "mqtt_client.hpp"
#include "platform.hpp"
#include "thing_model.hpp"
#include "topics.hpp"
#include "zelo/mq/event.hpp"

namespace zelo::mqtt {

struct BridgeSettings {
  std::string base_topic = "zelo";
  std::string discovery_prefix = "homeassistant";
  bool discovery = true;
  bool retain = true;                // device state messages
  std::optional<std::string> home;   // only this home's devices
};

class Bridge {
 public:
  Bridge(BridgeSettings settings, MqttClient& mqtt, Platform& platform, Logger& log);

  // Reads the account (one devices request, a model request per new product) and
  // publishes what changed: new, changed and removed devices. Errors leave the cache.
  Result<void> read_account();

  // The broker connection is up: subscribe and publish the whole retained snapshot.
  void connected();
  void disconnected();
  void message(const MqttMessage& message);
  void events(const std::vector<mq::MqEvent>& events);
  // The event stream has (re)connected. After the first connection, events sent while
  // it was away are lost: the account is read again and what changed published.
  Result<void> event_stream_connected();
  // A command's request has been answered: a failure goes to the bridge event topic
  // (never sent again), a read's answer becomes the device's state.
  void command_done(const CommandOutcome& outcome);
  // A snapshot asked for by a camera's button is done.
  void snapshot_taken(const std::string& device_id, const Result<std::string>& url);
  // Publishes the bridge offline; call before the clean disconnect.
  void stop();

  // Asked to take a camera's snapshot; the program runs it off the loop.
  std::function<void(const std::string& device_id)> request_snapshot;
  // Sends a checked command's request, in the order of its device, and hands the
  // outcome to command_done() on the loop. Not set: sent at once through the platform.
  std::function<void(CommandRequest request)> send_command;

  bool is_connected() const { return connected_; }
  std::size_t device_count() const { return devices_.size(); }
  const Topics& topics() const { return topics_; }
  std::string bridge_state_payload(bool online) const;

 private:
  struct Entry {
    Device device;
    std::shared_ptr<const ThingModel> model;
    std::vector<std::string> config_topics;  // as last published
  };

  Entry* find_by_id(const std::string& id);
  Entry* find_by_level(const std::string& level);

  void publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  void publish_bridge_state(bool online);
  void publish_device_list();
  void publish_configs(Entry& entry);
  void clear_device(Entry& entry);
  void publish_state(const Entry& entry);
  void publish_availability(const Entry& entry);
  void publish_bridge_event(const std::string& type, json::Value data);
  void command_failed(const std::string& device, const std::string& code, const std::string& message);
  void publish_all();

  void run_set(Entry& entry, const std::string& payload);
  void run_light_set(Entry& entry, const std::string& payload);
  void send(CommandRequest request);
  std::shared_ptr<const ThingModel> model_for(const Device& device);

  BridgeSettings settings_;
  Topics topics_;
  MqttClient& mqtt_;
  Platform& platform_;
  Logger& log_;
  std::map<std::string, Entry> devices_;          // by id
  std::map<std::string, std::string> by_level_;   // topic level → id
  std::map<std::string, std::shared_ptr<const ThingModel>> models_;  // by product
  bool connected_ = false;
  bool account_read_ = false;
  bool stream_connected_before_ = false;
};

}  // namespace zelo::mqtt
