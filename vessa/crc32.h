// CRC-32 of IEEE 802.3 / PNG / gzip (reflected polynomial 0xEDB88320, preset and final XOR
// 0xFFFFFFFF). Computed by ISA-L's carry-less-multiplication routine, many times faster than
// a byte-wise table; the values are the same, so no stored file changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vessa {

class Crc32 {
 public:
  // CRC of `length` bytes of `buffer` from `offset`; `crc` continues an earlier result.
  static uint32_t compute(std::span<const uint8_t> buffer, size_t offset, size_t length,
                          uint32_t crc = 0);
  static uint32_t compute(std::span<const uint8_t> buffer) {
    return compute(buffer, 0, buffer.size());
  }
};

}  // namespace vessa
