#pragma once
// A broker client and a platform for the bridge's tests: what is published and
// requested is recorded, answers are scripted. The platform may be used from several
// threads (commands' requests run off the loop); set its answers before they start.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt_client.hpp"
#include "platform.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt::testing {

struct Published {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  Delivery delivery = Delivery::Every;
};

class FakeMqttClient final : public MqttClient {
 public:
  std::optional<std::string> start(const MqttSettings& s, MqttHandlers h) override {
    settings = s;
    handlers = std::move(h);
    return std::nullopt;
  }
  bool publish(std::string topic, std::string payload, int qos, bool retain, Delivery delivery) override {
    published.push_back({std::move(topic), std::move(payload), qos, retain, delivery});
    return true;
  }
  bool subscribe(const std::string& pattern, int) override {
    subscriptions.push_back(pattern);
    return true;
  }
  bool unsubscribe(const std::string& pattern) override {
    std::erase(subscriptions, pattern);
    return true;
  }
  bool settled() const override { return true; }
  bool busy() const override { return busy_after > 0 && published.size() >= busy_after; }
  std::uint64_t take_dropped() override { return 0; }
  void discard_pending() override {}
  void stop() override { stopped = true; }

  // The last payload published on `topic`, or nothing.
  std::optional<Published> last(const std::string& topic) const {
    for (auto it = published.rbegin(); it != published.rend(); ++it) {
      if (it->topic == topic) return *it;
    }
    return std::nullopt;
  }
  std::vector<Published> on(const std::string& topic) const {
    std::vector<Published> out;
    for (const Published& p : published) {
      if (p.topic == topic) out.push_back(p);
    }
    return out;
  }

  MqttSettings settings;
  MqttHandlers handlers;
  std::vector<Published> published;
  std::vector<std::string> subscriptions;
  bool stopped = false;
  // When set: busy once this many messages have been published.
  std::size_t busy_after = 0;
};

class FakePlatform final : public Platform {
 public:
  Result<json::Value> devices(const std::optional<std::string>& home) override {
    record("devices" + (home ? " " + *home : std::string()));
    if (fail_devices) return std::unexpected(Error::plain("network down"));
    return account["devices"];
  }
  Result<json::Value> rooms(const std::string& home_id) override {
    record("rooms " + home_id);
    for (const json::Value& home : account["homes"]) {
      if (home["home_id"].dump() == home_id) return home["rooms"];
    }
    return std::unexpected(Error::api({40000902, "home does not exist"}));
  }
  Result<json::Value> device_detail(const std::string& id) override {
    record("detail " + id);
    for (const json::Value& d : account["devices"]) {
      if (d["id"] == id) return d;
    }
    return std::unexpected(Error::api({40000901, "device does not exist"}));
  }
  Result<json::Value> model(const std::string& id) override {
    record("model " + id);
    for (const json::Value& d : account["devices"]) {
      if (d["id"] == id) return account["models"][d["product_id"].get<std::string>()];
    }
    return std::unexpected(Error::api({40000901, "device does not exist"}));
  }
  Result<json::Value> control(const std::string& id, const json::Value& properties) override {
    const std::string request = "control " + id + " " + json::to_compact(properties);
    if (before_control) before_control(id);
    record(request);
    if (control_error) return std::unexpected(Error::api({40000906, *control_error}));
    return true;
  }
  Result<std::string> snapshot(const std::string& id) override {
    record("snapshot " + id);
    return "https://media.example/" + id + ".jpg";
  }

  // The requests so far, also while other threads make more.
  std::vector<std::string> recorded() const {
    std::lock_guard lock(mutex);
    return requests;
  }

  json::Value account;
  std::vector<std::string> requests;
  bool fail_devices = false;
  std::optional<std::string> control_error;
  // Runs before a control request is recorded and answered (e.g. to hold it).
  std::function<void(const std::string& device_id)> before_control;

 private:
  void record(std::string request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
  }
  mutable std::mutex mutex;
};

// Hands every request to a shared platform: what each thread of the command queues gets.
class PlatformView final : public Platform {
 public:
  explicit PlatformView(Platform& target) : target_(target) {}
  Result<json::Value> devices(const std::optional<std::string>& home) override { return target_.devices(home); }
  Result<json::Value> rooms(const std::string& home_id) override { return target_.rooms(home_id); }
  Result<json::Value> device_detail(const std::string& id) override { return target_.device_detail(id); }
  Result<json::Value> model(const std::string& id) override { return target_.model(id); }
  Result<json::Value> control(const std::string& id, const json::Value& properties) override {
    return target_.control(id, properties);
  }
  Result<std::string> snapshot(const std::string& id) override { return target_.snapshot(id); }

 private:
  Platform& target_;
};

}  // namespace zelo::mqtt::testing
