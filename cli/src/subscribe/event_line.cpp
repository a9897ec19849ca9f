#include "subscribe/event_line.hpp"

#include <variant>

namespace zelo::cli {

void EventLineBuilder::append_string(std::string_view text) {
  text_.get_ref<json::Value::string_t&>().assign(text);
  json::append_compact(line_, text_);
}

void EventLineBuilder::append_unsigned(std::uint64_t n) { json::append_compact(line_, json::Value(n)); }

std::string_view EventLineBuilder::build(const mq::MqEvent& event) {
  line_.clear();
  if (const auto* change = std::get_if<mq::DevicePropertyChange>(&event)) {
    line_ += R"({"event_type":"property_change","device_id":)";
    append_string(change->dev_id);
    line_ += R"(,"properties":[)";
    bool first = true;
    for (const mq::StatusItem& item : change->status) {
      line_ += first ? R"({"code":)" : R"(,{"code":)";
      first = false;
      append_string(item.code);
      line_ += R"(,"value":)";
      json::append_compact(line_, item.value);
      line_ += R"(,"time":)";
      append_unsigned(item.time);
      line_ += '}';
    }
    line_ += "]}\n";
  } else if (const auto* online = std::get_if<mq::OnlineStatusChange>(&event)) {
    line_ += R"({"event_type":"online_status","device_id":)";
    append_string(online->dev_id);
    line_ += R"(,"status":)";
    append_string(online->status);
    line_ += R"(,"timestamp_ms":)";
    append_unsigned(online->time);
    line_ += "}\n";
  } else {
    line_ += R"({"event_type":"raw","data":)";
    json::append_compact(line_, std::get<mq::Raw>(event).message);
    line_ += "}\n";
  }
  return line_;
}

}  // namespace zelo::cli
