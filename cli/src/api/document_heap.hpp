#pragma once
// Heap set-up before a large reply is read into a tree.

#include <cstddef>

namespace zelo::cli {

// Replies of at least this many bytes get a heap backed by huge pages.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;
// Room is made beforehand for an announced body up to this size only.
inline constexpr std::size_t kReservedBodyLimit = std::size_t{256} << 20;

// A tree read from `text_bytes` of JSON takes many small blocks, several times
// the text in all. For a large text the heap grows once by a generous margin
// (address space only) and that growth is backed by transparent huge pages, so
// building, writing and leaving the tree takes a fraction of the page faults and
// TLB misses. Nothing happens for smaller texts, under sanitizers, or where the
// C library or kernel offers no such control. Only the first call acts.
void prepare_heap_for_document(std::size_t text_bytes);

}  // namespace zelo::cli
