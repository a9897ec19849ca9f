#pragma once
// MqttClient over libmosquitto, with its own network thread.

#include <memory>

#include "mqtt_client.hpp"

struct mosquitto;

namespace zelo::mqtt {

class MosquittoClient final : public MqttClient {
 public:
  MosquittoClient();
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  std::optional<std::string> start(const MqttSettings& settings, MqttHandlers handlers) override;
  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain) override;
  bool subscribe(const std::string& pattern, int qos) override;
  void stop() override;

 private:
  mosquitto* mosq_ = nullptr;
  MqttHandlers handlers_;
  bool started_ = false;
};

}  // namespace zelo::mqtt
