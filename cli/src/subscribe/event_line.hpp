#pragma once
// The output line of one device event: compact JSON and a line feed.

#include <string>
#include <string_view>

#include "zelo/json/json.hpp"
#include "zelo/mq/event.hpp"

namespace zelo::cli {

// Written once when the user interrupts the command.
inline constexpr std::string_view kInterruptLine = "{\"event_type\":\"disconnected\",\"reason\":\"user_interrupt\"}\n";

// Builds event lines into one reused buffer, so a steady stream allocates nothing.
class EventLineBuilder {
 public:
  // The event's line, line feed included; valid until the next call.
  std::string_view build(const mq::MqEvent& event);

 private:
  void append_string(std::string_view text);
  void append_unsigned(std::uint64_t n);

  std::string line_;
  json::Value text_ = json::Value::string_t();  // reused holder for strings
};

}  // namespace zelo::cli
