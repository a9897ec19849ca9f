// zelo-mqtt: the account's devices in an MQTT broker. Reads options and environment,
// then runs the loop that ties the broker, the event stream and the OpenAPI together.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api_platform.hpp"
#include "bridge.hpp"
#include "command_queues.hpp"
#include "inbox.hpp"
#include "mosquitto_client.hpp"
#include "options.hpp"
#include "topics.hpp"
#include "zelo/common/environment.hpp"
#include "zelo/common/proxy.hpp"
#include "zelo/common/trust_roots.hpp"
#include "zelo/common/version.hpp"
#include "zelo/mq/client.hpp"
#include "zelo/openapi/api_client.hpp"

namespace zelo::mqtt {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;
// After a failed account read the next try comes this soon (or at the refresh, if sooner).
constexpr std::chrono::seconds kRetryRead{30};
// Events read from the stream but not yet bridged; past this the stream waits.
constexpr std::size_t kMaxWaitingEvents = 4096;
// The longest one attempt to reach the message service may take.
constexpr std::chrono::seconds kHandshakeTimeout{30};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zelo-mqtt: %s\n", message.c_str());
  return kExitUsage;
}

struct Environment {
  std::optional<std::string> username;
  std::optional<std::string> password;
};

int run(std::span<const std::string_view> args) {
  auto options = parse_options(args);
  if (!options) return usage_error(options.error() + " (see --help)");
  if (options->help) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return kExitOk;
  }
  if (options->version) {
    std::printf("zelo-mqtt %s\n", ZELO_VERSION);
    return kExitOk;
  }

  const EnvironmentReader env = process_environment();
  Logger log(options->log_level);
  const std::optional<std::string> username = usable_variable(env, "ZELO_MQTT_USERNAME");
  const std::optional<std::string> password = usable_variable(env, "ZELO_MQTT_PASSWORD", VariableContent::bytes);
  if (password && !username) return usage_error("ZELO_MQTT_PASSWORD is set without ZELO_MQTT_USERNAME");
  if (password) log.add_secret(*password);

  CappedSleeper sleeper(kMaxRetryWait);
  auto api = openapi::ApiClient::create(env, sleeper);
  if (!api) return usage_error(api.error().message());
  const std::string key = usable_variable(env, "ZELO_API_KEY").value_or("");
  log.add_secret(key);

  mq::MqClientBuilder builder = mq::MqClient::builder();
  builder.api_key(key);
  builder.ca_file(usable_variable(env, "SSL_CERT_FILE", VariableContent::bytes));
  builder.proxies(proxy_settings_from(env));
  if (auto url = usable_variable(env, "ZELO_MQ_URL")) builder.uri(std::move(*url));
  // A silent connection is found out and replaced, and every reconnect is reported so
  // that what was missed meanwhile is read again.
  builder.keepalive();
  builder.handshake_timeout(kHandshakeTimeout);
  builder.report_connections();
  auto mq_client = builder.build();
  if (!mq_client) return usage_error(mq_client.error().display());

  // Signals are taken by one thread with sigwait; every thread started below inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // ends the watcher
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  Inbox inbox;
  std::thread watcher([&] {
    int number = 0;
    sigwait(&signals, &number);
    if (number != SIGUSR1) inbox.push(StopRequested{number});
  });

  ApiPlatform platform(*api);
  MosquittoClient mqtt;
  BridgeSettings settings;
  settings.base_topic = options->base_topic;
  settings.discovery_prefix = options->discovery_prefix;
  settings.discovery = options->discovery;
  settings.retain = options->retain;
  settings.home = options->home;
  Bridge bridge(settings, mqtt, platform, log);

  // Commands' requests go out on these threads, each with a client of its own, so a
  // slow platform holds up neither the loop nor other devices.
  CommandQueues commands(kCommandThreads, [&env] { return make_own_api_platform(env); });
  bridge.send_command = [&](CommandRequest request) {
    const std::string device = request.device_id;
    commands.submit(device, [&inbox, request = std::move(request)](Platform& p) mutable {
      inbox.push(CommandDone{send_command_request(p, std::move(request))});
    });
  };

  std::vector<std::thread> snapshots;
  bridge.request_snapshot = [&](const std::string& id) {
    log.info("taking a snapshot on " + id);
    snapshots.emplace_back([&inbox, &env, id] { inbox.push(SnapshotDone{id, take_snapshot(env, id)}); });
  };

  int exit_code = kExitOk;
  // The account first, so the first connect publishes a full snapshot.
  auto first = bridge.read_account();
  if (!first) log.error("reading the account failed: " + first.error().message());
  auto next_read = std::chrono::steady_clock::now() + (first ? options->refresh : std::min<std::chrono::seconds>(kRetryRead, options->refresh));

  MqttSettings mqtt_settings;
  mqtt_settings.host = options->broker.host;
  mqtt_settings.port = options->broker.port;
  mqtt_settings.tls = options->broker.tls;
  if (options->broker.tls) {
    // --ca-file, else the roots every other TLS client of the program uses.
    TrustRoots roots = options->ca_file ? TrustRoots{options->ca_file, std::nullopt} : trust_roots_from(env);
    mqtt_settings.ca_file = std::move(roots.file);
    mqtt_settings.ca_directory = std::move(roots.directory);
  }
  mqtt_settings.client_id = "zelo-mqtt-" + discovery_id(options->base_topic);
  mqtt_settings.username = username;
  mqtt_settings.password = password;
  mqtt_settings.protocol = options->protocol;
  mqtt_settings.will = Will{bridge.topics().bridge_state(), bridge.bridge_state_payload(false), 1, true};
  log.info("connecting to " + options->broker.host + ":" + std::to_string(options->broker.port) + " as " +
           mqtt_settings.client_id);
  MqttHandlers handlers;
  handlers.connected = [&] { inbox.push(BrokerUp{}); };
  handlers.disconnected = [&](const std::string& reason) { inbox.push(BrokerDown{reason}); };
  handlers.message = [&](MqttMessage m) { inbox.push(std::move(m)); };
  if (auto error = mqtt.start(mqtt_settings, handlers)) {
    log.error(*error);
    exit_code = kExitRuntime;
  }

  boost::asio::io_context io;
  std::optional<mq::EventReceiver> receiver;
  std::thread io_thread;
  std::thread events_thread;
  if (exit_code == kExitOk) {
    auto events = mq_client->connect(io.get_executor());
    if (!events) {
      log.error(events.error().display());
      exit_code = kExitRuntime;
    } else {
      receiver.emplace(std::move(*events));
      io_thread = std::thread([&io] { io.run(); });
      events_thread = std::thread([&] {
        std::vector<mq::MqEvent> batch;
        while (true) {
          switch (receiver->recv_batch(batch)) {
            case mq::RecvStatus::Event:
              inbox.push_events(EventBatch{std::move(batch)}, kMaxWaitingEvents);
              batch.clear();
              break;
            case mq::RecvStatus::Closed:
              inbox.push(EventStreamEnded{});
              return;
            case mq::RecvStatus::Woken:
              return;
            case mq::RecvStatus::Connected:
              inbox.push(EventStreamConnected{});
              break;
            case mq::RecvStatus::TimedOut:
              break;
          }
        }
      });
    }
  }

  bool running = exit_code == kExitOk;
  std::string last_failure;
  while (running) {
    auto item = inbox.pop_until(next_read);
    if (!item) {
      auto read = bridge.read_account();
      if (!read) log.warning("re-reading the account failed: " + read.error().message());
      next_read = std::chrono::steady_clock::now() + (read ? options->refresh : std::min<std::chrono::seconds>(kRetryRead, options->refresh));
      continue;
    }
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, BrokerUp>) {
            last_failure.clear();
            bridge.connected();
          } else if constexpr (std::is_same_v<T, BrokerDown>) {
            // A refusal (a certificate, a password) is shown once, its repetitions at debug.
            if (bridge.is_connected()) log.warning("broker connection lost: " + v.reason + "; reconnecting");
            else if (v.reason != last_failure) log.warning("broker not reached: " + v.reason + "; retrying");
            else log.debug("broker not reached: " + v.reason);
            last_failure = v.reason;
            bridge.disconnected();
          } else if constexpr (std::is_same_v<T, MqttMessage>) {
            bridge.message(v);
          } else if constexpr (std::is_same_v<T, EventBatch>) {
            bridge.events(v.events);
          } else if constexpr (std::is_same_v<T, EventStreamConnected>) {
            if (auto read = bridge.event_stream_connected(); !read) {
              log.warning("re-reading the account failed: " + read.error().message());
              next_read = std::min(next_read, std::chrono::steady_clock::now() + kRetryRead);
            }
          } else if constexpr (std::is_same_v<T, CommandDone>) {
            bridge.command_done(v.outcome);
          } else if constexpr (std::is_same_v<T, EventStreamEnded>) {
            log.error("the event stream ended (the message service refused the client)");
            exit_code = kExitRuntime;
            running = false;
          } else if constexpr (std::is_same_v<T, SnapshotDone>) {
            bridge.snapshot_taken(v.device_id, v.url);
          } else if constexpr (std::is_same_v<T, StopRequested>) {
            log.info(std::string("stopping on ") + (v.signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            running = false;
          }
        },
        *item);
  }

  commands.stop();
  bridge.stop();
  mqtt.stop();
  mq_client->stop();
  inbox.close();
  if (receiver) receiver->wake();
  io.stop();
  if (events_thread.joinable()) events_thread.join();
  if (io_thread.joinable()) io_thread.join();
  for (std::thread& t : snapshots) t.join();
  pthread_kill(watcher.native_handle(), SIGUSR1);
  watcher.join();
  log.info("stopped");
  return exit_code;
}

}  // namespace
}  // namespace zelo::mqtt

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return zelo::mqtt::run(args);
}
