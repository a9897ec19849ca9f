/*
 * Finds the first frame, in the bytes a WebSocket client receives, whose announced payload is over
 * max_payload_. It skips the upgrade response head up to its blank line. It then reads each frame
 * header byte by byte and skips each payload by count. The state is kept between feed() calls, so
 * a head, header or payload may be split across reads, and once Over it stays Over.
 */
#include "frame_limit.hpp"

#include <algorithm>

namespace zelo::mq {

namespace {
constexpr std::string_view kHeadEnd = "\r\n\r\n";
}  // namespace

std::size_t FrameLimit::header_size() const {
  // Until the second byte is in, only the two fixed bytes are known. Once it is, a second byte of
  // 0xFE (mask bit and code 126) gives 2 + 2 + 4 = 8.
  if (header_got_ < 2) return 2;
  std::size_t size = 2;
  unsigned length_code = header_[1] & 0x7f;
  if (length_code == 126) size += 2;
  if (length_code == 127) size += 8;
  if ((header_[1] & 0x80) != 0) size += 4;  // a mask; the WebSocket layer refuses it
  return size;
}

std::size_t FrameLimit::feed(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t header_start = 0;  // of the frame header being read; 0 when it began earlier
  while (at < bytes.size()) {
    switch (state_) {
      case State::Over:
        return 0;
      case State::Head: {
        char c = bytes[at++];
        if (c == kHeadEnd[head_matched_]) {
          if (++head_matched_ == kHeadEnd.size()) state_ = State::FrameHeader;
        } else {
          // A stray '\r' may itself start the blank line, so matching restarts at 1 rather than 0.
          head_matched_ = c == '\r' ? 1 : 0;
        }
        break;
      }
      case State::FrameHeader: {
        if (header_got_ == 0) header_start = at;
        header_[header_got_++] = static_cast<unsigned char>(bytes[at++]);
        if (header_got_ < header_size()) break;
        unsigned length_code = header_[1] & 0x7f;
        std::uint64_t length = length_code;
        if (length_code >= 126) {
          length = 0;
          std::size_t width = length_code == 126 ? 2 : 8;
          for (std::size_t i = 0; i < width; ++i) length = (length << 8) | header_[2 + i];
        }
        header_got_ = 0;
        if (length > max_payload_) {
          state_ = State::Over;
          // This is where the header began in this call's bytes, so the caller keeps only the
          // bytes before it. It is 0 when the header began in an earlier call.
          return header_start;
        }
        payload_left_ = length;
        // An empty payload goes straight on to the next header.
        if (payload_left_ > 0) state_ = State::Payload;
        break;
      }
      case State::Payload: {
        std::uint64_t take = std::min<std::uint64_t>(payload_left_, bytes.size() - at);
        at += static_cast<std::size_t>(take);
        payload_left_ -= take;
        if (payload_left_ == 0) state_ = State::FrameHeader;
        break;
      }
    }
  }
  return bytes.size();
}

}  // namespace zelo::mq
