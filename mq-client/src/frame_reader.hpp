#pragma once
// The receiving side of a client's WebSocket connection, as plain logic: bytes from
// the server go in, whole messages and control frames come out. It joins fragments,
// checks the framing rules a client must check (no mask, no reserved bits, known
// opcodes, whole control frames, continuation order), the UTF-8 of text messages
// (fragment by fragment as they come), and the frame and message size limits.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelo::mq {

// Close codes a client sends when it fails the connection.
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

struct FrameLimits {
  std::uint64_t frame = 16 * 1024 * 1024;
  std::uint64_t message = 64 * 1024 * 1024;
};

// Checks a text that arrives in pieces as each piece comes: a character split between
// two pieces is carried over to the next.
class Utf8Stream {
 public:
  // False once the text so far cannot be the start of well-formed UTF-8.
  bool feed(std::string_view piece);
  // True when the text fed so far ends with a whole character.
  bool at_boundary() const { return pending_size_ == 0; }

 private:
  char pending_[4] = {};  // the start of a split character
  std::size_t pending_size_ = 0;
};

struct Inbound {
  enum class Kind {
    Text,    // a whole text message, valid UTF-8, in `payload`
    Binary,  // a whole binary message
    Ping,    // `payload` is to go back in the pong
    Pong,
    Close,   // `close_code` when the frame carried one
    Failed,  // the server broke the protocol; `close_code` is the code to fail with
  };
  Kind kind;
  std::string_view payload;
  std::optional<std::uint16_t> close_code;
};

class FrameReader {
 public:
  explicit FrameReader(FrameLimits limits = {});

  // Space for the next bytes from the server, at least enough for the frame under
  // way when its header is known; then commit() what arrived there.
  std::span<char> room();
  void commit(std::size_t n);
  // Copies in bytes that arrived another way (after the upgrade answer's head).
  void feed(std::string_view bytes);

  // The next item from the bytes committed so far, or nothing until more arrive.
  // After Failed it only returns Failed. A payload stays valid until the next call
  // of next() or room().
  std::optional<Inbound> next();

  // True when next() would return an item without more bytes.
  bool has_item() const;

 private:
  struct Header {
    bool fin;
    unsigned opcode;
    std::size_t size;        // header bytes
    std::uint64_t payload;   // payload bytes
  };
  enum class Parse { Complete, Incomplete, Invalid, TooBig };

  Parse parse_header(const char* data, std::size_t available, Header& header) const;
  std::optional<Inbound> take(const Header& header, std::string_view payload);
  // The size of the message under way with this text, binary or continuation frame,
  // or the close code for a frame out of order or over the message limit.
  std::expected<std::uint64_t, std::uint16_t> with_data_frame(const Header& header, bool in_message,
                                                              std::uint64_t message_size) const;
  std::optional<Inbound> whole_message(unsigned opcode, std::string_view payload);
  Inbound fail(std::uint16_t code);

  FrameLimits limits_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::size_t wanted_ = 0;  // bytes the frame at begin_ needs in all, when known
  std::string message_;     // the fragments of a message under way
  std::optional<unsigned> fragmented_;  // its opcode while one is under way
  Utf8Stream text_check_;   // the UTF-8 of a text message under way, checked so far
  std::optional<std::uint16_t> failed_;
};

// A frame from the client: FIN set, masked with `mask` as a client must.
std::string client_frame(unsigned opcode, std::string_view payload, std::uint32_t mask);

}  // namespace zelo::mq
