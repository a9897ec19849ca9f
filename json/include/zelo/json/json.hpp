#pragma once
// The JSON value shared by the program and the message-queue library, with a
// reader and the two writers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

// nlohmann's assertions check its own invariants and that a read does not land at
// the end of a container, where the containers below keep a null to read. They are
// off in every build, so that a debug build reads a missing member as null as a
// release build does; this header therefore comes before nlohmann's in every unit.
#if defined(INCLUDE_NLOHMANN_JSON_HPP_) || defined(JSON_ASSERT)
#error "include zelo/json/json.hpp before <nlohmann/json.hpp>, and leave JSON_ASSERT undefined"
#endif
#define JSON_ASSERT(condition) static_cast<void>(0)
#include <nlohmann/json.hpp>

#include "zelo/json/array.hpp"
#include "zelo/json/ordered_object.hpp"
#include "zelo/json/utf8.hpp"

namespace zelo::json {

// null, boolean, number (u64 / i64 / double), string, array, object.
// Objects keep insertion order; assigning to an existing member keeps its place.
// A name repeated where an object is built from a list of members (the readers,
// OrderedObject's constructors) keeps its first place and its last value. The one
// exception is the value type's own brace list, Value{{"a", 1}, {"a", 2}}, which
// adds members with emplace and so keeps the first value.
//
// Reading a const value never leaves it. A missing member read with operator[] is
// null, and so is an element past the end read with operator[], or front() and back()
// of an empty array or object; these reads give a reference to a static null value.
// Reads that cannot answer with a value throw Value::exception: operator[] on a value
// of another type (a member of null, as in v["a"]["b"] without "a", is such a read),
// at() of a missing member or element, get() and get_ref() of another type, front()
// and back() of null. find() of a missing member is end(), which is not to be read.
using Value = nlohmann::basic_json<OrderedObject, Array>;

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

// Both writers give a double the shortest decimal digits that read back to the
// same value. Written as d.ddd x 10^e, a double whose e lies within
// kPlainExponents is written plainly (0.000001, 1.5, 100.0, 123456789012345680000.0),
// an integral one keeping ".0"; beyond it in exponent form without "+" or leading
// zeros (1.5e-7, 1e21, -2.5e-300, 5e-324). Plain form thus runs from 1e-6 up to, not
// including, 1e21. NaN and the infinities are written as null.
inline constexpr std::pair<int, int> kPlainExponents{-6, 20};

// Form without any white space, for request bodies, event lines and reports.
std::string to_compact(const Value& value);
void append_compact(std::string& out, const Value& value);
// Single values in that form, written without building a Value.
void append_string(std::string& out, std::string_view text);
void append_number(std::string& out, std::uint64_t n);

}  // namespace zelo::json
