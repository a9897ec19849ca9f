#pragma once
// MqttClient over libmosquitto, with its own network thread, the only one to touch the
// library's handle: publish and subscribe queue their message and wake that thread
// (when it sleeps), which hands over a whole batch at once and writes it out. Publishing
// waits while kMaxPending messages are still unsent (or, at QoS 1, unacknowledged), so
// that a burst (the configs of a large account) holds little memory.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  struct Outgoing {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    bool subscription = false;  // a subscription to `topic` rather than a message
  };

  // The network thread: connects, serves the connection and, when it ends, reconnects
  // with back-off until stopped.
  void run_network(std::string host, int port, int keepalive);
  // Hands queued messages to libmosquitto and runs its loop on the connection's socket
  // until the connection fails (its error) or, once stopped, has been closed.
  int serve();
  // Queues `message` for the network thread, waking it if it sleeps.
  bool enqueue(Outgoing message, bool counted);
  void wake_network() const;
  // Why a connection failed: libmosquitto's text, and for TLS the last error it logged
  // (which names the certificate problem).
  std::string failure(int rc);

  mosquitto* mosq_ = nullptr;
  MqttHandlers handlers_;
  std::thread network_;
  int wake_fd_ = -1;  // an eventfd the network thread also waits on
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool connected_ = false;       // between a CONNACK and the next disconnect
  bool ever_connected_ = false;  // since the last failure
  std::size_t pending_ = 0;      // published, not yet sent or acknowledged
  std::vector<Outgoing> queue_;  // not yet handed to libmosquitto
  bool network_asleep_ = false;  // waiting on the socket and wake_fd_
  bool publisher_waiting_ = false;  // for the window of pending messages to drain
  bool down_reported_ = false;   // the current connection's end has been reported
  std::string last_error_;       // the last error libmosquitto logged
};

}  // namespace zelo::mqtt
