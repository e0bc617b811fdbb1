/*
 * Allocates aligned blocks and gives the kernel advice about address ranges, each first shrunk to
 * the whole pages inside it so that memory sharing an edge page is left alone. Results of madvise
 * are dropped; only a failed allocation is reported.
 */
#include "vessa/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace vessa {

namespace {

size_t prefaultPageBytes() {
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The whole pages within [at, at + bytes), or an empty range.
std::pair<uintptr_t, size_t> prefaultWholePages(void* at, size_t bytes) {
  const uintptr_t page = prefaultPageBytes();
  const auto begin = reinterpret_cast<uintptr_t>(at);
  // The start rounds up and the end down: with 4096-byte pages, at 5000 and bytes 10000 give 8192
  // to 12288, one page.
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + bytes) / page * page;
  // A range within one page can put last below first, and the unsigned difference would wrap.
  return {first, last > first ? last - first : 0};
}

}  // namespace

// Blocks come from aligned_alloc, so they must go back through free, not delete[].
void PageBlockFree::operator()(uint8_t* p) const { std::free(p); }

PageBlock allocatePageBlock(size_t bytes) {
  return allocatePageBlock(bytes, bytes == kHugePageBytes);
}

PageBlock allocatePageBlock(size_t bytes, bool huge) {
  const size_t align = huge ? kHugePageBytes : prefaultPageBytes();
  // Rounded up because aligned_alloc expects a multiple of the alignment: with huge, 3 MiB becomes
  // 4 MiB.
  const size_t size = (bytes + align - 1) / align * align;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(align, size));
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge) (void)::madvise(p, size, MADV_HUGEPAGE);
#endif
  return PageBlock(p);
}

void prefaultPages(void* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  auto [first, size] = prefaultWholePages(at, bytes);
  if (size) (void)::madvise(reinterpret_cast<void*>(first), size, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

void adviseHugePages(void* at, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<uintptr_t>(at);
  const uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const uintptr_t last = (begin + bytes) / kHugePageBytes * kHugePageBytes;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

void releasePages(void* at, size_t bytes) {
  auto [first, size] = prefaultWholePages(at, bytes);
  if (size) (void)::madvise(reinterpret_cast<void*>(first), size, MADV_DONTNEED);
}

}  // namespace vessa
