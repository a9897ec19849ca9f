#pragma once
// Follows what a WebSocket client reads from the server (the upgrade response head,
// then unmasked frames) and tells when a frame announces a payload over the limit.
// Pure: it sees the bytes, the stream under the WebSocket layer feeds them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelo::mq {

class FrameLimit {
 public:
  explicit FrameLimit(std::uint64_t max_payload) : max_payload_(max_payload) {}

  // Takes the next bytes read and returns how many of them come before the header of
  // a frame over the limit: all of them while no such frame was announced, none once
  // one was.
  std::size_t feed(std::string_view bytes);
  bool over() const { return state_ == State::Over; }

 private:
  enum class State { Head, FrameHeader, Payload, Over };

  // Bytes of the frame header still wanted, given what has arrived of it.
  std::size_t header_size() const;

  std::uint64_t max_payload_;
  State state_ = State::Head;
  std::size_t head_matched_ = 0;  // how much of the blank line ending the head was seen
  std::array<unsigned char, 14> header_{};
  std::size_t header_got_ = 0;
  std::uint64_t payload_left_ = 0;
};

}  // namespace zelo::mq
