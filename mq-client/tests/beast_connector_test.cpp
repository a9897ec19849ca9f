// The connection task with the Beast connector against the scripted server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_fixture.hpp"

namespace zelo::mq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using WebSocketTest = ConnectionFixture;

// Host, Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key must come first, in that
// order, then the added headers under lower-case names. A 16-byte key encodes to 22 base64
// characters and "==", 24 in all.
TEST_F(WebSocketTest, HandshakeGoesOutInOrderWithLowerCaseExtras) {
  server().add(Script().close(1008));
  // The key goes into authorization exactly as given, mixed case and underscore included.
  auto client = client_for(server().url("/events?v=1"), "zl-eu-Key_123");
  auto receiver = connect(client);
  drain(receiver);
  ASSERT_EQ(server().requests().size(), 1u);
  EXPECT_THAT(server().requests()[0],
              ::testing::MatchesRegex("GET /events\\?v=1 HTTP/1\\.1\r\n"
                                      "Host: 127\\.0\\.0\\.1:" + std::to_string(server().port()) + "\r\n"
                                      "Connection: Upgrade\r\n"
                                      "Upgrade: websocket\r\n"
                                      "Sec-WebSocket-Version: 13\r\n"
                                      "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n"
                                      "authorization: zl-eu-Key_123\r\n"
                                      "user-agent: zelo-mq-client/1\\.0\\.0\r\n"
                                      "\r\n"));
}

// 1000 reconnects after a 1000ms wait; 1008 on the second connection ends the client.
TEST_F(WebSocketTest, EventsKeepTheirOrderAcrossAReconnectWithAFreshKey) {
  server().add(Script().text(property_message(1)).text(property_message(2)).close(1000));
  server().add(Script().text(property_message(3)).close(1008));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1), property_event(2), property_event(3)));
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
  EXPECT_FALSE(is_running(client));

  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // 19 is the length of "Sec-WebSocket-Key: " and the key is 24 characters long. Everything around
  // the key must match between the two attempts, and the key itself must differ.
  auto key_at = requests[0].find("Sec-WebSocket-Key: ") + 19;
  EXPECT_NE(requests[0].substr(key_at, 24), requests[1].substr(key_at, 24));
  EXPECT_EQ(requests[0].substr(0, key_at), requests[1].substr(0, key_at));
  EXPECT_EQ(requests[0].substr(key_at + 24), requests[1].substr(key_at + 24));
}

// How a connection ends, and whether the client comes back.
TEST_F(WebSocketTest, CloseCodesAndEndsOfStreamDecideAboutReconnecting) {
  struct Case {
    const char* name;
    Script ending;
    bool reconnects;
  };
  // 1000, 1001 and 4000 are allowed and not fatal, and a close without a code or an abrupt end
  // leaves the loop: all of these reconnect. 1002, 1003, 1008 and 1011 are fatal, and 1005, 2999
  // and 5000 are not allowed on the wire. A server error message stops the client before the
  // property message behind it is delivered.
  const Case cases[] = {
      {"close 1000", Script().close(1000), true},
      {"close 1001", Script().close(1001), true},
      {"close 4000", Script().close(4000, "bye"), true},
      {"close without code", Script().close_without_code(), true},
      {"abrupt end", Script().end(), true},
      {"close 1002", Script().close(1002), false},
      {"close 1003", Script().close(1003), false},
      {"close 1008", Script().close(1008), false},
      {"close 1011", Script().close(1011), false},
      {"raw close 1005", Script().raw(frame(0x8, close_payload(1005))), false},
      {"close 2999", Script().close(2999), false},
      {"close 5000", Script().close(5000), false},
      {"server error message", Script().text(R"({"errorCode":"TOKEN_INVALID"})").text(property_message(9)), false},
  };
  // Also with a peer that keeps TCP open after its close frame: the read ends at the
  // frame all the same.
  for (bool hold : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hold ? ", peer holds the connection" : ""));
      ScriptedWsServer server;
      Script first = Script().text(property_message(1));
      // The ending's steps go after event 1 on the first connection: an End step as end(), any
      // other step as its raw bytes.
      for (const auto& step : c.ending.steps()) {
        if (step.kind == Script::Step::Kind::End) first.end();
        else first.raw(step.bytes);
      }
      Script second = Script().text(property_message(2)).close(1008);
      // hold_after_close keeps TCP open after the close frame, so ending the read has to come from
      // the frame itself.
      if (hold) {
        first.hold_after_close();
        second.hold_after_close();
      }
      server.add(first);
      server.add(second);
      auto client = client_for(server.url());
      // delay_ is shared by all cases, so waits are counted from this case's start.
      auto before = delay_->waits().size();
      auto receiver = connect(client);
      auto events = drain(receiver);
      // A reconnect costs exactly one wait and brings event 2 from the second connection; a stop
      // leaves the second script unused.
      if (c.reconnects) {
        EXPECT_THAT(events, ElementsAre(property_event(1), property_event(2)));
        EXPECT_EQ(server.connections(), 2u);
        EXPECT_EQ(delay_->waits().size(), before + 1);
      } else {
        EXPECT_THAT(events, ElementsAre(property_event(1)));
        EXPECT_EQ(server.connections(), 1u);
        EXPECT_EQ(delay_->waits().size(), before);
      }
    }
  }
}

