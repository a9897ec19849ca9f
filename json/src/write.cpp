// The two JSON writers. Both walk the value with their own stack (no recursion),
// escape strings the same way and write numbers in the same forms. They never
// fail: ill-formed UTF-8 in a string is written as U+FFFD.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "zelo/json/json.hpp"
#include "plain_text.hpp"

namespace zelo::json {
namespace {

// The escape of an ASCII byte that is not plain.
void write_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// A string with something to escape, from its first such byte (`plain_end`) on.
[[gnu::noinline]] void write_escaped(std::string& out, std::string_view s, const unsigned char* plain_end) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  out += '"';
  while (true) {
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(plain_end - p));
    p = plain_end;
    if (p == end) break;
    if (*p >= 0x80) {
      const std::size_t n = utf8_sequence_length(p, end);
      if (n == 0) {
        out += kReplacementCharacter;
        p += decode_utf8(p, end).length;
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
    } else {
      write_escape(out, *p++);
    }
    plain_end = detail::skip_plain(p, end);
  }
  out += '"';
}

[[gnu::always_inline]] inline void write_string(std::string& out, std::string_view s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* plain_end = detail::skip_plain(begin, begin + s.size());
  if (plain_end != begin + s.size()) [[unlikely]] {
    write_escaped(out, s, plain_end);
    return;
  }
  // Nothing to escape, the usual case. The size is taken from here, not from the
  // call: the library at hand may pass its grown capacity instead.
  const std::size_t at = out.size();
  const std::size_t size = at + s.size() + 2;
  out.resize_and_overwrite(size, [&s, at, size](char* text, std::size_t) {
    text[at] = '"';
    std::memcpy(text + at + 1, s.data(), s.size());
    text[size - 1] = '"';
    return size;
  });
}

// The two digits of each number below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Number of decimal digits of `n`: from its bit width, corrected by one power of ten.
unsigned decimal_digits(std::uint64_t n) {
  static constexpr std::array<std::uint64_t, 20> kPowers = [] {
    std::array<std::uint64_t, 20> powers{};  // powers[0] stays 0, so that 0 has one digit
    std::uint64_t power = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = power *= 10;
    return powers;
  }();
  const unsigned estimate = static_cast<unsigned>(std::bit_width(n | 1)) * 1233 >> 12;  // 1233 / 4096 ~ log10(2)
  return estimate + (n >= kPowers[estimate] ? 1 : 0);
}

// Decimal digits written in place from the last: four at a time while the number is
// large, then two, then one.
[[gnu::always_inline]] inline void write_integer(std::string& out, std::uint64_t magnitude, bool negative = false) {
  const std::size_t at = out.size();
  const std::size_t size = at + (negative ? 1 : 0) + decimal_digits(magnitude);
  out.resize_and_overwrite(size, [at, size, magnitude, negative](char* text, std::size_t) mutable {
    const auto pair = [](char* to, std::uint32_t n) { std::memcpy(to, &kDigitPairs[2 * n], 2); };
    char* p = text + size;
    while (magnitude >= 10000) {
      const auto four = static_cast<std::uint32_t>(magnitude % 10000);
      magnitude /= 10000;
      p -= 4;
      pair(p, four / 100);
      pair(p + 2, four % 100);
    }
    auto rest = static_cast<std::uint32_t>(magnitude);
    if (rest >= 100) {
      p -= 2;
      pair(p, rest % 100);
      rest /= 100;
    }
    if (rest >= 10) {
      pair(p - 2, rest);
    } else {
      p[-1] = static_cast<char>('0' + rest);
    }
    if (negative) text[at] = '-';
    return size;
  });
}

void write_integer(std::string& out, std::int64_t n) {
  // The magnitude of the most negative value too: unsigned negation wraps to it.
  write_integer(out, n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n), n < 0);
}

