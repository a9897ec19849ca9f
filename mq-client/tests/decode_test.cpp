/*
 * Checks the decoding of broker messages: `is_server_error` and `parse_event` are fed the same
 * JSON text read both as a parsed `json::Value` and as the root of a `json::Document`, and each
 * path must give the same answer. Table-driven cases fix which members mark a server error, which
 * malformed event messages are dropped, how each status item is skipped or defaulted, and how
 * unknown event types pass through as `Raw`. Separate tests pin down member order and duplicate
 * handling in `Raw`, member order in copied property values, and the device filter for every event
 * kind.
 */
#include "zelo/mq/decode.hpp"

#include <gtest/gtest.h>

#include "test_events.hpp"

namespace zelo::mq {
namespace {

// Parses text that the tests expect to be valid JSON; a parse failure is recorded against the
// test, and an empty `json::Value` is returned so the remaining checks still run.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// The same questions asked of the message read into a document.
bool server_error_in_document(std::string_view text) {
  // The document must stay alive while `is_server_error` reads its root, so the answer is computed
  // before it goes out of scope.
  json::Document document;
  EXPECT_TRUE(document.read(text).has_value()) << text;
  return is_server_error(document.root());
}
// Second input path for `parse_event`: the event is built from a `json::Document` root rather than
// from a `json::Value`, and must equal the value-based result.
std::optional<MqEvent> event_from_document(std::string_view text, const DeviceFilter& filter) {
  json::Document document;
  EXPECT_TRUE(document.read(text).has_value()) << text;
  return parse_event(document.root(), filter);
}

TEST(IsServerErrorTest, RecognisesEachErrorMarkerAndNothingElse) {
  struct Case {
    const char* message;
    bool error;
  };
  // The cases fix each marker. `error` counts only as the boolean true. `errorCode` counts when it
  // is any string except exactly "SUCCESS" (case-sensitive, so "Success" and "" are errors), but
  // not when it is a number. An `errorMsg` member counts whatever its value, even null or beside
  // "SUCCESS". `success` counts only as the boolean false. A top-level array, string or null is
  // never an error.
  const Case cases[] = {
      {R"({"error":true})", true},
      {R"({"error":false})", false},
      {R"({"error":"true"})", false},
      {R"({"error":1})", false},
      {R"({"errorCode":"SUCCESS"})", false},
      {R"({"errorCode":"Success"})", true},
      {R"({"errorCode":"TOKEN_INVALID"})", true},
      {R"({"errorCode":""})", true},
      {R"({"errorCode":0})", false},
      {R"({"errorCode":"SUCCESS","errorMsg":null})", true},
      {R"({"errorMsg":""})", true},
      {R"({"success":false})", true},
      {R"({"success":true})", false},
      {R"({"success":"false"})", false},
      {R"({"success":0})", false},
      {R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})", false},
      {R"([{"error":true}])", false},
      {R"("errorMsg")", false},
      {"null", false},
  };
  // Each case goes through both input paths, so the value-based and document-based readers cannot
  // drift apart.
  for (const Case& c : cases) {
    EXPECT_EQ(is_server_error(parsed(c.message)), c.error) << c.message;
    EXPECT_EQ(server_error_in_document(c.message), c.error) << c.message << " (document)";
  }
}

// An absent `expected` means the message must be rejected outright.
struct DecodeCase {
  const char* name;
  const char* message;
  std::optional<MqEvent> expected;
};

// A default-constructed filter admits every device id, unlike an empty set, which admits none (see
// the filter test).
const DeviceFilter kNoFilter;

TEST(ParseEventTest, DecodesEachKindWithItsDefaultsAndSkipRules) {
  // Builds the expected item in the code, value, time order used by the status array.
  const auto item = [](const char* code, json::Value value, std::uint64_t time) {
    return StatusItem{code, std::move(value), time};
  };
  // A non-array `status` rejects the whole message, but each bad item is only skipped: a
  // non-object, a missing code, value or time, or a non-string code. A time that is present but
  // not a plain non-negative integer that fits in 64 bits reads as 0. For example, 1e3 gives 0,
  // and 18446744073709551616 (one past the maximum) gives 0 while 18446744073709551615 is kept.
  // For online status, a non-string status becomes "unknown" and a missing or negative time
  // becomes 0. An event type that matches no kind, even by letter case only, becomes `Raw`.
  const DecodeCase cases[] = {
      {"typical property message",
       R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
       R"({"code":"switch","value":true,"time":1700000000000},{"code":"temp","value":21.5,"time":1700000000001}]}})",
       DevicePropertyChange{"d1", {item("switch", true, 1700000000000), item("temp", 21.5, 1700000000001)}}},
      {"empty status array", R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})",
       DevicePropertyChange{"d1", {}}},
      {"status an object", R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":{}}})", std::nullopt},
      {"status a string", R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":"x"}})", std::nullopt},
      {"status missing", R"({"eventType":"devicePropertyChange","data":{"devId":"d1"}})", std::nullopt},
      {"middle item without time",
       R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
       R"({"code":"a","value":1,"time":1},{"code":"b","value":2},{"code":"c","value":3,"time":3}]}})",
       DevicePropertyChange{"d1", {item("a", 1, 1), item("c", 3, 3)}}},
      {"items that are no objects, lack a member or have a non-string code",
       R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
       R"(7,[],{"value":1,"time":1},{"code":"a","time":1},{"code":5,"value":1,"time":1},{"code":"ok","value":1,"time":1}]}})",
       DevicePropertyChange{"d1", {item("ok", 1, 1)}}},
      {"times that are not non-negative integers read as 0; null value kept",
       R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
       R"({"code":"neg","value":null,"time":-5},{"code":"frac","value":0,"time":1.5},)"
       R"({"code":"exp","value":0,"time":1e3},{"code":"text","value":0,"time":"123"},)"
       R"({"code":"null","value":0,"time":null},{"code":"bool","value":0,"time":true},)"
       R"({"code":"big","value":0,"time":18446744073709551616},)"
       R"({"code":"max","value":0,"time":18446744073709551615}]}})",
       DevicePropertyChange{"d1",
                            {item("neg", nullptr, 0), item("frac", 0, 0), item("exp", 0, 0), item("text", 0, 0),
                             item("null", 0, 0), item("bool", 0, 0), item("big", 0, 0),
                             item("max", 0, 18446744073709551615ull)}}},
      {"online status with status and time",
       R"({"eventType":"onlineStatusChange","data":{"devId":"d1","status":"online","time":1700000000000}})",
       OnlineStatusChange{"d1", "online", 1700000000000}},
      {"online status without status and time", R"({"eventType":"onlineStatusChange","data":{"devId":"d1"}})",
       OnlineStatusChange{"d1", "unknown", 0}},
      {"online status with a numeric status and a negative time",
       R"({"eventType":"onlineStatusChange","data":{"devId":"d1","status":1,"time":-1}})",
       OnlineStatusChange{"d1", "unknown", 0}},
      {"no eventType", R"({"data":{"devId":"d1","status":[]}})", std::nullopt},
      {"numeric eventType", R"({"eventType":1,"data":{"devId":"d1"}})", std::nullopt},
      {"no data", R"({"eventType":"devicePropertyChange"})", std::nullopt},
      {"data not an object", R"({"eventType":"other","data":"d1"})", std::nullopt},
      {"numeric devId", R"({"eventType":"devicePropertyChange","data":{"devId":7,"status":[]}})", std::nullopt},
      {"event types are compared exactly",
       R"({"eventType":"DevicePropertyChange","data":{"devId":"d1","status":[]}})",
       Raw{R"({"eventType":"DevicePropertyChange","data":{"devId":"d1","status":[]}})"}},
      {"top-level array", R"([{"eventType":"x","data":{"devId":"d1"}}])", std::nullopt},
  };
  // Three paths per case: the const-reference overload, the rvalue overload given a copy it may
  // move from, and the document reader.
  for (const DecodeCase& c : cases) {
    const json::Value message = parsed(c.message);
    EXPECT_EQ(parse_event(message, kNoFilter), c.expected) << c.name;
    EXPECT_EQ(parse_event(json::Value(message), kNoFilter), c.expected) << c.name << " (moving)";
    EXPECT_EQ(event_from_document(c.message, kNoFilter), c.expected) << c.name << " (document)";
  }
}