// What the service sent comes through to the receiver's end(), which is there as soon
// as the channel reports Closed (the task runs on other threads).
TEST_F(WebSocketTest, TheReceiverTellsWhyTheServiceEndedTheStream) {
  struct Case {
    Script script;
    StreamEnd end;
  };
  // The CR and LF in the reason each become a space. 1005 is not allowed on the wire, so it is
  // described as taken as a protocol error.
  const Case cases[] = {
      {Script().close(1011, "db down\r\nretry later"),
       {StreamEnd::Kind::Closed,
        "the service closed the connection with code 1011 (internal error): db down  retry later"}},
      {Script().raw(frame(0x8, close_payload(1005, "why"))),
       {StreamEnd::Kind::Closed,
        "the service closed the connection with code 1005 (not allowed on the wire, taken as a protocol error): why"}},
      {Script().text(kServerErrorMessage),
       {StreamEnd::Kind::ServerError, "the service reported an error: AUTH_FAILED: denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end.text);
    ScriptedWsServer server;
    server.add(c.script);
    auto client = client_for(server.url());
    auto receiver = connect(client);
    // No case delivers an event; the reason arrives only through end().
    EXPECT_THAT(drain(receiver), IsEmpty());
    EXPECT_EQ(receiver.end(), c.end);
  }
}

TEST_F(WebSocketTest, PingIsAnsweredAndOtherFramesAreSkipped) {
  // The pong must echo the ping's payload. Binary data, text that does not parse, a JSON array and
  // 200 nested arrays all yield no event, so only event 2 arrives. await_pongs(1) holds back the
  // close until the pong is in.
  server().add(Script()
                   .ping("are you there")
                   .binary(property_message(1))
                   .text("{not json")
                   .text("[1,2,3]")
                   .text(std::string(200, '[') + std::string(200, ']'))
                   .text(property_message(2))
                   .await_pongs(1)
                   .close(1008));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(2)));
  EXPECT_THAT(server().frames_from_client(0), ::testing::Contains(ClientFrame{0xA, "are you there"}));
}

