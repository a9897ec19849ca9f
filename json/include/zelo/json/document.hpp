#pragma once
// A parsed document kept flat: every value is one node in document order and the
// text of every string lies in one buffer. Both are sized from the text before
// reading (nodes: an upper bound whose untouched part costs address space only),
// so a document of any shape takes a few blocks, never copied while it grows, and
// is released at once. Reading into the same Document again reuses its storage,
// so a stream of messages costs no allocation per value; a Value tree is built
// only on request, and the writers below write a node as a Value of the same text
// would be written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelo/json/json.hpp"

namespace zelo::json {

class Document;

namespace detail {

// Memory for a document's storage: uninitialised until written, taken from the
// system in whole pages when large (advised as huge pages, so that filling it costs
// few page faults) and given back at once.
class StorageBlock {
 public:
  StorageBlock() = default;
  StorageBlock(StorageBlock&& other) noexcept { swap(other); }
  StorageBlock& operator=(StorageBlock&& other) noexcept {
    StorageBlock gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~StorageBlock() { release(); }

  // At least `bytes` bytes; what the block held is lost when it has to grow.
  void ensure(std::size_t bytes) {
    if (bytes > bytes_) replace(bytes, 0);
  }
  // At least `bytes` bytes, keeping the first `keep` bytes held.
  void grow(std::size_t bytes, std::size_t keep) {
    if (bytes > bytes_) replace(bytes, keep);
  }
  char* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void swap(StorageBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(mapped_, other.mapped_);
  }
  void replace(std::size_t bytes, std::size_t keep);  // throws std::bad_alloc
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

}  // namespace detail

// One value of a Document, valid until the document is read into again. A node
// answers the questions of a Value of the same text: an object's member is the
// last member of that name, numbers keep their u64 / i64 / double form.
//
// Asking a node of another kind never reads outside the document: string() is
// empty, size() is 0, find() finds nothing, elements() and members() are empty. The
// numbers and boolean() of another kind are meaningless but harmless.
class Node {
 public:
  bool is_null() const { return kind() == Kind::Null; }
  bool is_boolean() const { return kind() == Kind::False || kind() == Kind::True; }
  bool is_number_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_number_integer() const { return kind() == Kind::Unsigned || kind() == Kind::Signed; }
  bool is_number() const { return is_number_integer() || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each of these answers for the matching kind (see above for the others).
  bool boolean() const { return kind() == Kind::True; }
  std::uint64_t unsigned_number() const;
  std::int64_t integer() const { return static_cast<std::int64_t>(unsigned_number()); }
  std::string_view string() const;

  // Elements of an array, members of an object.
  std::size_t size() const { return is_array() || is_object() ? unsigned_number() : 0; }
  // The object's member named `name` (its last one); empty when there is none.
  // An empty Optional reads as a null node.
  class Optional;
  Optional find(std::string_view name) const;

  // An array's elements in order.
  class Elements;
  Elements elements() const;

  // An object's members in order; a name given twice is met twice.
  struct Member;
  class Members;
  Members members() const;

  // The same value as a tree.
  Value to_value() const;

 private:
  friend class Document;
  friend class DocumentSink;
  friend class NodeWriter;
  enum class Kind : std::uint8_t { Null, False, True, Unsigned, Signed, Double, String, Array, Object };
  Node(const Document* document, std::size_t index) : document_(document), index_(index) {}
  Kind kind() const;
  // The index just past this value and everything inside it.
  std::size_t after() const;
  // The text of a node known to be a string (a member's name).
  std::string_view text() const;
  // A null node that belongs to no reader's document.
  static const Node& null();

  const Document* document_;
  std::size_t index_;
};

class Node::Optional {
 public:
  Optional() = default;
  explicit Optional(Node node) : node_(node), present_(true) {}
  explicit operator bool() const { return present_; }
  const Node& operator*() const { return present_ ? node_ : Node::null(); }
  const Node* operator->() const { return &**this; }

