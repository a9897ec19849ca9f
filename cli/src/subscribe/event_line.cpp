#include "subscribe/event_line.hpp"

#include <variant>

namespace zelo::cli {

void EventLineWriter::append_string(std::string& out, std::string_view text) {
  text_.get_ref<json::Value::string_t&>().assign(text);
  json::append_compact(out, text_);
}

void EventLineWriter::append(std::string& out, const mq::MqEvent& event) {
  if (const auto* change = std::get_if<mq::DevicePropertyChange>(&event)) {
    out += R"({"event_type":"property_change","device_id":)";
    append_string(out, change->dev_id);
    out += R"(,"properties":[)";
    bool first = true;
    for (const mq::StatusItem& item : change->status) {
      out += first ? R"({"code":)" : R"(,{"code":)";
      first = false;
      append_string(out, item.code);
      out += R"(,"value":)";
      json::append_compact(out, item.value);
      out += R"(,"time":)";
      json::append_compact(out, json::Value(item.time));
      out += '}';
    }
    out += "]}\n";
  } else if (const auto* online = std::get_if<mq::OnlineStatusChange>(&event)) {
    out += R"({"event_type":"online_status","device_id":)";
    append_string(out, online->dev_id);
    out += R"(,"status":)";
    append_string(out, online->status);
    out += R"(,"timestamp_ms":)";
    json::append_compact(out, json::Value(online->time));
    out += "}\n";
  } else {
    out += R"({"event_type":"raw","data":)";
    json::append_compact(out, std::get<mq::Raw>(event).message);
    out += "}\n";
  }
}

std::string event_line(const mq::MqEvent& event) {
  std::string line;
  EventLineWriter().append(line, event);
  return line;
}

}  // namespace zelo::cli
