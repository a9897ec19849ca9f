#include "zelo/json/document.hpp"

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zelo::json {

namespace detail {
namespace {

// Blocks from this size on are mapped whole, in huge pages' multiples and alignment.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void StorageBlock::replace(std::size_t bytes, std::size_t keep) {
  char* data = nullptr;
  bool mapped = false;
  if (bytes < kMappedBytes) {
    data = static_cast<char*>(std::malloc(bytes));
    if (data == nullptr) throw std::bad_alloc();
  } else {
    bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* region = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::bad_alloc();
    // Aligned, so that every part of it can be a huge page; the rest goes back.
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned != start) ::munmap(region, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail != 0) {
      ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    }
    data = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(data, bytes, MADV_HUGEPAGE);  // advice only: without it, small pages
#endif
    mapped = true;
  }
  if (keep != 0) std::memcpy(data, data_, keep);
  release();
  data_ = data;
  bytes_ = bytes;
  mapped_ = mapped;
}

void StorageBlock::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
}

}  // namespace detail

Node::Elements Node::elements() const {
  return is_array() ? Elements(Node(document_, index_ + 1), Node(document_, after())) : Elements(*this, *this);
}

const Node& Node::null() {
  static const Document* const document = [] {
    auto* d = new Document;  // never destroyed, so that it stays readable while static objects are destroyed
    d->read("null");
    return d;
  }();
  static const Node node = document->root();
  return node;
}

Value Node::to_value() const {
  const Document::Entry& entry = document_->node(index_);
  switch (entry.kind()) {
    case Kind::Null:
      return Value(nullptr);
    case Kind::False:
      return Value(false);
    case Kind::True:
      return Value(true);
    case Kind::Unsigned:
      return Value(entry.a);
    case Kind::Signed:
      return Value(static_cast<std::int64_t>(entry.a));
    case Kind::Double:
      return Value(std::bit_cast<double>(entry.a));
    case Kind::String:
      return Value(std::string(text()));
    case Kind::Array: {
      Value::array_t array;
      array.reserve(entry.a);
      for (Node element : elements()) array.push_back(element.to_value());
      return Value(std::move(array));
    }
    case Kind::Object: {
      // A name given twice keeps its first place and its last value.
      Value::object_t object;
      object.reserve(entry.a);
      for (const Member member : members()) object.insert_or_assign(std::string(member.name), member.value.to_value());
      return Value(std::move(object));
    }
  }
  return Value(nullptr);
}

}  // namespace zelo::json
