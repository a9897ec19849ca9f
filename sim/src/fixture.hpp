#pragma once
// The fixture account: one JSON file of data, loaded and checked once at start-up.

#include <expected>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"

namespace zelo::sim {

// Reads and checks the fixture file; the error names the file or the faulty member.
std::expected<json::Value, std::string> load_fixture(const std::string& path);

// Parses and checks fixture text. After this succeeds the handlers rely on the
// shape checked here (types of the members they read, references between them).
std::expected<json::Value, std::string> parse_fixture(std::string_view text);

// An identifier as it appears in request paths: a string as it is, an integer in
// decimal; anything else gives the empty text.
std::string id_text(const json::Value& id);

// The member `name` of an object, or nullptr (also when `value` is not an object).
const json::Value* member(const json::Value& value, std::string_view name);
json::Value* member(json::Value& value, std::string_view name);

// The property `code` among the services of a thing model, or nullptr.
const json::Value* find_model_property(const json::Value& model, std::string_view code);

}  // namespace zelo::sim
