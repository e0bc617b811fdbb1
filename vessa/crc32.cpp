#include "vessa/crc32.h"

#include <isa-l/crc.h>

namespace vessa {

uint32_t Crc32::compute(std::span<const uint8_t> buffer, size_t offset, size_t length,
                        uint32_t crc) {
  // The routine continues an earlier CRC the way this interface does.
  return crc32_gzip_refl(crc, buffer.data() + offset, static_cast<uint64_t>(length));
}

}  // namespace vessa
