#pragma once
// What one inbound item means to the read loop. Pure.

#include <cstdint>
#include <optional>

#include "connection.hpp"
#include "zelo/json/document.hpp"
#include "zelo/mq/event.hpp"
#include "zelo/mq/stream_end.hpp"

namespace zelo::mq {

enum class ReadStep {
  Continue,  // keep reading
  Leave,     // leave the read loop; reconnect while running
  Stop,      // clear `running` and leave: the client ends
  Deliver,   // push `event`, then keep reading
};

struct InboundDecision {
  ReadStep step;
  std::optional<MqEvent> event;
  std::optional<StreamEnd> end = std::nullopt;  // set exactly when step is Stop
};

// Close codes after which the client does not reconnect.
bool is_fatal_close_code(std::uint16_t code);

// Codes a close frame may carry (1000–1003, 1007–1013, 3000–4999).
bool is_close_code_allowed(std::uint16_t code);

// Text is read into `document` (its storage serves the next message) and decoded: a
// server error message stops, an event is delivered, anything else is skipped. A close
// code not allowed on the wire counts as 1002. A stop says why, with the close frame's
// reason or the error message's code and text.
InboundDecision classify_inbound(const InboundItem& item, const DeviceFilter& filter, json::Document& document);

}  // namespace zelo::mq
