#pragma once
// UTF-8 sequence checks shared by the reader and the writers.

#include <cstddef>

namespace zelo::json::detail {

// Length of the well-formed UTF-8 sequence starting at `p` (1 to 4 bytes), or 0
// when the bytes at `p` do not start one. Requires p < end.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept;

// Length of the longest prefix at `p` that could start a well-formed sequence
// (at least 1): the bytes an ill-formed sequence replaces with one U+FFFD.
std::size_t utf8_maximal_subpart(const unsigned char* p, const unsigned char* end) noexcept;

}  // namespace zelo::json::detail
