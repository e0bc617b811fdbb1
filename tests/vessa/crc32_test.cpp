#include "vessa/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "tests/vessa/test_support.h"

namespace vessa {
namespace {

// The CRC-32 the frame format defines: one lookup per byte in a 256-entry table.
uint32_t bytewise(std::span<const uint8_t> buffer, size_t offset, size_t length, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (size_t i = offset; i < offset + length; ++i) c = table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

TEST(Crc32, MatchesTheFormatsFramesAndTheTableRoutine) {
  // The worked frames of the format, CRC over everything before their last four bytes.
  for (const char* frame : {"0d000000 0007000000 40cb918a", "0e000000 01026162 0301 7d343cd8"}) {
    auto bytes = testing::hexBytes(frame);
    uint32_t stored = bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8 |
                      bytes[bytes.size() - 2] << 16 | uint32_t{bytes[bytes.size() - 1]} << 24;
    EXPECT_EQ(Crc32::compute(bytes, 0, bytes.size() - 4), stored) << frame;
  }
  std::mt19937 random(20261214);
  std::vector<uint8_t> buffer(1 << 16);
  for (auto& b : buffer) b = static_cast<uint8_t>(random());
  for (int i = 0; i < 2000; ++i) {
    // Short lengths (the tail handling of the wide routine) as often as long ones.
    size_t length = i % 2 ? random() % 64 : random() % (buffer.size() / 2);
    size_t offset = random() % (buffer.size() - length + 1);
    uint32_t seed = i % 3 ? 0 : static_cast<uint32_t>(random());
    ASSERT_EQ(Crc32::compute(buffer, offset, length, seed),
              bytewise(buffer, offset, length, seed))
        << "offset " << offset << " length " << length << " seed " << seed;
  }
  // Every length of a frame of a few hundred bytes, each at several alignments and seeds.
  for (size_t length = 48; length <= 1100; ++length) {
    for (int k = 0; k < 4; ++k) {
      size_t offset = random() % 64;
      uint32_t seed = k ? static_cast<uint32_t>(random()) : 0;
      ASSERT_EQ(Crc32::compute(buffer, offset, length, seed),
                bytewise(buffer, offset, length, seed))
          << "offset " << offset << " length " << length << " seed " << seed;
    }
  }
  // Longer buffers, taken a piece at a time: lengths about the pieces' edges.
  for (size_t length : {1023, 1024, 1025, 1983, 1984, 1985, 2047, 2048, 2049, 64000}) {
    uint32_t seed = static_cast<uint32_t>(random());
    size_t offset = random() % 64;
    ASSERT_EQ(Crc32::compute(buffer, offset, length, seed), bytewise(buffer, offset, length, seed))
        << "offset " << offset << " length " << length << " seed " << seed;
  }
  // Continuing a CRC gives the CRC of the whole.
  uint32_t first = Crc32::compute(buffer, 0, 1000);
  EXPECT_EQ(Crc32::compute(buffer, 1000, 3000, first), Crc32::compute(buffer, 0, 4000));
}

}  // namespace
}  // namespace vessa
