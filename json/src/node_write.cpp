// The two JSON writers over a Document's nodes. They write what the Value writers
// write for a Value of the same text: scalars go through those writers, and an
// object that gives a name twice is written as its Value holds it (first place,
// last value). Like them, they walk with their own stack, without recursion.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zelo/json/document.hpp"
#include "zelo/json/json.hpp"

namespace zelo::json {

class NodeWriter {
 public:
  static void write(Node node, std::string& out, bool pretty, std::ostream* sink) {
    NodeWriter(*node.document_, out, pretty, sink).write(node.index_);
  }

 private:
  // With a `sink`, the text is handed on whenever kFlushAt bytes have gathered in
  // `out`, and at the end.
  NodeWriter(const Document& document, std::string& out, bool pretty, std::ostream* sink = nullptr)
      : nodes_(reinterpret_cast<const Document::Entry*>(document.nodes_.data())),
        strings_(document.strings_.data()),
        out_(out), pretty_(pretty), sink_(sink) {}

  void write(std::size_t root) {
    std::size_t at = root;
    while (true) {
      const bool opened = open_or_write(at);
      if (sink_ != nullptr && out_.size() >= kFlushAt) flush();
      if (opened) {
        new_line();
        at = take_item();
        continue;
      }
      // The item is complete: move on to the next item of the innermost open container.
      while (!stack_.empty() && !has_item()) close();
      if (stack_.empty()) break;
      out_ += ',';
      new_line();
      at = take_item();
    }
    if (sink_ != nullptr) flush();
  }

  using Kind = Node::Kind;
  using Entry = Document::Entry;

  // An array or object being written. `next` is the next element, or the next
  // member's name; an object with a repeated name is written from `plan` instead.
  struct Frame {
    bool is_object;
    std::size_t next;
    std::size_t end;
    std::vector<std::pair<std::size_t, std::size_t>> plan;  // (name, value) in writing order
    std::size_t planned = 0;
  };

  std::string_view text(const Entry& entry) const { return {strings_ + entry.a, entry.b()}; }
  std::size_t after(std::size_t at) const {
    const Entry& entry = nodes_[at];
    return entry.kind() == Kind::Array || entry.kind() == Kind::Object ? entry.b() : at + 1;
  }

  // Writes a scalar or empty container and returns false, or opens a non-empty
  // container and returns true.
  bool open_or_write(std::size_t at) {
    const Entry& entry = nodes_[at];
    switch (entry.kind()) {
      case Kind::Null: out_ += "null"; return false;
      case Kind::False: out_ += "false"; return false;
      case Kind::True: out_ += "true"; return false;
      case Kind::Unsigned: append_compact(out_, Value(entry.a)); return false;
      case Kind::Signed: append_compact(out_, Value(static_cast<std::int64_t>(entry.a))); return false;
      case Kind::Double: append_compact(out_, Value(std::bit_cast<double>(entry.a))); return false;
      case Kind::String: append_string(out_, text(entry)); return false;
      case Kind::Array:
      case Kind::Object: break;
    }
    const bool is_object = entry.kind() == Kind::Object;
    if (entry.a == 0) {
      out_ += is_object ? "{}" : "[]";
      return false;
    }
    out_ += is_object ? '{' : '[';
    stack_.push_back(Frame{is_object, at + 1, entry.b(), {}, 0});
    if (is_object && entry.a > 1 && has_repeated_name(stack_.back())) plan(stack_.back());
    return true;
  }

  bool has_item() const {
    const Frame& f = stack_.back();
    return f.plan.empty() ? f.next != f.end : f.planned != f.plan.size();
  }

  // Writes the next member's name, or nothing for an array; returns the next value.
  std::size_t take_item() {
    Frame& f = stack_.back();
    if (!f.is_object) {
      const std::size_t element = f.next;
      f.next = after(element);
      return element;
    }
    std::size_t name = f.next;
    std::size_t value = name + 1;
    if (f.plan.empty()) {
      f.next = after(value);
    } else {
      std::tie(name, value) = f.plan[f.planned++];
    }
    append_string(out_, text(nodes_[name]));
    out_ += pretty_ ? ": " : ":";
    return value;
  }

  // Small objects compare their names pairwise; larger ones sort them, so no choice
  // of names makes this slower than n log n.
  bool has_repeated_name(const Frame& f) const {
    constexpr std::size_t kPairwise = 16;
    std::array<std::string_view, kPairwise> few;
    std::vector<std::string_view> many;
    std::size_t count = 0;
    for (std::size_t name = f.next; name != f.end; name = after(name + 1)) {
      const std::string_view here = text(nodes_[name]);
      if (count < kPairwise) {
        for (std::size_t i = 0; i < count; ++i) {
          if (few[i].size() == here.size() && few[i] == here) return true;
        }
        few[count] = here;
      } else {
        if (count == kPairwise) many.assign(few.begin(), few.end());
        many.push_back(here);
      }
      ++count;
    }
    if (many.empty()) return false;
    std::ranges::sort(many);
    return std::ranges::adjacent_find(many) != many.end();
  }

  // Each name once, in the place of its first member, with its last member's value.
  void plan(Frame& f) const {
    std::map<std::string_view, std::size_t> placed;  // name -> its entry in the plan
    for (std::size_t name = f.next; name != f.end; name = after(name + 1)) {
      const auto [it, fresh] = placed.try_emplace(text(nodes_[name]), f.plan.size());
      if (fresh) {
        f.plan.emplace_back(name, name + 1);
      } else {
        f.plan[it->second].second = name + 1;
      }
    }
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

  const Entry* nodes_;
  const char* strings_;
  std::string& out_;
  bool pretty_;
  std::ostream* sink_;
  std::vector<Frame> stack_;
};

std::string to_pretty(Node node) {
  std::string out;
  NodeWriter::write(node, out, true, nullptr);
  return out;
}

void write_pretty(std::ostream& out, Node node) {
  std::string buffer;
  NodeWriter::write(node, buffer, true, &out);
}

void append_compact(std::string& out, Node node) { NodeWriter::write(node, out, false, nullptr); }

}  // namespace zelo::json
