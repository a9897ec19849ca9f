// The subscribe command's logic: flag splitting, kind switches, event lines and the
// streaming loop without a network; then one run in process against a local service.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <functional>
#include <new>
#include <sstream>

#include "main/run.hpp"
#include "subscribe/async_runtime.hpp"
#include "subscribe/event_line.hpp"
#include "subscribe/event_stream.hpp"
#include "subscribe/subscribe.hpp"
#include "subscribe/subscribe_options.hpp"
#include "support/recording_sleeper.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_ws_server.hpp"

namespace zelo::cli {
namespace {

using Strings = std::vector<std::string>;

// Unwraps the parse result without a check, so it takes only literal JSON that is known to parse;
// the event cases use it to build property values.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Every comma is a split point and each piece is trimmed, including Unicode spaces. An empty piece
// stays, so "" gives one empty piece and "," gives two. Non-space multi-byte characters such as é
// are kept whole.
TEST(SplitFlagValueTest, SplitsAtEveryCommaTrimsPiecesAndKeepsEmptyOnes) {
  struct Case {
    std::string value;
    Strings pieces;
  };
  const std::vector<Case> cases = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {",", {"", ""}},
      {" d1 , d2 ", {"d1", "d2"}},
      {"\td 1\r\n", {"d 1"}},
      {"\u00a0d1\u3000,\u2029", {"d1", ""}},  // Unicode white space too
      {"\u00e9,x\u00e9", {"\u00e9", "x\u00e9"}},  // other multi-byte characters stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_flag_value(c.value), c.pieces) << c.value;
  }
}

// With no flags, property and status are on and raw is off, and EventKinds{} must equal that
// default. A given events list turns on only the names it matches exactly: "Property" turns on
// nothing, unknown names are skipped, repeats are harmless, and "" turns every kind off. An absent
// device-ids flag leaves nullopt, while an empty one gives {""}.
TEST(SubscribeOptionsTest, EventsFlagSwitchesKindsExactlyAndDeviceIdsBecomeTheFilterList) {
  struct Case {
    std::map<std::string, std::string> flags;
    EventKinds kinds;
    std::optional<Strings> device_ids;
  };
  const std::vector<Case> cases = {
      {{}, {.property = true, .status = true, .raw = false}, std::nullopt},
      {{{"events", "raw"}}, {.property = false, .status = false, .raw = true}, std::nullopt},
      {{{"events", "property, raw"}}, {.property = true, .status = false, .raw = true}, std::nullopt},
      {{{"events", "status,bogus,status"}}, {.property = false, .status = true, .raw = false}, std::nullopt},
      {{{"events", "Property"}}, {.property = false, .status = false, .raw = false}, std::nullopt},
      {{{"events", ""}}, {.property = false, .status = false, .raw = false}, std::nullopt},
      {{{"device-ids", "d1,d2"}}, {}, Strings{"d1", "d2"}},
      {{{"device-ids", ""}}, {}, Strings{""}},
  };
  for (const Case& c : cases) {
    SubscribeOptions options = read_subscribe_options(c.flags);
    EXPECT_EQ(options.kinds, c.kinds) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(options.device_ids, c.device_ids) << ::testing::PrintToString(c.flags);
  }
}

// Each variant becomes one compact JSON line ending in "\n". Key order is kept ("z" before "a")
// and 1.0 stays 1.0. A time of 18446744073709551615 prints exactly. Quotes, backslashes, newlines
// and control bytes are escaped, while é passes through as UTF-8. Raw text is nested under "data",
// and the 2.50 there was already shortened to 2.5 by to_compact.
TEST(EventLineTest, WritesEachVariantAsOneCompactLine) {
  struct Case {
    mq::MqEvent event;
    std::string line;
  };
  const std::vector<Case> cases = {
      {mq::DevicePropertyChange{"d1",
                                {{"switch_led", parsed("true"), 1700000000123},
                                 {"colour", parsed(R"({"z": 1, "a": [1.0, null, -5]})"), 0},
                                 {"note", parsed("null"), 18446744073709551615u}}},
       R"({"event_type":"property_change","device_id":"d1","properties":[{"code":"switch_led","value":true,)"
       R"("time":1700000000123},{"code":"colour","value":{"z":1,"a":[1.0,null,-5]},"time":0},)"
       R"({"code":"note","value":null,"time":18446744073709551615}]})"
       "\n"},
      {mq::DevicePropertyChange{"d2", {}},
       R"({"event_type":"property_change","device_id":"d2","properties":[]})"
       "\n"},
      {mq::OnlineStatusChange{"d3", "unknown", 0},
       R"({"event_type":"online_status","device_id":"d3","status":"unknown","timestamp_ms":0})"
       "\n"},
      {mq::OnlineStatusChange{"q\"\\\u00e9\x01", "on\nline", 42},
       R"({"event_type":"online_status","device_id":"q\"\\)"
       "\u00e9"
       R"(\u0001","status":"on\nline","timestamp_ms":42})"
       "\n"},
      {mq::Raw{json::to_compact(parsed(R"({"eventType": "otherEvent", "data": {"devId": "d4", "b": 2, "a": 1}, "n": 2.50})"))},
       R"({"event_type":"raw","data":{"eventType":"otherEvent","data":{"devId":"d4","b":2,"a":1},"n":2.5}})"
       "\n"},
  };
  // One writer appending every line to one buffer.
  EventLineWriter writer;
  // Appending every event to one buffer must equal the single lines joined in order, so the writer
  // adds nothing between events.
  std::string all;
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(event_line(c.event), c.line);
    writer.append(all, c.event);
    expected += c.line;
  }
  EXPECT_EQ(all, expected);
}

