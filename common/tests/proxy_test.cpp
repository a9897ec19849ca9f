/*
 * Tests proxy selection and NO_PROXY matching, and holds is_exempt_from_proxy to libcurl's own
 * behaviour. Each host and list is run through a real libcurl transfer and through the function,
 * and both must give the listed answer.
 */
#include "zelo/common/proxy.hpp"

#include <curl/curl.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "support/map_environment.hpp"

namespace zelo {
namespace {

using testing::env_of;

TEST(ProxyTest, SchemesPickTheirVariableAndWebSocketsFollowHttp) {
  // Only upper-case names are set and there is no ALL_PROXY, so each scheme's own variable
  // decides.
  ProxySettings settings = proxy_settings_from(env_of({{"HTTP_PROXY", "h"}, {"HTTPS_PROXY", "s"}}));
  EXPECT_EQ(proxy_for_scheme(settings, "http"), "h");
  EXPECT_EQ(proxy_for_scheme(settings, "ws"), "h");
  EXPECT_EQ(proxy_for_scheme(settings, "https"), "s");
  EXPECT_EQ(proxy_for_scheme(settings, "wss"), "s");
  EXPECT_EQ(proxy_for_scheme(proxy_settings_from(env_of({})), "wss"), "");
  // With only ALL_PROXY set, it serves wss as well.
  EXPECT_EQ(proxy_for_scheme(proxy_settings_from(env_of({{"ALL_PROXY", "a"}})), "wss"), "a");
}

// libcurl's own decision, observed: for a GET of http://<url_host>:1/ through a proxy on
// port 3 with the NO_PROXY list, the port of the first connection libcurl opens (none is
// made: the socket is refused). Names resolve to 192.0.2.1 without a lookup.
bool libcurl_goes_direct(const std::string& url_host, const std::string& no_proxy) {
  int port = 0;
  CURL* easy = curl_easy_init();
  const std::string url = "http://" + url_host + ":1/";
  curl_slist* resolve =
      url_host.starts_with('[') ? nullptr : curl_slist_append(nullptr, (url_host + ":1:192.0.2.1").c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Port 3 marks the proxy and port 1 the target, so the first socket's port shows which route
  // libcurl chose.
  curl_easy_setopt(easy, CURLOPT_PROXY, "http://127.0.0.1:3");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &port);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION,
                   +[](void* seen, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
                     const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);  // same port offset in v6
                     // Only the first socket's port is kept; returning CURL_SOCKET_BAD refuses the
                     // socket, so nothing is contacted.
                     if (*static_cast<int*>(seen) == 0) *static_cast<int*>(seen) = ntohs(in->sin_port);
                     return CURL_SOCKET_BAD;
                   });
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(resolve);
  // Any other port counts as a failure, including 0 when no socket was asked for.
  EXPECT_TRUE(port == 1 || port == 3) << "libcurl connected to port " << port;
  return port == 1;
}

TEST(ProxyTest, NoProxyExemptsTheHostsLibcurlReachesDirectly) {
  struct Case {
    const char* url_host;  // as in a URL; an IPv6 address is also checked without brackets
    const char* no_proxy;
    bool exempt;
  };
  const Case cases[] = {
      {"example.com", "*", true},
      {"example.com", " *", false},  // "*" counts only alone
      {"example.com", "*,other.org", false},
      {"example.com", "other.org,*", false},
      {"www.example.com", "*.example.com", false},
      {"example.com", "", false},
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"example.com", "..example.com", false},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"nonexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"example.com", "other.org, example.com", true},
      {"example.com", " other.org ,,example.com ", true},
      {"example.com", "other.org example.com", true},  // blanks separate too
      {"example.com", "other.org\texample.com", true},
      {"example.com", "other.org \t example.com,", true},
      {"example.com", "example.com:80", false},  // an entry with a port matches nothing
      {"example.com", "example.com:1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1:1", false},
      {"127.0.0.1", "foo 127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"127.0.0.1", ".127.0.0.1", false},
      {"127.0.0.1", "127.0.0.0/8", true},
      {"10.1.2.3", "10.1.0.0/16", true},
      {"10.2.2.3", "10.1.0.0/16", false},
      {"10.1.2.3", "10.1.2.3/0", true},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"10.1.2.3", "10.1.2.3/33", false},
      {"10.1.2.3", "10.1.2.3/-1", false},
      {"[::1]", "::1", true},
      {"[::1]", "[::1]", false},
      {"[::1]", "0:0::1", false},  // IPv6 hosts are compared as names
      {"[::1]", "::2", false},
      {"[::1]", "::1:1", false},
      {"[2001:db8::7]", "2001:DB8::7", true},
      {"[2001:db8::7]", "2001:db8::/32", false},
      {"[2001:db9::7]", "2001:db8::/32", false},
      {"[::ffff:127.0.0.1]", "127.0.0.1", false},
      {"[0:0::1]", "::1", true},  // the URL's address shortened
      {"[::1]", "::1/128", false},
      {"[::1]", ".::1", true},
      {"[2001:db8::1:0:0:1]", "2001:db8::1:0:0:1", true},
      {"[2001:db8:0:0:1::1]", "2001:db8::1:0:0:1", false},  // shortened only if shorter
      {"[::ffff:7f00:1]", "::ffff:127.0.0.1", false},
      {"127.1", "127.0.0.1", true},  // numeric hosts are read as a URL parser reads them
      {"2130706433", "127.0.0.1", true},
      {"0x7f.0.0.1", "127.0.0.1", true},
      {"127.0.0.1.", "127.0.0.1", true},  // with a trailing dot, a name
      {"127.0.0.1.", "127.0.0.0/8", false},
      {"[fe80::1%25eth0]", "fe80::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url_host) + " / " + c.no_proxy);
    std::string_view host = c.url_host;
    // libcurl's verdict is checked against the table as well, so the table stays what libcurl
    // actually does.
    EXPECT_EQ(libcurl_goes_direct(c.url_host, c.no_proxy), c.exempt) << "libcurl";
    EXPECT_EQ(is_exempt_from_proxy(host, c.no_proxy), c.exempt);
    // A bracketed IPv6 host must also match with the brackets stripped.
    if (host.starts_with('[')) {
      EXPECT_EQ(is_exempt_from_proxy(host.substr(1, host.size() - 2), c.no_proxy), c.exempt) << "without brackets";
    }
  }
  // An empty host is never exempt, even under "*", because the empty check comes first.
  EXPECT_FALSE(is_exempt_from_proxy("", "*"));
}

TEST(ProxyTest, ExemptHostsGoDirect) {
  // The aggregate order is http, https, no_proxy.
  ProxySettings settings{"http://h:1", "http://s:1", "internal.example"};
  // mq.internal.example is below the entry internal.example, so the https proxy is bypassed.
  EXPECT_EQ(proxy_for(settings, "wss", "mq.internal.example"), "");
  EXPECT_EQ(proxy_for(settings, "wss", "mq.zelo.io"), "http://s:1");
  // ws takes the http proxy when the host is not exempt.
  EXPECT_EQ(proxy_for(settings, "ws", "mq.zelo.io"), "http://h:1");
}

}  // namespace
}  // namespace zelo
