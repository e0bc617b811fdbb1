// Runs one message (or attachment file) through its cipher sequence.
//
// Encryption pads the plaintext, then applies the layers in order, each on the provider that
// the message's rotation seed picks (or the first provider this router has that can run the
// cipher). Both directions run every layer in place in one buffer (ZaqLayerBuffer). Decryption
// applies the layers in reverse, each on the first provider in catalog order that this router has,
// and strips the padding. Every layer gets the same associated data: the canonical JSON of the
// params' "phase1_associated_data".
//
// A router belongs to one job on one worker and keeps no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zaq/zaq_cipher_executor.h"
#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

class ZaqProviderRouter {
 public:
  using Bytes = vessa::Bytes;
  // Channel settings can come from another user's share package: the block size and the
  // minimum padding are each capped, so one message grows by at most 128 KiB of padding.
  static constexpr int64_t kMaxPaddingSetting = 64 * 1024;
  // Nesting bound of the associated data, as for every JSON text.
  static constexpr int kAssociatedDataMaxDepth = 256;
  using Executors = std::map<ZaqCryptoProvider, std::shared_ptr<ZaqCipherExecutor>>;

  // Throws ZaqArgumentError "At least one ZaqCipherExecutor must be provided" for an empty map.
  explicit ZaqProviderRouter(Executors executors);

  Bytes encrypt(const std::string& channelUuid, const std::vector<int>& cipherSequence,
                const vessa::Map& params, const Bytes& plaintext, int64_t ratchetCounter) const;
  // The same bytes out; the layers run in the plaintext's own storage when its spare
  // capacity holds what they add (no copy of a large message), else in a copy.
  Bytes encrypt(const std::string& channelUuid, const std::vector<int>& cipherSequence,
                const vessa::Map& params, Bytes&& plaintext, int64_t ratchetCounter) const;
  Bytes decrypt(const std::vector<int>& cipherSequence, const Bytes& ciphertext,
                const vessa::Map& params) const;

  // Sealing a large file without holding its sealed copy: the same bytes as `encrypt` (other
  // nonces), made in pieces and handed to `out` in order as they are made. The pieces of the
  // message's body are the plaintext's own bytes, sealed where they lie (`inPlace`; they stay
  // valid as long as the plaintext's storage); the nonces, the padding and the tags come in
  // pieces of their own, valid during the call only. `out` is called one piece at a time, in
  // order, but for a large plaintext from a thread of the layers' own, not the caller's. Every
  // layer runs on the software provider's incremental calls, whichever provider the rotation
  // seed would pick: the bytes are the same. Only for a chain that `sealsInPieces`; the number
  // of bytes handed out.
  using PieceOut = std::function<void(const uint8_t* data, size_t size, bool inPlace)>;
  static bool sealsInPieces(const std::vector<int>& cipherSequence);
  static int64_t sealInPieces(const std::vector<int>& cipherSequence, const vessa::Map& params,
                              uint8_t* plaintext, size_t size, const PieceOut& out);

  // Message, random filler and a 4-byte little-endian trailer holding the padding length; the
  // total is the smallest multiple of "zaq_block_size" (256) that is at least the message plus
  // "zaq_min_padding_bytes" (32) plus 4. A padding length below 4, or a block size or minimum
  // above `kMaxPaddingSetting`, throws ZaqRangeError.
  static Bytes applyPadding(const Bytes& plaintext, const vessa::Map& params);
  // ZaqRangeError when either setting is above `kMaxPaddingSetting`.
  static void requirePaddingWithinCaps(int64_t minPaddingBytes, int64_t blockSize);
  // The data without its padding; data whose trailer does not fit comes back unchanged.
  static Bytes stripPadding(const Bytes& data);
  // Compact JSON of "phase1_associated_data" (through the JSON codec) with object keys turned
  // to text and sorted by UTF-16 code units and the top-level "direction" and
  // "message_sequence" left out; none when the entry is absent. ZaqArgumentError for a value
  // JSON cannot carry.
  static std::optional<Bytes> buildAssociatedDataBytes(const vessa::Map& params);

 private:
  struct Room {
    size_t front = 0;
    size_t back = 0;
    uint32_t pad = 0;
  };
  // What the chain adds in front of and behind a message of `size` bytes, padding included.
  static Room roomFor(const std::vector<int>& cipherSequence, const vessa::Map& params,
                      size_t size);
  // Pads and runs the layers in `data`, which has the room.
  Bytes sealInPlace(const std::string& channelUuid, const std::vector<int>& cipherSequence,
                    const vessa::Map& params, ZaqLayerBuffer data, uint32_t pad,
                    int64_t ratchetCounter) const;
  // The nonce and tag bytes a layer of the cipher adds (none for an unknown id: the buffer
  // then grows as the layer needs).
  static std::pair<size_t, size_t> layerRoom(int cipherId);
  // The padding a message of that length gets (range checked as `applyPadding` says), how it
  // is written after the message, and how much of `data` is padding (0 when the trailer does
  // not fit).
  static uint32_t paddingLength(size_t messageLength, const vessa::Map& params);
  static void writePadding(uint8_t* out, uint32_t pad);
  static size_t paddingToStrip(const uint8_t* data, size_t size);
  std::string executorNames() const;
  // The executor of the first available provider in catalog order that this router has.
  ZaqCipherExecutor* firstExecutorFor(int cipherId) const;
  Executors executors_;
};
