#include "zelo/mq/decode.hpp"

#include <string>
#include <utility>

namespace zelo::mq {
namespace {

// The member `key` of an object, or null when `v` is no object or lacks it.
const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const json::Value& v, const char* key) {
  const json::Value* m = member(v, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// A non-negative integer as itself; anything else (negative, fraction, too large,
// text, boolean, null) as 0.
std::uint64_t read_unsigned(const json::Value* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::vector<StatusItem> status_items(const json::Value& array) {
  std::vector<StatusItem> items;
  items.reserve(array.size());
  for (const json::Value& element : array) {
    const std::string* code = string_member(element, "code");
    const json::Value* value = member(element, "value");
    const json::Value* time = member(element, "time");
    if (code == nullptr || value == nullptr || time == nullptr) continue;
    items.push_back(StatusItem{*code, *value, read_unsigned(time)});
  }
  return items;
}

}  // namespace

bool is_server_error(const json::Value& message) {
  if (const json::Value* error = member(message, "error"); error != nullptr && error->is_boolean() &&
                                                          error->get<bool>()) {
    return true;
  }
  if (const std::string* code = string_member(message, "errorCode"); code != nullptr && *code != "SUCCESS") {
    return true;
  }
  if (member(message, "errorMsg") != nullptr) return true;
  const json::Value* success = member(message, "success");
  return success != nullptr && success->is_boolean() && !success->get<bool>();
}

std::optional<MqEvent> parse_event(const json::Value& message, const DeviceFilter& filter) {
  const std::string* event_type = string_member(message, "eventType");
  if (event_type == nullptr) return std::nullopt;
  const json::Value* data = member(message, "data");
  if (data == nullptr) return std::nullopt;
  const std::string* dev_id = string_member(*data, "devId");
  if (dev_id == nullptr) return std::nullopt;
  if (filter && !filter->contains(*dev_id)) return std::nullopt;

  if (*event_type == "devicePropertyChange") {
    const json::Value* status = member(*data, "status");
    if (status == nullptr || !status->is_array()) return std::nullopt;
    return DevicePropertyChange{*dev_id, status_items(*status)};
  }
  if (*event_type == "onlineStatusChange") {
    const std::string* status = string_member(*data, "status");
    return OnlineStatusChange{*dev_id, status != nullptr ? *status : std::string("unknown"),
                              read_unsigned(member(*data, "time"))};
  }
  return Raw{message};
}

}  // namespace zelo::mq
