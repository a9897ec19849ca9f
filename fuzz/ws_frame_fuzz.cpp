// Feeds arbitrary server bytes to the WebSocket frame reader, once whole and once in
// chunks whose sizes come from the input. Both must give the same items; every item
// must respect the limits, text must be UTF-8, and a failure must stay.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reader.hpp"
#include "zelo/json/utf8.hpp"

namespace {

using zelo::mq::FrameLimits;
using zelo::mq::FrameReader;
using zelo::mq::Inbound;

// These limits are small so that random input reaches them often.
constexpr FrameLimits kLimits{.frame = 300, .message = 1000};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A copy of an Inbound that owns its payload, so the items from the two runs can be compared.
struct Item {
  Inbound::Kind kind;
  std::string payload;
  std::optional<std::uint16_t> code;
  bool operator==(const Item&) const = default;
};

// Drains every ready item from the reader and checks each one. After a Failed item has been
// recorded, it only checks that next() yields Failed again and records nothing more, so both runs
// end with the same single failure.
void take(FrameReader& reader, std::vector<Item>& items) {
  if (!items.empty() && items.back().kind == Inbound::Kind::Failed) {
    std::optional<Inbound> again = reader.next();
    if (!again || again->kind != Inbound::Kind::Failed) fail("a failure did not stay");
    return;
  }
  for (;;) {
    const bool promised = reader.has_item();
    std::optional<Inbound> in = reader.next();
    if (promised != in.has_value()) fail("has_item() disagrees with next()");
    if (!in) return;
    const std::size_t size = in->payload.size();
    switch (in->kind) {
      case Inbound::Kind::Text:
        if (!zelo::json::is_valid_utf8(in->payload)) fail("text that is not UTF-8");
        [[fallthrough]];
      case Inbound::Kind::Binary:
        if (size > kLimits.message) fail("message over the limit");
        break;
      case Inbound::Kind::Ping:
      case Inbound::Kind::Pong:
      case Inbound::Kind::Close:
        // The WebSocket protocol caps control payloads at 125 bytes, whatever the configured
        // limits are.
        if (size > 125) fail("control payload over 125 bytes");
        break;
      case Inbound::Kind::Failed:
        break;
    }
    items.push_back({in->kind, std::string(in->payload), in->close_code});
    if (in->kind == Inbound::Kind::Failed) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks a chunk size from 1 to 16; for example, 35 % 16 + 1 gives 4.
  const std::size_t step = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  FrameReader whole(kLimits);
  std::vector<Item> at_once;
  whole.feed(bytes);
  take(whole, at_once);

  FrameReader chunked(kLimits);
  std::vector<Item> in_chunks;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    // substr clamps at the end of the bytes, so the last chunk may be shorter than the step.
    chunked.feed(bytes.substr(at, step));
    // Draining after every feed exercises items that complete partway through the input.
    take(chunked, in_chunks);
  }
  if (at_once != in_chunks) fail("chunked reading gave other items");
  return 0;
}
