#pragma once
// MqttClient over libmosquitto, with its own network thread. Publishing waits while
// kMaxPending messages are still unsent (or, at QoS 1, unacknowledged), so that a burst
// (the configs of a large account) holds little memory.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mqtt_client.hpp"

struct mosquitto;

namespace zelo::mqtt {

class MosquittoClient final : public MqttClient {
 public:
  static constexpr std::size_t kMaxPending = 100;

  MosquittoClient();
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  std::optional<std::string> start(const MqttSettings& settings, MqttHandlers handlers) override;
  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain) override;
  bool subscribe(const std::string& pattern, int qos) override;
  void stop() override;

 private:
  // The network thread: connects, runs libmosquitto's loop (which reconnects after
  // network errors) and, when that gives up, retries with back-off until stopped.
  void run_network(std::string host, int port, int keepalive);
  // Why a connection failed: libmosquitto's text, and for TLS the last error it logged
  // (which names the certificate problem).
  std::string failure(int rc);

  mosquitto* mosq_ = nullptr;
  MqttHandlers handlers_;
  std::thread network_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool connected_ = false;       // between a CONNACK and the next disconnect
  bool ever_connected_ = false;  // since the last failure
  std::size_t pending_ = 0;      // published, not yet sent or acknowledged
  std::string last_error_;       // the last error libmosquitto logged
};

}  // namespace zelo::mqtt
