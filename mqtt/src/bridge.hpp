#pragma once
// The bridge's core: its cache of the account (devices, models, states), what it
// publishes for them, and how it answers the broker, the event stream and commands.
// Every call comes from one thread (the program's loop) and none waits on the network:
// the MQTT client only queues, and platform requests are handed out through hooks
// (send_command, request_snapshot; the account read by the program) whose outcomes
// come back through command_done(), snapshot_taken() and apply_account(). Without the
// hooks, requests go to `platform` at once, which is how the tests drive it, with fakes.

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_read.hpp"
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

  // Reads the account through `platform` and applies it: a convenience for the tests.
  Result<void> read_account();
  // The model keys whose models are cached (read_account() need not read them again).
  std::set<std::string> known_models() const;
  // Publishes what a read of the account changed: new, changed and removed devices.
  void apply_account(AccountRead read);

  // The broker connection is up: subscribe and publish the whole retained snapshot.
  void connected();
  void disconnected();
  void message(const MqttMessage& message);
  void events(const std::vector<mq::MqEvent>& events);
  // The event stream has (re)connected. True when the account must be read again:
  // after the first connection, events sent while it was away are lost.
  bool event_stream_connected();
  // A command's request has been answered: a failure goes to the bridge event topic
  // (never sent again), a read's answer becomes the device's state.
  void command_done(const CommandOutcome& outcome);
  // A snapshot asked for by a camera's button is done.
  void snapshot_taken(const std::string& device_id, const Result<std::string>& url);
  // Publishes the bridge offline; call before the clean disconnect.
  void stop();
  // Publishes what waits to be published in full (configs, then states) while the
  // MQTT client is not busy; call again when it has drained.
  void publish_due();
  // A refusal on the bridge event topic (command_failed), logged unless the caller
  // reports such refusals itself.
  void command_failed(const std::string& device, const std::string& code, const std::string& message,
                      bool logged = true);

  // Asked to take a camera's snapshot; the program runs it off the loop. Not set:
  // taken at once through the platform.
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

  void publish(const std::string& topic, std::string payload, int qos, bool retain, Delivery delivery);
  void publish_bridge_state(bool online);
  void publish_device_list();
  void publish_configs(Entry& entry);
  void clear_device(Entry& entry);
  void publish_state(const Entry& entry);
  void publish_availability(const Entry& entry);
  void publish_bridge_event(const std::string& type, json::Value data);
  void mark_due(const std::string& id);
  void publish_all();

  void run_set(Entry& entry, const std::string& payload);
  void run_light_set(Entry& entry, const std::string& payload);
  void send(CommandRequest request);
  std::shared_ptr<const ThingModel> cached_model(const Device& device, const AccountRead& read);

  BridgeSettings settings_;
  Topics topics_;
  MqttClient& mqtt_;
  Platform& platform_;
  Logger& log_;
  std::map<std::string, Entry> devices_;          // by id
  std::map<std::string, std::string> by_level_;   // topic level → id
  std::map<std::string, std::shared_ptr<const ThingModel>> models_;  // by model_key()
  // Devices whose configs, and whose availability and state, wait to be published.
  std::set<std::string> configs_due_;
  std::set<std::string> states_due_;
  bool connected_ = false;
  bool account_read_ = false;
  bool stream_connected_before_ = false;
};

}  // namespace zelo::mqtt
