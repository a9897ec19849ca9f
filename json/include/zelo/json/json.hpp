#pragma once
// The JSON value shared by the program and the message-queue library, with a
// reader and the two writers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelo/json/ordered_object.hpp"
#include "zelo/json/utf8.hpp"

namespace zelo::json {

// null, boolean, number (u64 / i64 / double), string, array, object.
// Objects keep insertion order; assigning to an existing member keeps its place.
using Value = nlohmann::basic_json<OrderedObject>;

// Documents nesting this many arrays/objects or more are rejected.
inline constexpr std::size_t kMaxDepth = 128;

struct ParseError {
  // A short phrase followed by " at line L column C", e.g. "expected value at line 1 column 1".
  std::string description;
};

// Parses exactly one JSON document, white space around it allowed. The text must
// be valid UTF-8; anything after the document (a NUL byte included) is an error.
std::expected<Value, ParseError> parse(std::string_view text);

// Two-space indented form used for results on standard output (no final line feed).
std::string to_pretty(const Value& value);
// The same text written to `out` piece by piece, for values too large to hold twice.
void write_pretty(std::ostream& out, const Value& value);

// Form without any white space, for request bodies, event lines and reports.
std::string to_compact(const Value& value);
void append_compact(std::string& out, const Value& value);
// Single values in that form, written without building a Value.
void append_string(std::string& out, std::string_view text);
void append_number(std::string& out, std::uint64_t n);

}  // namespace zelo::json
