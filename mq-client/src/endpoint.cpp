/*
 * Resolves the message service's origin from a fixed table of data-centre codes, searched in
 * order. url_for_api_key gets the code from the key, then looks it up, and turns a missing or
 * unknown code into the error text that build() reports.
 */
#include "endpoint.hpp"

#include <array>
#include <utility>

#include "zelo/common/api_key.hpp"

namespace zelo::mq {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kOrigins{{
    {"AY", "wss://mq-cn.zelo.io"},
    {"AZ", "wss://mq-us.zelo.io"},
    {"EU", "wss://mq-eu.zelo.io"},
    {"IN", "wss://mq-in.zelo.io"},
    {"UE", "wss://mq-ue.zelo.io"},
    {"WE", "wss://mq-we.zelo.io"},
    {"SG", "wss://mq-sg.zelo.io"},
}};

}  // namespace

std::optional<std::string_view> message_service_origin(std::string_view code) {
  for (const auto& [c, origin] : kOrigins) {
    // Exact, case-sensitive match, so a lower-case code finds nothing.
    if (c == code) return origin;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> url_for_api_key(std::string_view api_key) {
  // No code also when the two bytes after the marker are not whole ASCII characters.
  std::optional<std::string> code = data_centre_code(api_key);
  if (!code) {
    return std::unexpected(
        "Cannot determine data center from API key prefix. Supported: AY, AZ, EU, IN, SG, UE, WE. "
        "Pass uri explicitly.");
  }
  if (auto origin = message_service_origin(*code)) return std::string(*origin);
  // The supported list in both messages repeats the table's codes, so a code added to kOrigins
  // must be added to these messages as well.
  return std::unexpected("Unsupported API key prefix '" + *code + "'. Supported: AY, AZ, EU, IN, SG, UE, WE.");
}

}  // namespace zelo::mq
