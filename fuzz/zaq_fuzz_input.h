// What zaq_decrypt_fuzz decrypts under, shared with the corpus writer so that its seeds are
// real ciphertexts. An input is one selector byte, one layer byte and the body:
//   selector % sequences().size() picks the cipher sequence; bit 0x10 gives the router the
//   software provider, bit 0x20 (or neither bit) the native one; selector % 5 is the raw
//   AEAD algorithm; the layer byte % 70 is the layer index of the single-cipher calls.
#pragma once

#include <cstdint>
#include <vector>

#include "core/zaq/channel_zaq_profile.h"
#include "vessa/value.h"

namespace zaq_fuzz {

inline constexpr std::uint8_t kSoftware = 0x10;
inline constexpr std::uint8_t kNative = 0x20;

inline const vessa::Map& params() {
  static const vessa::Map p = [] {
    vessa::Map m;
    m.set("phase1_root_key_b64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    m.set("phase1_associated_data",
          vessa::Map{{"v", "phase2-ratchet"}, {"channel_uuid", "fuzz"}, {"zaq_combo", 9}});
    // Argon2id is one-way; small costs keep each run quick.
    m.set("argon2_memory", 8);
    m.set("argon2_iterations", 1);
    m.set("argon2_parallelism", 1);
    return m;
  }();
  return p;
}

// The sequence of every combo (0 has no layer; 10 stands for the numbers outside the table),
// then one with a cipher id that no provider knows.
inline const std::vector<std::vector<int>>& sequences() {
  static const std::vector<std::vector<int>> s = [] {
    std::vector<std::vector<int>> all;
    for (int combo = 0; combo <= 10; ++combo) {
      std::vector<int> sequence;
      for (const auto& provider : ChannelZaqProfile::providersForCombo(combo))
        sequence.insert(sequence.end(), provider.ciphers.begin(), provider.ciphers.end());
      all.push_back(sequence);
    }
    all.push_back({99});
    return all;
  }();
  return s;
}

}  // namespace zaq_fuzz