// The shortest digits that read back to the same double, placed by the rule given
// with kPlainExponents in json.hpp.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char sci[32];
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') out += *p++;
  // sci now reads "D[.DDD]e±XX".
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(sci_end - p)));
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), sci_end, exponent);
  char digits[24];
  int k = 0;
  for (const char* q = p; q != e; ++q) {
    if (*q != '.') digits[k++] = *q;
  }
  const std::string_view all(digits, static_cast<std::size_t>(k));
  if (exponent < kPlainExponents.first || exponent > kPlainExponents.second) {
    out.append(p, e);  // D[.DDD]
    out += 'e';
    if (exponent < 0) out += '-';
    write_integer(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
    return;
  }
  const int n = exponent + 1;  // digits before the decimal point
  if (k <= n) {
    out += all;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (n > 0) {
    out += all.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += all.substr(static_cast<std::size_t>(n));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += all;
  }
}

void write_scalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::string:
      write_string(out, v.get_ref<const Value::string_t&>());
      break;
    case Value::value_t::boolean:
      out += v.get_ref<const Value::boolean_t&>() ? std::string_view("true") : std::string_view("false");
      break;
    case Value::value_t::number_unsigned:
      write_integer(out, v.get_ref<const Value::number_unsigned_t&>());
      break;
    case Value::value_t::number_integer:
      write_integer(out, v.get_ref<const Value::number_integer_t&>());
      break;
    case Value::value_t::number_float:
      write_double(out, v.get_ref<const Value::number_float_t&>());
      break;
    case Value::value_t::array:
      out += std::string_view("[]");
      break;
    case Value::value_t::object:
      out += std::string_view("{}");
      break;
    default:  // null, and kinds that JSON text cannot hold
      out += std::string_view("null");
      break;
  }
}

// An array or object being written, with the position of its next item.
struct Frame {
  bool is_object;
  Value::array_t::const_iterator array_next;
  Value::array_t::const_iterator array_end;
  Value::object_t::const_iterator object_next;
  Value::object_t::const_iterator object_end;
};

class Writer {
 public:
  // With a `sink`, the text is handed on whenever kFlushAt bytes have gathered in
  // `out`, and at the end.
  Writer(std::string& out, bool pretty, std::ostream* sink = nullptr) : out_(out), pretty_(pretty), sink_(sink) {}

  void write(const Value& root) {
    const Value* v = &root;
    while (true) {
      v = open_or_write(*v);
      if (sink_ != nullptr && out_.size() >= kFlushAt) flush();
      if (v != nullptr) continue;
      // The item is complete: move on to the next item of the innermost open container.
      while (!stack_.empty() && (v = next_item()) == nullptr) close();
      if (v == nullptr) break;
    }
    if (sink_ != nullptr) flush();
  }

 private:
  // Writes a scalar or empty container and returns null, or opens a non-empty
  // container and returns its first item.
  const Value* open_or_write(const Value& v) {
    if (v.is_array() && !v.empty()) {
      const auto& array = v.get_ref<const Value::array_t&>();
      out_ += '[';
      stack_.push_back(Frame{false, array.begin(), array.end(), {}, {}});
      return first_item();
    }
    if (v.is_object() && !v.empty()) {
      const auto& object = v.get_ref<const Value::object_t&>();
      out_ += '{';
      stack_.push_back(Frame{true, {}, {}, object.begin(), object.end()});
      return first_item();
    }
    write_scalar(out_, v);
    return nullptr;
  }

  const Value* first_item() {
    new_line();
    return take_item();
  }

  // The next item of the innermost container, or null when it has none left.
  const Value* next_item() {
    Frame& f = stack_.back();
    if (f.is_object ? f.object_next == f.object_end : f.array_next == f.array_end) return nullptr;
    out_ += ',';
    new_line();
    return take_item();
  }

  const Value* take_item() {
    Frame& f = stack_.back();
    if (!f.is_object) return &*f.array_next++;
    const auto& member = *f.object_next++;
    write_string(out_, member.first);
    out_ += pretty_ ? ": " : ":";
    return &member.second;
  }

  void close() {
    const bool is_object = stack_.back().is_object;
    stack_.pop_back();
    new_line();
    out_ += is_object ? '}' : ']';
  }

  void new_line() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }

  void flush() {
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

  static constexpr std::size_t kFlushAt = 64 * 1024;

  std::string& out_;
  bool pretty_;
  std::ostream* sink_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string to_pretty(const Value& value) {
  std::string out;
  Writer(out, true).write(value);
  return out;
}

void write_pretty(std::ostream& out, const Value& value) {
  std::string buffer;
  Writer(buffer, true, &out).write(value);
}

std::string to_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void append_compact(std::string& out, const Value& value) {
  if (!value.is_structured()) {
    write_scalar(out, value);
    return;
  }
  Writer(out, false).write(value);
}

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

void append_number(std::string& out, std::uint64_t n) { write_integer(out, n); }

}  // namespace zelo::json