// Records each write; can run an action after a given write (e.g. to interrupt).
class RecordingWriter final : public LineWriter {
 public:
  // The count is checked after recording, so after_write and interrupt_at are 1-based: a value of
  // 1 means the first write.
  WriteResult write_lines(std::string_view lines) override {
    writes.emplace_back(lines);
    if (after_write && writes.size() == *after_write) action();
    return interrupt_at && writes.size() == *interrupt_at ? WriteResult::Interrupted : WriteResult::Written;
  }
  // The "last:" prefix lets tests tell the final write apart from ordinary ones; "last:" alone
  // means it was given empty text.
  void write_last(std::string_view lines) override { writes.emplace_back("last:" + std::string(lines)); }
  std::optional<std::size_t> interrupt_at;  // this write reports an interrupt
  Strings writes;
  std::optional<std::size_t> after_write;
  std::function<void()> action;
};

// One event of each kind; the default kinds drop kRaw.
const mq::MqEvent kProperty = mq::DevicePropertyChange{"d1", {}};
const mq::MqEvent kStatus = mq::OnlineStatusChange{"d2", "offline", 7};
const mq::MqEvent kRaw = mq::Raw{"{}"};

// All three events are queued and the channel is closed before streaming starts. The default kinds
// skip the raw event, so property and status arrive as one write, and the result is Drained with
// no final write.
TEST(StreamEventsTest, WritesWantedEventsQueuedTogetherInOneWriteUntilTheChannelEnds) {
  auto [sender, receiver] = mq::make_event_channel();
  for (const mq::MqEvent& e : {kProperty, kRaw, kStatus}) sender.push(e);
  { auto gone = std::move(sender); }
  RecordingWriter out;

  EXPECT_EQ(stream_events(receiver, EventKinds{}, out), StreamEnd::Drained);
  EXPECT_EQ(out.writes, (Strings{event_line(kProperty) + event_line(kStatus)})) << "no interrupt line";
}

// Only one event is queued when the loop starts, so it must be written alone. The next event is
// pushed during that write, and the channel then ends, which gives two separate writes.
TEST(StreamEventsTest, ALoneEventIsWrittenBeforeTheNextOneArrives) {
  auto [sender, receiver] = mq::make_event_channel();
  sender.push(kStatus);
  RecordingWriter out;
  out.after_write = 1;
  out.action = [&] {
    // Only now does the next event exist; then the channel ends.
    sender.push(kProperty);
    auto gone = std::move(sender);
  };

  EXPECT_EQ(stream_events(receiver, EventKinds{}, out), StreamEnd::Drained);
  EXPECT_EQ(out.writes, (Strings{event_line(kStatus), event_line(kProperty)}));
}

