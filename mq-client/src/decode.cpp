/*
 * Turns a parsed JSON message into an MqEvent, or nothing, and judges whether a message reports a
 * service error. The same templates run over three shapes: a const tree whose parts are copied, a
 * mutable tree whose parts are moved out, and a document node whose parts are copied out.
 * Overloads of each_member, string_of, take and read_unsigned pick the right access for each
 * shape. decode first finds eventType and data, then devId, status and time inside data, applies
 * the device filter, and only then builds the event.
 */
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

// A member's value as `V` gives it: a pointer into the tree, or a node.
template <class V>
using Part = std::conditional_t<Tree<V>, V*, json::Node::Optional>;

// Calls `found(name, part)` for each member of an object in order, for nothing else.
// Each object is looked through once; a name given twice ends on its last value,
// which is the member the message means.
template <Tree V, class Found>
void each_member(V& v, Found found) {
  // A non-object gives no calls, so every part stays empty and the caller treats the member as
  // missing.
  if (!v.is_object()) return;
  using Object = std::conditional_t<std::is_const_v<V>, const json::Value::object_t, json::Value::object_t>;
  // For a mutable tree the pointer is to a non-const value, which is what lets take() later move
  // that value out of the message.
  for (auto&& member : v.template get_ref<Object&>()) found(std::string_view(member.first), &member.second);
}
template <class Found>
void each_member(const json::Node& v, Found found) {
  if (!v.is_object()) return;
  for (const json::Node::Member member : v.members()) found(member.name, json::Node::Optional(member.value));
}

template <Tree V>
auto* string_of(V* v) {
  using S = std::conditional_t<std::is_const_v<V>, const std::string, std::string>;
  // A null result covers both an absent member and one that is not a string; for a mutable tree it
  // points at the std::string itself, so take() can move it.
  return v != nullptr && v->is_string() ? v->template get_ptr<S*>() : nullptr;
}
std::optional<std::string_view> string_of(const json::Node::Optional& v) {
  return v && v->is_string() ? std::optional(v->string()) : std::nullopt;
}

// Const parts are copied and mutable ones moved, so only the rvalue parse_event overload empties
// the caller's message.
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
// The node's subtree is copied into an owned value.
json::Value take(const json::Node& part) { return part.to_value(); }

// The whole message as compact text, for a Raw event.
template <Tree V>
std::string compact_text(V& message) {
  return json::to_compact(message);
}
std::string compact_text(const json::Node& message) {
  std::string text;
  json::append_compact(text, message);
  return text;
}

// A non-negative integer as itself; anything else (negative, fraction, too large,
// text, boolean, null) as 0.
std::uint64_t read_unsigned(const json::Value* v) {
  if (v == nullptr) return 0;
  // Unsigned is checked first; for example -5, 1.5, "7" and true all give 0.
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
  // Zero is excluded by `> 0` but still gives 0 here, so both overloads agree.
  return v->is_number_integer() && v->integer() > 0 ? static_cast<std::uint64_t>(v->integer()) : 0;
}

// Called only after is_boolean() has been checked.
bool is_true(const json::Value& v) { return v.get<bool>(); }
bool is_true(const json::Node& v) { return v.boolean(); }

// An unset filter lets every device through.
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
    using Element = std::remove_reference_t<decltype(element)>;
    Part<Element> code{}, value{}, time{};
    each_member(element, [&](std::string_view name, Part<Element> part) {
      if (name == "code") {
        code = part;
      } else if (name == "value") {
        value = part;
      } else if (name == "time") {
        time = part;
      }
    });
    auto code_text = string_of(code);
    // An item missing code, value or time, or whose code is not a string, is skipped while the
    // others are kept; a present but non-numeric time still counts and reads as 0.
    if (!code_text || !value || !time) continue;
    items.push_back(StatusItem{take(*code_text), take(*value), read_unsigned(time)});
  }
  return items;
}

template <class V>
std::optional<MqEvent> decode(V& message, const DeviceFilter& filter) {
  Part<V> event_type_part{}, data{};
  each_member(message, [&](std::string_view name, Part<V> part) {
    if (name == "eventType") {
      event_type_part = part;
    } else if (name == "data") {
      data = part;
    }
  });
  auto event_type = string_of(event_type_part);
  // If data is not an object, the next search finds no devId and the message yields nothing.
  if (!event_type || !data) return std::nullopt;
  Part<V> dev_id_part{}, status{}, time{};
  each_member(*data, [&](std::string_view name, Part<V> part) {
    if (name == "devId") {
      dev_id_part = part;
    } else if (name == "status") {
      status = part;
    } else if (name == "time") {
      time = part;
    }
  });
  auto dev_id = string_of(dev_id_part);
  if (!dev_id) return std::nullopt;
  // The filter applies before the type is known, so Raw events are filtered by device as well.
  if (!passes(filter, *dev_id)) return std::nullopt;

  if (*event_type == "devicePropertyChange") {
    if (!status || !status->is_array()) return std::nullopt;
    return DevicePropertyChange{take(*dev_id), status_items(*status)};
  }
  if (*event_type == "onlineStatusChange") {
    // A missing or non-string status becomes "unknown", and a missing time gives 0.
    auto status_text = string_of(status);
    return OnlineStatusChange{take(*dev_id), status_text ? take(*status_text) : std::string("unknown"),
                              read_unsigned(time)};
  }
  // Nothing has been taken out of the message on this path, so even a moved tree is still whole
  // here.
  return Raw{compact_text(message)};
}

template <class V>
bool server_error(const V& message) {
  using P = Part<const V>;
  P error{}, code{}, text{}, success{};
  each_member(message, [&](std::string_view name, P part) {
    if (name == "error") {
      error = part;
    } else if (name == "errorCode") {
      code = part;
    } else if (name == "errorMsg") {
      text = part;
    } else if (name == "success") {
      success = part;
    }
  });
  // Any one sign is enough: error true, an errorCode other than "SUCCESS", any errorMsg at all, or
  // success false. For example, {"success":true,"errorMsg":""} counts as an error.
  if (error && error->is_boolean() && is_true(*error)) return true;
  if (auto code_text = string_of(code); code_text && *code_text != "SUCCESS") return true;
  if (text) return true;
  return success && success->is_boolean() && !is_true(*success);
}

}  // namespace

bool is_server_error(const json::Value& message) { return server_error(message); }
bool is_server_error(const json::Node& message) { return server_error(message); }

std::optional<MqEvent> parse_event(const json::Value& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

// Inside, the rvalue is a named mutable value, so decode moves its strings and values out.
std::optional<MqEvent> parse_event(json::Value&& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

std::optional<MqEvent> parse_event(const json::Node& message, const DeviceFilter& filter) {
  return decode(message, filter);
}

}  // namespace zelo::mq
