// Memory that a box fills record by record (its value arena, its key index), and filling in
// its pages ahead of their first use.
//
// Each fresh page costs a fault on first use, which costs more than writing the records on it
// (a trip into the kernel, and a much slower one in a virtual machine, whose host maps the page
// as well). Asking the kernel for a run of pages at once makes them resident in one call, and
// blocks of `kHugePageBytes` are backed by huge pages where the kernel allows it, so that a
// block takes one fault instead of 512. Only whole pages inside a range are touched; where the
// kernel cannot do it, nothing happens and the pages come in on first use as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vessa {

inline constexpr size_t kHugePageBytes = size_t{1} << 21;

struct PageBlockFree {
  void operator()(uint8_t* p) const;
};
using PageBlock = std::unique_ptr<uint8_t[], PageBlockFree>;

// `bytes` of page-aligned memory; a block of `kHugePageBytes` is aligned to them and asks for
// a huge page.
PageBlock allocatePageBlock(size_t bytes);
// As above; with `huge`, the block is rounded up to whole huge pages, aligned to them, and
// asks for huge pages.
PageBlock allocatePageBlock(size_t bytes, bool huge);

// Makes the whole pages within [at, at + bytes) resident and writable. Never fails.
void prefaultPages(void* at, size_t bytes);

// Asks for huge pages behind the whole huge pages within [at, at + bytes), before their first
// use (a large buffer then takes one fault per huge page). Never fails.
void adviseHugePages(void* at, size_t bytes);

// Gives the whole pages within [at, at + bytes) back to the kernel; their contents are lost and
// they come back zeroed on next use. Never fails.
void releasePages(void* at, size_t bytes);

}  // namespace vessa
