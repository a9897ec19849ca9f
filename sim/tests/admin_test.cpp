// The admin switches under /_sim/, the request record and the periodic messages.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// An ordinary API target whose usual answer is 200 with no delay, so a different status or a delay
// on it in these tests comes from an admin switch.
const std::string kHomes = "/v1.0/end-user/homes/all";

// The answer to the switch echoes the stored fault. A numeric retry_after of 1 comes back as the
// text "1", so the value is kept as header text whatever JSON type was posted.
TEST(AdminTest, HttpFaultAnswersTheNextRequestsThenClears) {
  Simulator sim = make_simulator();
  const Response set =
      sim.handle(admin_request("POST", "/_sim/http-fault", R"({"status":503,"count":2,"retry_after":1,"body":"busy"})"));
  EXPECT_EQ(parse_json(set.body)["http_fault"], parse_json(R"({"status":503,"remaining":2,"retry_after":"1"})"));

  // Admin calls in between do not use up the fault; a wrong key does.
  sim.handle(admin_request("GET", "/_sim/status"));
  // One call sends a wrong bearer key and one sends no Authorization at all. Both still get 503
  // "busy", so the fault answers before any key check, and each such call uses up one count.
  for (auto authorization : {std::optional<std::string>("Bearer x"), std::optional<std::string>()}) {
    const Response faulted = sim.handle(api_request("GET", kHomes, "", authorization));
    EXPECT_EQ(faulted.status, 503u);
    EXPECT_EQ(faulted.body, "busy");
    EXPECT_EQ(faulted.retry_after, "1");
  }
  // Both counts are used up by now, so the normal answer returns without a Retry-After value.
  const Response after = sim.handle(api_request("GET", kHomes));
  EXPECT_EQ(after.status, 200u);
  EXPECT_FALSE(after.retry_after.has_value());
}

// A text retry_after such as "1.5" is passed through unchanged rather than being parsed as
// seconds.
TEST(AdminTest, HttpFaultKeepsATextRetryAfterAndCountZeroClears) {
  Simulator sim = make_simulator();
  sim.handle(admin_request("POST", "/_sim/http-fault", R"({"status":429,"count":5,"retry_after":"1.5"})"));
  const Response faulted = sim.handle(api_request("GET", kHomes));
  EXPECT_EQ(faulted.status, 429u);
  EXPECT_EQ(faulted.retry_after, "1.5");

  // A post with only count 0 clears the fault while 4 uses are still left. Status, retry_after and
  // body are optional members of the switch body.
  sim.handle(admin_request("POST", "/_sim/http-fault", R"({"count":0})"));
  EXPECT_EQ(sim.handle(api_request("GET", kHomes)).status, 200u);
}

