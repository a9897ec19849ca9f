#pragma once
// The bridge's view of an MQTT connection: connect in the background with reconnects,
// publish, subscribe, and callbacks for what happens. One real implementation
// (libmosquitto) and a fake in the tests.

#include <functional>
#include <optional>
#include <string>

namespace zelo::mqtt {

enum class ProtocolVersion { V311, V5 };

struct Will {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = true;
};

struct MqttSettings {
  std::string host;
  int port = 1883;
  bool tls = false;
  // With tls: the CA bundle and hashed directory the broker is verified against.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_directory;
  std::string client_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
  ProtocolVersion protocol = ProtocolVersion::V311;
  int keepalive_seconds = 60;
  Will will;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// Called on the client's own thread; a receiver hands them to its loop.
struct MqttHandlers {
  std::function<void()> connected;
  std::function<void(const std::string& reason)> disconnected;
  std::function<void(MqttMessage)> message;
};

class MqttClient {
 public:
  virtual ~MqttClient() = default;
  // Starts connecting (and reconnecting, with back-off, for as long as it runs);
  // the error is why it cannot even try (a bad CA file, say).
  virtual std::optional<std::string> start(const MqttSettings& settings, MqttHandlers handlers) = 0;
  // False when the message could not be queued (not connected, say).
  virtual bool publish(const std::string& topic, const std::string& payload, int qos, bool retain) = 0;
  virtual bool subscribe(const std::string& pattern, int qos) = 0;
  // Disconnects cleanly after what was published has gone out; no reconnect follows.
  virtual void stop() = 0;
};

}  // namespace zelo::mqtt
