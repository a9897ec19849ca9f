#include "api/document_heap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZELO_TUNE_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zelo::cli {

#ifdef ZELO_TUNE_HEAP
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Blocks up to this size come from the heap rather than their own mappings.
constexpr int kMmapThreshold = 32 << 20;

}  // namespace

void prepare_heap_for_document(std::size_t text_bytes) {
  static bool prepared = false;
  if (text_bytes < kLargeReplyBytes || prepared) return;
  prepared = true;
  // Trees take up to ~30x their text (empty containers); address space is cheap.
  const int growth = static_cast<int>(std::min<std::size_t>(text_bytes * 32, INT32_MAX));
  if (mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 0 || mallopt(M_TRIM_THRESHOLD, growth) == 0 ||
      mallopt(M_TOP_PAD, growth) == 0) {
    return;
  }
  // One block larger than the heap's free top makes it grow by the pad; given
  // back, the block joins that top, which the tree's blocks are then cut from.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* probe = std::malloc(kMmapThreshold / 2);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(probe);
  const std::uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = after & ~(kHugePage - 1);
  if (probe == nullptr || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

#else

void prepare_heap_for_document(std::size_t) {}

#endif

}  // namespace zelo::cli
