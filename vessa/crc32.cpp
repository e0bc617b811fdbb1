#include "vessa/crc32.h"

#include <array>

namespace vessa {
namespace {
constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr auto kTable = makeTable();
}  // namespace

uint32_t Crc32::compute(std::span<const uint8_t> buffer, size_t offset, size_t length,
                        uint32_t crc) {
  uint32_t c = crc ^ 0xFFFFFFFFu;
  const uint8_t* p = buffer.data() + offset;
  for (size_t i = 0; i < length; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace vessa
