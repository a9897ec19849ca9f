#pragma once
// The command line of zelo-mqtt, and the ZELO_MQTT_* variables that stand for its options.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "log.hpp"
#include "mqtt_client.hpp"
#include "zelo/common/environment.hpp"

namespace zelo::mqtt {

struct BrokerAddress {
  std::string host;
  int port = 1883;
  bool tls = false;
};

struct Options {
  BrokerAddress broker;
  std::string base_topic = "zelo";
  std::string discovery_prefix = "homeassistant";
  bool discovery = true;
  std::optional<std::string> home;
  std::chrono::seconds refresh{300};
  bool retain = true;
  LogLevel log_level = LogLevel::Info;
  ProtocolVersion protocol = ProtocolVersion::V311;
  std::optional<std::string> ca_file;
  std::string ha_status_topic = "homeassistant/status";
  bool allow_snapshots = false;
  std::optional<std::string> client_id;  // main's default when absent
  bool print_discovery = false;
  bool help = false;
  bool version = false;
};

inline constexpr std::string_view kUsage =
    "Usage: zelo-mqtt --broker mqtt://HOST[:PORT] [options]\n"
    "Bridges the devices of a Zelo account to an MQTT broker, with Home Assistant discovery.\n"
    "  --broker URL             mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883)\n"
    "  --base-topic TOPIC       topic under which devices appear (default zelo)\n"
    "  --discovery-prefix TOPIC Home Assistant discovery prefix (default homeassistant)\n"
    "  --no-discovery           publish no discovery configs\n"
    "  --home ID                bridge only this home's devices\n"
    "  --refresh SECONDS        full re-read of the account (default 300)\n"
    "  --no-retain              device states are not retained\n"
    "  --mqtt-version V         3.1.1 (default) or 5\n"
    "  --ca-file PATH           CA certificates for mqtts (default: the system's)\n"
    "  --log-level LEVEL        error, warning, info (default) or debug\n"
    "  --ha-status-topic TOPIC  Home Assistant's status topic (default homeassistant/status)\n"
    "  --allow-snapshots        consent to camera snapshots (none without it)\n"
    "  --client-id ID           MQTT client id (default: one per host and base topic)\n"
    "  --print-discovery        print the configs and states the bridge would publish, as JSON\n"
    "                           lines, and exit (no broker needed)\n"
    "  --help, --version\n"
    "Each option but --print-discovery may be given as ZELO_MQTT_<NAME> (ZELO_MQTT_BASE_TOPIC,\n"
    "ZELO_MQTT_NO_RETAIN=1, ...); the command line wins.\n"
    "Environment: ZELO_API_KEY, ZELO_BASE_URL, ZELO_MQ_URL, SSL_CERT_FILE, the proxy variables,\n"
    "ZELO_MQTT_USERNAME and ZELO_MQTT_PASSWORD.\n";

// `args` excludes the program name; the error is one line. An option the command line
// does not give is read from its variable in `env` (--foo-bar from ZELO_MQTT_FOO_BAR):
// an empty variable counts as unset, a flag's variable holds 1, true, yes or on (set) or
// 0, false, no or off (unset), and a bad value is refused in the option's own words.
// --help and --version read no variables.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args, const EnvironmentReader& env);
// The command line alone.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; no credentials, path or query.
std::expected<BrokerAddress, std::string> parse_broker_url(std::string_view url);

// A base topic or prefix: non-empty levels, none of '+', '#', NUL or control characters.
bool is_valid_topic_root(std::string_view topic);

// An MQTT client id: 1 to 256 bytes of UTF-8 without control characters (C0, DEL or C1).
bool is_valid_client_id(std::string_view id);

}  // namespace zelo::mqtt
