/*
 * Makes MQTT topic levels and discovery ids from arbitrary text, and parses incoming topics back
 * into commands and bridge requests. Both builders go through replace_unless, which swaps each
 * disallowed byte for '_' and then appends hash_suffix of the original text, so texts that escape
 * to the same characters still differ. Parsing works on topic levels as published and not on
 * device ids, and rejects anything under the bridge's own "bridge" level.
 */
#include "topics.hpp"

#include <cstdint>
#include <cstdio>

namespace zelo::mqtt {

std::string hash_suffix(std::string_view text) {
  // 32-bit FNV-1a with its standard offset basis and prime.
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  char buf[10];
  // Ten bytes hold '_', eight hex digits and the terminating NUL.
  std::snprintf(buf, sizeof buf, "_%08x", h);
  return buf;
}

namespace {

template <class Allowed>
std::string replace_unless(std::string_view text, Allowed allowed) {
  std::string out;
  // The extra 9 is room for the suffix.
  out.reserve(text.size() + 9);
  // Empty text counts as changed, so it becomes just the suffix and the result is never empty.
  bool changed = text.empty();
  for (char c : text) {
    if (allowed(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else {
      out.push_back('_');
      changed = true;
    }
  }
  if (changed) out += hash_suffix(text);
  return out;
}

}  // namespace

std::string topic_level(std::string_view text) {
  // C1 controls (U+0080 to U+009F, UTF-8 C2 80 to C2 9F) are refused like C0 ones.
  std::string cleaned(text);
  for (std::size_t i = 0; i + 1 < cleaned.size(); ++i) {
    const auto next = static_cast<unsigned char>(cleaned[i + 1]);
    // Both bytes of a C1 control become 0x01, which the filter below rejects, turning the pair
    // into "__".
    if (static_cast<unsigned char>(cleaned[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) cleaned[i] = cleaned[i + 1] = '\x01';
  }
  std::string level = replace_unless(cleaned, [](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '/' && c != '+' && c != '#'; });
  // Any C1 replacement also left a 0x01, so the suffix is there; its 9 characters, hashed from the
  // rewritten text, are swapped for the original text's hash.
  if (cleaned != text) level = level.substr(0, level.size() - 9) + hash_suffix(text);
  if (level == "bridge") level += hash_suffix(text);  // the bridge's own topics live there
  return level;
}

std::string discovery_id(std::string_view text) {
  return replace_unless(text, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

namespace {

// What follows "<base>/" in `topic`, or nothing when the topic is not under `base`.
std::optional<std::string_view> under(std::string_view base, std::string_view topic) {
  // The topic must be longer than "<base>/", so an empty remainder is rejected.
  if (topic.size() <= base.size() + 1 || !topic.starts_with(base) || topic[base.size()] != '/') return std::nullopt;
  return topic.substr(base.size() + 1);
}

}  // namespace

std::optional<CommandTopic> parse_command_topic(std::string_view base, std::string_view topic) {
  const auto rest = under(base, topic);
  if (!rest) return std::nullopt;
  const std::size_t slash = rest->find('/');
  // A device level needs at least one character and a tail after it.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view level = rest->substr(0, slash);
  const std::string_view tail = rest->substr(slash);
  if (level == "bridge") return std::nullopt;
  CommandKind kind;
  if (tail.starts_with("/set/")) {
    // For "base/lamp/set/switch_1" this yields level "lamp", SetProperty and code "switch_1";
    // "set/" with nothing after it, or a deeper path, is rejected.
    const std::string_view code = tail.substr(5);
    if (code.empty() || code.find('/') != std::string_view::npos) return std::nullopt;
    return CommandTopic{std::string(level), CommandKind::SetProperty, std::string(code)};
  }
  if (tail == "/set") {
    kind = CommandKind::Set;
  } else if (tail == "/get") {
    kind = CommandKind::Get;
  } else if (tail == "/light/set") {
    kind = CommandKind::LightSet;
  } else if (tail == "/snapshot/set") {
    kind = CommandKind::Snapshot;
  } else {
    return std::nullopt;
  }
  return CommandTopic{std::string(level), kind, {}};
}

std::optional<std::string> parse_bridge_request(std::string_view base, std::string_view topic) {
  const auto rest = under(base, topic);
  constexpr std::string_view kRequest = "bridge/request/";
  if (!rest || !rest->starts_with(kRequest)) return std::nullopt;
  const std::string_view verb = rest->substr(kRequest.size());
  // For "base/bridge/request/devices" the verb is "devices"; empty or nested verbs are rejected.
  if (verb.empty() || verb.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(verb);
}

}  // namespace zelo::mqtt
