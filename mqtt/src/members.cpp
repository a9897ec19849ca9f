/*
 * Lenient readers of the platform's JSON: a wrong type or a missing member gives "" instead of
 * throwing.
 */
#include "members.hpp"

namespace zelo::mqtt {

std::string text_member(const json::Value& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string id_text(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  // An integer is written as decimal text, so 42 gives "42"; a float gives "".
  if (v.is_number_integer()) return v.dump();
  return {};
}

}  // namespace zelo::mqtt
