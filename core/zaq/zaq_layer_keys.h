// Layer keys, shared by both providers so that they derive the very same key: SHA-512 over the
// layer root key followed by the label "|lk|<layer index>|c|<cipher id>", cut to the key
// length. Each provider passes its own SHA-512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vessa/value.h"

class ZaqLayerKeys {
 public:
  // SHA-512 of `length` bytes at `data` into the 64 bytes at `out`.
  using Sha512 = void (*)(const uint8_t* data, size_t length, uint8_t* out);
  static constexpr size_t kMaxKeyBytes = 64;

  static constexpr const char* kRootKeyParam = "phase1_root_key_b64";

  // Pads with "=" to a multiple of 4 and decodes the URL-safe alphabet; malformed text throws
  // ZaqArgumentError.
  static vessa::Bytes decodeBase64UrlNoPad(const std::string& text);
  // The same into `out`, which has room for `capacity` bytes (text length / 4 * 3 + 3 always
  // suffices); answers the length written.
  static size_t decodeBase64UrlNoPadInto(const std::string& text, uint8_t* out, size_t capacity);
  // "|lk|<layerIndex>|c|<cipherId>".
  static std::string label(int layerIndex, int cipherId);
  // The first `length` bytes (at most 64) of SHA-512(root key || label).
  static vessa::Bytes derive(const vessa::Map& params, int layerIndex, int cipherId, size_t length,
                             Sha512 sha512);
  // The same into `out`, without taking memory from the heap for usual root keys (a chain
  // derives two keys per layer, and at tens of KiB that counted). The hashed bytes are wiped.
  static void deriveInto(const vessa::Map& params, int layerIndex, int cipherId, size_t length,
                         Sha512 sha512, uint8_t* out);
  // `n` bytes from a cryptographically secure source for nonces and padding: OpenSSL's
  // generator, drawn a few KiB at a time per thread (each draw costs a system call, as the
  // generator checks for a fork), and never handed out twice, not even across a fork. A failure
  // throws ZaqStateError "Secure random source failed".
  static void fillRandom(uint8_t* out, size_t n);
  // Whole-length comparison whose time does not depend on where the bytes differ.
  static bool constantTimeEquals(const vessa::Bytes& a, const vessa::Bytes& b);
  static bool constantTimeEquals(const uint8_t* a, const uint8_t* b, size_t n);
};
