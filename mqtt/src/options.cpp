/*
 * Turns the command line and the ZELO_MQTT_* variables into Options, checking each value as it is
 * read. read_options matches each argument against the kOptions table. Flags are set at once, and
 * other options take the next argument through set_value. Then, for each table option the command
 * line left out, it reads the option's variable. parse_broker_url relies on libcurl's URL parser
 * through ParsedUrl, which owns the parsed handle for its lifetime. The topic and client-id checks
 * are shared with callers through the header.
 */
#include "options.hpp"

#include <algorithm>
#include <vector>

#include "whole_number.hpp"
#include "zelo/json/utf8.hpp"
#include "zelo/openapi/curl_library.hpp"

namespace zelo::mqtt {
namespace {

using openapi::CurlLibrary;

// A URL parsed by libcurl, freed with it.
class ParsedUrl {
 public:
  explicit ParsedUrl(const CurlLibrary& curl) : curl_(curl), url_(curl.url()) {}
  ~ParsedUrl() { curl_.url_cleanup(url_); }
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;

  // Fails when no handle was made or libcurl refuses the text; CURLU_NON_SUPPORT_SCHEME lets
  // libcurl accept mqtt and mqtts, schemes it does not itself support.
  bool parse(const std::string& text) {
    return url_ != nullptr && curl_.url_set(url_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }

  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    // An absent part comes back as an error code from libcurl, so it reads as nullopt; a present
    // part is copied and libcurl's own allocation freed.
    if (curl_.url_get(url_, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_.free(text);
    return out;
  }

 private:
  const CurlLibrary& curl_;
  CURLU* url_;
};

}  // namespace

bool is_valid_topic_root(std::string_view topic) {
  // Each of these means an empty topic level: "/a", "a/" and "a//b" all have one.
  if (topic.empty() || topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : topic) {
    // Bytes are read unsigned, so UTF-8 bytes of 0x80 and above pass; '+' and '#' are MQTT
    // wildcards.
    if (c < 0x20 || c == 0x7f || c == '+' || c == '#') return false;
  }
  return true;
}

std::expected<BrokerAddress, std::string> parse_broker_url(std::string_view text) {
  // libcurl's parser reads the URL: when libcurl is missing, that is the error.
  const auto& curl = openapi::curl_library();
  if (!curl) return std::unexpected(curl.error().message());
  ParsedUrl url(**curl);
  // Copied because libcurl needs a NUL-terminated string.
  const std::string copy(text);
  if (!url.parse(copy)) return std::unexpected("--broker is not a URL: " + copy);
  BrokerAddress address;
  const std::string scheme = url.part(CURLUPART_SCHEME).value_or("");
  // mqtts turns TLS on and moves the default port to 8883; mqtt keeps BrokerAddress's 1883 without
  // TLS; an explicit port below overrides either.
  if (scheme == "mqtts") {
    address.tls = true;
    address.port = 8883;
  } else if (scheme != "mqtt") {
    return std::unexpected("--broker must start with mqtt:// or mqtts://");
  }
  if (url.part(CURLUPART_USER) || url.part(CURLUPART_PASSWORD)) {
    return std::unexpected("--broker must not hold credentials; set ZELO_MQTT_USERNAME and ZELO_MQTT_PASSWORD");
  }
  const std::string path = url.part(CURLUPART_PATH).value_or("/");
  if ((path != "/" && !path.empty()) || url.part(CURLUPART_QUERY) || url.part(CURLUPART_FRAGMENT)) {
    return std::unexpected("--broker takes no path, query or fragment");
  }
  address.host = url.part(CURLUPART_HOST).value_or("");
  // libcurl keeps the brackets of an IPv6 host: "[::1]" becomes "::1"; size above 2 ensures
  // something lies between them.
  if (address.host.size() > 2 && address.host.front() == '[') address.host = address.host.substr(1, address.host.size() - 2);
  if (address.host.empty()) return std::unexpected("--broker has no host");
  if (auto port = url.part(CURLUPART_PORT)) {
    auto n = whole_number<long long>(*port);
    // Range of a TCP port; a non-numeric port fails whole_number.
    if (!n || *n < 1 || *n > 65535) return std::unexpected("--broker has a bad port");
    address.port = static_cast<int>(*n);
  }
  return address;
}

bool is_valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 256 || !json::is_valid_utf8(id)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F
    if (c == 0xc2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9f) return false;
  }
  return true;
}

namespace {

struct OptionInfo {
  std::string_view name;
  bool flag;      // takes no value
  bool from_env;  // may come from ZELO_MQTT_<NAME>
};

// The one table serves both argument lookup and the variable pass; --print-discovery is the only
// entry not read from a variable.
constexpr OptionInfo kOptions[] = {
    {"--broker", false, true},          {"--base-topic", false, true},     {"--discovery-prefix", false, true},
    {"--no-discovery", true, true},     {"--home", false, true},           {"--refresh", false, true},
    {"--no-retain", true, true},        {"--mqtt-version", false, true},   {"--ca-file", false, true},
    {"--log-level", false, true},       {"--ha-status-topic", false, true}, {"--allow-snapshots", true, true},
    {"--client-id", false, true},       {"--print-discovery", true, false},
};

const OptionInfo* find_option(std::string_view name) {
  for (const OptionInfo& known : kOptions) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

// --foo-bar: ZELO_MQTT_FOO_BAR.
std::string variable_of(std::string_view option) {
  std::string name = "ZELO_MQTT_";
  // Table names hold only lowercase letters and hyphens, so this uppercases them:
  // "--ha-status-topic" gives ZELO_MQTT_HA_STATUS_TOPIC.
  for (char c : option.substr(2)) name += c == '-' ? '_' : static_cast<char>(c - 'a' + 'A');
  return name;
}

// A flag only ever moves its field away from the default, so a variable holding "off" changes
// nothing.
void set_flag(Options& o, std::string_view name) {
  if (name == "--no-discovery") {
    o.discovery = false;
  } else if (name == "--no-retain") {
    o.retain = false;
  } else if (name == "--allow-snapshots") {
    o.allow_snapshots = true;
  } else if (name == "--print-discovery") {
    o.print_discovery = true;
  }
}

// The error, in the option's words, when `v` is no value for it.
std::optional<std::string> set_value(Options& o, std::string_view name, std::string_view v) {
  const std::string option(name);
  // Checked first, for every option and for values from variables too.
  if (!json::is_valid_utf8(v)) return option + " is not valid UTF-8";
  if (name == "--broker") {
    auto broker = parse_broker_url(v);
    if (!broker) return broker.error();
    o.broker = *broker;
  } else if (name == "--base-topic" || name == "--discovery-prefix" || name == "--ha-status-topic") {
    if (!is_valid_topic_root(v)) return option + " must be a topic without '+', '#', control characters or empty levels";
    (name == "--base-topic" ? o.base_topic : name == "--discovery-prefix" ? o.discovery_prefix : o.ha_status_topic) =
        std::string(v);
  } else if (name == "--home") {
    if (v.empty()) return "--home needs a home id";
    o.home = std::string(v);
  } else if (name == "--refresh") {
    auto n = whole_number<long long>(v);
    if (!n || *n < 1 || *n > 86400) return "--refresh must be a whole number of seconds from 1 to 86400";
    o.refresh = std::chrono::seconds(*n);
  } else if (name == "--log-level") {
    auto level = parse_log_level(v);
    if (!level) return "--log-level must be error, warning, info or debug";
    o.log_level = *level;
  } else if (name == "--mqtt-version") {
    if (v == "3.1.1" || v == "311") {
      o.protocol = ProtocolVersion::V311;
    } else if (v == "5") {
      o.protocol = ProtocolVersion::V5;
    } else {
      return "--mqtt-version must be 3.1.1 or 5";
    }
  } else if (name == "--client-id") {
    if (!is_valid_client_id(v)) return "--client-id must be 1 to 256 bytes without control characters";
    o.client_id = std::string(v);
  } else if (name == "--ca-file") {
    if (v.empty()) return "--ca-file needs a file name";
    o.ca_file = std::string(v);
  }
  return std::nullopt;
}

// A flag's variable: set, unset, or nullopt for a value that is neither.
std::optional<bool> flag_value(std::string_view v) {
  for (std::string_view yes : {"1", "true", "yes", "on"}) {
    if (v == yes) return true;
  }
  for (std::string_view no : {"0", "false", "no", "off"}) {
    if (v == no) return false;
  }
  return std::nullopt;
}

std::expected<Options, std::string> read_options(std::span<const std::string_view> args, const EnvironmentReader* env) {
  Options o;
  // Names the command line gave, so their variables are skipped and the command line wins.
  std::vector<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Parsing carries on, so a bad option later still fails even with --help.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    const OptionInfo* known = find_option(arg);
    if (known == nullptr) return std::unexpected("unknown option: " + std::string(arg));
    given.push_back(known->name);
    if (known->flag) {
      set_flag(o, known->name);
      continue;
    }
    if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
    // ++i consumes the value, so a value that looks like an option (say "--home --no-retain") is
    // taken as the value.
    if (auto error = set_value(o, known->name, args[++i])) return std::unexpected(std::move(*error));
  }
  // --help and --version return before any variable is read or a broker required.
  if (o.help || o.version) return o;
  if (env != nullptr) {
    for (const OptionInfo& known : kOptions) {
      if (!known.from_env || std::ranges::find(given, known.name) != given.end()) continue;
      const std::string variable = variable_of(known.name);
      const std::optional<std::string> value = (*env)(variable.c_str());
      // An empty variable counts as unset, the same as a missing one.
      if (!value || value->empty()) continue;
      if (!known.flag) {
        if (auto error = set_value(o, known.name, *value)) return std::unexpected(std::move(*error));
        continue;
      }
      const std::optional<bool> set = flag_value(*value);
      if (!set) return std::unexpected(variable + " must be 1, true, yes or on, or 0, false, no or off");
      // A false value leaves the default in place, e.g. ZELO_MQTT_NO_RETAIN=0 keeps retain true.
      if (*set) set_flag(o, known.name);
    }
  }
  // An empty host means no broker was given, since parse_broker_url refuses an empty host;
  // --print-discovery needs no broker.
  if (o.broker.host.empty() && !o.print_discovery) {
    return std::unexpected(env != nullptr ? "--broker (or ZELO_MQTT_BROKER) is required" : "--broker is required");
  }
  return o;
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args, const EnvironmentReader& env) {
  return read_options(args, &env);
}

// Without a reader, no variables are consulted and the missing-broker error names only --broker.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  return read_options(args, nullptr);
}

}  // namespace zelo::mqtt
