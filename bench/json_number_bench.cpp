// Doubles written and read back: a few million random bit patterns (every
// exponent equally likely) and random values of moderate size must each read back
// to the same bits, in the documented form; prints the time per number.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what, double d, std::string_view text) {
  std::fprintf(stderr, "%s: %a written as %.*s\n", what, d, static_cast<int>(text.size()), text.data());
  std::exit(1);
}

// Plain text holds a '.', exponent text an 'e' followed by an optional '-' and
// digits without a leading zero; which one is decided by the decimal exponent.
void check_form(double d, std::string_view text) {
  const std::size_t e = text.find('e');
  const int exponent = d == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(d))));
  // log10 may be off by one right at a power of ten; only judge clear cases.
  const bool clearly_plain = exponent > zelo::json::kPlainExponents.first && exponent < zelo::json::kPlainExponents.second;
  const bool clearly_exponent =
      exponent < zelo::json::kPlainExponents.first - 1 || exponent > zelo::json::kPlainExponents.second + 1;
  if (e == std::string_view::npos) {
    if (clearly_exponent || text.find('.') == std::string_view::npos) fail("plain form out of place", d, text);
    return;
  }
  if (clearly_plain) fail("exponent form out of place", d, text);
  std::string_view digits = text.substr(e + 1);
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    fail("exponent not in its shortest form", d, text);
  }
}

std::size_t round_trip(double d, std::string& text) {
  text.clear();
  zelo::json::append_compact(text, zelo::json::Value(d));
  if (!std::isfinite(d)) return text == "null" ? 0 : (fail("non-finite not null", d, text), 0);
  const auto back = zelo::json::parse(text);
  if (!back || !back->is_number_float()) fail("unreadable", d, text);
  if (std::bit_cast<std::uint64_t>(back->get<double>()) != std::bit_cast<std::uint64_t>(d)) fail("read back different", d, text);
  check_form(d, text);
  return text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 4'000'000;
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> moderate(-1e6, 1e6);
  std::string text;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    bytes += round_trip(std::bit_cast<double>(random()), text);
    bytes += round_trip(moderate(random), text);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%ld doubles written and read back to the same bits: %.0f ns each, %.1f bytes of text on average\n",
              2 * count, seconds / static_cast<double>(2 * count) * 1e9,
              static_cast<double>(bytes) / static_cast<double>(2 * count));
}