// An unknown event type keeps the whole message. `message` holds the text in its original member
// order, with nested objects also unsorted, and `value()` must read back equal to the parsed text.
TEST(ParseEventTest, RawEventKeepsTheWholeMessageInItsOrder) {
  const char* text = R"({"zeta":1,"eventType":"deviceRename","data":{"devId":"d1","name":"Lamp","a":[1,{"y":2,"x":3}]}})";
  for (auto event : {parse_event(parsed(text), kNoFilter), event_from_document(text, kNoFilter)}) {
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(std::holds_alternative<Raw>(*event));
    EXPECT_EQ(std::get<Raw>(*event).message, text);
    EXPECT_EQ(std::get<Raw>(*event).value(), parsed(text));
  }
  // Blanks go, and a name given twice is kept once, in its first place, with its last value.
  const char* repeated = R"( {"eventType":"x", "n":1.50, "data":{"devId":"d1"}, "n":[ ], "eventType":"y"} )";
  // Traced from `repeated`: "eventType" stays first but takes "y"; "n" stays second but takes []
  // rather than 1.50; "data" is unchanged.
  const char* compact = R"({"eventType":"y","n":[],"data":{"devId":"d1"}})";
  for (auto event : {parse_event(parsed(repeated), kNoFilter), event_from_document(repeated, kNoFilter)}) {
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(std::holds_alternative<Raw>(*event));
    EXPECT_EQ(std::get<Raw>(*event).message, compact);
  }
}

