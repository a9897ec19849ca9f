// Key, base URL and credential resolution; proxies.
#include <gtest/gtest.h>

#include <map>

#include "zelo/openapi/client_settings.hpp"
#include "zelo/openapi/proxy.hpp"

#include "support/map_environment.hpp"

namespace zelo::openapi {
namespace {

using zelo::testing::env_of;

// Expected whenever the key is unset, empty, or holds a byte the resolver will not read; the first
// three cases show that an empty value fails the same way as an unset one.
constexpr const char* kMissing = "Missing API key. Set environment variable ZELO_API_KEY, or pass api_key argument.";
// Expected when no two-character code can be read after the prefix: "zl-", "zl-a" and "zl-"
// followed by two non-ASCII bytes all get it.
constexpr const char* kNoPrefix =
    "Cannot determine data center from API key prefix. Supported prefixes: AY, AZ, EU, IN, SG, UE, WE. Please set "
    "ZELO_BASE_URL explicitly.";
// Quotes the code that was read but not matched; for example "ZL-AYabc" yields "ZL", because the
// lowercase "zl-" lead is matched exactly and otherwise the first two characters are taken as the
// code.
std::string unknown_prefix(const std::string& code) {
  return "Cannot determine data center from API key prefix '" + code +
         "'. Supported prefixes: AY, AZ, EU, IN, SG, UE, WE. Please set ZELO_BASE_URL explicitly.";
}

// One environment and the outcome the resolver must give for it.
struct SettingsCase {
  std::map<std::string, std::string> env;
  std::string expected;  // the base URL, or the error message when `fails`
  bool fails = false;
};

TEST(ClientSettingsTest, ResolvesTheBaseUrlOrFailsWithTheUsersMessage) {
  // The code lookup ignores case ("zl-ayabc", "zl-aZ1"), and "eu123" works without any lead. A
  // non-empty ZELO_BASE_URL replaces the lookup, so "XX" succeeds with it. Trailing slashes are
  // cut, a leading blank is kept, and "///" becomes an empty URL. An empty or unreadable override
  // falls back to the prefix. The newline cases show the prefix is checked before the header
  // check.
  const std::vector<SettingsCase> cases = {
      {{}, kMissing, true},
      {{{"ZELO_API_KEY", ""}}, kMissing, true},
      {{{"ZELO_API_KEY", "zl-AY\xFF"}}, kMissing, true},
      {{{"ZELO_API_KEY", "zl-AYabc"}}, "https://openapi-cn.zelo.io"},
      {{{"ZELO_API_KEY", "zl-ayabc"}}, "https://openapi-cn.zelo.io"},
      {{{"ZELO_API_KEY", "zl-aZ1"}}, "https://openapi-us.zelo.io"},
      {{{"ZELO_API_KEY", "eu123"}}, "https://openapi-eu.zelo.io"},
      {{{"ZELO_API_KEY", "zl-INx"}}, "https://openapi-in.zelo.io"},
      {{{"ZELO_API_KEY", "zl-SGx"}}, "https://openapi-sg.zelo.io"},
      {{{"ZELO_API_KEY", "zl-UEx"}}, "https://openapi-ue.zelo.io"},
      {{{"ZELO_API_KEY", "zl-WEx"}}, "https://openapi-we.zelo.io"},
      {{{"ZELO_API_KEY", "ZL-AYabc"}}, unknown_prefix("ZL"), true},
      {{{"ZELO_API_KEY", "zl-"}}, kNoPrefix, true},
      {{{"ZELO_API_KEY", "zl-a"}}, kNoPrefix, true},
      {{{"ZELO_API_KEY", "zl-\xC3\xA9xyz"}}, kNoPrefix, true},
      {{{"ZELO_API_KEY", "zl-XXabc"}}, unknown_prefix("XX"), true},
      {{{"ZELO_API_KEY", "zl-XXabc"}, {"ZELO_BASE_URL", "http://127.0.0.1:9"}}, "http://127.0.0.1:9"},
      {{{"ZELO_API_KEY", "zl-XXabc"}, {"ZELO_BASE_URL", " http://h/api///"}}, " http://h/api"},
      {{{"ZELO_API_KEY", "zl-XXabc"}, {"ZELO_BASE_URL", "///"}}, ""},
      {{{"ZELO_API_KEY", "zl-AYabc"}, {"ZELO_BASE_URL", ""}}, "https://openapi-cn.zelo.io"},
      {{{"ZELO_API_KEY", "zl-AYabc"}, {"ZELO_BASE_URL", "http://h/\xFF"}}, "https://openapi-cn.zelo.io"},
      {{{"ZELO_API_KEY", "zl-XX\nabc"}}, unknown_prefix("XX"), true},
      {{{"ZELO_API_KEY", "zl-XX\nabc"}, {"ZELO_BASE_URL", "http://h"}}, "Invalid API key format for HTTP header", true},
      {{{"ZELO_API_KEY", "zl-AY\x7F"}}, "Invalid API key format for HTTP header", true},
  };
  for (const auto& c : cases) {
    // Labels each iteration with its expected text, so a failure names its case.
    SCOPED_TRACE(c.expected);
    Result<ClientSettings> settings = resolve_client_settings(env_of(c.env));
    if (c.fails) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().message(), c.expected);
      // Settings errors are local ones, never flagged as API errors.
      EXPECT_FALSE(settings.error().api_error());
    } else {
      // Prints the unexpected error's message, since the check needs the error to exist.
      ASSERT_TRUE(settings) << settings.error().message();
      EXPECT_EQ(settings->base_url, c.expected);
    }
  }
}

