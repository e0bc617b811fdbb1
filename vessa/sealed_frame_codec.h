// Frames of one box as its file holds them: plain frames, and sealed frames when the box is
// opened with a frame cipher. The layout of sealed frames is in SEALED_FRAMES.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vessa/frame.h"
#include "vessa/frame_cipher.h"
#include "vessa/type_registry.h"

namespace vessa {

class SealedFrameCodec {
 public:
  // The key-type byte that marks a sealed frame (plain keys use 0x00 and 0x01).
  static constexpr uint8_t kSealedKeyType = 0x02;

  // What the load of a box file met, so that the backend can decide on conversion.
  struct Tally {
    int64_t plainFrames = 0;
    int64_t sealedFrames = 0;  // sealed frames that authenticated
  };

  enum class Status { ok, end, unauthenticated };
  struct Decoded {
    Status status;
    std::optional<Frame> frame;
  };

  // `boxName` is the lower-cased box name, the associated data of every sealed frame. Without
  // a cipher the codec reads plain frames only and writes plain frames.
  SealedFrameCodec(std::string boxName, FrameCipherPtr cipher)
      : boxName_(std::move(boxName)), cipher_(std::move(cipher)) {}

  bool seals() const { return cipher_ != nullptr; }
  const FrameCipher* cipher() const { return cipher_.get(); }
  const std::string& boxName() const { return boxName_; }

  // Whether the whole frame at the start of `bytes` is marked sealed.
  static bool isSealed(std::span<const uint8_t> bytes) {
    return bytes.size() >= 5 && bytes[4] == kSealedKeyType;
  }

  // One whole sealed frame holding the frame's key and value (the cipher must be set).
  std::vector<uint8_t> encodeSealed(const Frame& frame, const TypeRegistry& registry) const;
  // The sealed form of a whole plain frame, without decoding it.
  std::vector<uint8_t> reseal(std::span<const uint8_t> plainFrame) const;

  // The frame at the start of `bytes`, plain or sealed: `end` where the valid data ends (too
  // short, cut, failing its CRC), `unauthenticated` for a sealed frame that passes its CRC
  // but fails authentication. A sealed frame without a cipher throws StoreKeyError (missing);
  // a frame that passes its checks but does not decode throws as the plain reader does.
  Decoded decode(std::span<const uint8_t> bytes, bool lazy, int64_t offset,
                 const TypeRegistry& registry, Tally* tally = nullptr) const;

  // As `decode` for a key scan: the frame's key and place only, into `place` when the status
  // is `ok`; a plain frame's value is not decoded at all (its CRC is checked as `decode` checks
  // it).
  Status decodePlace(std::span<const uint8_t> bytes, int64_t offset, FramePlace& place,
                     Tally* tally = nullptr) const;

  // The smallest plain frame under an integer key: length, key type 0, the key, CRC (a
  // deletion).
  static constexpr size_t kIntKeyFrame = 4 + 1 + 4 + 4;

  // The length of the run of whole plain integer-key frames at the start of `bytes` that pass
  // their CRCs, up to the first frame that is cut, fails its CRC or is of another kind; the
  // start of each of its frames goes to `starts` (emptied first). A key scan checks the frames
  // of a chunk just read in one go, with one CRC over the whole run (see the definition);
  // `bytes` are changed while it runs and are as they were when it returns.
  static size_t checkedIntKeyRun(std::span<uint8_t> bytes, std::vector<uint32_t>& starts);

  // The place of the plain integer-key frame at `at` in `bytes`, whose length and CRC
  // `checkedIntKeyRun` has checked; `offset` is the file offset of `bytes`. Answers the
  // frame's length.
  static uint32_t checkedIntKeyPlace(std::span<const uint8_t> bytes, size_t at, int64_t offset,
                                     FramePlace& place) {
    const uint32_t length = checkedLengthAt(bytes, at);
    place.key = Key(int64_t{checkedIntKeyAt(bytes, at)});
    place.deleted = length == kIntKeyFrame;
    place.length = length;
    place.offset = offset + static_cast<int64_t>(at);
    return length;
  }
  // The length and the key of such a frame.
  static uint32_t checkedLengthAt(std::span<const uint8_t> bytes, size_t at) {
    uint32_t length;
    std::memcpy(&length, bytes.data() + at, 4);
    return length;
  }
  static uint32_t checkedIntKeyAt(std::span<const uint8_t> bytes, size_t at) {
    uint32_t key;
    std::memcpy(&key, bytes.data() + at + 5, 4);
    return key;
  }

  // Called at a sealed frame that failed authentication, with the bytes behind it. When no
  // sealed frame of the file authenticated, before or behind it, the key is wrong:
  // StoreKeyError (wrong). Otherwise it returns, and the frame counts as damaged.
  void checkKeyAtUnauthenticated(const Tally& tally, std::span<const uint8_t> rest) const;

 private:
  std::vector<uint8_t> assemble(std::span<const uint8_t> body) const;

  std::string boxName_;
  FrameCipherPtr cipher_;
};

}  // namespace vessa
