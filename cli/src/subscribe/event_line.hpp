#pragma once
// The output line of one device event: compact JSON and a line feed.

#include <string>
#include <string_view>

#include "zelo/json/json.hpp"
#include "zelo/mq/event.hpp"

namespace zelo::cli {

// Written once when the user interrupts the command.
inline constexpr std::string_view kInterruptLine = "{\"event_type\":\"disconnected\",\"reason\":\"user_interrupt\"}\n";

// Appends event lines to a caller's buffer; a steady stream allocates nothing.
class EventLineWriter {
 public:
  // Appends the event's line, line feed included.
  void append(std::string& out, const mq::MqEvent& event);
};

// The event's line on its own.
std::string event_line(const mq::MqEvent& event);

}  // namespace zelo::cli
