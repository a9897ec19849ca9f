#pragma once
// Members of the platform's JSON read leniently: a member that is missing or of another
// type reads as empty rather than throwing.

#include <string>

#include "zelo/json/json.hpp"

namespace zelo::mqtt {

// The member `name` of `object` when it is text; "" otherwise (`object` no object included).
std::string text_member(const json::Value& object, const char* name);

// An id as text, whatever its JSON type (a string, or an integer written out); "" for
// anything else.
std::string id_text(const json::Value& v);

}  // namespace zelo::mqtt
