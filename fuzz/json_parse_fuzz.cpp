// Reads arbitrary bytes. Repair must give valid UTF-8 and keep valid text as it is.
// Whatever the reader accepts must be valid UTF-8, and both written forms must
// read back to an equal value that writes the same text. The first eight bytes,
// taken as a double, must be written in a form that reads back to the same bits.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelo::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = to_valid_utf8(text);
  if (!is_valid_utf8(repaired)) fail("repair left ill-formed UTF-8", repaired);
  if ((repaired == text) != is_valid_utf8(text)) fail("repair and validation disagree", text);

  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    const std::string written = to_compact(Value(d));
    if (std::isfinite(d)) {
      const auto back = parse(written);
      if (!back || !back->is_number_float() ||
          std::bit_cast<std::uint64_t>(back->get<double>()) != std::bit_cast<std::uint64_t>(d)) {
        fail("double reads back different", written);
      }
      if (written.find('+') != std::string::npos || written.find("e0") != std::string::npos ||
          written.find("e-0") != std::string::npos) {
        fail("exponent not in its shortest form", written);
      }
    } else if (written != "null") {
      fail("non-finite double not null", written);
    }
  }

  const auto parsed = parse(text);
  Document document;
  const auto read = document.read(text);
  if (read.has_value() != parsed.has_value()) fail("document and tree readers disagree", text);
  if (!parsed) {
    if (parsed.error().description.find(" at line ") == std::string::npos) {
      fail("error without position", parsed.error().description);
    }
    if (read.error().description != parsed.error().description) fail("document error differs", text);
    return 0;
  }
  if (document.root().to_value() != *parsed) fail("document reads a different value", text);
  if (!is_valid_utf8(text)) fail("accepted ill-formed UTF-8", text);

  const std::string compact = to_compact(*parsed);
  const auto again = parse(compact);
  if (!again) fail("compact form unreadable", compact);
  if (*again != *parsed) fail("compact form reads back different", compact);
  if (to_compact(*again) != compact) fail("compact form not stable", compact);

  std::string appended = "x";
  append_compact(appended, *parsed);
  if (std::string_view(appended).substr(1) != compact) fail("append_compact differs", appended);

  const std::string pretty = to_pretty(*parsed);
  const auto from_pretty = parse(pretty);
  if (!from_pretty || *from_pretty != *parsed) fail("pretty form reads back different", pretty);
  std::ostringstream streamed;
  write_pretty(streamed, *parsed);
  if (streamed.str() != pretty) fail("streamed pretty form differs", streamed.str());

  // Every member of an object is found by its name, in a copy too.
  const Value copy = *parsed;
  if (copy != *parsed) fail("copy differs", compact);
  if (copy.is_object()) {
    for (const auto& [key, value] : copy.items()) {
      const auto it = copy.find(key);
      if (it == copy.end() || *it != value) fail("member not found by name", key);
    }
  }
  return 0;
}
