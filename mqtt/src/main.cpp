// zelo-mqtt: the account's devices in an MQTT broker. Reads options and environment,
// then wires the broker client, the event stream and the platform to the bridge's loop.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "api_platform.hpp"
#include "bridge.hpp"
#include "bridge_loop.hpp"
#include "mosquitto_client.hpp"
#include "options.hpp"
#include "request_pool.hpp"
#include "service_notifier.hpp"
#include "topics.hpp"
#include "zelo/common/environment.hpp"
#include "zelo/common/proxy.hpp"
#include "zelo/common/process_exit.hpp"
#include "zelo/common/standard_descriptors.hpp"
#include "zelo/common/trust_roots.hpp"
#include "zelo/common/version.hpp"
#include "zelo/mq/client.hpp"
#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/curl_library.hpp"

namespace zelo::mqtt {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;
// The longest one attempt to reach the message service may take.
constexpr std::chrono::seconds kHandshakeTimeout{30};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zelo-mqtt: %s\n", message.c_str());
  return kExitUsage;
}

// Unique per host and base topic: two bridges of one host, or of two hosts, with the same
// base topic do not knock each other off the broker.
std::string default_client_id(const std::string& base_topic) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // zelo-mqtt-<eight hex digits>
  return "zelo-mqtt-" + hash_suffix(std::string(host) + "\n" + base_topic).substr(1);
}

// The broker of --print-discovery: every message becomes a line on standard output, but
// the mark the bridge sends itself on connecting (`skipped`).
class PrintingClient final : public MqttClient {
 public:
  explicit PrintingClient(std::string skipped) : skipped_(std::move(skipped)) {}
  std::optional<std::string> start(const MqttSettings&, MqttHandlers) override { return std::nullopt; }
  bool publish(std::string topic, std::string payload, int, bool retain, Delivery) override {
    if (topic == skipped_) return true;
    json::Value line = json::Value::object();
    line["topic"] = std::move(topic);
    line["retain"] = retain;
    line["payload"] = std::move(payload);
    std::string text = json::to_compact(line);
    text += '\n';
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  }
  bool subscribe(const std::string&, int) override { return true; }
  bool unsubscribe(const std::string&) override { return true; }
  bool busy() const override { return false; }
  bool settled() const override { return true; }
  std::uint64_t take_dropped() override { return 0; }
  void discard_pending() override {}
  void stop() override {}

 private:
  std::string skipped_;
};

// --print-discovery: reads the account once and prints what a connection would publish.
int print_discovery(const BridgeSettings& settings, Platform& platform, Logger& log) {
  PrintingClient printer(settings.base_topic + "/bridge/collected");
  Bridge bridge(settings, printer, platform, log);
  if (auto read = bridge.read_account(); !read) {
    log.error(read.error().message());
    return kExitRuntime;
  }
  bridge.connected();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log.error("cannot write to standard output");
    return kExitRuntime;
  }
  return kExitOk;
}

MqttSettings broker_settings(const Options& options, const EnvironmentReader& env, const Bridge& bridge) {
  MqttSettings s;
  s.host = options.broker.host;
  s.port = options.broker.port;
  s.tls = options.broker.tls;
  if (options.broker.tls) {
    // --ca-file, else the roots every other TLS client of the program uses.
    TrustRoots roots = options.ca_file ? TrustRoots{options.ca_file, std::nullopt} : trust_roots_from(env);
    s.ca_file = std::move(roots.file);
    s.ca_directory = std::move(roots.directory);
  }
  s.client_id = options.client_id.value_or(default_client_id(options.base_topic));
  s.protocol = options.protocol;
  s.will = Will{bridge.topics().bridge_state(), bridge.bridge_state_payload(false), 1, true};
  return s;
}

