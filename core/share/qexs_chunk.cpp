/*
 * Walks the chunks after the PNG signature, stepping by each stated length, until it meets the
 * package chunk, IEND or a length that does not fit. Only the package chunk has its CRC compared.
 * Its data is copied out, so the result does not depend on the input buffer.
 */
#include "core/share/qexs_chunk.h"

#include <algorithm>
#include <array>

#include "core/share/relay_pkg_blob.h"
#include "vessa/crc32.h"

namespace {

constexpr std::array<uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC

bool typeIs(std::span<const uint8_t> type, const char (&name)[5]) {
  return std::equal(type.begin(), type.end(), name, name + 4);
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes) { return vessa::Crc32::compute(bytes); }

uint32_t readUint32BigEndian(std::span<const uint8_t> bytes, size_t position) {
  return uint32_t(bytes[position]) << 24 | uint32_t(bytes[position + 1]) << 16 |
         uint32_t(bytes[position + 2]) << 8 | uint32_t(bytes[position + 3]);
}

std::optional<std::vector<uint8_t>> extractQexsChunk(std::span<const uint8_t> png) {
  if (png.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin()))
    return std::nullopt;
  size_t p = kPngSignature.size();
  // The subtraction cannot wrap: p starts at 8 in a buffer of at least 8 bytes, and later only
  // takes values of crcEnd that passed the size check.
  while (png.size() - p >= kChunkOverhead) {
    // 64-bit sums: a length near 4 GiB cannot wrap around.
    const uint64_t len = readUint32BigEndian(png, p);
    // With p = 8 and len = 44, the data ends at 60 and the CRC at 64, where the next chunk starts.
    const uint64_t dataEnd = uint64_t(p) + 8 + len;
    const uint64_t crcEnd = dataEnd + 4;
    if (crcEnd > png.size()) return std::nullopt;
    std::span<const uint8_t> type = png.subspan(p + 4, 4);
    if (typeIs(type, "qEXs")) {
      // The CRC covers type and data but not the length field, hence 4 + len bytes.
      std::span<const uint8_t> typeAndData = png.subspan(p + 4, size_t(4 + len));
      if (readUint32BigEndian(png, size_t(dataEnd)) != crc32(typeAndData) ||
          len < RelayPkgBlob::kMinLength)
        return std::nullopt;
      std::span<const uint8_t> data = png.subspan(p + 8, size_t(len));
      return std::vector<uint8_t>(data.begin(), data.end());
    }
    if (typeIs(type, "IEND")) return std::nullopt;
    p = size_t(crcEnd);
  }
  return std::nullopt;
}
