// The JSON reader: one document, strict UTF-8, nesting below kMaxDepth. It keeps
// its own stack of open arrays and objects, so deep input cannot exhaust the
// call stack, and every byte is looked at a bounded number of times.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"
#include "plain_text.hpp"

namespace zelo::json {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') <= 9; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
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

// Builds a Value tree. Complete items wait on two stacks until their container
// closes; each container is then built once, at its final size.
class TreeSink {
 public:
  bool in_container() const { return !open_.empty(); }
  bool in_object() const { return open_.back().is_object; }
  void null() { value_ = Value(nullptr); }
  void boolean(bool b) { value_ = Value(b); }
  void number(std::uint64_t n) { value_ = Value(n); }
  void number(std::int64_t n) { value_ = Value(n); }
  void number(double d) { value_ = Value(d); }
  std::string& string_buffer() { return text_; }
  void string_done() { value_ = Value(std::move(text_)); text_.clear(); }
  std::string& key_buffer() { return keys_.emplace_back(); }
  void key_done() {}
  void open(bool is_object) { open_.push_back(Frame{items_.size(), keys_.size(), is_object}); }
  void open_empty(bool is_object) { value_ = is_object ? Value::object() : Value::array(); }
  void item_done() { items_.push_back(std::move(value_)); }
  void close() {
    const Frame f = open_.back();
    open_.pop_back();
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(f.first_item);
    if (f.is_object) {
      Value::object_t object;
      object.reserve(items_.size() - f.first_item);
      auto key = keys_.begin() + static_cast<std::ptrdiff_t>(f.first_key);
      for (auto item = first; item != items_.end(); ++item, ++key) object.insert_or_assign(std::move(*key), std::move(*item));
      keys_.resize(f.first_key);
      value_ = Value(std::move(object));
    } else {
      value_ = Value(Value::array_t(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    }
    items_.resize(f.first_item);
  }
  std::size_t depth() const { return open_.size(); }
  Value take() { return std::move(value_); }

 private:
  // An open array or object: where its items start on the stacks.
  struct Frame {
    std::size_t first_item;
    std::size_t first_key;
    bool is_object;
  };
  Value value_;
  std::string text_;
  std::vector<Frame> open_;
  std::vector<Value> items_;       // complete items of the open containers, innermost last
  std::vector<std::string> keys_;  // member names of the open objects, innermost last
};

}  // namespace

// Writes a Document's nodes. A container's node is written when it opens and
// completed (item count, extent) when it closes.
class DocumentSink {
 public:
  // Unescaped strings are never longer than their text, so the string storage is
  // sized once per read and written without checks. A value of n bytes of text
  // holds at most (n + 1) / 2 nodes, a prefix of it (a failed read) at most as many
  // more as containers may be open, so node storage is reserved once and never
  // copied. Both are kept for the next read.
  DocumentSink(Document& document, std::size_t text_bytes) : document_(document), open_(document.open_) {
    document.strings_.ensure(text_bytes);
    text_.data = document.strings_.data();
    open_.clear();
    document.nodes_.ensure((text_bytes / 2 + 1 + kMaxDepth) * sizeof(Entry));
  }
  DocumentSink(const DocumentSink&) = delete;
  DocumentSink& operator=(const DocumentSink&) = delete;

  // Appends to the string storage.
  struct Text {
    char* data = nullptr;
    std::size_t size = 0;
    void append(const char* p, std::size_t n) {
      std::memcpy(data + size, p, n);
      size += n;
    }
    Text& operator+=(char c) {
      data[size++] = c;
      return *this;
    }
    // Copies the plain text at `p` and returns its end. Blocks are stored before
    // they are looked at: the text written never outruns the text read, so a block
    // stored while eight bytes remain to be read stays inside the storage.
    const unsigned char* copy_plain(const unsigned char* p, const unsigned char* end) {
      using B = detail::Blocks;
      for (; end - p >= B::kSize; p += B::kSize, size += B::kSize) {
        const B::Block block = B::load(p);
        std::memcpy(data + size, &block, sizeof block);
        if (const auto special = B::special(block); special != 0) {
          const unsigned n = B::first(special);
          size += n;
          return p + n;
        }
      }
      while (p != end && detail::is_plain(*p)) data[size++] = static_cast<char>(*p++);
      return p;
    }
  };