// Each refused switch must answer 400 with a JSON error member, and give no broadcast and no close
// order. The checks after the loop show that no case left state behind.
TEST(AdminTest, MalformedSwitchesAreRefused) {
  struct Case {
    std::string path;
    std::string body;
  };
  // Each entry pairs a switch name under /_sim/ with the posted body. They cover wrong JSON types,
  // out-of-range numbers, CR LF inside retry_after, empty or non-UTF-8 event text, and members a
  // switch does not know. For delay, ms 0, 3600001 and a false hang are refused, so ms runs 1 to
  // 3600000 and hang may only be true.
  const std::vector<Case> cases = {
      {"http-fault", "not json"},
      {"http-fault", R"({"status":600})"},
      {"http-fault", R"({"status":"503"})"},
      {"http-fault", R"({"count":-1})"},
      {"http-fault", R"({"retry_after":-1})"},
      {"http-fault", R"({"retry_after":"1\r\nx: y"})"},
      {"http-fault", R"({"body":5})"},
      {"ws-close", R"({"code":0})"},
      {"ws-close", R"({"code":70000})"},
      {"ws-close", R"({"code":"1000"})"},
      {"event", ""},
      {"event", "\xff"},
      // Members the switch does not know are refused rather than ignored.
      {"http-fault", R"({"status":503,"cout":2})"},
      {"ws-close", R"({"code":1000,"reason":"bye"})"},
      {"delay", R"({"ms":100,"hang_up":true})"},
      {"captures", R"({"not_ready_answers":1,"ready":true})"},
      // A delay is either some milliseconds or a hang.
      {"delay", "{}"},
      {"delay", R"({"ms":0})"},
      {"delay", R"({"ms":null})"},
      {"delay", R"({"ms":3600001})"},
      {"delay", R"({"ms":"100"})"},
      {"delay", R"({"hang":false})"},
      {"delay", R"({"ms":100,"hang":true})"},
      {"delay", R"({"ms":100,"count":-1})"},
      {"captures", "{}"},
      {"captures", R"({"not_ready_answers":-1})"},
      {"captures", R"({"not_ready_answers":null})"},
  };
  // One simulator serves every case, so a refused call that still changed something would show in
  // the final checks.
  Simulator sim = make_simulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const Response response = sim.handle(admin_request("POST", "/_sim/" + c.path, c.body));
    EXPECT_EQ(response.status, 400u);
    EXPECT_TRUE(parse_json(response.body).contains("error"));
    EXPECT_TRUE(response.broadcasts.empty());
    EXPECT_FALSE(response.close.has_value());
  }
  // The state after all refusals: no fault, no delay, and not_ready_answers still at its default
  // of 2. An unknown switch gets 404, and a GET on the POST-only tick switch gets 405.
  const Response unfaulted = sim.handle(api_request("GET", kHomes));
  EXPECT_EQ(unfaulted.status, 200u);  // no fault was set
  EXPECT_FALSE(unfaulted.delay.has_value());
  EXPECT_EQ(parse_json(sim.handle(admin_request("GET", "/_sim/status")).body)["not_ready_answers"], 2);
  EXPECT_EQ(sim.handle(admin_request("GET", "/_sim/nothing")).status, 404u);
  EXPECT_EQ(sim.handle(admin_request("GET", "/_sim/tick")).status, 405u);
}

// A delay of 35000 ms for 2 answers. The Response carries the delay as an order beside the usual
// status; the handling shown here does not wait itself.
TEST(AdminTest, DelayHoldsBackTheNextAnswersThenClears) {
  Simulator sim = make_simulator();
  const Response set = sim.handle(admin_request("POST", "/_sim/delay", R"({"ms":35000,"count":2})"));
  EXPECT_EQ(parse_json(set.body)["delay"], parse_json(R"({"ms":35000,"remaining":2})"));
  for (int i = 0; i < 2; ++i) {
    const Response late = sim.handle(api_request("GET", kHomes));
    EXPECT_EQ(late.status, 200u);  // the usual answer, only late
    ASSERT_TRUE(late.delay.has_value());
    EXPECT_EQ(late.delay->ms, 35000u);
    EXPECT_FALSE(late.delay->hang);
  }
  // The third call finds the count used up, so it carries no delay.
  EXPECT_FALSE(sim.handle(api_request("GET", kHomes)).delay.has_value());

  // A hang combines with an HTTP fault; count 0 clears it early.
  sim.handle(admin_request("POST", "/_sim/http-fault", R"({"status":503,"count":1})"));
  sim.handle(admin_request("POST", "/_sim/delay", R"({"hang":true,"count":5})"));
  const Response hung = sim.handle(api_request("GET", kHomes));
  EXPECT_EQ(hung.status, 503u);
  ASSERT_TRUE(hung.delay.has_value());
  EXPECT_TRUE(hung.delay->hang);
  const Response cleared = sim.handle(admin_request("POST", "/_sim/delay", R"({"count":0})"));
  EXPECT_EQ(parse_json(cleared.body)["delay"], nullptr);
  EXPECT_FALSE(sim.handle(api_request("GET", kHomes)).delay.has_value());
}

