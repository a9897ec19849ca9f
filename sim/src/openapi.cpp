/*
 * Dispatches authorised end-user API requests. handle_openapi requires the "v1.0/end-user" prefix,
 * tries each entry of kRoutes with match, and on a path and method hit parses a POST body and
 * calls the route's handler. The handlers are captureless lambdas that forward to the account, the
 * capture book or the service functions through OpenApiContext. Control and rename also get the
 * context's events vector to queue broadcasts. A known path with the wrong method gives 405, an
 * unknown path gives 404, and handler outcomes always travel with status 200.
 */
#include "openapi.hpp"

#include <array>
#include <span>

#include "services.hpp"

namespace zelo::sim {
namespace {

// Path arguments (the "{}" segments of a route), the query and the parsed body.
struct Call {
  // The segments matched by "{}", in path order; args[0] is the first.
  std::vector<std::string> args;
  // References into the request and the parsed body, valid only for the duration of the handler
  // call.
  const Query& query;
  const json::Value& body;
};

using Handler = Outcome (*)(OpenApiContext&, const Call&);

struct Route {
  std::string_view method;
  std::string_view pattern;  // after "/v1.0/end-user/"; "{}" matches one segment
  Handler handler;
};

// Null when the account has no device with this id.
const json::Value* device_or_null(OpenApiContext& c, const std::string& id) { return c.account.find_device(id); }

// The lambdas capture nothing, so they convert to the Handler function pointer a constexpr array
// can hold. The first route whose pattern and method both match wins.
constexpr std::array kRoutes = {
    Route{"GET", "homes/all", [](OpenApiContext& c, const Call&) { return c.account.homes(); }},
    Route{"GET", "homes/{}/rooms", [](OpenApiContext& c, const Call& call) { return c.account.rooms(call.args[0]); }},
    Route{"GET", "homes/room/{}/devices",
          [](OpenApiContext& c, const Call& call) { return c.account.room_devices(call.args[0]); }},
    Route{"GET", "homes/{}/devices",
          [](OpenApiContext& c, const Call& call) { return c.account.home_devices(call.args[0]); }},
    Route{"GET", "devices/all", [](OpenApiContext& c, const Call&) { return c.account.all_devices(); }},
    Route{"GET", "devices/{}/detail",
          [](OpenApiContext& c, const Call& call) { return c.account.device_detail(call.args[0]); }},
    Route{"GET", "devices/{}/model", [](OpenApiContext& c, const Call& call) { return c.account.model(call.args[0]); }},
    Route{"POST", "devices/{}/shadow/properties/issue",
          [](OpenApiContext& c, const Call& call) {
            // Passes the events vector so a control request can queue messages for the WebSocket
            // clients.
            return c.account.control(call.args[0], call.body, c.now_ms, c.events);
          }},
    Route{"POST", "devices/{}/attribute",
          [](OpenApiContext& c, const Call& call) {
            return c.account.rename(call.args[0], call.body, c.now_ms, c.events);
          }},
    Route{"GET", "services/weather/recent",
          [](OpenApiContext& c, const Call& call) { return recent_weather(c.account.data(), call.query, c.now_ms); }},
    Route{"POST", "services/sms/self-send",
          [](OpenApiContext& c, const Call& call) { return self_send(c.account.data(), "sms", call.body); }},
    Route{"POST", "services/voice/self-send",
          [](OpenApiContext& c, const Call& call) { return self_send(c.account.data(), "voice", call.body); }},
    Route{"POST", "services/mail/self-send",
          [](OpenApiContext& c, const Call& call) { return self_send(c.account.data(), "mail", call.body); }},
    Route{"POST", "services/push/self-send",
          [](OpenApiContext& c, const Call& call) { return self_send(c.account.data(), "push", call.body); }},
    Route{"GET", "statistics/hour/config",
          [](OpenApiContext& c, const Call&) { return statistics_config(c.account.data()); }},
    Route{"GET", "statistics/hour/data",
          [](OpenApiContext& c, const Call& call) { return statistics_data(c.account.data(), call.query); }},
    Route{"POST", "ipc/{}/capture/allocate",
          [](OpenApiContext& c, const Call& call) -> Outcome {
            const json::Value* device = device_or_null(c, call.args[0]);
            // Looks the device up first so an unknown id is rejected before the capture book is
            // reached.
            if (device == nullptr) return reject(kDeviceNotFound, "device does not exist");
            return c.captures.allocate(*device, call.body);
          }},
    Route{"POST", "ipc/{}/capture/resolve",
          [](OpenApiContext& c, const Call& call) -> Outcome {
            const json::Value* device = device_or_null(c, call.args[0]);
            if (device == nullptr) return reject(kDeviceNotFound, "device does not exist");
            return c.captures.resolve(*device, call.body, c.now_ms);
          }},
};

// The "{}" arguments when `segments` fit `pattern`.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::span<const std::string> segments) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // Consumes the pattern one slash-separated part at a time. "devices/{}/detail" against
  // ["devices", "abc", "detail"] gives ["abc"].
  while (!pattern.empty()) {
    const std::size_t slash = pattern.find('/');
    const std::string_view part = pattern.substr(0, slash);
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    // Running out of segments before the pattern ends means no match.
    if (i == segments.size()) return std::nullopt;
    if (part == "{}") {
      args.push_back(segments[i]);
    } else if (part != segments[i]) {
      return std::nullopt;
    }
    ++i;
  }
  // Leftover segments also fail, so "devices/all/x" does not match "devices/all".
  if (i != segments.size()) return std::nullopt;
  return args;
}

}  // namespace

OpenApiAnswer handle_openapi(OpenApiContext& context, std::string_view method, const Target& target,
                             std::string_view body) {
  const std::span<const std::string> segments(target.segments);
  // At least one segment must follow the prefix. Without the prefix, no route is tried and the
  // answer is 404.
  const bool prefixed = segments.size() > 2 && segments[0] == "v1.0" && segments[1] == "end-user";
  bool path_known = false;
  for (const Route& route : kRoutes) {
    auto args = prefixed ? match(route.pattern, segments.subspan(2)) : std::nullopt;
    if (!args) continue;
    path_known = true;
    // The path matched, so a later failure becomes 405. The loop goes on because another route
    // with the same pattern may have this method.
    if (route.method != method) continue;

    // GET handlers receive an empty object; only POST bodies are parsed.
    json::Value parsed_body = json::Value::object();
    if (method == "POST") {
      auto parsed = json::parse(body);
      // A bad body is rejected inside the API envelope with status 200, not as an HTTP error.
      if (!parsed || !parsed->is_object()) return {200, reject(kParamIllegal, "body must be a JSON object")};
      parsed_body = std::move(*parsed);
    }
    return {200, route.handler(context, Call{std::move(*args), target.query, parsed_body})};
  }
  if (path_known) return {405, reject(kPathNotFound, "method not allowed")};
  return {404, reject(kPathNotFound, "path not found")};
}

}  // namespace zelo::sim
