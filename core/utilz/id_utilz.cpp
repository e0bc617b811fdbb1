/*
 * Draws random bytes from libsodium and shapes them into two kinds of identifier. cuid2 joins the
 * time, random hex, a counter and the process fingerprint into one text, hashes it and keeps 23
 * base-36 digits behind a random letter. uuidV4 fixes the version and variant bits of 16 random
 * bytes and has uuidText write them out. Both call sodiumForIds first, because the helpers below
 * draw random bytes without checking that the library is ready. The counter and the fingerprint
 * are created on first use and then shared by all calls in the process.
 */
#include "core/utilz/id_utilz.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/exceptionz/qex_wtf_exception.h"

namespace {

constexpr char kBase36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

void sodiumForIds() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure. The
  // result is kept: after one failure, later calls throw as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw QexWtfException("secure random source unavailable");
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2, '\0');
  // sodium_bin2hex also writes a closing zero, hence the size plus one; it lands on the string's
  // own terminator.
  sodium_bin2hex(hex.data(), hex.size() + 1, reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  return hex;
}

// Base-36 digits of a big-endian unsigned number, most significant first.
std::string toBase36(std::vector<uint8_t> number) {
  std::string digits;
  size_t start = 0;
  // Long division by 36 in place: each pass leaves the quotient in number and yields the next
  // digit, lowest first. The bytes {1, 0} (256) give remainder 4 and quotient 7, then 7, which
  // reversed reads "74".
  while (start < number.size()) {
    uint32_t rem = 0;
    for (size_t i = start; i < number.size(); ++i) {
      uint32_t cur = (rem << 8) | number[i];
      number[i] = static_cast<uint8_t>(cur / 36);
      rem = cur % 36;
    }
    digits.push_back(kBase36[rem]);
    while (start < number.size() && number[start] == 0) ++start;
  }
  return std::string(digits.rbegin(), digits.rend());
}

std::vector<uint8_t> sha3_512(const std::string& input) {
  std::vector<uint8_t> digest(64);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha3_512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), input.data(), input.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
    throw QexWtfException("SHA3-512 unavailable");
  return digest;
}

// Identifies this process among others that draw ids at the same moment.
const std::string& fingerprint() {
  static const std::string value = [] {
    char host[256] = {};
    // The last byte is withheld, so even a cut-off host name ends in a zero.
    gethostname(host, sizeof(host) - 1);
    auto digest = sha3_512(std::to_string(getpid()) + host + randomHex(32));
    return toBase36(digest);
  }();
  return value;
}

std::atomic<uint64_t>& counter() {
  // Starts at a random point so that two processes do not walk the same sequence.
  static std::atomic<uint64_t> value{randombytes_uniform(476782367)};
  return value;
}

}  // namespace

std::string IdUtilz::cuid2() {
  sodiumForIds();
  // Index 10 is 'a', so the offset leaves out the ten digits.
  char first = kBase36[10 + randombytes_uniform(26)];
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string input = std::to_string(ms) + randomHex(32) +
                      std::to_string(counter().fetch_add(1, std::memory_order_relaxed)) +
                      fingerprint();
  std::string hash = toBase36(sha3_512(input));
  // Leading zeros are lost in base 36; padding keeps the id at full length even for a very small
  // hash.
  if (hash.size() < kCuid2Length) hash.insert(0, kCuid2Length - hash.size(), '0');
  // The leading digit of the hash is skewed (it cannot exceed the top of the range), so it
  // is dropped; the rest is uniform enough.
  return first + hash.substr(1, kCuid2Length - 1);
}

std::string IdUtilz::uuidV4() {
  sodiumForIds();
  std::array<uint8_t, 16> b;
  randombytes_buf(b.data(), b.size());
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; in byte 8 the top two
  // bits become 10, so 0xFF turns into 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return uuidText(b);
}

std::string IdUtilz::uuidText(std::span<const uint8_t, 16> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}
