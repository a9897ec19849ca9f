#pragma once
// The end-user OpenAPI: which path and method reach which handler.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account.hpp"
#include "captures.hpp"
#include "envelope.hpp"
#include "target.hpp"

namespace zelo::sim {

struct OpenApiContext {
  Account& account;
  CaptureBook& captures;
  std::uint64_t now_ms;
  std::vector<std::string>& events;  // messages for every WebSocket client
};

struct OpenApiAnswer {
  unsigned status;  // 200, or 404/405 for a path or method the API does not have
  Outcome outcome;
};

// Routes an authorised request. POST bodies must be JSON objects.
OpenApiAnswer handle_openapi(OpenApiContext& context, std::string_view method, const Target& target,
                             std::string_view body);

}  // namespace zelo::sim
