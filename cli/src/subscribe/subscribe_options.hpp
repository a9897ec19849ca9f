#pragma once
// What the subscribe command reads from its flags: the device filter and the kinds
// of event it writes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelo/mq/event.hpp"

namespace zelo::cli {

// Splits at every comma and trims each piece; empty pieces stay, so the result
// always holds at least one piece ("" gives {""}, "a,,b" gives {"a", "", "b"}).
std::vector<std::string> split_flag_value(std::string_view value);

// The text without leading and trailing white space (Unicode White_Space).
std::string_view trim_white_space(std::string_view text);

// Which event kinds are written.
struct EventKinds {
  bool property = true;
  bool status = true;
  bool raw = false;

  // No list: property and status on, raw off. A list: exactly the kinds it names
  // ("property", "status", "raw", compared exactly); other pieces are ignored.
  static EventKinds from_list(const std::optional<std::vector<std::string>>& pieces);

  bool allows(const mq::MqEvent& event) const;

  friend bool operator==(const EventKinds&, const EventKinds&) = default;
};

struct SubscribeOptions {
  std::optional<std::vector<std::string>> device_ids;  // --device-ids, split
  EventKinds kinds;                                    // from --events

  friend bool operator==(const SubscribeOptions&, const SubscribeOptions&) = default;
};

SubscribeOptions read_subscribe_options(const std::map<std::string, std::string>& flags);

}  // namespace zelo::cli
