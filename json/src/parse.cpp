// The JSON reader: one document, strict UTF-8, nesting below kMaxDepth. It keeps
// its own stack of open arrays and objects, so deep input cannot exhaust the
// call stack, and every byte is looked at a bounded number of times.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zelo/json/json.hpp"

namespace zelo::json {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An open array or object: where its items start on the parser's stacks.
struct Frame {
  std::size_t first_item;
  std::size_t first_key;
  bool is_object;
};

class Parser {
 public:
  explicit Parser(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()),
        line_start_(p_) {}

  std::expected<Value, ParseError> run() {
    Value value;
    while (true) {
      // A value is expected here.
      const Read read = read_value(value);
      if (read == Read::Failed) return fail();
      if (read == Read::Opened) continue;
      // A complete value: hand it to the open containers, closing those that end.
      while (true) {
        if (stack_.empty()) return finish(std::move(value));
        items_.push_back(std::move(value));
        const Next next = stack_.back().is_object ? after_member() : after_element();
        if (next == Next::Failed) return fail();
        if (next == Next::Value) break;
        value = close();
      }
    }
  }

 private:
  enum class Read { Done, Opened, Failed };
  enum class Next { Value, Closed, Failed };

  bool at_end() const { return p_ == end_; }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) {
      if (*p_ == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      }
      ++p_;
    }
  }

  // Records an error at the current byte.
  bool error(const char* phrase) {
    phrase_ = phrase;
    column_ = static_cast<std::size_t>(p_ - line_start_) + 1;
    return false;
  }
  // Records an error for input that ended too early: the column is that of the last byte.
  bool eof_error(const char* phrase) {
    phrase_ = phrase;
    column_ = static_cast<std::size_t>(end_ - line_start_);
    return false;
  }
  // An unexpected byte outside a string: ill-formed UTF-8 is named as such.
  bool unexpected(const char* phrase) {
    if (*p_ >= 0x80 && utf8_sequence_length(p_, end_) == 0) return error("invalid UTF-8");
    return error(phrase);
  }

  std::unexpected<ParseError> fail() const {
    return std::unexpected(ParseError{std::string(phrase_) + " at line " + std::to_string(line_) + " column " +
                                      std::to_string(column_)});
  }

  std::expected<Value, ParseError> finish(Value value) {
    skip_space();
    if (!at_end()) {
      unexpected("trailing characters");
      return fail();
    }
    return value;
  }

  Read read_value(Value& out) {
    skip_space();
    if (at_end()) return eof_error("EOF while parsing a value"), Read::Failed;
    switch (*p_) {
      case '[':
        return open(false, out);
      case '{':
        return open(true, out);
      case '"': {
        std::string s;
        if (!read_string(s)) return Read::Failed;
        out = Value(std::move(s));
        return Read::Done;
      }
      case 't':
        return read_literal("true", Value(true), out);
      case 'f':
        return read_literal("false", Value(false), out);
      case 'n':
        return read_literal("null", Value(nullptr), out);
      default:
        if (*p_ == '-' || is_digit(*p_)) return read_number(out) ? Read::Done : Read::Failed;
        return unexpected("expected value"), Read::Failed;
    }
  }

  Read read_literal(std::string_view word, Value literal, Value& out) {
    for (char c : word) {
      if (at_end()) return eof_error("EOF while parsing a value"), Read::Failed;
      if (*p_ != static_cast<unsigned char>(c)) return unexpected("expected value"), Read::Failed;
      ++p_;
    }
    out = std::move(literal);
    return Read::Done;
  }

  // Opens an array or object at '[' / '{'. An empty one is complete at once.
  Read open(bool is_object, Value& out) {
    if (stack_.size() + 1 >= kMaxDepth) return error("recursion limit exceeded"), Read::Failed;
    ++p_;
    skip_space();
    const unsigned char closer = is_object ? '}' : ']';
    if (!at_end() && *p_ == closer) {
      ++p_;
      out = is_object ? Value::object() : Value::array();
      return Read::Done;
    }
    stack_.push_back(Frame{items_.size(), keys_.size(), is_object});
    if (is_object && !read_key(false)) return Read::Failed;
    if (!is_object && at_end()) return eof_error("EOF while parsing a list"), Read::Failed;
    return Read::Opened;
  }

  // Builds the innermost container from its items, each container sized exactly.
  Value close() {
    const Frame f = stack_.back();
    stack_.pop_back();
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(f.first_item);
    Value container;
    if (f.is_object) {
      Value::object_t object;
      object.reserve(items_.size() - f.first_item);
      auto key = keys_.begin() + static_cast<std::ptrdiff_t>(f.first_key);
      for (auto item = first; item != items_.end(); ++item, ++key) object.insert_or_assign(std::move(*key), std::move(*item));
      keys_.resize(f.first_key);
      container = Value(std::move(object));
    } else {
      container = Value(Value::array_t(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    }
    items_.resize(f.first_item);
    return container;
  }

  // Reads `"name" :` of an object member onto the key stack; white space before it
  // is already skipped.
  bool read_key(bool after_comma) {
    if (at_end()) return eof_error("EOF while parsing an object");
    if (*p_ != '"') return unexpected(after_comma && *p_ == '}' ? "trailing comma" : "key must be a string");
    if (!read_string(keys_.emplace_back())) return false;
    skip_space();
    if (at_end()) return eof_error("EOF while parsing an object");
    if (*p_ != ':') return unexpected("expected `:`");
    ++p_;
    return true;
  }

  Next after_element() {
    skip_space();
    if (at_end()) return eof_error("EOF while parsing a list"), Next::Failed;
    if (*p_ == ']') return ++p_, Next::Closed;
    if (*p_ != ',') return unexpected("expected `,` or `]`"), Next::Failed;
    ++p_;
    skip_space();
    if (at_end()) return eof_error("EOF while parsing a list"), Next::Failed;
    if (*p_ == ']') return error("trailing comma"), Next::Failed;
    return Next::Value;
  }

  Next after_member() {
    skip_space();
    if (at_end()) return eof_error("EOF while parsing an object"), Next::Failed;
    if (*p_ == '}') return ++p_, Next::Closed;
    if (*p_ != ',') return unexpected("expected `,` or `}`"), Next::Failed;
    ++p_;
    skip_space();
    return read_key(true) ? Next::Value : Next::Failed;
  }

  // Reads a string starting at its opening quotation mark.
  bool read_string(std::string& out) {
    ++p_;
    while (true) {
      const unsigned char* run = p_;
      while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (at_end()) return eof_error("EOF while parsing a string");
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t n = utf8_sequence_length(p_, end_);
        if (n == 0) return error("invalid UTF-8");
        out.append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
      }
    }
  }

  // Reads an escape starting at its backslash.
  bool read_escape(std::string& out) {
    ++p_;
    if (at_end()) return eof_error("EOF while parsing a string");
    const unsigned char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: --p_; return error("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_before(4, "lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        if (end_ - p_ < 2 && (at_end() || *p_ == '\\')) return eof_error("EOF while parsing a string");
        return error("lone leading surrogate in hex escape");
      }
      p_ += 2;
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error_before(4, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool read_hex4(std::uint32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return eof_error("EOF while parsing a string");
      const int h = hex_value(*p_);
      if (h < 0) return unexpected("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  // An error at the first of the `back` bytes just read.
  bool error_before(std::ptrdiff_t back, const char* phrase) {
    p_ -= back;
    return error(phrase);
  }

  // Reads a number by the JSON grammar. Integers that fit 64 bits keep an integer
  // kind; everything else becomes a correctly rounded double.
  bool read_number(Value& out) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (at_end()) return eof_error("EOF while parsing a value");
    if (!is_digit(*p_)) return unexpected("invalid number");
    const unsigned char* int_begin = p_;
    if (*p_ == '0') {
      ++p_;
      if (!at_end() && is_digit(*p_)) return error("invalid number");
    } else {
      while (!at_end() && is_digit(*p_)) ++p_;
    }
    const unsigned char* int_end = p_;
    const unsigned char* frac_begin = p_;
    const unsigned char* frac_end = p_;
    bool integral = true;
    if (!at_end() && *p_ == '.') {
      integral = false;
      ++p_;
      frac_begin = p_;
      if (!digits_follow()) return false;
      frac_end = p_;
    }
    std::int64_t exponent = 0;
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      bool exp_negative = false;
      if (!at_end() && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
      const unsigned char* exp_begin = p_;
      if (!digits_follow()) return false;
      for (const unsigned char* d = exp_begin; d != p_; ++d) {
        if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (*d - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    if (integral && read_integer(negative, int_begin, int_end, out)) return true;

    double d = 0;
    const auto [ptr, ec] = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), d);
    if (ec == std::errc::result_out_of_range) {
      // Out of range either way: a positive decimal magnitude means overflow,
      // anything else underflows to zero.
      if (decimal_magnitude(int_begin, int_end, frac_begin, frac_end, exponent) > 0) {
        --p_;
        return error("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != reinterpret_cast<const char*>(p_)) {
      return error("invalid number");
    }
    out = Value(d);
    return true;
  }

  // One or more digits, as required after '.', 'e' and the exponent sign.
  bool digits_follow() {
    if (at_end()) return eof_error("EOF while parsing a value");
    if (!is_digit(*p_)) return unexpected("invalid number");
    while (!at_end() && is_digit(*p_)) ++p_;
    return true;
  }

  static bool read_integer(bool negative, const unsigned char* begin, const unsigned char* end, Value& out) {
    std::uint64_t magnitude = 0;
    for (const unsigned char* d = begin; d != end; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
      out = Value(magnitude);
      return true;
    }
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude > kMinMagnitude) return false;
    out = Value(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude));
    return true;
  }

  // Position of the decimal point relative to the first significant digit.
  static std::int64_t decimal_magnitude(const unsigned char* int_begin, const unsigned char* int_end,
                                        const unsigned char* frac_begin, const unsigned char* frac_end,
                                        std::int64_t exponent) {
    if (*int_begin != '0') return (int_end - int_begin) + exponent;
    std::int64_t zeros = 0;
    for (const unsigned char* d = frac_begin; d != frac_end && *d == '0'; ++d) ++zeros;
    return exponent - zeros;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* line_start_;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  const char* phrase_ = "";
  std::vector<Frame> stack_;
  std::vector<Value> items_;       // complete items of the open containers, innermost last
  std::vector<std::string> keys_;  // member names of the open objects, innermost last
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace zelo::json
