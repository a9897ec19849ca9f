#pragma once
// Room for a large announced reply body. The heap itself is left as the C library
// sets it up: a reply is read into a document whose storage is sized from its text.

#include <cstddef>

namespace zelo::cli {

// Replies of at least this many bytes are read into a block reserved beforehand.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;
// Room is made beforehand for an announced body up to this size only.
inline constexpr std::size_t kReservedBodyLimit = std::size_t{256} << 20;

// Does nothing; kept only until the transport stops calling it.
inline void prepare_heap_for_document(std::size_t) {}

}  // namespace zelo::cli
