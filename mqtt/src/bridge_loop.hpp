#pragma once
// The bridge's one loop: every source of work is an event on one io_context, and no
// handler waits. The broker's socket (MqttClient), the event stream's channel, signals,
// timers (the account's refresh, commands' expiry, the stop's deadline), and the
// outcomes of platform requests, which run on the RequestPool and come back here.
//
// Stopping (SIGTERM, SIGINT) publishes the bridge offline and ends the loop within
// kStopDeadline, whatever is pending; a second signal ends it at once. SIGHUP reads
// the account again.
//
// The broker is connected once the account has been read: a key or home the platform
// refuses at start ends the loop with exit code 1 before anything is published. An
// event stream that ends is connected again with back-off; it never ends the loop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bridge.hpp"
#include "command_queues.hpp"
#include "log.hpp"
#include "mqtt_client.hpp"
#include "request_pool.hpp"
#include "service_notifier.hpp"
#include "watched_descriptor.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::mqtt {

// What the program gives the loop beyond the bridge.
struct LoopHooks {
  // Opens a new event stream (its client's task ends with its connection); the error is
  // one line.
  std::function<std::expected<mq::EventReceiver, std::string>()> connect_stream;
  // Starts the broker connection (with mqtt_handlers()); the error is one line.
  std::function<std::optional<std::string>()> start_broker;
  // systemd's notifications; none when not set.
  ServiceNotifier* notifier = nullptr;
};

class BridgeLoop {
 public:
  static constexpr std::chrono::milliseconds kStopDeadline{4000};
  // After a failed account read the next try comes this soon (or at the refresh, if sooner).
  static constexpr std::chrono::seconds kRetryRead{30};
  // Refusals and drops are summed up in the log this often, not line by line.
  static constexpr std::chrono::seconds kReportInterval{60};
  // The longest retained topics are collected after each broker connect (the bridge
  // ends the collection sooner, once the broker has sent them).
  static constexpr std::chrono::seconds kCollectTime{3};
  // Back-off of the event stream's reconnects; a refused key waits up to kMaxRefusedWait.
  static constexpr std::chrono::seconds kFirstStreamWait{1};
  static constexpr std::chrono::seconds kMaxStreamWait{60};
  static constexpr std::chrono::seconds kMaxRefusedWait{300};
  // A stream up this long before it ended starts the back-off afresh.
  static constexpr std::chrono::seconds kStreamSettled{60};

  BridgeLoop(boost::asio::io_context& io, Bridge& bridge, MqttClient& mqtt, RequestPool& pool, Logger& log,
             std::optional<std::string> home, std::chrono::seconds refresh, LoopHooks hooks);
  BridgeLoop(const BridgeLoop&) = delete;
  BridgeLoop& operator=(const BridgeLoop&) = delete;

  // What the MQTT client reports, for its start().
  MqttHandlers mqtt_handlers();
  // Takes the bridge's hooks and the signals, opens the event stream, and asks for the
  // first read of the account. Call before run().
  void start();
  // Runs the loop until it stops; the exit code. An exception escaping a handler is
  // logged and the loop goes on.
  int run();

 private:
  void wait_for_signal();
  void on_signal(int number);
  void begin_stop(const std::string& why, int exit_code);
  void finish();

  void read_account();
  void account_read(Result<AccountRead> read);

  void submit_command(CommandRequest request);
  void send_command(const CommandRequest& request);
  void command_answered(const CommandOutcome& outcome);
  void arm_expiry();
  void take_snapshot(const std::string& device_id);
  void snapshot_done(const std::string& device_id, const Result<std::string>& url);

  void take_events();
  void open_stream();
  void stream_ended(const std::string& reason, bool refused);
  void drained();
  void report();
  void broker_connected();
  void notify_ready();
  std::string status_line() const;
  void watchdog();

  boost::asio::io_context& io_;
  Bridge& bridge_;
  MqttClient& mqtt_;
  RequestPool& pool_;
  Logger& log_;
  const std::optional<std::string> home_;
  const std::chrono::seconds refresh_;

  boost::asio::signal_set signals_;
  boost::asio::steady_timer refresh_timer_;
  boost::asio::steady_timer expiry_timer_;
  boost::asio::steady_timer stop_timer_;
  boost::asio::steady_timer report_timer_;
  boost::asio::steady_timer collect_timer_;
  boost::asio::steady_timer stream_timer_;
  boost::asio::steady_timer watchdog_timer_;
  boost::asio::steady_timer ready_timer_;
  bool ready_armed_ = false;
  LoopHooks hooks_;

  std::optional<mq::EventReceiver> events_;
  std::optional<WatchedDescriptor> events_ready_;  // the channel's notify descriptor
  std::vector<mq::MqEvent> batch_;
  bool events_paused_ = false;  // while the MQTT client is busy

  CommandQueues commands_;
  bool expiry_armed_ = false;
  std::set<std::string> snapshots_;  // cameras with a snapshot under way

  std::chrono::seconds stream_wait_{kFirstStreamWait};
  std::chrono::steady_clock::time_point stream_since_{};
  std::string last_stream_end_;

  bool reading_ = false;
  bool read_again_ = false;
  bool first_read_done_ = false;
  std::chrono::seconds first_read_wait_{1};
  bool broker_started_ = false;
  bool ready_sent_ = false;
  bool reloading_ = false;

  std::string last_broker_failure_;
  std::uint64_t refused_full_ = 0;
  std::uint64_t refused_expired_ = 0;

  bool stopping_ = false;
  int exit_code_ = 0;
};

}  // namespace zelo::mqtt
