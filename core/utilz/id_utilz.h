// Identifiers: collision-resistant ids of the cuid2 form (user ids, box names, file ids) and
// UUID version 4 texts (invite codes). Both draw on the secure random source; safe to call
// from any worker.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class IdUtilz {
 public:
  static constexpr size_t kCuid2Length = 24;

  // 24 characters of [a-z0-9], the first a letter: a random letter, then the base-36 form
  // of a SHA3-512 hash over the time, a process-wide counter, fresh random bytes and a
  // fingerprint of this process.
  static std::string cuid2();
  // A random UUID (version 4, variant 10xx) in the canonical lower-case 8-4-4-4-12 form.
  static std::string uuidV4();
  // Sixteen bytes in the canonical lower-case 8-4-4-4-12 UUID text form, as they are.
  static std::string uuidText(std::span<const uint8_t, 16> bytes);

  IdUtilz() = delete;
};
