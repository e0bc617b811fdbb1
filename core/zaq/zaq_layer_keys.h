// Layer keys, shared by both providers so that they derive the very same key: SHA-512 over the
// layer root key followed by the label "|lk|<layer index>|c|<cipher id>", cut to the key
// length. Each provider passes its own SHA-512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vessa/value.h"

class ZaqLayerKeys {
 public:
  using Sha512 = std::function<vessa::Bytes(const vessa::Bytes&)>;

  static constexpr const char* kRootKeyParam = "phase1_root_key_b64";

  // Pads with "=" to a multiple of 4 and decodes the URL-safe alphabet; malformed text throws
  // ZaqArgumentError.
  static vessa::Bytes decodeBase64UrlNoPad(const std::string& text);
  // "|lk|<layerIndex>|c|<cipherId>".
  static std::string label(int layerIndex, int cipherId);
  // The first `length` bytes (at most 64) of SHA-512(root key || label).
  static vessa::Bytes derive(const vessa::Map& params, int layerIndex, int cipherId, size_t length,
                             const Sha512& sha512);
  // `n` bytes from a cryptographically secure source for nonces and padding: OpenSSL's
  // generator, drawn a few KiB at a time per thread (each draw costs a system call, as the
  // generator checks for a fork), and never handed out twice, not even across a fork. A failure
  // throws ZaqStateError "Secure random source failed".
  static void fillRandom(uint8_t* out, size_t n);
  // Whole-length comparison whose time does not depend on where the bytes differ.
  static bool constantTimeEquals(const vessa::Bytes& a, const vessa::Bytes& b);
};
