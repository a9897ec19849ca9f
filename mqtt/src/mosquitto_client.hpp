#pragma once
// MqttClient over libmosquitto, driven by the bridge's loop: the library's socket is
// watched on the loop's io_context, its reads, writes and keep-alive run there, and so
// do its callbacks. Only the connection attempt itself, which waits on name resolution,
// TCP and TLS, runs on a thread of its own; the loop does not touch the library's handle
// meanwhile. Published messages wait in a bounded outbox and are handed to libmosquitto
// while fewer than kMaxPending are unsent (or, at QoS 1, unacknowledged), so that the
// library never holds much.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mqtt_client.hpp"
#include "outbox.hpp"
#include "watched_descriptor.hpp"

struct mosquitto;

namespace zelo::mqtt {

class MosquittoClient final : public MqttClient {
 public:
  static constexpr std::size_t kMaxPending = 100;
  // What the outbox holds before it drops events and merges states.
  static constexpr std::size_t kOutboxBytes = 8 * 1024 * 1024;
  // Past this the client is busy: bulk publishers hold back.
  static constexpr std::size_t kBusyBytes = 256 * 1024;
  // The longest a clean disconnect may take to write what was handed over before it.
  static constexpr std::chrono::milliseconds kCloseTimeout{2000};

  explicit MosquittoClient(boost::asio::io_context& io);
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  std::optional<std::string> start(const MqttSettings& settings, MqttHandlers handlers) override;
  bool publish(std::string topic, std::string payload, int qos, bool retain, Delivery delivery) override;
  bool subscribe(const std::string& pattern, int qos) override;
  bool unsubscribe(const std::string& pattern) override;
  bool busy() const override { return outbox_.bytes() >= kBusyBytes; }
  bool settled() const override { return outbox_.empty() && pending_ == 0; }
  void discard_pending() override;
  void stop() override;

  std::uint64_t take_dropped() override { return outbox_.take_dropped(); }

 private:
  // The connector thread: runs each attempt asked for and posts its outcome to the loop.
  void run_connector();
  void connect_when_asked();
  void begin_attempt();
  void attempt_done(int rc, std::string error);
  void retry_later();

  // The socket of the current connection, watched on the loop.
  void watch_socket();
  void arm_read();
  void arm_write();
  void arm(bool write);
  void on_readable();
  void on_writable();
  void on_tick();
  // After any call into the library: hands over what the window allows, and watches
  // for writability while the library has something to write.
  void after_io();
  void feed();
  void connection_ended(const std::string& reason);
  void finish_stop();
  void update_busy();
  std::string failure(int rc) const;

  boost::asio::io_context& io_;
  mosquitto* mosq_ = nullptr;
  MqttHandlers handlers_;
  std::string host_;
  int port_ = 1883;
  int keepalive_ = 60;

  std::thread connector_;
  mutable std::mutex connector_mutex_;  // also guards last_error_
  std::condition_variable connector_wake_;
  bool attempt_asked_ = false;
  bool connector_quit_ = false;
  bool connecting_ = false;  // loop side: an attempt is under way

  std::optional<WatchedDescriptor> socket_;  // the library's
  std::uint64_t generation_ = 0;  // of the watched socket; stale handlers see another
  bool reading_ = false;
  bool writing_ = false;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer retry_;
  std::chrono::seconds delay_{1};

  Outbox outbox_{kOutboxBytes};
  std::size_t pending_ = 0;  // handed to libmosquitto, not yet sent or acknowledged
  bool connected_ = false;   // between a CONNACK and the end of the connection
  bool ever_connected_ = false;
  bool was_busy_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool ended_reported_ = false;  // the current connection's end has been reported
  std::string last_error_;  // the last error libmosquitto logged
};

}  // namespace zelo::mqtt