TEST(ClientSettingsTest, TheCredentialCarriesTheKeyUnchanged) {
  // The key has a leading blank and a trailing tab, and both must reach the header.
  auto settings = resolve_client_settings(env_of({{"ZELO_API_KEY", " zl-AYabc\t"}, {"ZELO_BASE_URL", "http://h"}}));
  ASSERT_TRUE(settings);
  // Two blanks after "Bearer" show the key is not trimmed; blanks and tabs pass the header check,
  // unlike the control byte in the earlier case.
  EXPECT_EQ(settings->authorization, "Bearer  zl-AYabc\t");
  // Non-ASCII bytes after a readable code are accepted; in the code position they failed with
  // kNoPrefix.
  auto high = resolve_client_settings(env_of({{"ZELO_API_KEY", "zl-AY\xC3\xA9"}}));
  ASSERT_TRUE(high);
  EXPECT_EQ(high->authorization, "Bearer zl-AY\xC3\xA9");
}

TEST(ProxySettingsTest, PicksVariablesAsTheStandardOrderSays) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http, https;
  };
  // The lowercase variable wins over the uppercase one, and an empty lowercase one falls through.
  // HTTP_PROXY is ignored when REQUEST_METHOD is set, as under CGI. ALL_PROXY (lowercase first)
  // fills a scheme that has no proxy of its own, and https_proxy never serves http.
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{{"http_proxy", "h1"}, {"HTTP_PROXY", "h2"}}, "h1", ""},
      {{{"HTTP_PROXY", "h2"}}, "h2", ""},
      {{{"HTTP_PROXY", "h2"}, {"REQUEST_METHOD", "GET"}}, "", ""},
      {{{"HTTP_PROXY", "h2"}, {"REQUEST_METHOD", "GET"}, {"ALL_PROXY", "a"}}, "a", "a"},
      {{{"https_proxy", "s1"}, {"HTTPS_PROXY", "s2"}}, "", "s1"},
      {{{"HTTPS_PROXY", "s2"}, {"all_proxy", "a1"}, {"ALL_PROXY", "a2"}}, "a1", "s2"},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "h2"}}, "h2", ""},
  };
  for (const auto& c : cases) {
    ProxySettings settings = proxy_settings_from(env_of(c.env));
    // Each scheme is queried separately, so a proxy set for one scheme must not show up for the
    // other.
    EXPECT_EQ(proxy_for_scheme(settings, "http"), c.http);
    EXPECT_EQ(proxy_for_scheme(settings, "https"), c.https);
  }
  EXPECT_EQ(proxy_settings_from(env_of({{"NO_PROXY", "a,b"}})).no_proxy, "a,b");
  // The lowercase no_proxy wins here too.
  EXPECT_EQ(proxy_settings_from(env_of({{"no_proxy", "x"}, {"NO_PROXY", "a,b"}})).no_proxy, "x");
}

}  // namespace
}  // namespace zelo::openapi