  bool in_container() const { return !open_.empty(); }
  bool in_object() const { return entry(open_.back()).kind() == Kind::Object; }
  void null() { add(Kind::Null); }
  void boolean(bool b) { add(b ? Kind::True : Kind::False); }
  void number(std::uint64_t n) { add(Kind::Unsigned, n); }
  void number(std::int64_t n) { add(Kind::Signed, static_cast<std::uint64_t>(n)); }
  void number(double d) { add(Kind::Double, std::bit_cast<std::uint64_t>(d)); }
  Text& string_buffer() {
    string_start_ = text_.size;
    return text_;
  }
  void string_done() { add(Kind::String, string_start_, text_.size - string_start_); }
  Text& key_buffer() { return string_buffer(); }
  void key_done() { string_done(); }
  void open(bool is_object) {
    open_.push_back(count_);
    add(is_object ? Kind::Object : Kind::Array);
  }
  void open_empty(bool is_object) { add(is_object ? Kind::Object : Kind::Array, 0, count_ + 1); }
  void item_done() { ++entry(open_.back()).a; }
  void close() {
    entry(open_.back()).set_b(count_);
    open_.pop_back();
  }
  std::size_t depth() const { return open_.size(); }

 private:
  using Kind = Node::Kind;
  using Entry = Document::Entry;
  Entry& entry(std::size_t index) const { return reinterpret_cast<Entry*>(document_.nodes_.data())[index]; }
  void add(Kind kind, std::uint64_t a = 0, std::uint64_t b = 0) {
    if ((count_ + 1) * sizeof(Entry) > document_.nodes_.bytes()) [[unlikely]] {
      document_.nodes_.grow(2 * (count_ + 1) * sizeof(Entry), count_ * sizeof(Entry));
    }
    new (&entry(count_)) Entry(kind, a, b);
    ++count_;
  }

  Document& document_;
  std::vector<std::size_t>& open_;
  std::size_t count_ = 0;
  Text text_;
  std::size_t string_start_ = 0;
};

namespace {

// The grammar, feeding what it reads to `Sink`.
template <class Sink>
class Reader {
 public:
  Reader(Sink& sink, std::string_view text)
      : sink_(sink), p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()),
        line_start_(p_) {}

  std::expected<void, ParseError> run() {
    while (true) {
      // A value is expected here.
      const Read read = read_value();
      if (read == Read::Failed) return fail();
      if (read == Read::Opened) continue;
      // A complete value: hand it to the open containers, closing those that end.
      while (true) {
        if (!sink_.in_container()) return finish();
        sink_.item_done();
        const Next next = sink_.in_object() ? after_member() : after_element();
        if (next == Next::Failed) return fail();
        if (next == Next::Item) break;
        sink_.close();
      }
    }
  }

 private:
  enum class Read { Done, Opened, Failed };
  enum class Next { Item, Closed, Failed };

  bool at_end() const { return p_ == end_; }

