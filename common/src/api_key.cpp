#include "zelo/common/api_key.hpp"

namespace zelo {

namespace {

// Walks the list rather than building a string, which not every compiler and standard
// library pair can do in a constant expression.
constexpr bool codes_list_the_table() {
  std::string_view rest = kDataCentreCodes;
  for (const DataCentre& centre : kDataCentres) {
    if (rest.size() != kDataCentreCodes.size()) {
      if (!rest.starts_with(", ")) return false;
      rest.remove_prefix(2);
    }
    if (!rest.starts_with(centre.code)) return false;
    rest.remove_prefix(centre.code.size());
  }
  return rest.empty();
}
static_assert(codes_list_the_table(), "kDataCentreCodes lists kDataCentres in order");

}  // namespace

std::optional<std::string> data_centre_code(std::string_view key) {
  if (key.starts_with(kApiKeyMarker)) key.remove_prefix(kApiKeyMarker.size());
  if (key.size() < 2) return std::nullopt;
  std::string code(key.substr(0, 2));
  for (char& c : code) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

}  // namespace zelo
