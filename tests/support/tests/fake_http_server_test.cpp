// The OpenAPI stand-in itself.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "support/fake_http_server.hpp"

namespace zelo::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends raw bytes on a fresh connection and reads until the server closes it.
std::string exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  char chunk[4096];
  // Reads until read_some reports an error, normally end of file when the server closes, so
  // `answer` holds everything sent before that.
  while (!ec) {
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    answer.append(chunk, n);
  }
  return answer;
}

TEST(FakeHttpServerTest, RecordsRequestsAndAnswersInScriptOrderThenFromTheHandler) {
  FakeHttpServer server;
  // The first connection takes this reply, the second finds the queue empty and gets the default
  // success body, and the third gets the handler's reply.
  server.enqueue(Reply{503, {{"Retry-After", "2"}}, "busy"});
  std::string first = exchange(server.port(),
                               "POST /v1.0/x?a=1+2&b=%C3%A9&c HTTP/1.1\r\nHost: h\r\nX-One: 1\r\nContent-Length: 4\r\n"
                               "Connection: close\r\n\r\nbody");
  std::string second = exchange(server.port(), "GET /y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  server.set_handler([](const RecordedRequest& r) { return Reply::json("\"" + r.path + "\"", 201); });
  std::string third = exchange(server.port(), "GET /z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");

  EXPECT_TRUE(first.starts_with("HTTP/1.1 503")) << first;
  EXPECT_NE(first.find("Retry-After: 2\r\n"), std::string::npos) << first;
  // The JSON content type is expected even though the queued reply set only Retry-After.
  EXPECT_NE(first.find("Content-Type: application/json\r\n"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\nbusy")) << first;
  EXPECT_TRUE(second.ends_with(R"({"success":true,"result":{}})")) << second;
  EXPECT_TRUE(third.starts_with("HTTP/1.1 201")) << third;
  EXPECT_TRUE(third.ends_with("\"/z\"")) << third;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1.0/x?a=1+2&b=%C3%A9&c");
  EXPECT_EQ(requests[0].path, "/v1.0/x");
  // The raw target is kept while the query is decoded: "+" becomes a space, %C3%A9 becomes two
  // bytes, and a bare key maps to an empty value.
  EXPECT_EQ(requests[0].query, (std::map<std::string, std::string>{{"a", "1 2"}, {"b", "\xC3\xA9"}, {"c", ""}}));
  // Header lookups are expected to ignore case.
  EXPECT_EQ(requests[0].header("x-one"), "1");
  EXPECT_TRUE(requests[0].has_header("HOST"));
  EXPECT_FALSE(requests[0].has_header("x-two"));
  EXPECT_EQ(requests[0].body, "body");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_TRUE(requests[1].body.empty());
}

TEST(FakeHttpServerTest, ClosesOrSendsRawBytesOnRequest) {
  FakeHttpServer server;
  server.enqueue(Reply::close());
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"));
  // Without "Connection: close" the empty answer shows that the server itself dropped the
  // connection.
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"), "");
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
}

TEST(FakeHttpServerTest, StopsWhileAClientWaitsOnAHungRequest) {
  auto server = std::make_unique<FakeHttpServer>();
  server->enqueue(Reply::hang());
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
  while (server->requests().empty()) std::this_thread::yield();
  server.reset();  // must not block on the open connection
  boost::system::error_code ec;
  char c;
  // Any error, such as end of file or reset, shows that stopping the server closed the socket.
  socket.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace zelo::testing
