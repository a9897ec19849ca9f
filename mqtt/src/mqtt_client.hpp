#pragma once
// The bridge's view of an MQTT connection: connect in the background with reconnects,
// publish, subscribe, and callbacks for what happens. Nothing here waits: a publish is
// queued in a bounded outbox. One real implementation (libmosquitto) and a fake in the
// tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "outbox.hpp"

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

// Called on the loop that drives the client.
struct MqttHandlers {
  std::function<void()> connected;
  std::function<void(const std::string& reason)> disconnected;
  std::function<void(MqttMessage)> message;
  // The outbox was busy and is no longer (or the connection went and emptied it).
  std::function<void()> drained;
  // The clean disconnect asked for by stop() is over (or timed out).
  std::function<void()> stopped;
};

class MqttClient {
 public:
  virtual ~MqttClient() = default;
  // Starts connecting (and reconnecting, with back-off, for as long as it runs);
  // the error is why it cannot even try (a bad CA file, say).
  virtual std::optional<std::string> start(const MqttSettings& settings, MqttHandlers handlers) = 0;
  // False when the message was not queued (not connected, or dropped past the bound).
  virtual bool publish(std::string topic, std::string payload, int qos, bool retain,
                       Delivery delivery = Delivery::Every) = 0;
  virtual bool subscribe(const std::string& pattern, int qos) = 0;
  virtual bool unsubscribe(const std::string& pattern) = 0;
  // True while so much waits to go out that a publisher of bulk (events, a full
  // republish) should hold back until `drained`.
  virtual bool busy() const = 0;
  // True when everything handed over has gone out: written (QoS 0) or acknowledged (QoS 1).
  virtual bool settled() const = 0;
  // Messages dropped past the outbox's bound since the last call.
  virtual std::uint64_t take_dropped() = 0;
  // Drops what waits in the outbox (a stop's offline state then goes out first).
  virtual void discard_pending() = 0;
  // Disconnects cleanly after what was handed over has gone out, within a bounded time,
  // then calls `stopped`; no reconnect follows.
  virtual void stop() = 0;
};

}  // namespace zelo::mqtt
