/*
 * Builds the texts of StreamEnd and the one-line, length-limited form of the service's text that
 * goes into them. one_line decodes UTF-8 character by character and maps each character through
 * shown_as. closed_end, server_error_end and refused_end run the service's reason or message
 * members through one_line before appending them to a fixed sentence.
 */
#include "stream_end_text.hpp"

#include <algorithm>
#include <optional>

#include "zelo/json/utf8.hpp"

namespace zelo::mq {
namespace {

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // U+2026

// What one character of the service's text becomes in a log line.
enum class Shown { Kept, Space, Replaced };

Shown shown_as(const json::Utf8Char& c) {
  // Ill-formed sequences are checked first, so their code_point is never looked at.
  if (!c.well_formed) return Shown::Replaced;
  const char32_t cp = c.code_point;
  if (cp == U'\t' || cp == U'\n' || cp == U'\v' || cp == U'\f' || cp == U'\r' || cp == 0x2028 || cp == 0x2029) {
    return Shown::Space;
  }
  const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
  const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                    (cp >= 0x2066 && cp <= 0x2069);
  return control || bidi ? Shown::Replaced : Shown::Kept;
}

// Only the four codes that is_fatal_close_code lists have a name; closed_end describes any other
// code as not allowed on the wire.
const char* close_code_name(std::uint16_t code) {
  switch (code) {
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1008: return "policy violation";
    case 1011: return "internal error";
    default: return nullptr;
  }
}

// A member of a server-error message as text: a string as it is, null or absent as
// nothing, any other value as compact JSON.
std::optional<std::string> member_text(const json::Node& message, std::string_view name) {
  const json::Node::Optional member = message.find(name);
  if (!member || (*member).is_null()) return std::nullopt;
  if ((*member).is_string()) {
    // An empty string counts as absent, so no bare ": " is appended.
    if ((*member).string().empty()) return std::nullopt;
    return one_line((*member).string());
  }
  std::string compact;
  // For example, a numeric errorCode 42 becomes "42".
  json::append_compact(compact, *member);
  return one_line(compact);
}

}  // namespace

std::string one_line(std::string_view text, std::size_t limit) {
  std::string line;
  line.reserve(std::min(text.size(), limit + kCutMark.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const json::Utf8Char c = json::decode_utf8(p, end);
    const Shown shown = shown_as(c);
    const std::string_view kept(reinterpret_cast<const char*>(p), c.length);
    const std::string_view piece = shown == Shown::Kept    ? kept
                                   : shown == Shown::Space ? std::string_view(" ")
                                                           : json::kReplacementCharacter;
    // The limit counts only the text before the mark, so the result can be the limit plus the
    // mark's three bytes: 250 ASCII bytes under the default limit give 200 bytes and "…", 203 in
    // all. A piece that does not fit is dropped whole, so no character is split.
    if (line.size() + piece.size() > limit) {
      line.append(kCutMark);
      break;
    }
    line.append(piece);
    p += c.length;
  }
  return line;
}

StreamEnd stopped_end() { return {StreamEnd::Kind::Stopped, "the client was stopped"}; }

StreamEnd closed_end(std::uint16_t code, std::string_view reason) {
  std::string text = "the service closed the connection with code " + std::to_string(code);
  if (const char* name = close_code_name(code)) {
    text.append(" (").append(name).append(")");
  } else {
    text.append(" (not allowed on the wire, taken as a protocol error)");
  }
  // For example, 1011 with "db down\r\nretry later" ends "(internal error): db down  retry later",
  // because the CR and the LF each become a space.
  if (!reason.empty()) text.append(": ").append(one_line(reason));
  return {StreamEnd::Kind::Closed, std::move(text)};
}

StreamEnd server_error_end(const json::Node& message) {
  std::string text = "the service reported an error";
  // errorCode comes before errorMsg: {"errorCode":"AUTH_FAILED","errorMsg":"denied"} gives "the
  // service reported an error: AUTH_FAILED: denied".
  for (std::string_view name : {"errorCode", "errorMsg"}) {
    if (std::optional<std::string> part = member_text(message, name)) text.append(": ").append(*part);
  }
  return {StreamEnd::Kind::ServerError, std::move(text)};
}

StreamEnd refused_end(unsigned status, std::string_view reason) {
  std::string text = "the service refused the key: HTTP " + std::to_string(status);
  // The reason phrase follows the status after one space, as in "HTTP 401 Unauthorized".
  if (!reason.empty()) text.append(" ").append(one_line(reason));
  return {StreamEnd::Kind::Refused, std::move(text)};
}

}  // namespace zelo::mq