// ws_opened registers one message-service client, which is why the close answer reports closing 1.
TEST(AdminTest, WsCloseAndEventBecomeOrdersForTheMessageService) {
  Simulator sim = make_simulator();
  sim.ws_opened();
  const Response close = sim.handle(admin_request("POST", "/_sim/ws-close", R"({"code":4000})"));
  ASSERT_TRUE(close.close.has_value());
  EXPECT_EQ(close.close->code, 4000);
  EXPECT_EQ(parse_json(close.body)["closing"], 1);
  // A close switch with no body yields code 0.
  const Response no_code = sim.handle(admin_request("POST", "/_sim/ws-close"));
  ASSERT_TRUE(no_code.close.has_value());
  EXPECT_EQ(no_code.close->code, 0);  // a close frame without a code

  // The posted text has a word after the JSON object. The broadcast must equal it byte for byte,
  // so the event switch does not parse or reformat its body; only empty or non-UTF-8 text is
  // refused.
  const std::string text = R"({"eventType":"x", "data": {"devId":"lamp"}} trailing)";
  const Response event = sim.handle(admin_request("POST", "/_sim/event", text));
  EXPECT_EQ(event.broadcasts, std::vector<std::string>{text});  // verbatim, malformed or not
}

// The ticker cycles through three steps: lamp offline, lamp online, then cam's raw
// deviceSignalReport. Both time fields come from the test clock that make_simulator gives.
TEST(AdminTest, TicksFlipTheTickerDeviceThenSendTheRawEvent) {
  Simulator sim = make_simulator();
  EXPECT_EQ(sim.tick(), R"({"eventType":"onlineStatusChange","data":{"devId":"lamp","status":"offline",)"
                        R"("time":1704067200000},"ts":1704067200000})");
  // The tick also changes the device state that the API reports, not only the broadcast text.
  const json::Value detail = parse_json(sim.handle(api_request("GET", "/v1.0/end-user/devices/lamp/detail")).body);
  EXPECT_EQ(detail["result"]["online"], false);
  EXPECT_EQ(parse_json(sim.tick())["data"]["status"], "online");
  EXPECT_EQ(sim.tick(), R"({"eventType":"deviceSignalReport","data":{"devId":"cam"},"ts":1704067200000})");

  // This is the fourth tick overall, so the cycle starts again and the lamp goes offline.
  const Response admin_tick = sim.handle(admin_request("POST", "/_sim/tick"));
  ASSERT_EQ(admin_tick.broadcasts.size(), 1u);
  EXPECT_EQ(parse_json(admin_tick.broadcasts[0])["data"]["status"], "offline");
}

// The first request tests query decoding: %5B%5D becomes "[]" and + becomes a space. The second
// uses another key and so is recorded as not authorized. The third has %FF in the path, which
// decodes to a byte that is not valid UTF-8.
TEST(AdminTest, RequestsAreRecordedWithoutTheKey) {
  Simulator sim = make_simulator();
  sim.handle(api_request("GET", "/v1.0/end-user/services/weather/recent?lat=1&codes=%5B%5D&x=a+b"));
  sim.handle(api_request("POST", "/v1.0/end-user/devices/lamp/attribute", R"({"name":"N"})", "Bearer zl-euOther1"));
  sim.handle(api_request("GET", "/v1.0/end-user/devices/%FF/detail"));  // invalid UTF-8 once decoded

  const Response listed = sim.handle(admin_request("GET", "/_sim/requests"));
  // No key text may appear anywhere in the listing, neither the fixture key nor the other bearer
  // value.
  EXPECT_EQ(listed.body.find("zl-eu"), std::string::npos);
  const json::Value requests = parse_json(listed.body);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/v1.0/end-user/services/weather/recent");
  EXPECT_EQ(requests[0]["query"], parse_json(R"({"codes":"[]","lat":"1","x":"a b"})"));
  // A GET without a body records content_type as null, while the POST with a body records
  // application/json.
  EXPECT_EQ(requests[0]["content_type"], nullptr);
  EXPECT_EQ(requests[0]["authorized"], true);
  EXPECT_EQ(requests[1]["authorized"], false);
  EXPECT_EQ(requests[1]["body"], R"({"name":"N"})");
  EXPECT_EQ(requests[1]["content_type"], "application/json");
  // The undecodable byte is stored as U+FFFD (EF BF BD in UTF-8), so the recorded path stays valid
  // UTF-8 for the JSON listing.
  EXPECT_EQ(requests[2]["path"], "/v1.0/end-user/devices/\xEF\xBF\xBD/detail");

  // DELETE answers with how many records it dropped, and the list afterwards is the empty array
  // text.
  EXPECT_EQ(parse_json(sim.handle(admin_request("DELETE", "/_sim/requests")).body)["cleared"], 3);
  EXPECT_EQ(sim.handle(admin_request("GET", "/_sim/requests")).body, "[]");
}

