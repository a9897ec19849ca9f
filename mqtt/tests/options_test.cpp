#include "options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/child_process.hpp"

namespace zelo::mqtt {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(Options, ReadsEveryOption) {
  auto o = parse({"--broker", "mqtts://broker.lan", "--base-topic", "house/zelo", "--discovery-prefix", "ha",
                  "--no-discovery", "--home", "1001", "--refresh", "60", "--no-retain", "--log-level", "debug",
                  "--mqtt-version", "5", "--ca-file", "/etc/ca.pem"});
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
  EXPECT_EQ(parse({"--broker", "mqtt://[::1]"})->broker.host, "::1");
  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(Options, RefusesBadOptionsWithOneLine) {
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
  };
  for (const auto& args : cases) {
    auto o = parse(args);
    ASSERT_FALSE(o) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(o.error().empty());
    EXPECT_EQ(o.error().find('\n'), std::string::npos);
  }
}

// Set in the copy of this test binary that the test below starts where libcurl cannot
// be loaded.
constexpr const char* kWithoutLibcurl = "ZELO_TEST_WITHOUT_LIBCURL";

TEST(Options, ABrokerUrlThatLibcurlIsMissingToReadIsNotCalledABadUrl) {
  if (std::getenv(kWithoutLibcurl) != nullptr) {
    auto o = parse({"--broker", "mqtt://h"});
    ASSERT_FALSE(o);
    std::printf("error: %s\n", o.error().c_str());
    return;
  }
  // A libcurl.so.4 that is not a library, found first through LD_LIBRARY_PATH.
  std::string dir = (std::filesystem::temp_directory_path() / "zelo-libcurl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/libcurl.so.4") << "not a library\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = zelo::testing::run_executable(self, {"--gtest_filter=Options.ABrokerUrlThatLibcurlIsMissingToReadIsNotCalledABadUrl"},
                                   {{"LD_LIBRARY_PATH", dir}, {kWithoutLibcurl, "1"}});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("error: Cannot load libcurl: " + dir + "/libcurl.so.4: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zelo::mqtt
