#pragma once
// The bridge's core: its cache of the account (devices, models, states), what it
// publishes for them, and how it answers the broker, the event stream and commands.
// Every call comes from one thread (the program's loop) and none waits on the network:
// the MQTT client only queues, and platform requests are handed out through hooks
// (send_command, request_snapshot; the account read by the program) whose outcomes
// come back through command_done(), snapshot_taken() and apply_account(). Without the
// hooks, requests go to `platform` at once, which is how the tests drive it, with fakes.

#include <cstdint>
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
#include "discovery.hpp"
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
  std::string ha_status_topic = "homeassistant/status";
  bool discovery = true;
  bool retain = true;                // device state messages
  bool snapshots = false;            // the user consented to camera snapshots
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

  // The broker connection is up: subscribe and publish the whole retained snapshot, and
  // collect the retained topics the bridge owns until collected() is called (the
  // caller's settle time).
  void connected();
  // Ends the collection: clears the retained topics of devices no longer in the
  // account, configs of entities that are gone (all of them without discovery), and
  // configs of the bridge's earlier id forms. The bridge calls it itself once a mark it
  // sent to itself after subscribing comes back (the broker has sent what it retains).
  void collected();
  // The account could not be read: the cloud is offline until the next read succeeds.
  void account_failed(const std::string& reason);
  // The event stream ended (it is reconnected by the caller) or began again.
  void event_stream_ended(const std::string& reason);
  // The cloud is reachable: the event stream is up and the last account read succeeded.
  bool cloud_online() const { return stream_up_ && account_ok_; }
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
  // Asked to read the account now (a refresh request); the outcome comes back through
  // apply_account() or account_failed(). Not set: read at once through the platform.
  std::function<void()> request_refresh;
  // The log level asked for by a log_level request.
  std::function<void(LogLevel)> set_log_level;

  bool is_connected() const { return connected_; }
  bool collecting() const { return collecting_; }
  std::size_t device_count() const { return devices_.size(); }
  const Topics& topics() const { return topics_; }
  std::string bridge_state_payload(bool online) const;

 private:
  struct Entry {
    Device device;
    std::shared_ptr<const ThingModel> model;
    std::vector<std::string> config_topics;  // as last published
    std::set<std::string> triggers;          // event kinds whose device trigger is published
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
  std::string cloud_payload() const;
  void publish_cloud();
  void update_cloud();
  void publish_info();
  void publish_bridge_configs();
  void publish_trigger(Entry& entry, const std::string& kind);
  void log_skipped(const Entry& entry, const std::vector<Skipped>& skipped);
  void collect(const MqttMessage& m);
  std::string collected_topic() const;
  std::vector<std::string> expected_configs(const Entry& entry) const;
  void answer(const std::string& verb, const json::Value& transaction, Result<json::Value> data);
  void run_request(const std::string& verb, const std::string& payload);
  void answer_refreshes(const Result<json::Value>& data);
  void mark_due(const std::string& id);
  void publish_all();  // all but the bridge's state

  void run_set(Entry& entry, const std::string& payload);
  void run_property_set(Entry& entry, const std::string& code_level, const std::string& payload);
  void run_light_set(Entry& entry, const std::string& payload);
  void send(CommandRequest request);
  std::shared_ptr<const ThingModel> cached_model(const Device& device, const AccountRead& read);

  BridgeSettings settings_;
  Topics topics_;
  DiscoveryContext discovery_;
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
  // The cloud's state as <base>/bridge/cloud shows it.
  bool stream_up_ = false;
  bool account_ok_ = false;
  std::string stream_reason_ = "the event stream is not connected yet";
  std::string account_reason_ = "the account is not read yet";
  std::string cloud_payload_;  // as last published
  std::set<std::string> skipped_logged_;  // model keys whose skipped properties were logged
  // Retained topics found while collecting after a connect, cleared by collected().
  bool collecting_ = false;
  std::uint64_t connections_ = 0;
  std::string collect_mark_;
  std::vector<std::string> collected_states_;                       // <base>/<level>[/…]
  struct OwnConfig {
    std::string topic;
    std::string identifier;  // its device's
    std::string trigger;     // a device trigger's type; empty for an entity
  };
  std::vector<OwnConfig> collected_own_;
  std::vector<std::string> collected_stale_;                        // configs of earlier id forms
  std::vector<json::Value> pending_refreshes_;                      // transactions to answer
};

}  // namespace zelo::mqtt
