// The CONNECT exchange and proxy URLs: pure functions.

#include "http_connect.hpp"

#include <gtest/gtest.h>

#include "proxy_endpoint.hpp"

namespace zelo::mq {
namespace {

TEST(HttpConnectTest, RequestNamesOnlyTheTunnelsEnd) {
  EXPECT_EQ(connect_request("mq-eu.zelo.io", 443, std::nullopt),
            "CONNECT mq-eu.zelo.io:443 HTTP/1.1\r\nHost: mq-eu.zelo.io:443\r\n\r\n");
  EXPECT_EQ(connect_request("::1", 8080, "Basic dTpw"),
            "CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(HttpConnectTest, RepliesAreJudgedByTheirStatusLine) {
  struct Case {
    std::string received;
    ConnectReply expected;
  };
  const Case cases[] = {
      {"", ConnectReply::Incomplete},
      {"HTTP/1.1 200 Connection established\r\n", ConnectReply::Incomplete},
      {"HTTP/1.1 200 Connection established\r\n\r\n", ConnectReply::Established},
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n", ConnectReply::Established},
      {"HTTP/1.1 204\r\n\r\n", ConnectReply::Established},
      {"HTTP/1.1 200 OK\n\n", ConnectReply::Established},
      {"HTTP/1.1 200 OK\n\r\n", ConnectReply::Established},
      {"HTTP/1.1 200 OK\r\nVia: p\n\r\n", ConnectReply::Established},
      {"HTTP/1.1 200 OK\nVia: p\r\n\n", ConnectReply::Established},
      {"HTTP/1.1 200 OK\r\nVia: p\r\n\r", ConnectReply::Incomplete},
      {"HTTP/1.1 200 OK\r\n\r\r\n", ConnectReply::Incomplete},  // a bare CR ends no line
      {"HTTP/1.1 200 OK\n\r\nextra", ConnectReply::Malformed},
      {"\r\n\r\n", ConnectReply::Malformed},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", ConnectReply::Refused},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", ConnectReply::Refused},
      {"HTTP/1.1 301 Moved\r\nLocation: x\r\n\r\n", ConnectReply::Refused},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", ConnectReply::Refused},
      {"HTTP/1.1 200 OK\r\n\r\nextra", ConnectReply::Malformed},
      {"SSH-2.0-x\r\n\r\n", ConnectReply::Malformed},
      {"HTTP/1.1 2000 OK\r\n\r\n", ConnectReply::Malformed},
      {"HTTP/1.1 20 OK\r\n\r\n", ConnectReply::Malformed},
      {"HTTP/2 200\r\n\r\n", ConnectReply::Malformed},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(kConnectReplyLimit, 'a'), ConnectReply::Malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_connect_reply(c.received), c.expected) << c.received.substr(0, 60);
  }
}

TEST(ProxyEndpointTest, ProxyUrlsGiveHostPortAndCredentials) {
  struct Case {
    const char* url;
    std::optional<ProxyEndpoint> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"http://proxy.lan:3128", ProxyEndpoint{"proxy.lan", 3128, std::nullopt}},
      {"HTTP://proxy.lan:3128/", ProxyEndpoint{"proxy.lan", 3128, std::nullopt}},
      {"proxy.lan:8080", ProxyEndpoint{"proxy.lan", 8080, std::nullopt}},
      {"proxy.lan", ProxyEndpoint{"proxy.lan", 1080, std::nullopt}},
      {"http://[::1]:3128", ProxyEndpoint{"::1", 3128, std::nullopt}},
      {"http://user:pa%3Ass@proxy.lan:3128", ProxyEndpoint{"proxy.lan", 3128, "Basic dXNlcjpwYTpzcw=="}},
      {"http://user@proxy.lan:3128", ProxyEndpoint{"proxy.lan", 3128, "Basic dXNlcjo="}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_proxy_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.url;
  }
  for (const char* bad : {"https://proxy.lan:3128", "socks5://proxy.lan:1080", "http://", "http://proxy.lan:0",
                          "http://proxy.lan:99999", "http://pro xy:1", "http://[::1", "http://u:%zz@proxy.lan:1"}) {
    auto parsed = parse_proxy_url(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().find("zz"), std::string::npos) << "credentials are not quoted";
  }
}

}  // namespace
}  // namespace zelo::mq
