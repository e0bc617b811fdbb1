#include "vessa/sealed_frame_codec.h"

#include <cstring>
#include <limits>

#include "vessa/binary_io.h"
#include "vessa/crc32.h"
#include "vessa/errors.h"

namespace vessa {

namespace {

uint32_t u32At(std::span<const uint8_t> bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  std::memcpy(out.data() + at, &v, 4);
}

// Length of the whole frame at the start of `bytes` when it is complete and passes its CRC.
std::optional<uint32_t> checkedLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8) return std::nullopt;
  uint32_t length = u32At(bytes, 0);
  if (length < 8 || bytes.size() < length) return std::nullopt;
  if (Crc32::compute(bytes, 0, length - 4) != u32At(bytes, length - 4)) return std::nullopt;
  return length;
}

// The nonce, ciphertext and tag of a sealed frame of `length` bytes; none when too short to
// hold them.
std::optional<std::span<const uint8_t>> sealedPart(std::span<const uint8_t> bytes,
                                                   uint32_t length) {
  if (length < 9 + FrameCipher::kOverhead) return std::nullopt;
  return bytes.subspan(5, length - 9);
}

}  // namespace

std::vector<uint8_t> SealedFrameCodec::assemble(std::span<const uint8_t> body) const {
  if (body.size() > std::numeric_limits<uint32_t>::max() - 9 - FrameCipher::kOverhead)
    throw VessaError("Value too large to store: a frame holds at most 4 GiB.");
  std::vector<uint8_t> sealed = cipher_->seal(body, boxName_);
  std::vector<uint8_t> out(4 + 1 + sealed.size() + 4);
  out[4] = kSealedKeyType;
  std::memcpy(out.data() + 5, sealed.data(), sealed.size());
  putU32(out, 0, static_cast<uint32_t>(out.size()));
  putU32(out, out.size() - 4, Crc32::compute(out, 0, out.size() - 4));
  return out;
}

std::vector<uint8_t> SealedFrameCodec::encodeSealed(const Frame& frame,
                                                    const TypeRegistry& registry) const {
  BinaryWriterImpl inner(registry);
  inner.writeKey(frame.key);
  if (!frame.deleted) inner.write(frame.value);
  return assemble(inner.toBytes());
}

std::vector<uint8_t> SealedFrameCodec::reseal(std::span<const uint8_t> plainFrame) const {
  // Key and value of a plain frame sit between its length field and its CRC.
  return assemble(plainFrame.subspan(4, plainFrame.size() - 8));
}

SealedFrameCodec::Decoded SealedFrameCodec::decode(std::span<const uint8_t> bytes, bool lazy,
                                                   int64_t offset, const TypeRegistry& registry,
                                                   Tally* tally) const {
  if (!isSealed(bytes)) {
    BinaryReaderImpl reader(bytes, registry);
    std::optional<Frame> frame = reader.readFrame(lazy, offset);
    if (!frame) return {Status::end, std::nullopt};
    if (tally) ++tally->plainFrames;
    return {Status::ok, std::move(frame)};
  }
  std::optional<uint32_t> length = checkedLength(bytes);
  if (!length) return {Status::end, std::nullopt};
  if (!cipher_) throw StoreKeyError(StoreKeyError::Kind::missing, boxName_);
  std::optional<std::span<const uint8_t>> part = sealedPart(bytes, *length);
  std::optional<std::vector<uint8_t>> plain;
  if (part) plain = cipher_->open(*part, boxName_);
  if (!plain) return {Status::unauthenticated, std::nullopt};
  if (tally) ++tally->sealedFrames;

  BinaryReaderImpl reader(*plain, registry);
  Frame frame;
  frame.key = reader.readKey();
  if (reader.availableBytes() == 0)
    frame.deleted = true;
  else if (lazy)
    frame.lazy = true;
  else
    frame.value = reader.read();
  frame.length = *length;
  frame.offset = offset;
  return {Status::ok, std::move(frame)};
}

namespace {

// The CRC of a whole frame, its stored CRC included, when that CRC is right: the same for
// every frame (a property of this CRC, stored little-endian at the frame's end).
constexpr uint32_t kFrameResidue = 0x2144DF1C;

void xorU32At(std::span<uint8_t> bytes, size_t at, uint32_t mask) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  v ^= mask;
  std::memcpy(bytes.data() + at, &v, 4);
}

}  // namespace

