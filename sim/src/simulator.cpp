/*
 * Routes each request by its decoded path either to the admin handlers or to the OpenAPI, where
 * one-shot HTTP faults and delays are applied before or alongside the normal answer. Each OpenAPI
 * request is appended to a bounded log. The account and capture state are built from the fixture
 * at construction and rebuilt by reset. tick() produces the periodic WebSocket messages, cycling
 * over three phases.
 */
#include "simulator.hpp"

#include "envelope.hpp"
#include "events.hpp"
#include "fixture.hpp"
#include "openapi.hpp"

namespace zelo::sim {
namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  // An absent header stays null, distinct from an empty one.
  return text ? json::Value(json::to_valid_utf8(*text)) : json::Value(nullptr);
}

}  // namespace

// account_ and captures_ read the member fixture_, not the moved-from parameter; this works
// because fixture_ is declared before them.
Simulator::Simulator(json::Value fixture, Clock clock)
    : fixture_(std::move(fixture)),
      api_key_(fixture_["api_key"].get<std::string>()),
      clock_(std::move(clock)),
      account_(fixture_),
      captures_(fixture_["captures"]) {}

// Restores the fixture's state; the WebSocket counters are left as they are.
void Simulator::reset() {
  account_ = Account(fixture_);
  captures_ = CaptureBook(fixture_["captures"]);
  fault_.reset();
  delay_.reset();
  recorded_.clear();
  ticks_ = 0;
}

Response Simulator::handle(const Request& request) {
  const Target target = parse_target(request.target);
  if (target.path.starts_with(kAdminPrefix)) return handle_admin(request, target);
  return handle_api(request, target);
}

bool Simulator::accepts_ws_key(const std::optional<std::string>& authorization) const {
  return authorization && *authorization == api_key_;
}

Response Simulator::handle_api(const Request& request, const Target& target) {
  const std::uint64_t now_ms = clock_();
  // The header must be exactly "Bearer " followed by the key.
  const bool authorized = request.authorization && *request.authorization == "Bearer " + api_key_;
  Response response;

  // A pending fault wins even over a missing key. Each faulted answer uses up one of `remaining`;
  // at zero the fault is dropped.
  if (fault_) {
    response.status = fault_->status;
    response.content_type = "text/plain";
    response.body = fault_->body;
    response.retry_after = fault_->retry_after;
    if (--fault_->remaining == 0) fault_.reset();
  } else if (!authorized) {
    response.body = error_envelope({kTokenInvalid, "token invalid"}, now_ms);
  } else {
    OpenApiContext context{account_, captures_, now_ms, response.broadcasts};
    OpenApiAnswer answer = handle_openapi(context, request.method, target, request.body);
    response.status = answer.status;
    response.body = answer.outcome ? success_envelope(*answer.outcome, now_ms) : error_envelope(answer.outcome.error(), now_ms);
  }
  // The delay applies to every OpenAPI answer, including faulted and unauthorized ones.
  if (delay_) {
    response.delay = delay_->delay;
    if (--delay_->remaining == 0) delay_.reset();
  }
  record(request, target, response.status, authorized);
  return response;
}

void Simulator::record(const Request& request, const Target& target, unsigned status, bool authorized) {
  json::Value query = json::Value::object();
  for (const auto& [name, value] : target.query) query[json::to_valid_utf8(name)] = json::to_valid_utf8(value);
  json::Value entry = json::Value::object();
  entry["method"] = json::to_valid_utf8(request.method);
  entry["target"] = json::to_valid_utf8(request.target);
  entry["path"] = json::to_valid_utf8(target.path);
  entry["query"] = std::move(query);
  entry["authorized"] = authorized;  // the key itself is never recorded
  entry["content_type"] = optional_text(request.content_type);
  entry["user_agent"] = optional_text(request.user_agent);
  entry["body"] = json::to_valid_utf8(request.body);
  entry["status"] = status;
  recorded_.push_back(std::move(entry));
  // Once more than kMaxRecorded entries exist, the oldest is dropped.
  if (recorded_.size() > kMaxRecorded) recorded_.pop_front();
}

std::string Simulator::tick() {
  const std::uint64_t now_ms = clock_();
  const json::Value& ticker = fixture_["ticker"];
  // Phases 0 and 1 flip the ticker device's online flag and phase 2 sends the raw event. An
  // unknown device is reported as offline.
  const std::uint64_t phase = ticks_++ % 3;
  if (phase == 2) return raw_event_message(ticker["raw_event"], now_ms);
  const std::string& device = ticker["online_device"].get_ref<const std::string&>();
  const bool online = account_.toggle_online(device).value_or(false);
  return online_status_message(device, online, now_ms);
}

}  // namespace zelo::sim