  void skip_space() {
    if (p_ != end_ && *p_ > ' ') [[likely]] return;  // compact text has none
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

  std::expected<void, ParseError> finish() {
    skip_space();
    if (!at_end()) {
      unexpected("trailing characters");
      return fail();
    }
    return {};
  }

  Read read_value() {
    skip_space();
    if (at_end()) return eof_error("EOF while parsing a value"), Read::Failed;
    switch (*p_) {
      case '[':
        return open(false);
      case '{':
        return open(true);
      case '"':
        if (!read_string(sink_.string_buffer())) return Read::Failed;
        sink_.string_done();
        return Read::Done;
      case 't':
        if (!read_word("true")) return Read::Failed;
        sink_.boolean(true);
        return Read::Done;
      case 'f':
        if (!read_word("false")) return Read::Failed;
        sink_.boolean(false);
        return Read::Done;
      case 'n':
        if (!read_word("null")) return Read::Failed;
        sink_.null();
        return Read::Done;
      default:
        if (*p_ == '-' || is_digit(*p_)) return read_number() ? Read::Done : Read::Failed;
        return unexpected("expected value"), Read::Failed;
    }
  }

  bool read_word(std::string_view word) {
    for (char c : word) {
      if (at_end()) return eof_error("EOF while parsing a value");
      if (*p_ != static_cast<unsigned char>(c)) return unexpected("expected value");
      ++p_;
    }
    return true;
  }

  // Opens an array or object at '[' / '{'. An empty one is complete at once.
  Read open(bool is_object) {
    if (sink_.depth() + 1 >= kMaxDepth) return error("recursion limit exceeded"), Read::Failed;
    ++p_;
    skip_space();
    const unsigned char closer = is_object ? '}' : ']';
    if (!at_end() && *p_ == closer) {
      ++p_;
      sink_.open_empty(is_object);
      return Read::Done;
    }
    sink_.open(is_object);
    if (is_object && !read_key(false)) return Read::Failed;
    if (!is_object && at_end()) return eof_error("EOF while parsing a list"), Read::Failed;
    return Read::Opened;
  }

  // Reads `"name" :` of an object member onto the key stack; white space before it
  // is already skipped.
  bool read_key(bool after_comma) {
    if (at_end()) return eof_error("EOF while parsing an object");
    if (*p_ != '"') return unexpected(after_comma && *p_ == '}' ? "trailing comma" : "key must be a string");
    if (!read_string(sink_.key_buffer())) return false;
    sink_.key_done();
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
    return Next::Item;
  }

  Next after_member() {
    skip_space();
    if (at_end()) return eof_error("EOF while parsing an object"), Next::Failed;
    if (*p_ == '}') return ++p_, Next::Closed;
    if (*p_ != ',') return unexpected("expected `,` or `}`"), Next::Failed;
    ++p_;
    skip_space();
    return read_key(true) ? Next::Item : Next::Failed;
  }

  // Reads a string starting at its opening quotation mark, appending its text to `out`.
  template <class Out>
  [[gnu::always_inline]] bool read_string(Out& out) {
    ++p_;
    while (true) {
      if constexpr (requires { out.copy_plain(p_, end_); }) {
        p_ = out.copy_plain(p_, end_);
      } else {
        const unsigned char* run = p_;
        p_ = detail::skip_plain(p_, end_);
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      }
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
  template <class Out>
  bool read_escape(Out& out) {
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
  bool read_number() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (at_end()) return eof_error("EOF while parsing a value");
    if (!is_digit(*p_)) return unexpected("invalid number");
    const unsigned char* int_begin = p_;
    std::uint64_t magnitude = 0;  // exact up to kExactDigits digits
    if (*p_ == '0') {
      ++p_;
      if (!at_end() && is_digit(*p_)) return error("invalid number");
    } else {
      const unsigned char* digit = p_;
      do {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*digit++ - '0');
      } while (digit != end_ && is_digit(*digit));
      p_ = digit;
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
    if (integral) {
      if (int_end - int_begin <= kExactDigits) {
        if (integer(negative, magnitude)) return true;
      } else if (read_integer(negative, int_begin, int_end)) {
        return true;
      }
    }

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
    sink_.number(d);
    return true;
  }

  // One or more digits, as required after '.', 'e' and the exponent sign.
  bool digits_follow() {
    if (at_end()) return eof_error("EOF while parsing a value");
    if (!is_digit(*p_)) return unexpected("invalid number");
    while (!at_end() && is_digit(*p_)) ++p_;
    return true;
  }

  // Digits that always fit 64 bits.
  static constexpr std::ptrdiff_t kExactDigits = std::numeric_limits<std::uint64_t>::digits10;

  // An integer of more digits, when it fits.
  bool read_integer(bool negative, const unsigned char* begin, const unsigned char* end) {
    std::uint64_t magnitude = 0;
    for (const unsigned char* d = begin; d != end; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      if (__builtin_mul_overflow(magnitude, 10, &magnitude) || __builtin_add_overflow(magnitude, digit, &magnitude)) {
        return false;
      }
    }
    return integer(negative, magnitude);
  }

  // Hands on the integer of this sign and magnitude, when it fits its kind.
  bool integer(bool negative, std::uint64_t magnitude) {
    if (!negative) {
      sink_.number(magnitude);
      return true;
    }
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude > kMinMagnitude) return false;
    const std::int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(magnitude);
    sink_.number(value);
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

  Sink& sink_;
  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* line_start_;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  const char* phrase_ = "";
};

}  // namespace

std::expected<void, ParseError> Document::read(std::string_view text) {
  DocumentSink sink(*this, text.size());
  auto read = Reader(sink, text).run();
  // What was read of a failed document is dropped: it may hold containers never closed.
  if (!read) new (nodes_.data()) Entry(Node::Kind::Null, 0, 0);
  return read;
}

std::expected<Value, ParseError> parse(std::string_view text) {
  TreeSink sink;
  if (auto read = Reader(sink, text).run(); !read) return std::unexpected(std::move(read.error()));
  return sink.take();
}

}  // namespace zelo::json
