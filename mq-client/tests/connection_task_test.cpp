#include "connection_task.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_access.hpp"
#include "inbound.hpp"
#include "support/recording_delay.hpp"
#include "test_events.hpp"

namespace zelo::mq {
namespace {

using testing::property_event;
using testing::property_message;
using testing::RecordingDelay;
using Kind = InboundItem::Kind;
using namespace std::chrono_literals;

// An item's text is a view: the texts are kept for the whole run.
InboundItem text(std::string payload) {
  static std::deque<std::string> texts;
  return {Kind::Text, texts.emplace_back(std::move(payload)), {}};
}
InboundItem close_frame(std::optional<std::uint16_t> code) { return {Kind::Close, {}, code}; }
InboundItem item(Kind kind) { return {kind, {}, {}}; }

TEST(ClassifyInboundTest, EachItemMeansOneStep) {
  const DeviceFilter only_d1 = std::unordered_set<std::string>{"d1"};
  struct Case {
    const char* name;
    InboundItem item;
    ReadStep step;
  };
  const Case cases[] = {
      {"event", text(property_message(1)), ReadStep::Deliver},
      {"event of a filtered device", text(property_message(1, "d2")), ReadStep::Continue},
      {"server error of a filtered device", text(R"({"success":false,"data":{"devId":"d2"}})"), ReadStep::Stop},
      {"server error message", text(R"({"errorCode":"TOKEN_INVALID","errorMsg":"bad"})"), ReadStep::Stop},
      {"malformed JSON", text(R"({"eventType":)"), ReadStep::Continue},
      {"two documents", text(property_message(1) + property_message(2)), ReadStep::Continue},
      {"nested too deep", text(std::string(200, '[') + std::string(200, ']')), ReadStep::Continue},
      {"top-level string", text(R"("devicePropertyChange")"), ReadStep::Continue},
      {"undecodable object", text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1"}})"), ReadStep::Continue},
      {"binary, ping or pong", item(Kind::Other), ReadStep::Continue},
      {"close without code", close_frame(std::nullopt), ReadStep::Leave},
      {"read error", item(Kind::Error), ReadStep::Leave},
      {"end of stream", item(Kind::End), ReadStep::Leave},
  };
  // One document serves every message, as on a connection.
  json::Document document;
  for (const Case& c : cases) {
    InboundDecision decision = classify_inbound(c.item, only_d1, document);
    EXPECT_EQ(decision.step, c.step) << c.name;
    EXPECT_EQ(decision.end.has_value(), c.step == ReadStep::Stop) << c.name << ": a stop says why, nothing else does";
  }

  auto delivered = classify_inbound(text(property_message(7)), only_d1, document);
  EXPECT_EQ(delivered.event, property_event(7));
}

TEST(ClassifyInboundTest, FatalAndDisallowedCloseCodesStopOthersReconnect) {
  json::Document document;
  for (std::uint16_t code : {1000, 1001, 1007, 1009, 1010, 1012, 1013, 3000, 4000, 4999}) {
    InboundDecision decision = classify_inbound(close_frame(code), std::nullopt, document);
    EXPECT_EQ(decision.step, ReadStep::Leave) << code;
    EXPECT_FALSE(decision.end) << code;
  }
  // Fatal, and codes not allowed on the wire (they count as 1002).
  for (std::uint16_t code : {1002, 1003, 1008, 1011, 0, 999, 1004, 1005, 1006, 1014, 1015, 1016, 2999, 5000, 65535}) {
    InboundDecision decision = classify_inbound(close_frame(code), std::nullopt, document);
    EXPECT_EQ(decision.step, ReadStep::Stop) << code;
    ASSERT_TRUE(decision.end) << code;
    EXPECT_EQ(decision.end->kind, StreamEnd::Kind::Closed) << code;
    EXPECT_THAT(decision.end->text, ::testing::HasSubstr("with code " + std::to_string(code) + " (")) << code;
  }
}

// ---- the task's loop against a fake connector ----

// What happened, in order: "open", "fail", "read", "release", "wait".
using Log = std::vector<std::string>;

class FakeConnection final : public Connection {
 public:
  struct Step {
    InboundItem item;
    std::function<void()> before = {};  // runs while the task waits for this item
    bool arrived = false;               // there already: read() answers without waiting
  };
  FakeConnection(std::deque<Step> steps, Log& log) : steps_(std::move(steps)), log_(log) {}
  ~FakeConnection() override { log_.push_back("release"); }

  boost::asio::awaitable<InboundItem> read() override {
    log_.push_back("read");
    if (steps_.empty()) co_return item(Kind::End);
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.before) step.before();
    co_return std::move(step.item);
  }

  bool ready() const override { return !steps_.empty() && steps_.front().arrived; }

 private:
  std::deque<Step> steps_;
  Log& log_;
};

