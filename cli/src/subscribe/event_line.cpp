/*
 * Renders one MQ event as a single line of compact JSON. It appends literal fragments and
 * JSON-encoded values to the caller's string, so a reused buffer keeps its capacity. Property
 * changes, online-status changes and every other event (raw) each get their own shape.
 */
#include "subscribe/event_line.hpp"

#include <variant>

namespace zelo::cli {

void EventLineWriter::append(std::string& out, const mq::MqEvent& event) {
  using namespace std::string_view_literals;
  if (const auto* change = std::get_if<mq::DevicePropertyChange>(&event)) {
    out += R"({"event_type":"property_change","device_id":)"sv;
    json::append_string(out, change->dev_id);
    out += R"(,"properties":[)"sv;
    bool first = true;
    // `first` puts commas only between items. An empty status list gives "properties":[].
    for (const mq::StatusItem& item : change->status) {
      out += first ? R"({"code":)"sv : R"(,{"code":)"sv;
      first = false;
      json::append_string(out, item.code);
      out += R"(,"value":)"sv;
      json::append_compact(out, item.value);
      out += R"(,"time":)"sv;
      json::append_number(out, item.time);
      out += '}';
    }
    out += "]}\n"sv;
  } else if (const auto* online = std::get_if<mq::OnlineStatusChange>(&event)) {
    out += R"({"event_type":"online_status","device_id":)"sv;
    json::append_string(out, online->dev_id);
    out += R"(,"status":)"sv;
    json::append_string(out, online->status);
    out += R"(,"timestamp_ms":)"sv;
    json::append_number(out, online->time);
    out += "}\n"sv;
  } else {
    // The message is appended as is, not encoded as a JSON string. The line is valid JSON only
    // when the message is itself JSON text.
    out += R"({"event_type":"raw","data":)"sv;
    out += std::get<mq::Raw>(event).message;
    out += "}\n"sv;
  }
}

std::string event_line(const mq::MqEvent& event) {
  std::string line;
  EventLineWriter().append(line, event);
  return line;
}

}  // namespace zelo::cli
