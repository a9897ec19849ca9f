#include "subscribe/subscribe_options.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

namespace zelo::cli {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed sequence text[start, start + length); 0xFFFFFFFF
// when it is not one (such bytes are never white space).
std::uint32_t decode(std::string_view text, std::size_t start, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[start + i]); };
  const unsigned char lead = byte(0);
  std::size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (expected != length) return 0xFFFFFFFF;
  if (length == 1) return lead;
  std::uint32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0xFFFFFFFF;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return cp;
}

// Length of the sequence starting at `start`, counting its continuation bytes.
std::size_t length_from(std::string_view text, std::size_t start) {
  std::size_t end = start + 1;
  while (end < text.size() && end - start < 4 && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return end - start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = length_from(text, 0);
    if (!is_white_space(decode(text, 0, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t n = text.size() - start;
    if (!is_white_space(decode(text, start, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string> split_flag_value(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t comma = value.find(',');
    pieces.emplace_back(trim_white_space(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return pieces;
}

EventKinds EventKinds::from_list(const std::optional<std::vector<std::string>>& pieces) {
  if (!pieces) return EventKinds{};
  auto named = [&](std::string_view kind) { return std::ranges::find(*pieces, kind) != pieces->end(); };
  return EventKinds{.property = named("property"), .status = named("status"), .raw = named("raw")};
}

bool EventKinds::allows(const mq::MqEvent& event) const {
  if (std::holds_alternative<mq::DevicePropertyChange>(event)) return property;
  if (std::holds_alternative<mq::OnlineStatusChange>(event)) return status;
  return raw;
}

SubscribeOptions read_subscribe_options(const std::map<std::string, std::string>& flags) {
  SubscribeOptions options;
  if (auto it = flags.find("device-ids"); it != flags.end()) options.device_ids = split_flag_value(it->second);
  std::optional<std::vector<std::string>> events;
  if (auto it = flags.find("events"); it != flags.end()) events = split_flag_value(it->second);
  options.kinds = EventKinds::from_list(events);
  return options;
}

}  // namespace zelo::cli