// Each attempt takes the next script: failure (nullopt), a refused key or a
// connection. When the scripts run out the connector stops the client, as a user would.
class FakeConnector final : public Connector {
 public:
  using Attempt = std::variant<std::nullopt_t, Refusal, std::deque<FakeConnection::Step>>;
  FakeConnector(std::deque<Attempt> attempts, std::shared_ptr<std::atomic<bool>> running, Log& log)
      : attempts_(std::move(attempts)), running_(std::move(running)), log_(log) {}

  boost::asio::awaitable<OpenResult> open(const HandshakeRequest& request) override {
    requests.push_back(request);
    if (attempts_.empty()) {
      running_->exchange(false);
      log_.push_back("fail");
      co_return OpenResult{};
    }
    Attempt attempt = std::move(attempts_.front());
    attempts_.pop_front();
    if (auto* steps = std::get_if<std::deque<FakeConnection::Step>>(&attempt)) {
      log_.push_back("open");
      co_return OpenResult{std::make_unique<FakeConnection>(std::move(*steps), log_), std::nullopt};
    }
    log_.push_back("fail");
    if (auto* refusal = std::get_if<Refusal>(&attempt)) co_return OpenResult{nullptr, *refusal};
    co_return OpenResult{};
  }

  std::vector<HandshakeRequest> requests;

 private:
  std::deque<Attempt> attempts_;
  std::shared_ptr<std::atomic<bool>> running_;
  Log& log_;
};

class ConnectionTaskTest : public ::testing::Test {
 protected:
  // Runs the task to its end (bounded) with the given attempts; returns what arrived.
  std::vector<MqEvent> run(std::deque<FakeConnector::Attempt> attempts, std::function<void()> during_wait = {}) {
    start(std::move(attempts), std::move(during_wait));
    return finish();
  }

  // Starts the task; the test runs `io`.
  void start(std::deque<FakeConnector::Attempt> attempts, std::function<void()> during_wait = {}) {
    connector = std::make_shared<FakeConnector>(std::move(attempts), running, log);
    delay = std::make_shared<RecordingDelay>([this, during_wait] {
      log.push_back("wait");
      if (during_wait) during_wait();
    });
    auto request = build_handshake_request("ws://127.0.0.1:9/", "zl-eu1");
    auto [sender, r] = make_event_channel(capacity);
    receiver.emplace(std::move(r));
    if (drop_receiver) receiver.reset();
    running->exchange(true);
    TaskInputs inputs{*request, running, std::move(sender), filter, false, end_on_refusal};
    start_connection_task(io.get_executor(), std::move(inputs), detail::ConnectSeams{connector, delay});
  }

  // Runs what is ready until nothing is (bounded); returns the handlers run.
  std::size_t settle() {
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::size_t ran = io.poll();
      if (ran == 0) break;
      total += ran;
    }
    return total;
  }

  // Runs the task to its end (bounded); returns what is left in the channel.
  std::vector<MqEvent> finish() {
    io.run_for(10s);
    EXPECT_TRUE(io.stopped()) << "the task did not end";
    EXPECT_FALSE(running->load());
    std::vector<MqEvent> events;
    if (!receiver) return events;
    for (;;) {
      Received got = receiver->recv_for(0s);
      if (got.status != RecvStatus::Event) {
        EXPECT_EQ(got.status, RecvStatus::Closed);
        return events;
      }
      events.push_back(std::move(*got.event));
    }
  }

  void stop() { running->exchange(false); }

  // Ready for another run of the task, with a new channel.
  void reset() {
    io.restart();
    receiver.reset();
    log.clear();
  }

  boost::asio::io_context io;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  DeviceFilter filter;
  bool drop_receiver = false;
  bool end_on_refusal = false;
  std::size_t capacity = 0;
  std::optional<EventReceiver> receiver;
  std::shared_ptr<FakeConnector> connector;
  std::shared_ptr<RecordingDelay> delay;
  Log log;
};

using Steps = std::deque<FakeConnection::Step>;

TEST_F(ConnectionTaskTest, FailedAttemptsAreRetriedAfterOneSecond) {
  auto events = run({std::nullopt, std::nullopt, Steps{{text(property_message(1))}, {close_frame(1008)}}});
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(1)));
  EXPECT_THAT(log, ::testing::ElementsAre("fail", "wait", "fail", "wait", "open", "read", "read", "release"));
  EXPECT_THAT(delay->waits(), ::testing::Each(1000ms));
  // Every attempt gets the same request.
  ASSERT_EQ(connector->requests.size(), 3u);
  EXPECT_EQ(connector->requests[0], connector->requests[2]);
}