// The copied property value keeps "b" before "a", so member order survives the copy into a
// `StatusItem`.
TEST(ParseEventTest, PropertyValueIsCopiedWithItsMemberOrder) {
  const char* text =
      R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[{"code":"c","value":{"b":1,"a":[true]},"time":2}]}})";
  auto event = parse_event(parsed(text), kNoFilter);
  ASSERT_TRUE(event.has_value());
  const auto& change = std::get<DevicePropertyChange>(*event);
  ASSERT_EQ(change.status.size(), 1u);
  EXPECT_EQ(json::to_compact(change.status[0].value), R"({"b":1,"a":[true]})");
}

TEST(ParseEventTest, DeviceFilterAppliesToEveryKind) {
  // Filters compare device ids exactly: "d1 " with a trailing space is not "d1".
  const DeviceFilter only_d1 = std::unordered_set<std::string>{"d1"};
  const DeviceFilter none = std::unordered_set<std::string>{};
  // The third message has an unknown type, so the filter is also shown to apply to `Raw` events.
  const char* messages[] = {
      R"({"eventType":"devicePropertyChange","data":{"devId":"%","status":[]}})",
      R"({"eventType":"onlineStatusChange","data":{"devId":"%"}})",
      R"({"eventType":"other","data":{"devId":"%"}})",
  };
  // Each template's '%' is replaced to give the matching id, a different id, and an id that only
  // starts with the allowed one.
  for (std::string text : messages) {
    std::string for_d1 = text, for_d2 = text, for_prefix = text;
    for_d1.replace(for_d1.find('%'), 1, "d1");
    for_d2.replace(for_d2.find('%'), 1, "d2");
    for_prefix.replace(for_prefix.find('%'), 1, "d1 ");
    EXPECT_TRUE(parse_event(parsed(for_d1), only_d1).has_value()) << for_d1;
    EXPECT_FALSE(parse_event(parsed(for_d2), only_d1).has_value()) << for_d2;
    EXPECT_FALSE(parse_event(parsed(for_prefix), only_d1).has_value()) << for_prefix;
    EXPECT_FALSE(parse_event(parsed(for_d1), none).has_value()) << for_d1;
    EXPECT_TRUE(parse_event(parsed(for_d2), kNoFilter).has_value()) << for_d2;
    EXPECT_TRUE(event_from_document(for_d1, only_d1).has_value()) << for_d1;
    EXPECT_FALSE(event_from_document(for_d2, only_d1).has_value()) << for_d2;
  }
}

}  // namespace
}  // namespace zelo::mq