size_t SealedFrameCodec::checkedIntKeyRun(std::span<uint8_t> bytes, std::vector<uint32_t>& starts) {
  // One CRC over the run instead of one per frame, which would end each frame's CRC on its
  // own. The CRC of a right frame as a whole is kFrameResidue, so the CRC register stands at
  // its complement behind it; a frame's first four bytes meet the register as it stands, so
  // with kFrameResidue XORed into them (which turns that complement into the register's
  // starting value), every frame is taken as if its CRC began there, and the run's CRC is
  // kFrameResidue when every frame is right. A wrong frame leaves the register off by a
  // nonzero amount, which no later right frame brings back: damage within one frame is found
  // exactly where a CRC of that frame alone finds it (damage in several frames can cancel out
  // only by the chance by which any damage escapes a CRC, one in 2^32), and then the frames
  // are checked one by one to find where the run ends.
  // The run as far as the frames' headers tell; a frame's first four bytes hold its length, so
  // they are read before they are marked, and the frames' starts are noted for setting them
  // back. Walking from frame to frame is one dependent read after another: it goes a piece
  // ahead of the CRC, so that the processor overlaps the two.
  constexpr size_t kPiece = 960;  // what the CRC routine takes in one go
  starts.clear();
  size_t end = 0;  // of the frames walked
  auto walkTo = [&](size_t until) {
    while (end < until) {
      if (bytes.size() - end < kIntKeyFrame || bytes[end + 4] != 0) return false;
      const uint32_t length = u32At(bytes, end);
      if (length < kIntKeyFrame || length > bytes.size() - end) return false;
      starts.push_back(static_cast<uint32_t>(end));
      if (end > 0) xorU32At(bytes, end, kFrameResidue);
      end += length;
    }
    return true;
  };
  uint32_t crc = 0;
  size_t checked = 0;
  // A piece is checked once every mark reaching into it is made.
  while (walkTo(checked + kPiece + 4)) {
    crc = Crc32::compute(bytes, checked, kPiece, crc);
    checked += kPiece;
  }
  if (starts.empty()) return 0;
  crc = Crc32::compute(bytes, checked, end - checked, crc);
  for (size_t i = 1; i < starts.size(); ++i) xorU32At(bytes, starts[i], kFrameResidue);
  if (crc == kFrameResidue) return end;
  // Some frame is wrong: found one frame at a time.
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t at = starts[i];
    const uint32_t length = u32At(bytes, at);
    if (Crc32::compute(bytes, at, length - 4) != u32At(bytes, at + length - 4)) {
      starts.resize(i);
      return at;
    }
  }
  return end;  // not reached: the run's CRC holds when every frame's does
}

SealedFrameCodec::Status SealedFrameCodec::decodePlace(std::span<const uint8_t> bytes,
                                                       int64_t offset, FramePlace& place,
                                                       Tally* tally) const {
  static const NullTypeRegistry keysOnly;
  if (!isSealed(bytes)) {
    BinaryReaderImpl reader(bytes, keysOnly);
    if (!reader.readFramePlace(place, offset)) return Status::end;
    if (tally) ++tally->plainFrames;
    return Status::ok;
  }
  Decoded decoded = decode(bytes, true, offset, keysOnly, tally);
  if (!decoded.frame) return decoded.status;
  Frame& frame = *decoded.frame;
  place = {std::move(frame.key), frame.deleted, static_cast<uint32_t>(*frame.length), offset};
  return Status::ok;
}

void SealedFrameCodec::checkKeyAtUnauthenticated(const Tally& tally,
                                                 std::span<const uint8_t> rest) const {
  if (tally.sealedFrames > 0) return;
  // Only a frame behind this one that opens tells damage apart from a wrong key.
  while (std::optional<uint32_t> length = checkedLength(rest)) {
    if (isSealed(rest)) {
      std::optional<std::span<const uint8_t>> part = sealedPart(rest, *length);
      if (part && cipher_->open(*part, boxName_)) return;
    }
    rest = rest.subspan(*length);
  }
  throw StoreKeyError(StoreKeyError::Kind::wrong, boxName_);
}

}  // namespace vessa