TEST_F(ConnectionTaskTest, EndedConnectionsReconnectAndAreReleasedAfterTheDelay) {
  auto events = run({
      Steps{{text(property_message(1))}, {close_frame(1000)}},
      Steps{{text(property_message(2))}, {item(Kind::End)}},
      Steps{{item(Kind::Other)}, {text(property_message(3))}, {item(Kind::Error)}},
      Steps{{close_frame(std::nullopt)}},
      Steps{{close_frame(4000)}},
      Steps{{close_frame(1011)}},
  });
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(1), property_event(2), property_event(3)));
  EXPECT_THAT(log, ::testing::ElementsAre(                                      //
                       "open", "read", "read", "wait", "release",               //
                       "open", "read", "read", "wait", "release",               //
                       "open", "read", "read", "read", "wait", "release",       //
                       "open", "read", "wait", "release",                       //
                       "open", "read", "wait", "release",                       //
                       "open", "read", "release"));
  EXPECT_EQ(delay->waits().size(), 5u);
}

TEST_F(ConnectionTaskTest, StopDuringTheDelayPreventsTheNextAttempt) {
  run({std::nullopt, Steps{}}, [this] { stop(); });
  EXPECT_THAT(log, ::testing::ElementsAre("fail", "wait"));
}

TEST_F(ConnectionTaskTest, ItemArrivingAfterStopIsNotHandledAndNoDelayFollows) {
  auto events = run({Steps{{text(property_message(1))}, {text(property_message(2)), [this] { stop(); }}}});
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(1)));
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read", "release"));
}

TEST_F(ConnectionTaskTest, ServerErrorMessageEndsTheTask) {
  auto events = run({Steps{{text(property_message(1))}, {text(R"({"error":true})")}, {text(property_message(2))}}});
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(1)));
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read", "release"));
}

TEST_F(ConnectionTaskTest, DroppedReceiverIsNoticedAtTheNextEventOnly) {
  drop_receiver = true;
  filter = std::unordered_set<std::string>{"d1"};
  run({Steps{{text("not json")}, {text(property_message(1, "other"))}, {item(Kind::Other)}, {text(property_message(1))},
             {text(property_message(2))}}});
  // Three items that decode to nothing, then the first event: four reads, no delay.
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read", "read", "read", "release"));
}

TEST_F(ConnectionTaskTest, EventsAlreadyArrivedArePushedTogetherBeforeTheTaskWaits) {
  std::vector<MqEvent> seen_while_waiting;
  auto look = [&] {
    while (auto got = receiver->recv_for(0s).event) seen_while_waiting.push_back(std::move(*got));
  };
  auto events = run({Steps{{text(property_message(1))},
                           {text(property_message(2)), {}, true},
                           {item(Kind::Other), {}, true},
                           {text(property_message(3)), look},
                           {close_frame(1008), look}}});
  EXPECT_THAT(seen_while_waiting, ::testing::ElementsAre(property_event(1), property_event(2), property_event(3)));
  EXPECT_THAT(events, ::testing::IsEmpty());
}

TEST_F(ConnectionTaskTest, EventsDecodedBeforeTheEndOfAConnectionAreDelivered) {
  auto events = run({Steps{{text(property_message(1))}, {text(property_message(2)), {}, true}, {close_frame(1000), {}, true}},
                     Steps{{text(property_message(3))}, {text(property_message(4)), {}, true},
                           {text(R"({"error":true})"), {}, true}}});
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(1), property_event(2), property_event(3), property_event(4)));
}

// The task sleeps while the channel is full: nothing runs until the receiver takes
// events, and then it reads on at once.
TEST_F(ConnectionTaskTest, AFullChannelHoldsTheReadingBackWithoutWakeUpsUntilTheReceiverTakesEvents) {
  capacity = 1;
  start({Steps{{text(property_message(1))}, {text(property_message(2))}, {close_frame(1008)}}});
  settle();
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read"));
  EXPECT_EQ(settle(), 0u) << "the stalled task is not woken";
  EXPECT_EQ(receiver->end(), std::nullopt) << "no end while the task runs";
  EXPECT_EQ(io.poll(), 0u);

  Received first = receiver->recv_for(0s);
  ASSERT_EQ(first.status, RecvStatus::Event);
  EXPECT_EQ(first.event, property_event(1));
  EXPECT_GT(settle(), 0u);
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read")) << "the second event filled the channel again";
  EXPECT_EQ(settle(), 0u);

  Received second = receiver->recv_for(0s);
  ASSERT_EQ(second.status, RecvStatus::Event);
  EXPECT_EQ(second.event, property_event(2));
  EXPECT_THAT(finish(), ::testing::IsEmpty());
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read", "read", "release"));
  EXPECT_THAT(delay->waits(), ::testing::IsEmpty()) << "no pauses";
}