 private:
  Node node_{nullptr, 0};
  bool present_ = false;
};

class Node::Elements {
 public:
  class iterator {
   public:
    Node operator*() const { return node_; }
    iterator& operator++() {
      node_.index_ = node_.after();
      return *this;
    }
    bool operator==(const iterator& other) const { return node_.index_ == other.node_.index_; }

   private:
    friend class Elements;
    explicit iterator(Node node) : node_(node) {}
    Node node_;
  };
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  friend class Node;
  Elements(Node first, Node last) : first_(first), last_(last) {}
  Node first_;
  Node last_;
};

struct Node::Member {
  std::string_view name;
  Node value;
};

class Node::Members {
 public:
  class iterator {
   public:
    Member operator*() const { return Member{name_.text(), Node(name_.document_, name_.index_ + 1)}; }
    iterator& operator++() {
      name_.index_ = Node(name_.document_, name_.index_ + 1).after();
      return *this;
    }
    bool operator==(const iterator& other) const { return name_.index_ == other.name_.index_; }

   private:
    friend class Members;
    explicit iterator(Node name) : name_(name) {}
    Node name_;
  };
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  friend class Node;
  Members(Node first, Node last) : first_(first), last_(last) {}
  Node first_;
  Node last_;
};

class Document {
 public:
  // Reads exactly one JSON document with the rules and error texts of `parse`.
  // On failure the document holds null.
  std::expected<void, ParseError> read(std::string_view text);

  // The document's value: null before the first read (or after a move from it).
  Node root() const { return nodes_.data() != nullptr ? Node(this, 0) : Node::null(); }

  // Bytes of storage kept for the next read.
  std::size_t capacity_bytes() const { return nodes_.bytes() + strings_.bytes(); }

 private:
  friend class Node;
  friend class DocumentSink;
  friend class NodeWriter;
  struct Entry {
    static constexpr int kKindShift = 56;
    static constexpr std::uint64_t kBMask = (std::uint64_t{1} << kKindShift) - 1;
    Entry(Node::Kind kind, std::uint64_t first, std::uint64_t second)
        : a(first), tagged(second | static_cast<std::uint64_t>(kind) << kKindShift) {}
    Node::Kind kind() const { return static_cast<Node::Kind>(tagged >> kKindShift); }
    std::uint64_t b() const { return tagged & kBMask; }
    void set_b(std::uint64_t second) { tagged = (tagged & ~kBMask) | second; }

    std::uint64_t a;       // number bits; string offset; container: item count
    std::uint64_t tagged;  // kind in the top byte; below it b: string length;
                           // container: index past its last node
  };
  const Entry& node(std::size_t index) const { return reinterpret_cast<const Entry*>(nodes_.data())[index]; }

  detail::StorageBlock nodes_;    // Entry items
  detail::StorageBlock strings_;  // the text of every string and name
  std::vector<std::size_t> open_;  // indices of the containers open while reading
};

// Small accessors, inline: a decoder asks them many times per message.
inline Node::Kind Node::kind() const { return document_->node(index_).kind(); }

inline std::size_t Node::after() const {
  const Document::Entry& entry = document_->node(index_);
  const Kind kind = entry.kind();
  return kind == Kind::Array || kind == Kind::Object ? entry.b() : index_ + 1;
}

inline std::uint64_t Node::unsigned_number() const { return document_->node(index_).a; }

inline std::string_view Node::text() const {
  const Document::Entry& entry = document_->node(index_);
  return {document_->strings_.data() + entry.a, entry.b()};
}

inline std::string_view Node::string() const { return is_string() ? text() : std::string_view(); }

inline Node::Members Node::members() const {
  return is_object() ? Members(Node(document_, index_ + 1), Node(document_, after())) : Members(*this, *this);
}

inline Node::Optional Node::find(std::string_view name) const {
  Optional found;
  for (const Member member : members()) {
    if (member.name == name) found = Optional(member.value);
  }
  return found;
}

// The node as `to_pretty` / `write_pretty` / `append_compact` write the Value of the
// same text: byte for byte the same, a name given twice written once, in its first
// place, with its last value.
std::string to_pretty(Node node);
void write_pretty(std::ostream& out, Node node);
void append_compact(std::string& out, Node node);

}  // namespace zelo::json
