#pragma once
// Message texts and the events they decode to, shared by the tests; and readable
// test output for events and stream ends.

#include <ostream>
#include <string>

#include "zelo/json/json.hpp"
#include "zelo/mq/event.hpp"
#include "zelo/mq/stream_end.hpp"

namespace zelo::mq {

inline void PrintTo(const StatusItem& item, std::ostream* os) {
  *os << "{" << item.code << "=" << json::to_compact(item.value) << "@" << item.time << "}";
}
inline void PrintTo(const DevicePropertyChange& e, std::ostream* os) {
  *os << "DevicePropertyChange{" << e.dev_id << ", [";
  for (const StatusItem& item : e.status) PrintTo(item, os);
  *os << "]}";
}
inline void PrintTo(const OnlineStatusChange& e, std::ostream* os) {
  *os << "OnlineStatusChange{" << e.dev_id << ", " << e.status << ", " << e.time << "}";
}
inline void PrintTo(const Raw& e, std::ostream* os) { *os << "Raw{" << e.message << "}"; }
inline void PrintTo(const StreamEnd& e, std::ostream* os) {
  *os << "StreamEnd{" << static_cast<int>(e.kind) << ", \"" << e.text << "\"}";
}

namespace testing {

// A typical property message for device `dev` whose one item has value `n`.
inline std::string property_message(int n, const std::string& dev = "d1") {
  return R"({"eventType":"devicePropertyChange","data":{"devId":")" + dev +
         R"(","status":[{"code":"switch","value":)" + std::to_string(n) + R"(,"time":1700000000000}]}})";
}

inline MqEvent property_event(int n, const std::string& dev = "d1") {
  return DevicePropertyChange{dev, {StatusItem{"switch", json::Value(n), 1700000000000}}};
}

}  // namespace testing
}  // namespace zelo::mq
