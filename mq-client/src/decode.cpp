#include "zelo/mq/decode.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace zelo::mq {
namespace {

// `V` is `const json::Value` (parts are copied) or `json::Value` (parts are moved).
template <class V>
V* member(V& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

template <class V>
auto* string_member(V& v, const char* key) {
  using S = std::conditional_t<std::is_const_v<V>, const std::string, std::string>;
  V* m = member(v, key);
  return m != nullptr && m->is_string() ? m->template get_ptr<S*>() : nullptr;
}

template <class T>
std::remove_const_t<T> take(T& part) {
  if constexpr (std::is_const_v<T>) {
    return part;
  } else {
    return std::move(part);
  }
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

template <class V>
std::vector<StatusItem> status_items(V& array) {
  std::vector<StatusItem> items;
  items.reserve(array.size());
  for (auto& element : array) {
    auto* code = string_member(element, "code");
    V* value = member(element, "value");
    V* time = member(element, "time");
    if (code == nullptr || value == nullptr || time == nullptr) continue;
    items.push_back(StatusItem{take(*code), take(*value), read_unsigned(time)});
  }
  return items;
}

template <class V>
std::optional<MqEvent> decode(V& message, const DeviceFilter& filter) {
  auto* event_type = string_member(message, "eventType");
  if (event_type == nullptr) return std::nullopt;
  V* data = member(message, "data");
  if (data == nullptr) return std::nullopt;
  auto* dev_id = string_member(*data, "devId");
  if (dev_id == nullptr) return std::nullopt;
  if (filter && !filter->contains(*dev_id)) return std::nullopt;

  if (*event_type == "devicePropertyChange") {
    V* status = member(*data, "status");
    if (status == nullptr || !status->is_array()) return std::nullopt;
    return DevicePropertyChange{take(*dev_id), status_items(*status)};
  }
  if (*event_type == "onlineStatusChange") {
    auto* status = string_member(*data, "status");
    return OnlineStatusChange{take(*dev_id), status != nullptr ? take(*status) : std::string("unknown"),
                              read_unsigned(member(*data, "time"))};
  }
  return Raw{take(message)};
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
  return decode(message, filter);
}

std::optional<MqEvent> parse_event(json::Value&& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

}  // namespace zelo::mq
