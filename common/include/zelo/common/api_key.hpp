#pragma once
// The platform's API keys: the key marker, a two-letter data-centre code, an opaque rest;
// and the data centres with the origins of their services.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelo {

// Fixed prefix of every API key.
inline constexpr std::string_view kApiKeyMarker = "zl-";

// The key's data-centre code in upper case. The marker is optional; the code is the
// first two bytes after it. nullopt when fewer than two bytes follow, or when those
// two bytes are not both ASCII (they would not form whole characters).
std::optional<std::string> data_centre_code(std::string_view key);

struct DataCentre {
  std::string_view code;                    // upper case, as in the key
  std::string_view openapi_origin;          // "https://…"
  std::string_view message_service_origin;  // "wss://…"
};

inline constexpr std::array<DataCentre, 7> kDataCentres{{
    {"AY", "https://openapi-cn.zelo.io", "wss://mq-cn.zelo.io"},
    {"AZ", "https://openapi-us.zelo.io", "wss://mq-us.zelo.io"},
    {"EU", "https://openapi-eu.zelo.io", "wss://mq-eu.zelo.io"},
    {"IN", "https://openapi-in.zelo.io", "wss://mq-in.zelo.io"},
    {"SG", "https://openapi-sg.zelo.io", "wss://mq-sg.zelo.io"},
    {"UE", "https://openapi-ue.zelo.io", "wss://mq-ue.zelo.io"},
    {"WE", "https://openapi-we.zelo.io", "wss://mq-we.zelo.io"},
}};

// The codes as the error messages list them.
inline constexpr std::string_view kDataCentreCodes = "AY, AZ, EU, IN, SG, UE, WE";

// The data centre of an upper-case code, or nullptr.
constexpr const DataCentre* find_data_centre(std::string_view code) {
  for (const DataCentre& centre : kDataCentres) {
    if (centre.code == code) return &centre;
  }
  return nullptr;
}

}  // namespace zelo
