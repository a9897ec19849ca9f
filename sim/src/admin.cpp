// Admin endpoints under /_sim/: fault switches, message pushes and the request record.
// They need no key, answer plain JSON (no envelope) and are not recorded.

#include <algorithm>
#include <array>
#include <expected>
#include <initializer_list>
#include <string>

#include "events.hpp"
#include "fixture.hpp"
#include "generated.hpp"
#include "simulator.hpp"

namespace zelo::sim {
namespace {

// Wraps an admin answer as compact JSON under the given status and leaves every other Response
// field at its default, so only callers that set broadcasts or a close order add them.
Response plain(unsigned status, const json::Value& value) {
  Response response;
  response.status = status;
  response.body = json::to_compact(value);
  return response;
}

Response admin_error(unsigned status, std::string_view message) { return plain(status, json::Value{{"error", message}}); }

// The body as a JSON object; an empty body counts as {}.
std::optional<json::Value> object_body(const Request& request) {
  // A body made only of spaces, tabs, CR and LF, the empty body included, is taken as an empty
  // object, so endpoints whose members all have defaults accept a bare POST.
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::Value::object();
  auto parsed = json::parse(request.body);
  // Valid JSON that is not an object, such as [1] or 5, is refused just like unparsable text.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The first member of `body` whose name is not among `known`.
std::optional<std::string> unknown_member(const json::Value& body, std::initializer_list<std::string_view> known) {
  for (const auto& [name, value] : body.items()) {
    // Names are compared exactly, so a misspelt or differently cased member such as "Count" is
    // reported rather than ignored.
    if (std::find(known.begin(), known.end(), name) == known.end()) return name;
  }
  return std::nullopt;
}

// The body as a JSON object holding only `known` members; otherwise the 400 answer.
std::expected<json::Value, Response> checked_body(const Request& request, std::initializer_list<std::string_view> known) {
  std::optional<json::Value> body = object_body(request);
  if (!body) return std::unexpected(admin_error(400, "body must be a JSON object"));
  if (auto unknown = unknown_member(*body, known)) return std::unexpected(admin_error(400, "unknown member: " + *unknown));
  return std::move(*body);
}

// Any control byte other than tab, or DEL, makes the text unsafe, so CR or LF can never reach a
// header line; bytes from 0x80 up pass.
bool is_header_safe(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Reads an unsigned integer member within [minimum, maximum]; `fallback` when absent.
std::optional<std::uint64_t> bounded(const json::Value& body, std::string_view name, std::uint64_t fallback,
                                     std::uint64_t minimum, std::uint64_t maximum) {
  // An absent or null member yields `fallback` without the range check, so a fallback outside
  // [minimum, maximum] can still come back; a negative, fractional or non-numeric value yields
  // nullopt, as does 600 for a range of 200 to 599.
  const json::Value* m = member(body, name);
  if (m == nullptr || m->is_null()) return fallback;
  if (!m->is_number_unsigned()) return std::nullopt;
  const auto value = m->get<std::uint64_t>();
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

}  // namespace

// A name found only under other methods answers 405 and a name missing from the table answers 404,
// so status asked for with POST gets 405 while an unlisted name gets 404.
Response Simulator::handle_admin(const Request& request, const Target& target) {
  using Endpoint = Response (*)(Simulator&, const Request&);
  struct Entry {
    std::string_view method;
    std::string_view name;
    Endpoint endpoint;
  };
  // Captureless lambdas convert to plain function pointers, which lets the table be a constexpr
  // array built once.
  static constexpr std::array kEndpoints = {
      Entry{"GET", "status", [](Simulator& s, const Request&) { return s.admin_status(); }},
      Entry{"GET", "requests", [](Simulator& s, const Request&) { return s.admin_requests(); }},
      Entry{"DELETE", "requests", [](Simulator& s, const Request&) { return s.admin_clear_requests(); }},
      Entry{"POST", "http-fault", [](Simulator& s, const Request& r) { return s.admin_http_fault(r); }},
      Entry{"POST", "delay", [](Simulator& s, const Request& r) { return s.admin_delay(r); }},
      Entry{"POST", "captures", [](Simulator& s, const Request& r) { return s.admin_captures(r); }},
      Entry{"POST", "ws-close", [](Simulator& s, const Request& r) { return s.admin_ws_close(r); }},
      Entry{"POST", "event", [](Simulator& s, const Request& r) { return s.admin_event(r); }},
      Entry{"POST", "tick", [](Simulator& s, const Request&) { return s.admin_tick(); }},
      Entry{"POST", "reset", [](Simulator& s, const Request&) { return s.admin_reset(); }},
      Entry{"POST", "device-add", [](Simulator& s, const Request& r) { return s.admin_device_add(r); }},
      Entry{"POST", "device-remove", [](Simulator& s, const Request& r) { return s.admin_device_remove(r); }},
      Entry{"POST", "device-rename", [](Simulator& s, const Request& r) { return s.admin_device_rename(r); }},
      Entry{"POST", "flood", [](Simulator& s, const Request& r) { return s.admin_flood(r); }},
  };
  // The endpoint name is everything after the prefix's length; a path shorter than kAdminPrefix
  // would make substr throw std::out_of_range.
  const std::string_view name = std::string_view(target.path).substr(kAdminPrefix.size());
  bool known = false;
  for (const Entry& entry : kEndpoints) {
    if (entry.name != name) continue;
    known = true;
    // Only an entry matching both name and method answers; name matches under another method just
    // mark the name as known.
    if (entry.method == request.method) return entry.endpoint(*this, request);
  }
  return known ? admin_error(405, "method not allowed") : admin_error(404, "unknown admin path");
}

// Each switch shows as null when unset; the fault, delay and capture setters answer with this same
// snapshot.
Response Simulator::admin_status() {
  json::Value fault = nullptr;
  if (fault_) {
    fault = {{"status", fault_->status}, {"remaining", fault_->remaining}};
    // retry_after is held as text, so an integer given as 1 reads back as "1".
    fault["retry_after"] = fault_->retry_after ? json::Value(*fault_->retry_after) : json::Value(nullptr);
  }
  json::Value delay = nullptr;
  if (delay_) {
    // A hanging delay shows only hang:true and a timed one only its ms; both add how many requests
    // it still applies to.
    delay = delay_->delay.hang ? json::Value{{"hang", true}} : json::Value{{"ms", delay_->delay.ms}};
    delay["remaining"] = delay_->remaining;
  }
  json::Value status = json::Value::object();
  status["ws_clients"] = ws_clients_;
  status["ws_connections"] = ws_connections_;
  status["recorded_requests"] = recorded_.size();
  status["http_fault"] = std::move(fault);
  status["delay"] = std::move(delay);
  status["not_ready_answers"] = captures_.not_ready_answers();
  status["ticks"] = ticks_;
  return plain(200, status);
}

Response Simulator::admin_requests() {
  json::Value list = json::Value::array();
  for (const json::Value& entry : recorded_) list.push_back(entry);
  return plain(200, list);
}

Response Simulator::admin_clear_requests() {
  // Counted before clearing so the answer can say how many entries were dropped.
  const std::size_t cleared = recorded_.size();
  recorded_.clear();
  return plain(200, json::Value{{"cleared", cleared}});
}

// {"status":503,"count":2,"retry_after":1,"body":"busy"}: count 0 clears the fault.
Response Simulator::admin_http_fault(const Request& request) {
  const auto body = checked_body(request, {"status", "count", "retry_after", "body"});
  if (!body) return body.error();
  // status defaults to 503 and count to 1, so an empty body arms a single 503; the status range is
  // checked even when count 0 only clears.
  const auto status = bounded(*body, "status", 503, 200, 599);
  const auto count = bounded(*body, "count", 1, 0, UINT64_MAX);
  if (!status || !count) return admin_error(400, "status must be 200 to 599 and count a non-negative integer");

  // The body text defaults to "simulated fault" and retry_after to none until the members below
  // override them.
  HttpFault fault{static_cast<unsigned>(*status), *count, std::nullopt, "simulated fault"};
  if (const json::Value* retry_after = member(*body, "retry_after"); retry_after != nullptr && !retry_after->is_null()) {
    if (retry_after->is_number_unsigned()) {
      // An integer becomes decimal text, so 1 and "1" arm the same fault.
      fault.retry_after = std::to_string(retry_after->get<std::uint64_t>());
    } else if (retry_after->is_string() && is_header_safe(retry_after->get_ref<const std::string&>())) {
      fault.retry_after = retry_after->get<std::string>();  // kept as given: "1.5", an HTTP date, …
    } else {
      return admin_error(400, "retry_after must be a non-negative integer or a header-safe string");
    }
  }
  if (const json::Value* text = member(*body, "body"); text != nullptr && !text->is_null()) {
    if (!text->is_string()) return admin_error(400, "body must be a string");
    fault.body = text->get<std::string>();
  }

  // A count of 0 drops any armed fault instead of arming one that would never fire; otherwise the
  // new fault replaces the old one outright, remaining count included.
  if (fault.remaining == 0) {
    fault_.reset();
  } else {
    fault_ = fault;
  }
  return admin_status();
}

// {"ms":35000,"count":1} or {"hang":true}: the next `count` OpenAPI requests are answered
// after `ms` milliseconds, or never (the connection stays open until the client closes
// it). count 0 clears.
Response Simulator::admin_delay(const Request& request) {
  const auto body = checked_body(request, {"ms", "hang", "count"});
  if (!body) return body.error();
  const auto count = bounded(*body, "count", 1, 0, UINT64_MAX);
  if (!count) return admin_error(400, "count must be a non-negative integer");
  // count 0 clears before ms and hang are looked at, so {"count":0,"hang":"x"} still succeeds.
  if (*count == 0) {
    delay_.reset();
    return admin_status();
  }
  const json::Value* hang = member(*body, "hang");
  const json::Value* ms = member(*body, "ms");
  // Hanging needs hang to be exactly true and no ms member at all; {"hang":false} and
  // {"hang":true,"ms":5} both fall through to the error below.
  if (hang != nullptr && ms == nullptr && *hang == true) {
    delay_ = DelayFault{Delay{0, true}, *count};
    return admin_status();
  }
  // ms is read only when hang is absent; a present but null ms takes the fallback 0, which the
  // zero check turns into the same error as a bad or missing ms.
  const auto delay_ms = ms != nullptr && hang == nullptr ? bounded(*body, "ms", 0, 1, kMaxDelayMs) : std::nullopt;
  if (!delay_ms || *delay_ms == 0) {
    return admin_error(400, "give either ms (1 to " + std::to_string(kMaxDelayMs) + ") or hang: true");
  }
  delay_ = DelayFault{Delay{*delay_ms, false}, *count};
  return admin_status();
}

// {"not_ready_answers":N}: resolves answer "NOT_READY" N times per capture from now on.
Response Simulator::admin_captures(const Request& request) {
  const auto body = checked_body(request, {"not_ready_answers"});
  if (!body) return body.error();
  const json::Value* given = member(*body, "not_ready_answers");
  // The fallback 0 alone would accept a missing member, so the member must also be present and
  // non-null, which makes {} a 400.
  const auto count = bounded(*body, "not_ready_answers", 0, 0, UINT64_MAX);
  if (given == nullptr || given->is_null() || !count) return admin_error(400, "not_ready_answers must be a non-negative integer");
  captures_.set_not_ready_answers(*count);
  return admin_status();
}

// {"code":1000}; no code (or null) sends a close frame without a code.
Response Simulator::admin_ws_close(const Request& request) {
  const auto body = checked_body(request, {"code"});
  if (!body) return body.error();
  // An absent or null code takes the fallback 0, which skips the 1 to 65535 check, so 0 in the
  // close order only ever comes from no code; an explicit 0 is refused.
  const auto code = bounded(*body, "code", 0, 1, 65535);
  if (!code) return admin_error(400, "code must be an integer from 1 to 65535, or absent");
  // closing is the number of clients connected now; the close itself travels in the Response's
  // close member.
  Response response = plain(200, json::Value{{"closing", ws_clients_}});
  response.close = CloseOrder{static_cast<std::uint16_t>(*code)};
  return response;
}

// The body, verbatim, becomes one text message to every client (malformed JSON included).
Response Simulator::admin_event(const Request& request) {
  // WebSocket text messages must be UTF-8, so only that and non-emptiness are checked; everything
  // else about the body, JSON validity included, passes unchanged.
  if (request.body.empty() || !json::is_valid_utf8(request.body)) {
    return admin_error(400, "body must be non-empty UTF-8 text");
  }
  Response response = plain(200, json::Value{{"sent_to", ws_clients_}});
  response.broadcasts.push_back(request.body);
  return response;
}

Response Simulator::admin_tick() {
  Response response = plain(200, json::Value{{"sent_to", ws_clients_}});
  response.broadcasts.push_back(tick());
  return response;
}

Response Simulator::admin_reset() {
  reset();
  return plain(200, json::Value{{"reset", true}});
}

namespace {

std::optional<std::string> text_member(const json::Value& body, std::string_view name) {
  const json::Value* m = member(body, name);
  // A missing, non-string or empty member reads as absent, so callers report all three cases with
  // one message.
  if (m == nullptr || !m->is_string() || m->get_ref<const std::string&>().empty()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace

// {"like":"light-01","id":"light-02","name":"Porch lamp"}: a copy of `like` joins the account.
Response Simulator::admin_device_add(const Request& request) {
  const auto body = checked_body(request, {"like", "id", "name"});
  if (!body) return body.error();
  const auto like = text_member(*body, "like");
  const auto id = text_member(*body, "id");
  if (!like || !id) return admin_error(400, "like and id must be non-empty strings");
  // An absent name defaults to the id: {"like":"light-01","id":"light-02"} names the copy
  // light-02.
  const std::string name = text_member(*body, "name").value_or(*id);
  // An unknown `like` and an id already in use share this one 400 answer.
  if (!account_.add_device(*like, *id, name)) return admin_error(400, "like must name a device and id must be new");
  return plain(200, json::Value{{"added", *id}});
}

// {"id":"light-01"}: the device leaves the account.
Response Simulator::admin_device_remove(const Request& request) {
  const auto body = checked_body(request, {"id"});
  if (!body) return body.error();
  const auto id = text_member(*body, "id");
  if (!id || !account_.remove_device(*id)) return admin_error(400, "id must name a device");
  return plain(200, json::Value{{"removed", *id}});
}

// {"id":"light-01","name":"Reading lamp"}: as the OpenAPI rename, with its deviceNameUpdate message.
Response Simulator::admin_device_rename(const Request& request) {
  const auto body = checked_body(request, {"id", "name"});
  if (!body) return body.error();
  const auto id = text_member(*body, "id");
  const auto name = text_member(*body, "name");
  if (!id || !name) return admin_error(400, "id and name must be non-empty strings");
  Response response;
  // The name goes through Account::rename as an OpenAPI body would, so its checks and its
  // deviceNameUpdate message apply; the message lands in a scratch Response and moves into the
  // answer built afterwards.
  auto outcome = account_.rename(*id, json::Value{{"name", *name}}, clock_(), response.broadcasts);
  if (!outcome) return admin_error(400, "id must name a device");
  Response ok = plain(200, json::Value{{"renamed", *id}});
  ok.broadcasts = std::move(response.broadcasts);
  return ok;
}

// {"count":N}: N property changes over the account's devices, sent to every client at once.
Response Simulator::admin_flood(const Request& request) {
  const auto body = checked_body(request, {"count"});
  if (!body) return body.error();
  // count defaults to 1 and must lie in 1 to kMaxFlood, which bounds how many messages one request
  // can queue.
  const auto count = bounded(*body, "count", 1, 1, kMaxFlood);
  if (!count) return admin_error(400, "count must be an integer from 1 to " + std::to_string(kMaxFlood));
  Response response = plain(200, json::Value{{"sent_to", ws_clients_}, {"count", *count}});
  // The messages come from the account's devices as they are now, with one clock reading passed
  // for all of them.
  response.broadcasts = flood_messages(account_.data()["devices"], *count, clock_());
  return response;
}

}  // namespace zelo::sim
