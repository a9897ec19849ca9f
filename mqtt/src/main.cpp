// zelo-mqtt: the account's devices in an MQTT broker. Reads options and environment,
// then wires the broker client, the event stream and the platform to the bridge's loop.

#include <malloc.h>
#include <signal.h>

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
  s.client_id = "zelo-mqtt-" + discovery_id(options.base_topic);
  s.protocol = options.protocol;
  s.will = Will{bridge.topics().bridge_state(), bridge.bridge_state_payload(false), 1, true};
  return s;
}

int run(std::span<const std::string_view> args) {
  // One heap for every thread. The request threads allocate little but the account's
  // text and tree; in arenas of their own that memory comes on top of the loop's
  // (10,000 devices: a start-up peak of 72 MiB against 49 MiB).
  ::mallopt(M_ARENA_MAX, 1);
  auto options = parse_options(args);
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

  ::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io(1);
  MosquittoClient mqtt(io);
  ApiPlatform platform(*api, sleeper);  // used by the bridge only without the loop's hooks
  BridgeSettings settings;
  settings.base_topic = options->base_topic;
  settings.discovery_prefix = options->discovery_prefix;
  settings.discovery = options->discovery;
  settings.retain = options->retain;
  settings.home = options->home;
  Bridge bridge(settings, mqtt, platform, log);

  try {
    // Platform requests run here, each thread with a client of its own.
    RequestPool pool(
        kRequestThreads, [&env] { return make_own_api_platform(env); },
        [&io](RequestPool::Completion done) { boost::asio::post(io, std::move(done)); });
    BridgeLoop loop(io, bridge, mqtt, pool, log, options->home, options->refresh);

    MqttSettings mqtt_settings = broker_settings(*options, env, bridge);
    mqtt_settings.username = username;
    mqtt_settings.password = password;
    log.info("connecting to " + options->broker.host + ":" + std::to_string(options->broker.port) + " as " +
             mqtt_settings.client_id);
    if (auto error = mqtt.start(mqtt_settings, loop.mqtt_handlers())) {
      log.error(*error);
      return kExitRuntime;
    }
    auto events = mq_client->connect(io.get_executor());
    if (!events) {
      log.error(events.error().display());
      return kExitRuntime;
    }
    loop.start(std::move(*events));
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
