#include "zelo/common/proxy.hpp"

#include <map>

#include <gtest/gtest.h>

namespace zelo {
namespace {

EnvironmentReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyTest, SchemesPickTheirVariableAndWebSocketsFollowHttp) {
  ProxySettings settings = proxy_settings_from(env_of({{"HTTP_PROXY", "h"}, {"HTTPS_PROXY", "s"}}));
  EXPECT_EQ(proxy_for_scheme(settings, "http"), "h");
  EXPECT_EQ(proxy_for_scheme(settings, "ws"), "h");
  EXPECT_EQ(proxy_for_scheme(settings, "https"), "s");
  EXPECT_EQ(proxy_for_scheme(settings, "wss"), "s");
  EXPECT_EQ(proxy_for_scheme(proxy_settings_from(env_of({})), "wss"), "");
  EXPECT_EQ(proxy_for_scheme(proxy_settings_from(env_of({{"ALL_PROXY", "a"}})), "wss"), "a");
}

TEST(ProxyTest, NoProxyEntriesExemptHostsAsTheHttpClientDoes) {
  struct Case {
    const char* host;
    const char* no_proxy;
    bool exempt;
  };
  const Case cases[] = {
      {"example.com", "*", true},
      {"example.com", "", false},
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"nonexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"example.com", "other.org, example.com", true},
      {"example.com", " other.org ,,example.com ", true},
      {"example.com", "other.org example.com", false},  // blanks do not separate entries
      {"example.com", "*.example.com", false},          // "*" counts only alone
      {"example.com", "other.org,*", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.1", "127.0.0.0/8", true},
      {"10.1.2.3", "10.1.0.0/16", true},
      {"10.2.2.3", "10.1.0.0/16", false},
      {"10.1.2.3", "10.1.2.3/0", true},
      {"10.1.2.3", "10.1.2.3/33", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"2001:db8::7", "2001:db8::/32", true},
      {"2001:db9::7", "2001:db8::/32", false},
      {"127.0.0.1:8080", "127.0.0.1", false},  // a host, never a host and port
      {"", "*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_exempt_from_proxy(c.host, c.no_proxy), c.exempt) << c.host << " / " << c.no_proxy;
  }
}

TEST(ProxyTest, ExemptHostsGoDirect) {
  ProxySettings settings{"http://h:1", "http://s:1", "internal.example"};
  EXPECT_EQ(proxy_for(settings, "wss", "mq.internal.example"), "");
  EXPECT_EQ(proxy_for(settings, "wss", "mq.zelo.io"), "http://s:1");
  EXPECT_EQ(proxy_for(settings, "ws", "mq.zelo.io"), "http://h:1");
}

}  // namespace
}  // namespace zelo
