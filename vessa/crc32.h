// CRC-32 of IEEE 802.3 / PNG / gzip (reflected polynomial 0xEDB88320, preset and final XOR
// 0xFFFFFFFF). Computed by carry-less multiplication, many times faster than a byte-wise
// table: buffers of a frame's usual size (64 to 1023 bytes) by a routine of our own on
// 256-bit lanes where the processor has them, the rest by ISA-L's. The values are the same,
// so no stored file changes.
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
