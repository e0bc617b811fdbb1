// Fills in the pages of fresh memory ahead of its first use.
//
// Memory that a box fills record by record (its value arena, its key index) would otherwise
// take one page fault per page as the records reach it, which costs more than writing the
// records (a fault is a trip into the kernel, and a slower one in a virtual machine). Asking the
// kernel for a run of pages at once makes them resident in one call. Only whole pages inside
// the range are touched; where the kernel cannot do it, nothing happens and the pages come in
// on first use as before.
#pragma once

#include <cstddef>

namespace vessa {

// Makes the whole pages within [at, at + bytes) resident and writable. Never fails.
void prefaultPages(void* at, size_t bytes);

}  // namespace vessa
