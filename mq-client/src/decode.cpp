#include "zelo/mq/decode.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelo::mq {
namespace {

// The decoder reads a message as a tree (`const json::Value`: parts are copied;
// `json::Value`: parts are moved) or as a document node (parts are copied out).

template <class V>
concept Tree = std::is_same_v<std::remove_const_t<V>, json::Value>;

template <Tree V>
V* member(V& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
json::Node::Optional member(const json::Node& v, const char* key) {
  return v.is_object() ? v.find(key) : json::Node::Optional();
}

template <Tree V>
auto* string_member(V& v, const char* key) {
  using S = std::conditional_t<std::is_const_v<V>, const std::string, std::string>;
  V* m = member(v, key);
  return m != nullptr && m->is_string() ? m->template get_ptr<S*>() : nullptr;
}
std::optional<std::string_view> string_member(const json::Node& v, const char* key) {
  json::Node::Optional m = member(v, key);
  return m && m->is_string() ? std::optional(m->string()) : std::nullopt;
}

template <class T>
  requires Tree<T> || std::is_same_v<std::remove_const_t<T>, std::string>
std::remove_const_t<T> take(T& part) {
  if constexpr (std::is_const_v<T>) {
    return part;
  } else {
    return std::move(part);
  }
}
std::string take(const std::string_view& part) { return std::string(part); }
json::Value take(const json::Node& part) { return part.to_value(); }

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
std::uint64_t read_unsigned(const json::Node::Optional& v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->unsigned_number();
  return v->is_number_integer() && v->integer() > 0 ? static_cast<std::uint64_t>(v->integer()) : 0;
}

bool is_true(const json::Value& v) { return v.get<bool>(); }
bool is_true(const json::Node& v) { return v.boolean(); }

bool passes(const DeviceFilter& filter, const std::string& dev_id) { return !filter || filter->contains(dev_id); }
bool passes(const DeviceFilter& filter, std::string_view dev_id) {
  return !filter || filter->contains(std::string(dev_id));
}

auto elements(json::Value& array) -> json::Value& { return array; }
auto elements(const json::Value& array) -> const json::Value& { return array; }
json::Node::Elements elements(const json::Node& array) { return array.elements(); }

template <class V>
std::vector<StatusItem> status_items(V& array) {
  std::vector<StatusItem> items;
  items.reserve(array.size());
  for (auto&& element : elements(array)) {
    auto code = string_member(element, "code");
    auto value = member(element, "value");
    auto time = member(element, "time");
    if (!code || !value || !time) continue;
    items.push_back(StatusItem{take(*code), take(*value), read_unsigned(time)});
  }
  return items;
}

template <class V>
std::optional<MqEvent> decode(V& message, const DeviceFilter& filter) {
  auto event_type = string_member(message, "eventType");
  if (!event_type) return std::nullopt;
  auto data = member(message, "data");
  if (!data) return std::nullopt;
  auto dev_id = string_member(*data, "devId");
  if (!dev_id) return std::nullopt;
  if (!passes(filter, *dev_id)) return std::nullopt;

  if (*event_type == "devicePropertyChange") {
    auto status = member(*data, "status");
    if (!status || !status->is_array()) return std::nullopt;
    return DevicePropertyChange{take(*dev_id), status_items(*status)};
  }
  if (*event_type == "onlineStatusChange") {
    auto status = string_member(*data, "status");
    return OnlineStatusChange{take(*dev_id), status ? take(*status) : std::string("unknown"),
                              read_unsigned(member(*data, "time"))};
  }
  return Raw{take(message)};
}

template <class V>
bool server_error(const V& message) {
  if (auto error = member(message, "error"); error && error->is_boolean() && is_true(*error)) return true;
  if (auto code = string_member(message, "errorCode"); code && *code != "SUCCESS") return true;
  if (member(message, "errorMsg")) return true;
  auto success = member(message, "success");
  return success && success->is_boolean() && !is_true(*success);
}

}  // namespace

bool is_server_error(const json::Value& message) { return server_error(message); }
bool is_server_error(const json::Node& message) { return server_error(message); }

std::optional<MqEvent> parse_event(const json::Value& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

std::optional<MqEvent> parse_event(json::Value&& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

std::optional<MqEvent> parse_event(const json::Node& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

}  // namespace zelo::mq
