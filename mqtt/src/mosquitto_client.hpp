#pragma once
// MqttClient over libmosquitto, with its own network thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
  // The first connection, retried with back-off; then libmosquitto's thread takes over
  // and does its own reconnecting.
  void connect_first(std::string host, int port, int keepalive);

  mosquitto* mosq_ = nullptr;
  MqttHandlers handlers_;
  std::thread connector_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool loop_started_ = false;
};

}  // namespace zelo::mqtt