// The client's TCP socket to `port` in this process, or -1.
int client_socket_to(std::uint16_t port) {
  // Descriptors that are not sockets fail getpeername. The server's accepted socket has the
  // client's ephemeral port as its peer, so only the client's side matches the server port.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// Nagle's algorithm would hold the pong to the second of two back-to-back pings until
// the first is acknowledged, which a peer delays by tens of milliseconds.
TEST_F(WebSocketTest, PongsGoOutWithoutWaitingForAcknowledgements) {
  // pause() keeps the connection open while the socket option is read.
  server().add(Script().ping("1").ping("2").await_pongs(2).text(property_message(1)).pause().close(1008));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  // Event 1 comes after both pongs, so by now the connection is up and its socket exists.
  Received first = receiver.recv_for(kBound);
  ASSERT_EQ(first.status, RecvStatus::Event);
  const int fd = client_socket_to(server().port());
  ASSERT_GE(fd, 0);
  int nodelay = 0;
  socklen_t length = sizeof nodelay;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
  // TCP_NODELAY has to be set on the client socket.
  EXPECT_NE(nodelay, 0);
  // Resuming sends the fatal 1008, which ends the stream.
  server().resume();
  EXPECT_THAT(drain(receiver), IsEmpty());
}

// A frame that breaks the protocol fails the connection with the matching close code
// and the client reconnects; a close code not allowed on the wire is answered, and
// counts, as 1002.
TEST_F(WebSocketTest, ABrokenRuleIsAnsweredWithItsCloseCodeAndEndsTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    bool reconnects;
  };
  // Invalid UTF-8 in a text frame is answered with 1007, and a masked server frame or a reserved
  // opcode with 1002; all three reconnect. A close carrying 1005 is answered with 1002 and stops
  // the client like a fatal close.
  const Case cases[] = {
      {"text that is not UTF-8", frame(0x1, "a\xC3("), 1007, true},
      {"masked frame", std::string("\x81\x82\x00\x00\x00\x00hi", 8), 1002, true},
      {"unknown opcode", frame(0x3, "x"), 1002, true},
      {"close code not allowed on the wire", frame(0x8, close_payload(1005)), 1002, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWsServer server;
    // Event 9 follows the broken frame and never arrives, because the connection fails at that
    // frame.
    server.add(Script().text(property_message(1)).raw(c.bytes).text(property_message(9)));
    server.add(Script().text(property_message(2)).close(1008));
    auto client = client_for(server.url());
    auto receiver = connect(client);
    auto events = drain(receiver);
    // The client's close can arrive after drain returns, so the check waits for it.
    ASSERT_TRUE(server.wait_for([&] { return !server.frames_from_client(0).empty(); }));
    // The close is the only frame the client sent on the first connection.
    EXPECT_THAT(server.frames_from_client(0), ElementsAre(ClientFrame{0x8, close_payload(c.code)}));
    if (c.reconnects) {
      EXPECT_THAT(events, ElementsAre(property_event(1), property_event(2)));
    } else {
      EXPECT_THAT(events, ElementsAre(property_event(1)));
    }
  }
}

TEST_F(WebSocketTest, RefusedHandshakeIsRetriedUntilStop) {
  // The fallback answers every connection with 401.
  server().set_fallback(Script().respond("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
  auto client = client_for(server().url(), "zl-eu-wrong");
  auto receiver = connect(client);
  // Three connections show the refusal is retried. A zero-length recv then times out rather than
  // reporting Closed.
  ASSERT_TRUE(server().wait_for_connections(3));
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut) << "nothing arrives and the channel stays open";
  client.stop();
  EXPECT_THAT(drain(receiver), IsEmpty());
  // Every wait between attempts is 1000ms.
  EXPECT_THAT(delay_->waits(), ::testing::Each(1000ms));
  // A client stopped from outside reports the stop, not a refused key.
  EXPECT_EQ(receiver.end(), (StreamEnd{StreamEnd::Kind::Stopped, "the client was stopped"}));
}

// With end_on_refusal() a key the service refuses ends the task; any other failed
// upgrade is still retried.
TEST_F(WebSocketTest, ARefusedKeyEndsTheTaskWhenTheClientAsksForIt) {
  struct Case {
    const char* answer;
    std::optional<StreamEnd> refused;  // nothing: retried
  };
  // 401 and 403 end the task at once, with the status line's reason and no wait. 500 is retried
  // once, and the fatal 1008 on the second connection then gives a Closed end.
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       StreamEnd{StreamEnd::Kind::Refused, "the service refused the key: HTTP 401 Unauthorized"}},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       StreamEnd{StreamEnd::Kind::Refused, "the service refused the key: HTTP 403 Forbidden"}},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedWsServer server;
    server.add(Script().respond(c.answer));
    server.add(Script().close(1008));
    // Built directly rather than through client_for, so that end_on_refusal can be turned on.
    auto client = MqClient::builder().api_key("zl-eu-wrong").uri(server.url()).proxies({}).end_on_refusal().build();
    ASSERT_TRUE(client.has_value());
    auto before = delay_->waits().size();
    auto receiver = connect(*client);
    EXPECT_THAT(drain(receiver), IsEmpty());
    EXPECT_FALSE(is_running(*client));
    if (c.refused) {
      EXPECT_EQ(receiver.end(), c.refused);
      EXPECT_EQ(server.connections(), 1u);
      EXPECT_EQ(delay_->waits().size(), before);
    } else {
      ASSERT_TRUE(receiver.end());
      EXPECT_EQ(receiver.end()->kind, StreamEnd::Kind::Closed);
      EXPECT_EQ(server.connections(), 2u);
      EXPECT_EQ(delay_->waits().size(), before + 1);
    }
  }
}

TEST_F(WebSocketTest, InvalidUpgradeAnswersFailTheAttempt) {
  // A 200, a 403 without end_on_refusal, a 101 whose accept value does not answer the key, and a
  // 101 without Upgrade each fail the first attempt. Event 2 from the second connection shows the
  // client tried again.
  const char* answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
      ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"),
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    ScriptedWsServer server;
    server.add(Script().respond(answer));
    server.add(Script().text(property_message(2)).close(1008));
    auto client = client_for(server.url());
    auto receiver = connect(client);
    EXPECT_THAT(drain(receiver), ElementsAre(property_event(2)));
    EXPECT_EQ(server.connections(), 2u);
  }
}

