#pragma once
// Decoding of the message service's inbound JSON messages. Pure functions.

#include <optional>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"
#include "zelo/mq/event.hpp"

namespace zelo::mq {

// True when the message reports a server error: "error" true, an "errorCode" string
// other than "SUCCESS", any "errorMsg" member, or "success" false. Such a message
// ends the client.
bool is_server_error(const json::Value& message);
bool is_server_error(const json::Node& message);

// The event the message stands for, or nothing when it is to be dropped (wrong shape,
// or a device the filter does not let pass). Never fails otherwise.
std::optional<MqEvent> parse_event(const json::Value& message, const DeviceFilter& filter);
// The same, moving the event's parts out of `message` instead of copying them.
std::optional<MqEvent> parse_event(json::Value&& message, const DeviceFilter& filter);
// The same for a message read into a document, copying the event's parts out of it.
std::optional<MqEvent> parse_event(const json::Node& message, const DeviceFilter& filter);

}  // namespace zelo::mq
