// Advice that a large buffer not yet written be backed by huge pages. Every fresh page costs
// a fault on first write; for buffers of many MiB (whole attachments) on a virtual machine
// the faults cost more than the copy into them, and a 2 MiB page takes one fault where 4 KiB
// pages take 512. Only the whole 2 MiB pages inside the range are advised; the advice is a
// hint the kernel may ignore, and it changes no byte.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

inline void adviseHugePages(const void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
  const auto from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (from + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}