TEST_F(WebSocketTest, StopWhileSilentEndsAtTheNextItemWithoutHandlingIt) {
  // The server pauses before its text, so the client is waiting in a read when stop() arrives.
  server().add(Script().pause().text(property_message(1)));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  // Once a request has been seen, the upgrade is under way before stop() is called.
  ASSERT_TRUE(server().wait_for([&] { return !server().requests().empty(); }));
  client.stop();
  server().resume();
  EXPECT_THAT(drain(receiver), IsEmpty());
  // No wait means no reconnect followed the stop.
  EXPECT_THAT(delay_->waits(), IsEmpty());
  // The client closes its connection rather than holding it open.
  EXPECT_TRUE(server().wait_for([&] { return server().connection_ended(0); }));
  EXPECT_EQ(server().connections(), 1u);
}

TEST_F(WebSocketTest, DroppedReceiverEndsTheTaskAtTheNextEvent) {
  // Two messages that yield no event, then a ping. The pong shows both messages were read while
  // the receiver was already gone.
  server().add(Script()
                   .text("not json")
                   .text(R"({"eventType":"x","data":{}})")
                   .ping("sync")
                   .await_pongs(1)
                   .pause()
                   .text(property_message(1))
                   .text(property_message(2)));
  auto client = client_for(server().url());
  { auto receiver = connect(client); }
  ASSERT_TRUE(server().wait_for([&] { return !server().frames_from_client(0).empty(); }));
  // Only pushing an event reveals that the receiver was dropped.
  EXPECT_TRUE(is_running(client)) << "messages without an event do not reveal the dropped receiver";
  server().resume();
  // Event 1 is the first push. It finds the receiver gone and the task ends, so event 2 is never
  // delivered and no reconnect follows.
  ASSERT_TRUE(server().wait_for([&] { return server().connection_ended(0); }));
  EXPECT_FALSE(is_running(client));
  EXPECT_EQ(server().connections(), 1u);
  EXPECT_THAT(delay_->waits(), IsEmpty());
}

TEST_F(WebSocketTest, MessagesUpTo64MiBAreRead) {
  // 20 MiB in two fragments: above the layer's default limit, below ours.
  std::string half(10 * 1024 * 1024, 'x');
  std::string head = R"({"eventType":"bulk","data":{"devId":"d1","blob":")";
  server().add(Script()
                   .raw(frame(0x1, head + half, false))
                   .raw(frame(0x0, half + R"("}})"))
                   .raw(std::string("\x81\x7f\x00\x00\x00\x00\x04\x00\x00\x01", 10)));  // announces 64 MiB + 1
  server().add(Script().text(property_message(2)).close(1008));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  // The blob holds both halves, 2 × 10 MiB.
  EXPECT_EQ(std::get<Raw>(events[0]).value()["data"]["blob"].get_ref<const std::string&>().size(), 2 * half.size());
  EXPECT_EQ(events[1], property_event(2)) << "the over-long message ended the first connection";
}

TEST_F(WebSocketTest, AFrameOver16MiBIsAReadError) {
  // Announces 16 MiB + 1: the header alone ends the connection.
  server().add(Script().text(property_message(1)).raw(std::string("\x81\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10)));
  server().add(Script().text(property_message(2)).close(1008));
  auto client = client_for(server().url());
  auto receiver = connect(client);
  // The oversized frame ends the first connection after event 1, and one 1000ms wait leads to
  // event 2.
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1), property_event(2)));
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
}

// The real reconnect delay, end to end through the public connect().
TEST_F(WebSocketTest, PublicConnectReconnectsAfterOneSecond) {
  // 1001 reconnects; 1011 on the second connection is fatal.
  server().add(Script().text(property_message(1)).close(1001));
  server().add(Script().text(property_message(2)).close(1011));
  auto client = client_for(server().url());
  auto started = std::chrono::steady_clock::now();
  // The public connect uses the client's own delay, not the fixture's recorded one.
  auto receiver = client.connect(io_.get_executor());
  ASSERT_TRUE(receiver.has_value());
  EXPECT_THAT(drain(*receiver), ElementsAre(property_event(1), property_event(2)));
  // At least 900ms must pass, which shows the real wait happened between the 1001 close and the
  // second connection.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

}  // namespace
}  // namespace zelo::mq::testing
