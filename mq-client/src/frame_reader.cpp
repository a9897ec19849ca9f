/*
 * Turns the bytes a client receives into Inbound items. FrameReader holds them in one buffer,
 * parses each frame header and hands each whole frame to take(). take() answers control frames at
 * once and joins data fragments in message_. The caller writes through room() and commit(), or
 * feed(), then calls next() until it gives nothing. has_item() repeats next()'s checks on copies
 * of the state without consuming anything. Utf8Stream carries a split character from one fragment
 * to the next, and a broken rule sets failed_, after which only Failed comes out.
 */
#include "frame_reader.hpp"

#include <algorithm>
#include <cstring>

#include "zelo/json/utf8.hpp"

namespace zelo::mq {
namespace {

constexpr unsigned kContinuation = 0x0;
constexpr unsigned kText = 0x1;
constexpr unsigned kBinary = 0x2;
constexpr unsigned kClose = 0x8;
constexpr unsigned kPing = 0x9;
constexpr unsigned kPong = 0xA;

// The buffer a connection keeps between reads; a larger one, grown for a long frame,
// is given back once that frame is through.
constexpr std::size_t kChunk = 64 * 1024;
// Less free room than this at the end, and the unread bytes move to the front first.
constexpr std::size_t kLeastRoom = 4 * 1024;

// Control opcodes are 0x8 to 0xF, so their high opcode bit is set.
bool is_control(unsigned opcode) { return (opcode & 0x8) != 0; }

// The length of the well-formed part of `text`, which may end inside a character whose
// bytes so far could still become one; nothing when `text` is ill-formed before that.
std::optional<std::size_t> whole_characters(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    // ASCII bytes skip the decoder.
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const json::Utf8Char c = json::decode_utf8(p, end);
    if (c.well_formed) {
      p += c.length;
    } else if (p + c.length == end && *p >= 0xC2 && *p <= 0xF4) {
      break;  // the longest start of a character the bytes allow, cut off by the end
    } else {
      return std::nullopt;
    }
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace

bool Utf8Stream::feed(std::string_view piece) {
  // A character left split by the last piece is finished first from the front of this one. For
  // example, pending E2 82 and a piece AC 41 join to E2 82 AC 41 and whole is 4. Then 4 - 2 = 2
  // bytes come off the piece before the rest is checked alone.
  if (pending_size_ > 0) {
    // The split character, completed with as many bytes as it can take.
    char joined[sizeof pending_];
    std::memcpy(joined, pending_, pending_size_);
    const std::size_t taken = std::min(piece.size(), sizeof pending_ - pending_size_);
    std::memcpy(joined + pending_size_, piece.data(), taken);
    const std::size_t size = pending_size_ + taken;
    const std::optional<std::size_t> whole = whole_characters({joined, size});
    if (!whole) return false;
    if (*whole == 0) {  // still not whole: the piece was shorter than the rest of it
      std::memcpy(pending_, joined, size);
      pending_size_ = size;
      return true;
    }
    // whole exceeds pending_size_ here, since the first whole character needs every pending byte
    // and at least one more.
    piece.remove_prefix(*whole - pending_size_);
    pending_size_ = 0;
  }
  const std::optional<std::size_t> whole = whole_characters(piece);
  if (!whole) return false;
  // The cut-off tail, at most three bytes, waits for the next piece.
  pending_size_ = piece.size() - *whole;
  std::memcpy(pending_, piece.data() + *whole, pending_size_);
  return true;
}

FrameReader::FrameReader(FrameLimits limits) : limits_(limits) {}

std::span<char> FrameReader::room() {
  // With nothing unread, the next bytes can start at the front.
  if (begin_ == end_) begin_ = end_ = 0;
  const std::size_t pending = end_ - begin_;
  // Need is the whole frame when next() has learned its size, or else one byte past the unread
  // ones, so a caller always gets some room.
  const std::size_t need = std::max(wanted_, pending + 1);
  // Reallocates when the buffer is too small. It also shrinks back to kChunk when the buffer was
  // grown for a long frame and need now fits in kChunk.
  if (capacity_ < need || (capacity_ > kChunk && need <= kChunk)) {
    const std::size_t size = std::max(need, kChunk);
    auto fresh = std::make_unique_for_overwrite<char[]>(size);
    if (pending > 0) std::memcpy(fresh.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(fresh);
    capacity_ = size;
    begin_ = 0;
    end_ = pending;
  } else if (begin_ > 0 && (begin_ + need > capacity_ || capacity_ - end_ < kLeastRoom)) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  return {buffer_.get() + end_, capacity_ - end_};
}

// Clamped to the free space, so a count larger than room() gave cannot move end_ past capacity_.
void FrameReader::commit(std::size_t n) { end_ += std::min(n, capacity_ - end_); }

void FrameReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<char> space = room();
    // Each room() call gives at least one free byte, so the loop always advances.
    const std::size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

FrameReader::Parse FrameReader::parse_header(const char* data, std::size_t available, Header& header) const {
  // The first two bytes hold FIN, reserved bits, opcode, mask bit and length code.
  if (available < 2) return Parse::Incomplete;
  const auto b0 = static_cast<unsigned char>(data[0]);
  const auto b1 = static_cast<unsigned char>(data[1]);
  header.fin = (b0 & 0x80) != 0;
  header.opcode = b0 & 0x0F;
  // No extension was agreed, so no reserved bit may be set; a server never masks.
  if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return Parse::Invalid;
  switch (header.opcode) {
    case kContinuation: case kText: case kBinary: case kClose: case kPing: case kPong: break;
    default: return Parse::Invalid;
  }
  const unsigned length_code = b1 & 0x7F;
  // Length code 126 means a 2-byte length follows, and 127 an 8-byte one, each read high byte
  // first.
  const std::size_t width = length_code == 126 ? 2 : length_code == 127 ? 8 : 0;
  header.size = 2 + width;
  if (available < header.size) return Parse::Incomplete;
  header.payload = length_code;
  if (width > 0) {
    header.payload = 0;
    for (std::size_t i = 0; i < width; ++i) header.payload = (header.payload << 8) | static_cast<unsigned char>(data[2 + i]);
    // Lengths take the shortest form, and the 64-bit one has its top bit clear.
    const std::uint64_t least = width == 2 ? 126 : 0x10000;
    // For example, a length of 100 written in the 2-byte form is refused, as it fits the 7-bit
    // code.
    if (header.payload < least || (header.payload >> 63) != 0) return Parse::Invalid;
  }
  // Control frames may not be fragmented and carry at most 125 bytes.
  if (is_control(header.opcode) && (!header.fin || header.payload > 125)) return Parse::Invalid;
  // The frame limit is checked only after the header is known valid, so a malformed header fails
  // with 1002 rather than 1009.
  if (header.payload > limits_.frame) return Parse::TooBig;
  return Parse::Complete;
}

std::optional<Inbound> FrameReader::next() {
  // A failure is sticky: every later call repeats it.
  if (failed_) return Inbound{Inbound::Kind::Failed, {}, failed_};
  // Between messages, a message buffer grown past kChunk is released. Payloads taken from it are
  // only valid until this call.
  if (!fragmented_ && message_.capacity() > kChunk) std::string().swap(message_);
  for (;;) {
    Header header{};
    const char* at = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    switch (parse_header(at, available, header)) {
      case Parse::Incomplete:
        // The header is not all here, so room() need only give one more byte.
        wanted_ = 0;
        return std::nullopt;
      case Parse::Invalid:
        return fail(kCloseProtocolError);
      case Parse::TooBig:
        return fail(kCloseTooBig);
      case Parse::Complete:
        break;
    }
    const std::uint64_t total = header.size + header.payload;
    if (available < total) {
      // This makes room() keep space for the whole frame, header included, from begin_.
      wanted_ = static_cast<std::size_t>(total);
      return std::nullopt;
    }
    wanted_ = 0;
    // The frame is consumed before take(), so a kept fragment is never parsed again. The payload
    // view still points into buffer_ until room() moves bytes.
    begin_ += static_cast<std::size_t>(total);
    const std::string_view payload(at + header.size, static_cast<std::size_t>(header.payload));
    // A fragment that was only stored gives nothing, so the loop goes on to the next frame.
    if (std::optional<Inbound> item = take(header, payload)) return item;
  }
}

// What one whole frame gives: an item, or nothing for a fragment that was kept.
std::optional<Inbound> FrameReader::take(const Header& header, std::string_view payload) {
  switch (header.opcode) {
    case kClose: {
      // A close frame with no body carries no code.
      if (payload.empty()) return Inbound{Inbound::Kind::Close, {}, std::nullopt};
      // One byte cannot hold the 2-byte code.
      if (payload.size() == 1) return fail(kCloseProtocolError);
      // The code is the first two bytes, high byte first.
      const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                    static_cast<unsigned char>(payload[1]));
      const std::string_view reason = payload.substr(2);
      if (!json::is_valid_utf8(reason)) return fail(kCloseInvalidPayload);
      return Inbound{Inbound::Kind::Close, reason, code};
    }
    case kPing:
      return Inbound{Inbound::Kind::Ping, payload, std::nullopt};
    case kPong:
      return Inbound{Inbound::Kind::Pong, payload, std::nullopt};
    default: {  // text, binary or continuation
      // Refuses a continuation with no message under way, or a new text or binary frame inside one
      // (1002). Also refuses a message growing past limits_.message (1009).
      if (auto size = with_data_frame(header, fragmented_.has_value(), message_.size()); !size) {
        return fail(size.error());
      }
      if (header.opcode != kContinuation) {
        // An unfragmented message is returned as a view into buffer_, with no copy into message_.
        if (header.fin) return whole_message(header.opcode, payload);
        fragmented_ = header.opcode;
        // The UTF-8 carry restarts, so nothing from an earlier message carries over.
        text_check_ = Utf8Stream();
        message_.assign(payload);
      } else {
        message_.append(payload);
      }
      // A text message's fragments are checked as they come.
      if (*fragmented_ == kText && !text_check_.feed(payload)) return fail(kCloseInvalidPayload);
      // More fragments are to come, so there is nothing to return yet and next() goes on.
      if (!header.fin) return std::nullopt;
      const unsigned opcode = *fragmented_;
      fragmented_.reset();
      // Binary messages get no UTF-8 check.
      if (opcode == kBinary) return Inbound{Inbound::Kind::Binary, message_, std::nullopt};
      // Each fragment passed, but the last may end inside a character, and the message is then
      // ill-formed.
      if (!text_check_.at_boundary()) return fail(kCloseInvalidPayload);
      return Inbound{Inbound::Kind::Text, message_, std::nullopt};
    }
  }
}

std::expected<std::uint64_t, std::uint16_t> FrameReader::with_data_frame(const Header& header, bool in_message,
                                                                         std::uint64_t message_size) const {
  const bool continuation = header.opcode == kContinuation;
  if (in_message != continuation) return std::unexpected(kCloseProtocolError);
  // For example, 60 MiB so far plus a 5 MiB continuation is 65 MiB, over the default 64 MiB limit,
  // so 1009.
  const std::uint64_t size = (continuation ? message_size : 0) + header.payload;
  if (size > limits_.message) return std::unexpected(kCloseTooBig);
  return size;
}

std::optional<Inbound> FrameReader::whole_message(unsigned opcode, std::string_view payload) {
  if (opcode == kBinary) return Inbound{Inbound::Kind::Binary, payload, std::nullopt};
  if (!json::is_valid_utf8(payload)) return fail(kCloseInvalidPayload);
  return Inbound{Inbound::Kind::Text, payload, std::nullopt};
}

Inbound FrameReader::fail(std::uint16_t code) {
  failed_ = code;
  return Inbound{Inbound::Kind::Failed, {}, code};
}

bool FrameReader::has_item() const {
  if (failed_) return true;
  // Leading fragments give nothing unless they break a rule, which is an item too.
  bool in_message = fragmented_.has_value();
  bool in_text = fragmented_ == kText;
  // These are copies, so this walk changes nothing that next() will see.
  Utf8Stream text_check = text_check_;
  std::uint64_t message_size = message_.size();
  for (std::size_t at = begin_;;) {
    Header header{};
    const std::size_t available = end_ - at;
    const Parse parse = parse_header(buffer_.get() + at, available, header);
    if (parse == Parse::Incomplete) return false;
    if (parse != Parse::Complete) return true;
    const std::uint64_t total = header.size + header.payload;
    if (available < total) return false;
    if (header.fin) return true;  // a control frame or the last frame of a message
    const auto size = with_data_frame(header, in_message, message_size);
    if (!size) return true;
    if (header.opcode != kContinuation) {
      in_text = header.opcode == kText;
      text_check = Utf8Stream();
    }
    const std::string_view payload(buffer_.get() + at + header.size, static_cast<std::size_t>(header.payload));
    // Text fragments are checked here as next() checks them, so a bad one counts as a Failed item.
    if (in_text && !text_check.feed(payload)) return true;
    in_message = true;
    message_size = *size;
    at += static_cast<std::size_t>(total);
  }
}

std::string client_frame(unsigned opcode, std::string_view payload, std::uint32_t mask) {
  std::string frame;
  // 14 is the longest header: 2 bytes, an 8-byte length and the 4-byte key.
  frame.reserve(payload.size() + 14);
  // FIN is always set, so each call makes one unfragmented frame.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    // The mask bit is set on every length code.
    frame.push_back(static_cast<char>(0x80 | size));
  } else {
    // For example, 300 bytes gives code 126 and then the length bytes 0x01 0x2C. Over 65535 takes
    // code 127 and 8 length bytes.
    const int width = size <= 0xFFFF ? 2 : 8;
    frame.push_back(static_cast<char>(0x80 | (width == 2 ? 126 : 127)));
    for (int i = width - 1; i >= 0; --i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  }
  // The key goes on the wire as the mask's bytes from high to low, and payload byte i is XORed
  // with key[i % 4].
  const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]));
  }
  return frame;
}

}  // namespace zelo::mq