int run(std::span<const std::string_view> args) {
  // One heap for every thread. The request threads allocate little but the account's
  // text and tree; in arenas of their own that memory comes on top of the loop's
  // (10,000 devices: a start-up peak of 72 MiB against 49 MiB).
  ::mallopt(M_ARENA_MAX, 1);
  const EnvironmentReader env = process_environment();
  auto options = parse_options(args, env);
  if (options && options->help) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return kExitOk;
  }
  if (options && options->version) {
    std::printf("zelo-mqtt %s\n", ZELO_VERSION);
    return kExitOk;
  }
  // A libcurl that cannot be loaded (its URL parser reads --broker) is no usage error.
  if (const auto& curl = openapi::curl_library(); !curl) {
    std::fprintf(stderr, "zelo-mqtt: %s\n", curl.error().message().c_str());
    return kExitRuntime;
  }
  if (!options) return usage_error(options.error() + " (see --help)");

  Logger log(options->log_level, stderr, stderr_is_journal(env) ? LogStyle::Journal : LogStyle::Stamped);
  const std::optional<std::string> username = usable_variable(env, "ZELO_MQTT_USERNAME");
  const std::optional<std::string> password = usable_variable(env, "ZELO_MQTT_PASSWORD", VariableContent::bytes);
  if (password && !username) return usage_error("ZELO_MQTT_PASSWORD is set without ZELO_MQTT_USERNAME");
  if (password) log.add_secret(*password);

  const std::string key = usable_variable(env, "ZELO_API_KEY").value_or("");
  if (key.empty()) return usage_error("ZELO_API_KEY is not set: the bridge needs the account's API key");
  log.add_secret(key);
  CappedSleeper sleeper(kMaxRetryWait);
  auto api = openapi::ApiClient::create(env, sleeper);
  if (!api) return usage_error(api.error().message());

  BridgeSettings settings;
  settings.base_topic = options->base_topic;
  settings.discovery_prefix = options->discovery_prefix;
  settings.ha_status_topic = options->ha_status_topic;
  settings.discovery = options->discovery;
  settings.retain = options->retain;
  settings.snapshots = options->allow_snapshots;
  settings.home = options->home;
  ApiPlatform platform(*api, sleeper, options->allow_snapshots);  // the bridge's own, without the loop's hooks
  if (options->print_discovery) return print_discovery(settings, platform, log);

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
  // A refused key ends the connection task: the loop reports it and tries again later.
  builder.end_on_refusal();
  if (auto checked = builder.build(); !checked) return usage_error(checked.error().display());

  ::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io(1);
  MosquittoClient mqtt(io);
  Bridge bridge(settings, mqtt, platform, log);
  ServiceNotifier notifier = ServiceNotifier::from_environment(env);

  try {
    // Platform requests run here, each thread with a client of its own.
    const bool consent = options->allow_snapshots;
    RequestPool pool(
        kRequestThreads, [&env, consent] { return make_own_api_platform(env, consent); },
        [&io](RequestPool::Completion done) { boost::asio::post(io, std::move(done)); });

    MqttSettings mqtt_settings = broker_settings(*options, env, bridge);
    mqtt_settings.username = username;
    mqtt_settings.password = password;
    // One client per connection of the event stream: a client's task ends with its
    // connection (a fatal close, a server error), and the loop opens the next.
    std::optional<mq::MqClient> mq_client;
    MqttHandlers loop_handlers;  // the loop's, set once it exists
    LoopHooks hooks;
    hooks.connect_stream = [&]() -> std::expected<mq::EventReceiver, std::string> {
      mq_client.reset();
      auto client = builder.build();
      if (!client) return std::unexpected(client.error().display());
      mq_client.emplace(std::move(*client));
      auto events = mq_client->connect(io.get_executor());
      if (!events) return std::unexpected(events.error().display());
      return std::move(*events);
    };
    hooks.start_broker = [&]() -> std::optional<std::string> {
      log.info("connecting to " + options->broker.host + ":" + std::to_string(options->broker.port) + " as " +
               mqtt_settings.client_id);
      return mqtt.start(mqtt_settings, loop_handlers);
    };
    hooks.notifier = &notifier;
    BridgeLoop loop(io, bridge, mqtt, pool, log, options->home, options->refresh, std::move(hooks));
    loop_handlers = loop.mqtt_handlers();
    loop.start();
    const int code = loop.run();
    log.info("stopped");
    // Requests still waiting on the network, and the threads inside them, are not waited
    // for: the process ends with them.
    end_process(code);
  } catch (const std::exception& e) {
    log.error(std::string("cannot run the bridge: ") + e.what());
    return kExitRuntime;
  }
  return kExitRuntime;
}

}  // namespace
}  // namespace zelo::mqtt

int main(int argc, char** argv) {
  // Log lines go to descriptor 2: it must not be a socket opened later.
  zelo::open_standard_descriptors();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelo::mqtt::run(args);
}