// Only raw is wanted, so every queued event is written. The first piece is cut at whole lines, at
// least kWriteChunk and less than one line more. For example, with a 100-byte chunk and 30-byte
// lines it would be 120 bytes. The wake then ends the loop, and the rest of the backlog is never
// written.
TEST(StreamEventsTest, AWakeEndsTheLoopWithTheInterruptLineBeforeQueuedEvents) {
  // A backlog longer than one write: the wake is noticed after the first piece.
  const std::string raw_line = event_line(kRaw);
  const std::size_t backlog = 3 * kWriteChunk / raw_line.size();
  auto [sender, receiver] = mq::make_event_channel();
  for (std::size_t i = 0; i < backlog; ++i) sender.push(kRaw);
  RecordingWriter out;
  out.after_write = 1;
  // The waker is taken from the receiver before streaming, so the action can wake the loop from
  // inside a write.
  out.action = [&, waker = receiver.waker()] {
    sender.push(kRaw);  // queued after the wake's batch: dropped too
    waker.wake();
  };

  EXPECT_EQ(stream_events(receiver, EventKinds{.property = false, .status = false, .raw = true}, out),
            StreamEnd::Interrupted);
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_GE(out.writes[0].size(), kWriteChunk);
  EXPECT_LT(out.writes[0].size(), kWriteChunk + raw_line.size());
  EXPECT_EQ(out.writes[0].size() % raw_line.size(), 0u) << "whole lines only";
  EXPECT_EQ(out.writes[1], "last:" + std::string(kInterruptLine));
}

// The writer reports an interrupt on its first write, which already held all three queued events.
// Nothing else is written except the interrupt line through write_last.
TEST(StreamEventsTest, AWriteCutShortByAnInterruptEndsTheLoopWithTheInterruptLine) {
  auto [sender, receiver] = mq::make_event_channel();
  for (int i = 0; i < 3; ++i) sender.push(kStatus);
  RecordingWriter out;
  out.interrupt_at = 1;  // the writer waited for its output and saw the interrupt

  EXPECT_EQ(stream_events(receiver, EventKinds{}, out), StreamEnd::Interrupted);
  EXPECT_EQ(out.writes, (Strings{event_line(kStatus) + event_line(kStatus) + event_line(kStatus),
                                 "last:" + std::string(kInterruptLine)}));
}

// As the command wires it: the runtime's failure hook wakes the receiver.
TEST(StreamEventsTest, ARuntimeThatFailsEndsTheLoopWithoutTheInterruptLine) {
  // The runtime's failure hook wakes the receiver, mirroring how the command wires it.
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = mq::make_event_channel();
  (*runtime)->when_failed([waker = receiver.waker()] { waker.wake(); });
  sender.push(kStatus);
  RecordingWriter out;
  out.after_write = 1;
  // Posting a task that throws bad_alloc makes the runtime fail, and its hook wakes the receiver.
  out.action = [&] { boost::asio::post((*runtime)->context(), [] { throw std::bad_alloc(); }); };

  // Because the failure test is true after the wake, the end is Failed rather than Interrupted.
  // write_last then gets empty text instead of kInterruptLine.
  EXPECT_EQ(stream_events(receiver, EventKinds{}, out, [&] { return (*runtime)->failure() != nullptr; }),
            StreamEnd::Failed);
  EXPECT_EQ(out.writes, (Strings{event_line(kStatus), "last:"})) << "only the rest of a line cut short";
}

// The process environment has no key, so the command can connect only by reading the Environment
// function given to run. The server answers with an error message, after which the command prints
// "null" and exits 0.
TEST(SubscribeRunTest, ReadsTheEnvironmentRunWasGivenNotTheProcesssOwn) {
  // Only the given environment holds the key; the library alone would miss it.
  testing::ScopedEnv no_process_key("ZELO_API_KEY", std::nullopt);
  testing::ScriptedWsServer server;
  server.add(testing::Script().text(testing::kServerErrorMessage));
  const std::map<std::string, std::string> vars = {{"ZELO_API_KEY", "zl-EUtestkey"}, {"ZELO_MQ_URL", server.url()}};
  // Looks each name up in vars and returns nullopt when it is absent, standing in for getenv.
  const Environment env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  openapi::testing::RecordingSleeper sleeper;
  std::ostringstream out, err;
  const std::vector<std::string> args = {"subscribe"};

  // run gets the arguments, the environment lookup, the output and error streams, and the sleeper.
  const int code = run(args, env, {out, err}, sleeper);

  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), "null\n");
  EXPECT_EQ(code, 0);
  // A single connection shows the error message ended the command without a reconnect.
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace zelo::cli