TEST_F(ConnectionTaskTest, DroppingTheReceiverWhileTheChannelIsFullEndsTheTask) {
  capacity = 1;
  start({Steps{{text(property_message(1))}, {text(property_message(2))}, {text(property_message(3))}}});
  settle();
  ASSERT_THAT(log, ::testing::ElementsAre("open", "read"));
  receiver.reset();
  EXPECT_THAT(finish(), ::testing::IsEmpty());
  // Woken, it reads on and finds the receiver gone at its next delivery.
  EXPECT_THAT(log, ::testing::ElementsAre("open", "read", "read", "release"));
}

// Through the client: its stop() reaches a task that sleeps in a full channel.
TEST_F(ConnectionTaskTest, StopWhileTheChannelIsFullEndsTheWaitingTask) {
  auto client = MqClient::builder().api_key("zl-eu1").uri("ws://127.0.0.1:9/").build();
  ASSERT_TRUE(client);
  Steps flood;  // every message already there: the task delivers them in batches
  for (std::size_t i = 0; i <= kChannelCapacity; ++i) flood.push_back({text(property_message(static_cast<int>(i))), {}, true});
  connector = std::make_shared<FakeConnector>(std::deque<FakeConnector::Attempt>{std::move(flood)},
                                              detail::ClientAccess::running(*client), log);
  delay = std::make_shared<RecordingDelay>();
  auto events = detail::ClientAccess::connect(*client, io.get_executor(), {connector, delay});
  ASSERT_TRUE(events);
  settle();
  ASSERT_EQ(std::ranges::count(log, "read"), static_cast<std::ptrdiff_t>(kChannelCapacity)) << "stalled when full";
  ASSERT_EQ(settle(), 0u);

  client->stop();
  io.run_for(10s);
  EXPECT_TRUE(io.stopped()) << "the task did not end";
  EXPECT_EQ(log.back(), "release");
  std::vector<MqEvent> batch;
  ASSERT_EQ(events->recv_batch(batch), RecvStatus::Event);
  EXPECT_EQ(batch.size(), kChannelCapacity);
  EXPECT_EQ(events->recv_batch(batch), RecvStatus::Closed);
}

// Whatever ended the task, the receiver that got Closed can tell why; a refused key
// ends the task only when the client asked for that.
TEST_F(ConnectionTaskTest, TheTaskRecordsWhyItEndedBeforeTheChannelCloses) {
  const Refusal unauthorized{401, "Unauthorized"};
  struct Case {
    const char* name;
    std::deque<FakeConnector::Attempt> attempts;
    bool end_on_refusal;
    std::size_t waits;  // reconnect delays
    StreamEnd end;
  };
  const std::string error = R"({"success":false,"errorCode":"TOKEN_EXPIRED","errorMsg":"token expired"})";
  const Case cases[] = {
      {"fatal close with a reason", {Steps{{InboundItem{Kind::Close, "db down", 1011}}}}, false, 0,
       {StreamEnd::Kind::Closed, "the service closed the connection with code 1011 (internal error): db down"}},
      {"close code not allowed on the wire", {Steps{{close_frame(999)}}}, false, 0,
       {StreamEnd::Kind::Closed,
        "the service closed the connection with code 999 (not allowed on the wire, taken as a protocol error)"}},
      {"server error after a reconnect", {Steps{{close_frame(1000)}}, Steps{{text(error)}}}, false, 1,
       {StreamEnd::Kind::ServerError, "the service reported an error: TOKEN_EXPIRED: token expired"}},
      {"stopped", {std::nullopt, Steps{{close_frame(1000)}}}, false, 2,
       {StreamEnd::Kind::Stopped, "the client was stopped"}},
      {"refused key, ending on it", {unauthorized, Steps{{close_frame(1008)}}}, true, 0,
       {StreamEnd::Kind::Refused, "the service refused the key: HTTP 401 Unauthorized"}},
      {"refused key, retried by default", {unauthorized, Steps{{close_frame(1008)}}}, false, 1,
       {StreamEnd::Kind::Closed, "the service closed the connection with code 1008 (policy violation)"}},
      {"failure other than a refusal", {std::nullopt, Steps{{close_frame(1002)}}}, true, 1,
       {StreamEnd::Kind::Closed, "the service closed the connection with code 1002 (protocol error)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    end_on_refusal = c.end_on_refusal;
    run(c.attempts);  // "stopped": the connector stops the client when its scripts run out
    EXPECT_EQ(receiver->end(), c.end);
    EXPECT_EQ(delay->waits().size(), c.waits);
  }
}

TEST_F(ConnectionTaskTest, DeviceFilterIsApplied) {
  filter = std::unordered_set<std::string>{"d2"};
  auto events = run({Steps{{text(property_message(1, "d1"))}, {text(property_message(2, "d2"))}, {close_frame(1002)}}});
  EXPECT_THAT(events, ::testing::ElementsAre(property_event(2, "d2")));
}

}  // namespace
}  // namespace zelo::mq