// The same replacement applies to the path, to each query value and to the body. In each one the
// two bytes E2 82 become a single U+FFFD, and the following "A" is kept.
TEST(AdminTest, RecordedTextGetsOneReplacementPerIllFormedSubpart) {
  Simulator sim = make_simulator();
  // E2 82 is a valid prefix cut short by "A": one U+FFFD, and the "A" stays.
  sim.handle(api_request("POST", "/v1.0/end-user/devices/%E2%82A/attribute?n=%E2%82A", "\xE2\x82\x41"));
  const json::Value requests = parse_json(sim.handle(admin_request("GET", "/_sim/requests")).body);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1.0/end-user/devices/\xEF\xBF\xBD" "A/attribute");
  EXPECT_EQ(requests[0]["query"]["n"], "\xEF\xBF\xBD" "A");
  EXPECT_EQ(requests[0]["body"], "\xEF\xBF\xBD" "A");
}

// kMaxRecorded + 1 requests go in, so the list drops homes/0 and keeps the newest kMaxRecorded,
// oldest first.
TEST(AdminTest, OnlyTheNewestRequestsAreRecorded) {
  Simulator sim = make_simulator();
  for (std::size_t i = 0; i <= Simulator::kMaxRecorded; ++i) {
    sim.handle(api_request("GET", "/v1.0/end-user/homes/" + std::to_string(i) + "/rooms"));
  }
  const json::Value requests = parse_json(sim.handle(admin_request("GET", "/_sim/requests")).body);
  ASSERT_EQ(requests.size(), Simulator::kMaxRecorded);
  EXPECT_EQ(requests[0]["path"], "/v1.0/end-user/homes/1/rooms");
}

// Before the reset the lamp is renamed and ticked offline. A fault, a hang and 50 not-ready
// answers are also set, and the fault has only a count and no status. After the reset the status
// report and the lamp both match the fixture's starting values again.
TEST(AdminTest, ResetRestoresTheFixtureState) {
  Simulator sim = make_simulator();
  sim.handle(api_request("POST", "/v1.0/end-user/devices/lamp/attribute", R"({"name":"Renamed"})"));
  sim.tick();
  sim.handle(admin_request("POST", "/_sim/http-fault", R"({"count":3})"));
  sim.handle(admin_request("POST", "/_sim/delay", R"({"hang":true})"));
  sim.handle(admin_request("POST", "/_sim/captures", R"({"not_ready_answers":50})"));
  sim.handle(admin_request("POST", "/_sim/reset"));

  const json::Value status = parse_json(sim.handle(admin_request("GET", "/_sim/status")).body);
  EXPECT_EQ(status, parse_json(R"({"ws_clients":0,"ws_connections":0,"recorded_requests":0,"http_fault":null,
                                   "delay":null,"not_ready_answers":2,"ticks":0})"));
  const json::Value lamp = parse_json(sim.handle(api_request("GET", "/v1.0/end-user/devices/lamp/detail")).body);
  EXPECT_EQ(lamp["result"]["name"], "Lamp");
  EXPECT_EQ(lamp["result"]["online"], true);
}

// accepts_ws_key takes the raw Authorization value, and only the exact key passes. An absent
// value, an empty one, a "Bearer " prefix and a trailing space are all refused, unlike the API,
// which expects "Bearer <key>".
TEST(AdminTest, TheMessageServiceWantsTheWholeKeyWithoutBearer) {
  const Simulator sim = make_simulator();
  EXPECT_TRUE(sim.accepts_ws_key(std::string(kKey)));
  for (const std::optional<std::string>& refused : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>(std::string("Bearer ") + kKey),
                                                    std::optional<std::string>(std::string(kKey) + " ")}) {
    EXPECT_FALSE(sim.accepts_ws_key(refused)) << refused.value_or("<absent>");
  }
}

}  // namespace
}  // namespace zelo::sim
