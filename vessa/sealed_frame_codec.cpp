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

size_t SealedFrameCodec::checkedIntKeyRun(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (bytes.size() - at >= kIntKeyFrame && bytes[at + 4] == 0) {
    const uint32_t length = u32At(bytes, at);
    if (length < kIntKeyFrame || length > bytes.size() - at) break;
    if (Crc32::compute(bytes, at, length - 4) != u32At(bytes, at + length - 4)) break;
    at += length;
  }
  return at;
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
