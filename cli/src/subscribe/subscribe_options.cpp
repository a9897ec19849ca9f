/*
 * Turns the subscribe command's flag map into options. Each flag value is split at commas and each
 * piece is trimmed of Unicode white space. The device list is kept as given, while the event list
 * becomes a set of kind switches that allows later consults for each event. read_subscribe_options
 * is the entry point: split_flag_value relies on trim_white_space, and EventKinds::from_list turns
 * an absent --events into the defaults.
 */
#include "subscribe/subscribe_options.hpp"

#include <algorithm>
#include <variant>

#include "zelo/json/utf8.hpp"

namespace zelo::cli {
namespace {

// Matches the code points of the Unicode White_Space property; U+200B and U+FEFF are not in these
// ranges, so trimming keeps them.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Ill-formed bytes decode as U+FFFD, which is not white space.
  std::size_t start = text.size();
  std::size_t end = 0;
  // Walks one code point at a time: start keeps the offset of the first non-space, end the byte
  // after the last one. For " ab" followed by the two-byte NBSP, start is 1 and end is 3, giving
  // "ab".
  for (std::size_t pos = 0; pos < text.size();) {
    const json::Utf8Char c = json::decode_utf8(text.substr(pos));
    if (!is_white_space(c.code_point)) {
      start = std::min(start, pos);
      end = pos + c.length;
    }
    pos += c.length;
  }
  // substr(0, 0) keeps the empty result pointing into text rather than at an unrelated empty view.
  return start < end ? text.substr(start, end - start) : text.substr(0, 0);
}

std::vector<std::string> split_flag_value(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    // With no comma left, substr(0, npos) takes the rest, so "a, b" yields "a" then "b". Each
    // piece is copied into a std::string because the views die with value.
    std::size_t comma = value.find(',');
    pieces.emplace_back(trim_white_space(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return pieces;
}

EventKinds EventKinds::from_list(const std::optional<std::vector<std::string>>& pieces) {
  if (!pieces) return EventKinds{};
  // Comparison is exact and case-sensitive, so "Property" names nothing. A list naming none of the
  // three kinds turns all of them off, and then no event is written.
  auto named = [&](std::string_view kind) { return std::ranges::find(*pieces, kind) != pieces->end(); };
  return EventKinds{.property = named("property"), .status = named("status"), .raw = named("raw")};
}

bool EventKinds::allows(const mq::MqEvent& event) const {
  // Any alternative other than these two counts as raw.
  if (std::holds_alternative<mq::DevicePropertyChange>(event)) return property;
  if (std::holds_alternative<mq::OnlineStatusChange>(event)) return status;
  return raw;
}

SubscribeOptions read_subscribe_options(const std::map<std::string, std::string>& flags) {
  SubscribeOptions options;
  // A present but empty flag still gives a list ({""}); only an absent flag leaves device_ids
  // empty.
  if (auto it = flags.find("device-ids"); it != flags.end()) options.device_ids = split_flag_value(it->second);
  std::optional<std::vector<std::string>> events;
  // Kept optional so from_list can tell an absent --events, which means the defaults, from a
  // present one.
  if (auto it = flags.find("events"); it != flags.end()) events = split_flag_value(it->second);
  options.kinds = EventKinds::from_list(events);
  return options;
}

}  // namespace zelo::cli
