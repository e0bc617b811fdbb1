#include "vessa/crc32.h"

#include <isa-l/crc.h>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vessa {

namespace {

#if defined(__x86_64__)

// Frames are mostly a few hundred bytes. ISA-L's routine folds such a buffer 16 bytes at a
// time in one dependent chain; this one folds 64 bytes a step in two 256-bit chains, and joins
// the four lanes and the preset in parallel at the end. Same polynomial and conventions, so
// the same values.
//
// Folding a 128-bit block d bits forward multiplies its low quadword by x^(d+32) and its high
// quadword by x^(d-32), modulo the polynomial (bit-reflected, shifted left by one).
constexpr uint64_t kPolynomial = 0x104C11DB7;

constexpr uint64_t reflectedConstant(uint64_t remainder) {
  uint64_t v = 0;
  for (int b = 0; b < 32; ++b)
    if (remainder >> b & 1) v |= uint64_t{1} << (31 - b);
  return v << 1;
}

// x^n modulo the polynomial, as a fold constant.
constexpr uint64_t foldConstant(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32 & 1) r ^= kPolynomial;
  }
  return reflectedConstant(r);
}

constexpr size_t kShortMin = 64;
constexpr size_t kShortMax = 1024;

// The preset (the running CRC, inverted) stands in a buffer's first four bytes; it is folded
// over the rest of the buffer on its own, by 8 * (n - 16) bits for a buffer of n bytes.
constexpr auto kPresetFold = [] {
  std::array<uint64_t, kShortMax - kShortMin> table{};
  uint64_t r = 1;
  unsigned power = 0;
  for (size_t n = kShortMin; n < kShortMax; ++n) {
    for (const unsigned want = static_cast<unsigned>(8 * (n - 16) + 32); power < want; ++power) {
      r <<= 1;
      if (r >> 32 & 1) r ^= kPolynomial;
    }
    table[n - kShortMin] = reflectedConstant(r);
  }
  return table;
}();

#define VESSA_CRC_TARGET __attribute__((target("pclmul,ssse3,sse4.1,avx2,vpclmulqdq")))

// The constants of a fold over `blocks` 16-byte blocks.
template <unsigned blocks>
VESSA_CRC_TARGET inline __m128i foldBy() {
  constexpr auto high = static_cast<int64_t>(foldConstant(128 * blocks - 32));
  constexpr auto low = static_cast<int64_t>(foldConstant(128 * blocks + 32));
  return _mm_set_epi64x(high, low);
}

VESSA_CRC_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VESSA_CRC_TARGET inline __m256i fold(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                          _mm256_clmulepi64_epi128(x, k, 0x11));
}

VESSA_CRC_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VESSA_CRC_TARGET inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// `n` in [kShortMin, kShortMax).
VESSA_CRC_TARGET uint32_t crcShort(uint32_t crc, const uint8_t* p, size_t n) {
  static constexpr uint8_t kShift[32] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                         0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                         0,    1,    2,    3,    4,    5,    6,    7,
                                         8,    9,    10,   11,   12,   13,   14,   15};
  // Leading zero bytes leave a CRC without preset unchanged: the buffer is read as if `pad`
  // zeros stood before it, so that it splits into whole 64-byte steps. The first bytes are
  // shifted into place in registers.
  const size_t pad64 = (64 - n % 64) % 64;
  const size_t pad = pad64 % 16;
  const __m128i x0 = _mm_shuffle_epi8(load(p), load(kShift + 16 - pad));
  const __m128i x1 = load(p + 16 - pad);
  const __m128i zero = _mm_setzero_si128();
  __m256i y0, y1;
  size_t at;
  switch (pad64 / 16) {
    case 0:
      y0 = _mm256_set_m128i(x1, x0);
      y1 = load256(p + 32 - pad);
      at = 64 - pad;
      break;
    case 1:
      y0 = _mm256_set_m128i(x0, zero);
      y1 = _mm256_set_m128i(load(p + 32 - pad), x1);
      at = 48 - pad;
      break;
    case 2:
      y0 = _mm256_setzero_si256();
      y1 = _mm256_set_m128i(x1, x0);
      at = 32 - pad;
      break;
    default:
      y0 = _mm256_setzero_si256();
      y1 = _mm256_set_m128i(x0, zero);
      at = 16 - pad;
      break;
  }
  const __m256i k4 = _mm256_broadcastsi128_si256(foldBy<4>());
  for (; at < n; at += 64) {
    y0 = _mm256_xor_si256(fold(y0, k4), load256(p + at));
    y1 = _mm256_xor_si256(fold(y1, k4), load256(p + at + 32));
  }
  // The four lanes, three, two, one and no blocks before the last one, and the preset.
  const __m128i k1 = foldBy<1>();
  const __m256i lanes = fold(y0, _mm256_set_m128i(foldBy<2>(), foldBy<3>()));
  const __m128i preset = _mm_clmulepi64_si128(
      _mm_cvtsi32_si128(static_cast<int>(~crc)),
      _mm_cvtsi64_si128(static_cast<int64_t>(kPresetFold[n - kShortMin])), 0x00);
  __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1)),
      _mm_xor_si128(
          _mm_xor_si128(fold(_mm256_castsi256_si128(y1), k1), _mm256_extracti128_si256(y1, 1)),
          preset));

  // 128 bits to 64, to 32, then Barrett reduction.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k1, 0x10), _mm_srli_si128(x, 8));
  constexpr auto k64 = static_cast<int64_t>(foldConstant(64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_cvtsi64_si128(k64), 0x00),
                    _mm_srli_si128(x, 4));
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  return ~static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}

// Asked while static objects are made, so the processor's features are read here first.
const bool kHaveClmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}();

#endif

}  // namespace

uint32_t Crc32::compute(std::span<const uint8_t> buffer, size_t offset, size_t length,
                        uint32_t crc) {
#if defined(__x86_64__)
  if (length >= kShortMin && kHaveClmul) {
    // A longer buffer goes through the same routine a piece at a time, each piece continuing
    // the CRC of the ones before: its closing reduction costs little against 960 bytes of
    // folding, and its two wide chains outrun the library's. What is left after the pieces is
    // at least kShortMin bytes.
    constexpr size_t kPiece = kShortMax - 64;
    const uint8_t* p = buffer.data() + offset;
    for (; length >= kShortMax; p += kPiece, length -= kPiece) crc = crcShort(crc, p, kPiece);
    return crcShort(crc, p, length);
  }
#endif
  // The routine continues an earlier CRC the way this interface does.
  return crc32_gzip_refl(crc, buffer.data() + offset, static_cast<uint64_t>(length));
}

}  // namespace vessa
