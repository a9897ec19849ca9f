#include "options.hpp"

#include <charconv>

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

  bool parse(const std::string& text) {
    return url_ != nullptr && curl_.url_set(url_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }

  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_.url_get(url_, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_.free(text);
    return out;
  }

 private:
  const CurlLibrary& curl_;
  CURLU* url_;
};

std::optional<long long> whole_number(std::string_view text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

bool is_valid_topic_root(std::string_view topic) {
  if (topic.empty() || topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : topic) {
    if (c < 0x20 || c == 0x7f || c == '+' || c == '#') return false;
  }
  return true;
}

std::expected<BrokerAddress, std::string> parse_broker_url(std::string_view text) {
  // libcurl's parser reads the URL: when libcurl is missing, that is the error.
  const auto& curl = openapi::curl_library();
  if (!curl) return std::unexpected(curl.error().message());
  ParsedUrl url(**curl);
  const std::string copy(text);
  if (!url.parse(copy)) return std::unexpected("--broker is not a URL: " + copy);
  BrokerAddress address;
  const std::string scheme = url.part(CURLUPART_SCHEME).value_or("");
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
  if (address.host.size() > 2 && address.host.front() == '[') address.host = address.host.substr(1, address.host.size() - 2);
  if (address.host.empty()) return std::unexpected("--broker has no host");
  if (auto port = url.part(CURLUPART_PORT)) {
    auto n = whole_number(*port);
    if (!n || *n < 1 || *n > 65535) return std::unexpected("--broker has a bad port");
    address.port = static_cast<int>(*n);
  }
  return address;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  bool have_broker = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--no-discovery") {
      o.discovery = false;
    } else if (arg == "--no-retain") {
      o.retain = false;
    } else if (arg == "--broker" || arg == "--base-topic" || arg == "--discovery-prefix" || arg == "--home" ||
               arg == "--refresh" || arg == "--log-level" || arg == "--mqtt-version" || arg == "--ca-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (!json::is_valid_utf8(*v)) return std::unexpected(std::string(arg) + " is not valid UTF-8");
      if (arg == "--broker") {
        auto broker = parse_broker_url(*v);
        if (!broker) return std::unexpected(broker.error());
        o.broker = *broker;
        have_broker = true;
      } else if (arg == "--base-topic" || arg == "--discovery-prefix") {
        if (!is_valid_topic_root(*v)) {
          return std::unexpected(std::string(arg) + " must be a topic without '+', '#', control characters or empty levels");
        }
        (arg == "--base-topic" ? o.base_topic : o.discovery_prefix) = std::string(*v);
      } else if (arg == "--home") {
        if (v->empty()) return std::unexpected("--home needs a home id");
        o.home = std::string(*v);
      } else if (arg == "--refresh") {
        auto n = whole_number(*v);
        if (!n || *n < 1 || *n > 86400) return std::unexpected("--refresh must be a whole number of seconds from 1 to 86400");
        o.refresh = std::chrono::seconds(*n);
      } else if (arg == "--log-level") {
        auto level = parse_log_level(*v);
        if (!level) return std::unexpected("--log-level must be error, warning, info or debug");
        o.log_level = *level;
      } else if (arg == "--mqtt-version") {
        if (*v == "3.1.1" || *v == "311") {
          o.protocol = ProtocolVersion::V311;
        } else if (*v == "5") {
          o.protocol = ProtocolVersion::V5;
        } else {
          return std::unexpected("--mqtt-version must be 3.1.1 or 5");
        }
      } else {
        if (v->empty()) return std::unexpected("--ca-file needs a file name");
        o.ca_file = std::string(*v);
      }
    } else {
      return std::unexpected("unknown option: " + std::string(arg));
    }
  }
  if (!o.help && !o.version && !have_broker) return std::unexpected("--broker is required");
  return o;
}

}  // namespace zelo::mqtt
