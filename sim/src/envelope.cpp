/*
 * Turns a handler's result or rejection into the platform's compact JSON envelope text; both forms
 * stamp "t" with the caller's millisecond clock, and errors carry code and msg instead of result.
 */
#include "envelope.hpp"

namespace zelo::sim {

std::string success_envelope(const json::Value& result, std::uint64_t now_ms) {
  json::Value envelope = json::Value::object();
  envelope["success"] = true;
  envelope["result"] = result;
  envelope["t"] = now_ms;
  return json::to_compact(envelope);
}

std::string error_envelope(const PlatformError& error, std::uint64_t now_ms) {
  json::Value envelope = json::Value::object();
  envelope["success"] = false;
  envelope["code"] = error.code;
  envelope["msg"] = error.msg;
  envelope["t"] = now_ms;
  return json::to_compact(envelope);
}

}  // namespace zelo::sim
