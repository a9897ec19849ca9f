// Reader and writer speed: a 200,000-member object, a typical device-event
// message, and compact writing of event lines.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zelo/json/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Best wall time of `runs` runs of `body`, in seconds.
template <class Body>
double best_seconds(int runs, Body body) {
  // Starting at 1e9 lets the first run's time replace it; with runs of zero or less the result
  // stays 1e9.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Members cycle through four kinds by i % 4: an integer, a string, a literal, or a nested object.
// For example, i = 3 gives "member-3":{"on":false,"level":3}. There is no whitespace, so the text
// can equal the compact writer's output.
std::string large_object(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    if (i != 0) text += ',';
    text += "\"member-" + std::to_string(i) + "\":";
    switch (i % 4) {
      // The largest value is 199,999 * 7919, about 1.58e9, which fits in an int for the 200,000
      // members used below.
      case 0: text += std::to_string(i * 7919); break;
      case 1: text += "\"value " + std::to_string(i) + "\""; break;
      // Here i % 4 is 2, so i % 8 is 2 or 6. For example, i = 2 gives true and i = 6 gives 12.75.
      case 2: text += i % 8 == 2 ? "true" : "12.75"; break;
      default: text += "{\"on\":false,\"level\":" + std::to_string(i % 100) + "}"; break;
    }
  }
  text += '}';
  return text;
}

// The colour_data_v2 value is a string holding escaped JSON, so the parser also has to handle
// escape sequences.
const char* const kEventMessage =
    R"({"eventType":"devicePropertyChange","eventId":"a7d2e0f4-6c1b-4f0e-9d55-2b8f3c1e7a90",)"
    R"("data":{"devId":"6c8a1f3e9b2d4c7a5e01xz","productKey":"p7kq2m9x4v1n","dataId":"f3a9c2e1-0b7d",)"
    R"("status":[{"code":"switch_led","value":true,"time":1718000000123},)"
    R"({"code":"bright_value_v2","value":870,"time":1718000000123},)"
    R"({"code":"colour_data_v2","value":"{\"h\":120,\"s\":1000,\"v\":1000}","time":1718000000124},)"
    R"({"code":"temp_current","value":23.5,"time":1718000000125}]},"ts":1718000000130})";

// Any failed check ends the whole program with exit status 1.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  using namespace zelo::json;
  std::size_t sink = 0;

  // One large object.
  const std::string big = large_object(200'000);
  // Timed with and without freeing the value afterwards.
  double big_parse = 1e9;
  double big_parse_free = 1e9;
  // The clock starts before the inner scope. big_parse is taken while v is alive, and
  // big_parse_free after the scope has destroyed v, so the difference between them is the cost of
  // freeing the value.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    {
      auto v = parse(big);
      require(v.has_value() && v->size() == 200'000, "large object");
      big_parse = std::min(big_parse, std::chrono::duration<double>(Clock::now() - start).count());
      // Adding sizes to sink, which is printed at the end, keeps the measured work in use.
      sink += v->size();
    }
    big_parse_free = std::min(big_parse_free, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("parse 200,000-member object (%.1f MB): %.1f ms, %.0f MB/s; %.1f ms with freeing the value\n",
              big.size() / 1e6, big_parse * 1e3, big.size() / big_parse / 1e6, big_parse_free * 1e3);

  // Parsing here is untimed, and the dereference depends on the checks above having shown that
  // this text parses.
  const Value big_value = *parse(big);
  std::string big_out;
  const double big_write = best_seconds(5, [&] {
    big_out.clear();
    append_compact(big_out, big_value);
    sink += big_out.size();
  });
  // This holds only because large_object writes the same bytes the compact writer produces, for
  // example 12.75 and not 12.750.
  require(big_out == big, "large object written back");
  std::printf("compact-write 200,000-member object: %.1f ms, %.0f MB/s\n", big_write * 1e3,
              big_out.size() / big_write / 1e6);
  const double big_pretty = best_seconds(5, [&] { sink += to_pretty(big_value).size(); });
  std::printf("pretty-write 200,000-member object: %.1f ms\n", big_pretty * 1e3);

  // Many small event messages.
  const std::string event = kEventMessage;
  constexpr int kMessages = 200'000;
  // One timed run parses the message kMessages times, so the rate is kMessages divided by the best
  // run.
  const double event_parse = best_seconds(3, [&] {
    for (int i = 0; i < kMessages; ++i) {
      auto v = parse(event);
      require(v.has_value(), "event message");
      sink += v->size();
    }
  });
  std::printf("parse device-event message (%zu bytes): %.0f documents/s, %.0f MB/s\n", event.size(),
              kMessages / event_parse, kMessages * event.size() / event_parse / 1e6);

  // Event lines: compact form appended to a reused buffer, as the subscriber writes them.
  const Value event_value = *parse(event);
  std::string line;
  // Clearing keeps the buffer's capacity, so after the first line the appends mostly reuse memory.
  const double event_write = best_seconds(3, [&] {
    for (int i = 0; i < kMessages; ++i) {
      line.clear();
      append_compact(line, event_value);
      line += '\n';
      sink += line.size();
    }
  });
  // The last line's size stands for every line, since each line is written from the same value.
  std::printf("append_compact device event: %.0f lines/s, %.0f MB/s\n", kMessages / event_write,
              kMessages * line.size() / event_write / 1e6);
  // Unlike the loop above, to_compact returns a fresh string for each call.
  const double event_to_compact = best_seconds(3, [&] {
    for (int i = 0; i < kMessages; ++i) sink += to_compact(event_value).size();
  });
  std::printf("to_compact device event: %.0f documents/s\n", kMessages / event_to_compact);

  // Validation of plain text, the common case.
  const std::string ascii(64 << 20, 'a');
  // The buffer is 64 << 20 bytes of 'a', and the rate divides by 1e6, so it counts as about 67.1
  // MB.
  const double utf8 = best_seconds(3, [&] { sink += is_valid_utf8(ascii) ? 1 : 0; });
  std::printf("is_valid_utf8 on ASCII: %.0f MB/s\n", ascii.size() / utf8 / 1e6);

  std::printf("(checksum %zu)\n", sink);
  return 0;
}
