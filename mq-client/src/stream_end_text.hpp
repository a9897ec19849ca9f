#pragma once
// The texts of StreamEnd, and the one-line form of what the service sent that goes
// into them. Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelo/json/document.hpp"
#include "zelo/mq/stream_end.hpp"

namespace zelo::mq {

// The most bytes of one text from the service that a StreamEnd keeps.
inline constexpr std::size_t kServerTextLimit = 200;

// `text` as one line of at most `limit` bytes, cut at a character and then marked
// with "…": tabs and line breaks (also U+2028, U+2029) become spaces; other control
// characters (C0, DEL, C1), bidirectional formatting characters and ill-formed UTF-8
// become U+FFFD.
std::string one_line(std::string_view text, std::size_t limit = kServerTextLimit);

StreamEnd stopped_end();
// A fatal close code as the frame carried it (or a code not allowed on the wire), and
// the frame's reason.
StreamEnd closed_end(std::uint16_t code, std::string_view reason);
// A server-error message: its "errorCode" and "errorMsg" when present.
StreamEnd server_error_end(const json::Node& message);
// An upgrade answered with `status` (401 or 403) and the status line's reason phrase.
StreamEnd refused_end(unsigned status, std::string_view reason);

}  // namespace zelo::mq
