// The built program's subscribe command reaching a local message service through the
// proxy its environment names, as every other command does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/connect_proxy.hpp"
#include "support/child_process.hpp"
#include "support/scripted_ws_server.hpp"

namespace zelo::testing {
namespace {

using namespace std::chrono_literals;

// kEvent is what the scripted server sends, and kLine is the line subscribe must print for it.
constexpr const char* kEvent = R"({"eventType":"onlineStatusChange","data":{"devId":"d1","status":"online","time":7}})";
constexpr const char* kLine = R"({"event_type":"online_status","device_id":"d1","status":"online","timestamp_ms":7})";

TEST(SubscribeProxyTest, EventsArriveThroughTinyproxy) {
  // Skipped rather than failed where tinyproxy is absent.
  if (!Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy is not installed";
  auto tinyproxy = Tinyproxy::start();
  ASSERT_NE(tinyproxy, nullptr) << "tinyproxy did not start";
  ScriptedWsServer server;
  // After the event the script sends kServerErrorMessage, after which the expected output ends
  // with "null" and exit code 0.
  server.add(Script().text(kEvent).text(kServerErrorMessage));

  ProgramResult r = run_program(
      {"subscribe"}, {{"ZELO_API_KEY", "zl-EUsecretkey"}, {"ZELO_MQ_URL", server.url()}, {"HTTP_PROXY", tinyproxy->url()}},
      std::nullopt, 20s);

  EXPECT_EQ(r.out, std::string(kLine) + "\nnull\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(tinyproxy->log(), ::testing::HasSubstr("CONNECT " + server.url().substr(5, server.url().size() - 6) + " HTTP/1.1"));
  // The API key's text must not show up in what the proxy logs.
  EXPECT_THAT(tinyproxy->log(), ::testing::Not(::testing::HasSubstr("secret")));
}

// Which variables send the ws:// connection through the proxy.
TEST(SubscribeProxyTest, ProxyVariablesFollowTheRulesOfTheOtherCommands) {
  // proxied tells whether exactly one CONNECT request is expected at the proxy.
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;  // "P" stands for the proxy's URL
    bool proxied;
  };
  // NO_PROXY is expected to match an exact address, a list separated by blanks and a network that
  // covers 127.0.0.1. A different address keeps the proxy in use. With REQUEST_METHOD set,
  // HTTP_PROXY is ignored.
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", "P"}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", "P"}}, true},
      {"https_proxy serves wss only", {{"https_proxy", "P"}}, false},
      {"NO_PROXY", {{"HTTP_PROXY", "P"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"NO_PROXY separated by blanks", {{"HTTP_PROXY", "P"}, {"NO_PROXY", "foo 127.0.0.1"}}, false},
      {"NO_PROXY of a network", {{"HTTP_PROXY", "P"}, {"NO_PROXY", "example.com,127.0.0.0/8"}}, false},
      {"NO_PROXY of another host", {{"HTTP_PROXY", "P"}, {"NO_PROXY", "127.0.0.2 localhost"}}, true},
      {"HTTP_PROXY under CGI", {{"HTTP_PROXY", "P"}, {"REQUEST_METHOD", "GET"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy and server for each case, so requests() counts only this case.
    ConnectProxy proxy;
    ScriptedWsServer server;
    server.add(Script().text(kEvent).text(kServerErrorMessage));
    std::map<std::string, std::string> env{{"ZELO_API_KEY", "zl-EUtestkey"}, {"ZELO_MQ_URL", server.url()}};
    // The placeholder "P" becomes this case's proxy URL; other values pass through unchanged.
    for (const auto& [name, value] : c.vars) env[name] = value == "P" ? proxy.url() : value;

    ProgramResult r = run_program({"subscribe"}, env, std::nullopt, 20s);

    EXPECT_EQ(r.out, std::string(kLine) + "\nnull\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(proxy.requests().size(), c.proxied ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zelo::testing
