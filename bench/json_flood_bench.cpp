// Hash flooding: a reply object whose 65,536 member names all share one value of
// the standard library's std::hash<std::string_view>, against a reply of the same
// size with random names. Both are read as a reply (tree) and as an event message
// (document, decoded as the event client does); the goal is the colliding reply
// within 2x the time of the random one.
// Usage: json_flood_bench [LOG2_NAMES [RUNS]]   (default 16: 65,536 names of 256 bytes; best of 3)
//
// The names: libstdc++ hashes 8-byte words w as h = (h ^ mix(w)) * m with
// mix(w) = shift_mix(w * m) * m, whatever its seed. Two 16-byte blocks whose
// mixed words differ only in bit 63 leave the same h: the first difference is
// carried to bit 63 alone by the odd multiplier, and the second cancels it. With
// t such pairs, the 2^t names of 16*t bytes made of one block of each pair all
// collide. mix is invertible, so the partner of a block is computed, and blocks
// are drawn until both partners are ASCII (a partner differs from its block by a
// fixed amount plus 2^63, so two of its bytes are control characters, written
// as \u00XX escapes). The random names are the same bytes shuffled, so that both
// replies have the same size.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"
#include "zelo/mq/decode.hpp"

namespace {

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995;

constexpr std::uint64_t inverse(std::uint64_t a) {  // of an odd number, mod 2^64 (Newton)
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
constexpr std::uint64_t kMulInverse = inverse(kMul);
static_assert(kMul * kMulInverse == 1);

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr std::uint64_t mix(std::uint64_t w) { return shift_mix(w * kMul) * kMul; }
constexpr std::uint64_t unmix(std::uint64_t d) { return shift_mix(d * kMulInverse) * kMulInverse; }

bool ascii(std::uint64_t word) { return (word & 0x8080808080808080) == 0; }

std::string bytes_of(std::uint64_t word) {  // in the order the little-endian load reads them
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(word >> (8 * i));
  return s;
}

// An ASCII word whose partner (mixed value differing in bit 63) is ASCII too.
std::pair<std::string, std::string> word_pair(std::mt19937_64& random) {
  while (true) {
    std::uint64_t w = 0;  // printable, so that only the partner needs escapes
    for (int i = 0; i < 8; ++i) w |= (0x20 + random() % 0x60) << (8 * i);
    const std::uint64_t partner = unmix(mix(w) ^ (std::uint64_t{1} << 63));
    int controls = 0;
    for (int i = 0; i < 8; ++i) controls += (partner >> (8 * i) & 0xff) < 0x20 ? 1 : 0;
    if (ascii(partner) && controls <= 2) return {bytes_of(w), bytes_of(partner)};
  }
}

std::vector<std::string> colliding_names(int t, std::mt19937_64& random) {
  std::vector<std::pair<std::string, std::string>> blocks;
  for (int i = 0; i < t; ++i) {
    auto [a1, b1] = word_pair(random);
    auto [a2, b2] = word_pair(random);
    blocks.emplace_back(a1 + a2, b1 + b2);
  }
  std::vector<std::string> names;
  for (std::uint64_t choice = 0; choice < (std::uint64_t{1} << t); ++choice) {
    std::string name;
    for (int i = 0; i < t; ++i) name += (choice >> i & 1) != 0 ? blocks[static_cast<std::size_t>(i)].second
                                                                 : blocks[static_cast<std::size_t>(i)].first;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> shuffled(std::vector<std::string> names, std::mt19937_64& random) {
  for (auto& name : names) std::shuffle(name.begin(), name.end(), random);
  return names;
}

// A reply in the service's envelope, and an event message carrying the same object.
std::string object_of(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ',';
    zelo::json::append_string(text, names[i]);
    text += ':' + std::to_string(i % 10);
  }
  return text + "}";
}
std::string reply_of(const std::string& object) { return R"({"success":true,"t":1700000000000,"result":)" + object + "}"; }
std::string event_of(const std::string& object) {
  return R"({"eventType":"deviceReport","data":{"devId":"d1","report":)" + object + "}}";
}

// CPU time of this thread, the fair figure on a shared machine.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class Body>
double best_seconds(int runs, Body body) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_seconds();
    body();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

struct Times {
  double reply;  // parse into a tree
  double event;  // read into a document, then decode as the event client does
};

Times measure(const std::vector<std::string>& names, int runs) {
  const std::string object = object_of(names);
  const std::string reply = reply_of(object);
  const std::string event = event_of(object);
  Times times{};
  times.reply = best_seconds(runs, [&] {
    auto value = zelo::json::parse(reply);
    if (!value || (*value)["result"].size() != names.size()) std::abort();
  });
  zelo::json::Document document;
  times.event = best_seconds(runs, [&] {
    if (!document.read(event)) std::abort();
    auto decoded = zelo::mq::parse_event(document.root(), std::nullopt);
    if (!decoded || !std::holds_alternative<zelo::mq::Raw>(*decoded)) std::abort();
  });
  std::printf("  reply %.1f MB: %.3f s CPU; event message %.1f MB: %.3f s CPU\n", static_cast<double>(reply.size()) / 1e6,
              times.reply, static_cast<double>(event.size()) / 1e6, times.event);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int t = argc > 1 ? std::atoi(argv[1]) : 16;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::mt19937_64 random(19);
  const auto colliding = colliding_names(t, random);
  const std::size_t first_hash = std::hash<std::string_view>{}(colliding.front());
  const auto shared = static_cast<std::size_t>(std::count_if(colliding.begin(), colliding.end(), [&](const std::string& n) {
    return std::hash<std::string_view>{}(n) == first_hash;
  }));
  std::printf("%zu names of %zu bytes; %zu share one std::hash value\n", colliding.size(), colliding.front().size(),
              shared);
  if (shared != colliding.size()) return 1;

  std::printf("random names:\n");
  const Times plain = measure(shuffled(colliding, random), runs);
  std::printf("colliding names:\n");
  const Times flood = measure(colliding, runs);
  std::printf("ratio colliding/random: reply %.2fx, event message %.2fx (goal <= 2x)\n", flood.reply / plain.reply,
              flood.event / plain.event);
}
