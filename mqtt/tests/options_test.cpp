/*
 * Tests parse_options: every command-line option, the defaults, refusals as one-line errors, the
 * ZELO_MQTT_ environment variables with the command line taking precedence, and the error when
 * libcurl cannot be loaded. The two parse helpers wrap parse_options with and without an
 * environment built by env_of from a map. The libcurl test reruns this binary as a child with a
 * broken libcurl on the library path, then reads the error the child prints.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/child_process.hpp"
#include "support/map_environment.hpp"

namespace zelo::mqtt {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_options(args); }

// The map becomes the environment given to parse_options.
std::expected<Options, std::string> parse(std::vector<std::string_view> args, std::map<std::string, std::string> vars) {
  return parse_options(args, zelo::testing::env_of(std::move(vars)));
}

TEST(Options, ReadsEveryOption) {
  auto o = parse({"--broker", "mqtts://broker.lan", "--base-topic", "house/zelo", "--discovery-prefix", "ha",
                  "--no-discovery", "--home", "1001", "--refresh", "60", "--no-retain", "--log-level", "debug",
                  "--mqtt-version", "5", "--ca-file", "/etc/ca.pem", "--ha-status-topic", "ha/status",
                  "--allow-snapshots", "--client-id", "bridge one", "--print-discovery"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->broker.host, "broker.lan");
  EXPECT_EQ(o->broker.port, 8883);
  EXPECT_TRUE(o->broker.tls);
  EXPECT_EQ(o->base_topic, "house/zelo");
  EXPECT_EQ(o->discovery_prefix, "ha");
  EXPECT_FALSE(o->discovery);
  EXPECT_EQ(o->home, "1001");
  EXPECT_EQ(o->refresh, std::chrono::seconds(60));
  EXPECT_FALSE(o->retain);
  EXPECT_EQ(o->log_level, LogLevel::Debug);
  EXPECT_EQ(o->protocol, ProtocolVersion::V5);
  EXPECT_EQ(o->ca_file, "/etc/ca.pem");
  EXPECT_EQ(o->ha_status_topic, "ha/status");
  EXPECT_TRUE(o->allow_snapshots);
  EXPECT_EQ(o->client_id, "bridge one");
  EXPECT_TRUE(o->print_discovery);
}

TEST(Options, DefaultsFollowTheBroker) {
  auto o = parse({"--broker", "mqtt://127.0.0.1:1884"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->broker.port, 1884);
  EXPECT_FALSE(o->broker.tls);
  EXPECT_EQ(o->base_topic, "zelo");
  EXPECT_EQ(o->discovery_prefix, "homeassistant");
  EXPECT_EQ(o->refresh, std::chrono::seconds(300));
  EXPECT_TRUE(o->retain);
  EXPECT_EQ(o->ha_status_topic, "homeassistant/status");
  EXPECT_FALSE(o->allow_snapshots);
  EXPECT_EQ(o->client_id, std::nullopt);
  EXPECT_FALSE(o->print_discovery);
  // The brackets around an IPv6 address are removed from the host.
  EXPECT_EQ(parse({"--broker", "mqtt://[::1]"})->broker.host, "::1");
  // --help alone parses without a broker.
  EXPECT_TRUE(parse({"--help"})->help);
  // Printing the discovery needs no broker.
  EXPECT_TRUE(parse({"--print-discovery"}));
}

TEST(Options, ClientIdsAreUtf8WithoutControlCharactersUpTo256Bytes) {
  // The limit is 256 bytes, and multi-byte UTF-8 and a non-breaking space pass. An empty id, 257
  // bytes, a tab, DEL, the C1 next-line character and an invalid byte all fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"zelo-mqtt-1", true},          {std::string(256, 'x'), true}, {"caf\xc3\xa9 \xc2\xa0", true},
      {"", false},                    {std::string(257, 'x'), false}, {"a\tb", false},
      {"a\x7f", false},               {"next\xc2\x85line", false},    {"\xff", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_valid_client_id(id), valid) << id;
    // The same rule applies through --client-id.
    EXPECT_EQ(parse({"--broker", "mqtt://h", "--client-id", id}).has_value(), valid) << id;
  }
}

TEST(Options, RefusesBadOptionsWithOneLine) {
  // Covers a missing or bad broker (scheme, credentials, path, port 0 or above 65535, no host) and
  // wildcards, a trailing slash or emptiness in topics. Also covers a non-numeric or zero refresh,
  // an unknown level, version or option, and a missing value.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"--broker"},
      {"--broker", "http://host"},
      {"--broker", "mqtt://user:pw@host"},
      {"--broker", "mqtt://host/path"},
      {"--broker", "mqtt://host:0"},
      {"--broker", "mqtt://host:70000"},
      {"--broker", "mqtt://"},
      {"--broker", "mqtt://h", "--base-topic", "a/+/b"},
      {"--broker", "mqtt://h", "--base-topic", "zelo/"},
      {"--broker", "mqtt://h", "--base-topic", ""},
      {"--broker", "mqtt://h", "--discovery-prefix", "ha#"},
      {"--broker", "mqtt://h", "--refresh", "abc"},
      {"--broker", "mqtt://h", "--refresh", "0"},
      {"--broker", "mqtt://h", "--log-level", "loud"},
      {"--broker", "mqtt://h", "--mqtt-version", "4"},
      {"--broker", "mqtt://h", "--home", ""},
      {"--broker", "mqtt://h", "--frobnicate"},
      {"--broker", "mqtt://h", "--ha-status-topic", "ha/+"},
      {"--broker", "mqtt://h", "--client-id", ""},
      {"--broker", "mqtt://h", "--client-id"},
      {"--print-discovery", "--base-topic", "#"},
  };
  for (const auto& args : cases) {
    auto o = parse(args);
    // The failing case is named by its last argument.
    ASSERT_FALSE(o) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(o.error().empty());
    EXPECT_EQ(o.error().find('\n'), std::string::npos);
  }
}

TEST(OptionsFromEnvironment, EveryOptionButPrintDiscoveryHasAVariable) {
  auto o = parse({}, {{"ZELO_MQTT_BROKER", "mqtts://broker.lan:8884"},
                      {"ZELO_MQTT_BASE_TOPIC", "house/zelo"},
                      {"ZELO_MQTT_DISCOVERY_PREFIX", "ha"},
                      {"ZELO_MQTT_NO_DISCOVERY", "1"},
                      {"ZELO_MQTT_HOME", "10 01"},
                      {"ZELO_MQTT_REFRESH", "60"},
                      {"ZELO_MQTT_NO_RETAIN", "yes"},
                      {"ZELO_MQTT_MQTT_VERSION", "5"},
                      {"ZELO_MQTT_CA_FILE", "/etc/my ca.pem"},
                      {"ZELO_MQTT_LOG_LEVEL", "debug"},
                      {"ZELO_MQTT_HA_STATUS_TOPIC", "ha/status"},
                      {"ZELO_MQTT_ALLOW_SNAPSHOTS", "on"},
                      {"ZELO_MQTT_CLIENT_ID", "a b"},
                      {"ZELO_MQTT_PRINT_DISCOVERY", "1"},
                      {"ZELO_MQTT_OPTIONS", "--base-topic other"}});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->broker.host, "broker.lan");
  EXPECT_EQ(o->broker.port, 8884);
  EXPECT_TRUE(o->broker.tls);
  // The expected value is ZELO_MQTT_BASE_TOPIC's, not the other one in ZELO_MQTT_OPTIONS.
  EXPECT_EQ(o->base_topic, "house/zelo");
  EXPECT_EQ(o->discovery_prefix, "ha");
  EXPECT_FALSE(o->discovery);
  // Values with spaces are taken whole, not split.
  EXPECT_EQ(o->home, "10 01");
  EXPECT_EQ(o->refresh, std::chrono::seconds(60));
  EXPECT_FALSE(o->retain);
  EXPECT_EQ(o->protocol, ProtocolVersion::V5);
  EXPECT_EQ(o->ca_file, "/etc/my ca.pem");
  EXPECT_EQ(o->log_level, LogLevel::Debug);
  EXPECT_EQ(o->ha_status_topic, "ha/status");
  EXPECT_TRUE(o->allow_snapshots);
  EXPECT_EQ(o->client_id, "a b");
  // ZELO_MQTT_PRINT_DISCOVERY=1 leaves print_discovery off.
  EXPECT_FALSE(o->print_discovery);

  // Without a broker from either place, a variable asking for the discovery changes nothing.
  auto none = parse({}, {{"ZELO_MQTT_PRINT_DISCOVERY", "1"}});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("ZELO_MQTT_BROKER"), std::string::npos) << none.error();
}

TEST(OptionsFromEnvironment, TheCommandLineWinsAndEmptyVariablesAreUnset) {
  const std::map<std::string, std::string> env = {{"ZELO_MQTT_BROKER", "mqtt://env-host"},
                                                  {"ZELO_MQTT_BASE_TOPIC", "a+b"},
                                                  {"ZELO_MQTT_NO_RETAIN", "maybe"},
                                                  {"ZELO_MQTT_HOME", ""},
                                                  {"ZELO_MQTT_CLIENT_ID", ""},
                                                  {"ZELO_MQTT_REFRESH", ""}};
  // NO_RETAIN "maybe" would fail on its own, as the flag test shows; here --no-retain takes its
  // place.
  auto o = parse({"--broker", "mqtt://cli-host", "--base-topic", "home", "--no-retain"}, env);
  ASSERT_TRUE(o) << o.error();  // the bad values are never read
  EXPECT_EQ(o->broker.host, "cli-host");
  EXPECT_EQ(o->base_topic, "home");
  EXPECT_FALSE(o->retain);
  // Empty variables count as unset, so the defaults stand: no home, no client id, a 300 s refresh.
  EXPECT_EQ(o->home, std::nullopt);
  EXPECT_EQ(o->client_id, std::nullopt);
  EXPECT_EQ(o->refresh, std::chrono::seconds(300));

  // --help and --version read nothing of the environment.
  EXPECT_TRUE(parse({"--help"}, env));
  EXPECT_TRUE(parse({"--version"}, env));
  // An empty broker is none.
  EXPECT_FALSE(parse({}, {{"ZELO_MQTT_BROKER", ""}}));
}

TEST(OptionsFromEnvironment, FlagVariablesTakeFourWordsEachWay) {
  // Exactly 1/true/yes/on and 0/false/no/off are accepted, with empty as off. Anything else,
  // including other case or a leading space, is an error naming the variable.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"1", true},      {"true", true},     {"yes", true},     {"on", true},     {"0", false},  {"false", false},
      {"no", false},    {"off", false},     {"", false},       {"2", std::nullopt}, {"y", std::nullopt},
      {"TRUE", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& [value, set] : cases) {
    for (const char* variable : {"ZELO_MQTT_NO_RETAIN", "ZELO_MQTT_NO_DISCOVERY", "ZELO_MQTT_ALLOW_SNAPSHOTS"}) {
      auto o = parse({"--broker", "mqtt://h"}, {{variable, value}});
      if (!set) {
        ASSERT_FALSE(o) << variable << "=" << value;
        EXPECT_NE(o.error().find(variable), std::string::npos) << o.error();
        continue;
      }
      ASSERT_TRUE(o) << variable << "=" << value << ": " << o.error();
      // NO_RETAIN and NO_DISCOVERY turn their fields off, so "on" means the negated field;
      // ALLOW_SNAPSHOTS maps directly.
      const bool on = std::string_view(variable) == "ZELO_MQTT_NO_RETAIN"      ? !o->retain
                      : std::string_view(variable) == "ZELO_MQTT_NO_DISCOVERY" ? !o->discovery
                                                                               : o->allow_snapshots;
      EXPECT_EQ(on, *set) << variable << "=" << value;
    }
  }
}

TEST(OptionsFromEnvironment, ABadValueIsRefusedInTheOptionsOwnWords) {
  // Each bad value is given once as a variable and once on the command line, and both errors must
  // be identical.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"--broker", "http://h"},          {"--broker", "mqtt://u:p@h"},   {"--base-topic", "a+b"},
      {"--discovery-prefix", "ha#"},     {"--ha-status-topic", "a//b"},  {"--home", "\xff"},
      {"--refresh", "0"},                {"--refresh", "1 0"},           {"--mqtt-version", "4"},
      {"--log-level", "loud"},           {"--client-id", "a\nb"},        {"--ca-file", "\xc3"},
  };
  for (const auto& [option, value] : cases) {
    std::string variable = "ZELO_MQTT_";
    // --ha-status-topic becomes ZELO_MQTT_HA_STATUS_TOPIC: dashes turn into underscores and
    // letters are upper-cased.
    for (char c : option.substr(2)) variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string_view> args;
    // Every other option needs a valid broker, so that only the tested value fails.
    if (option != "--broker") args = {"--broker", "mqtt://h"};
    const auto from_env = parse(args, {{variable, std::string(value)}});
    // The command-line run uses the same broker arguments plus the option.
    args.insert(args.end(), {option, value});
    const auto from_cli = parse(args);
    ASSERT_FALSE(from_cli) << option;
    ASSERT_FALSE(from_env) << variable;
    EXPECT_EQ(from_env.error(), from_cli.error()) << variable;
  }
}

// Set in the copy of this test binary that the test below starts where libcurl cannot
// be loaded.
constexpr const char* kWithoutLibcurl = "ZELO_TEST_WITHOUT_LIBCURL";

TEST(Options, ABrokerUrlThatLibcurlIsMissingToReadIsNotCalledABadUrl) {
  // In the child run the broker URL needs libcurl, so parsing fails. The error is printed for the
  // parent to check, and the test passes.
  if (std::getenv(kWithoutLibcurl) != nullptr) {
    auto o = parse({"--broker", "mqtt://h"});
    ASSERT_FALSE(o);
    std::printf("error: %s\n", o.error().c_str());
    return;
  }
  // A libcurl.so.4 that is not a library, found first through LD_LIBRARY_PATH.
  std::string dir = (std::filesystem::temp_directory_path() / "zelo-libcurl-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/libcurl.so.4") << "not a library\n";
  // This very test binary, rerun with a filter so that only this test runs in the child.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = zelo::testing::run_executable(self, {"--gtest_filter=Options.ABrokerUrlThatLibcurlIsMissingToReadIsNotCalledABadUrl"},
                                   {{"LD_LIBRARY_PATH", dir}, {kWithoutLibcurl, "1"}});
  // Removed once the child has finished.
  std::filesystem::remove_all(dir);
  // Exit code 0 means the child's own test passed.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The message must name the library path that failed to load, rather than call the URL bad.
  EXPECT_NE(r.out.find("error: Cannot load libcurl: " + dir + "/libcurl.so.4: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zelo::mqtt
