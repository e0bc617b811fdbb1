#include "vessa/frame_io_helper.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "vessa/binary_io.h"
#include "vessa/buffered_file.h"

namespace vessa {

namespace {

// The codec of a caller that gave none: plain frames only.
const SealedFrameCodec& codecOrPlain(const SealedFrameCodec* codec) {
  static const SealedFrameCodec plain("", nullptr);
  return codec ? *codec : plain;
}

std::vector<uint8_t> readWholeFile(FileAccess& files, const std::string& path, int64_t from) {
  auto file = files.open(path, FileMode::read);
  int64_t length = file->length();
  file->setPosition(from);
  std::vector<uint8_t> bytes = file->readToEnd();
  if (static_cast<int64_t>(bytes.size()) != length - from)
    throw FileSystemError(EIO, "Reading whole file", path);
  return bytes;
}

// About how many frames a file of `fileLength` bytes holds, judged by the whole frames at the
// start of `head` (its first bytes read), and an eighth more in case later frames run smaller.
size_t framesExpected(std::span<const uint8_t> head, int64_t fileLength) {
  size_t at = 0;
  size_t frames = 0;
  while (head.size() - at >= 4) {
    uint32_t length;
    std::memcpy(&length, head.data() + at, 4);
    if (length < 8 || length > head.size() - at) break;
    at += length;
    ++frames;
  }
  if (frames == 0) return 0;
  return static_cast<size_t>(static_cast<double>(frames) / static_cast<double>(at) *
                             static_cast<double>(fileLength) * 1.125);
}

}  // namespace

int64_t FrameIoHelper::framesFromBytes(std::span<const uint8_t> bytes, Keystore& keystore,
                                       const TypeRegistry& registry, const SealedFrameCodec* codec,
                                       SealedFrameCodec::Tally* tally) {
  const SealedFrameCodec& frames = codecOrPlain(codec);
  SealedFrameCodec::Tally local;
  SealedFrameCodec::Tally& counts = tally ? *tally : local;
  size_t offset = 0;
  while (true) {
    if (offset == bytes.size()) return -1;
    std::span<const uint8_t> rest = bytes.subspan(offset);
    SealedFrameCodec::Decoded decoded =
        frames.decode(rest, false, static_cast<int64_t>(offset), registry, &counts);
    if (decoded.status == SealedFrameCodec::Status::unauthenticated) {
      uint32_t length;
      std::memcpy(&length, rest.data(), 4);
      frames.checkKeyAtUnauthenticated(counts, rest.subspan(length));
    }
    if (!decoded.frame) return static_cast<int64_t>(offset);
    const Frame& frame = *decoded.frame;
    const auto length = static_cast<size_t>(*frame.length);
    // A plain frame's value is kept as the file holds it, not encoded again.
    std::span<const uint8_t> encoded;
    if (!frame.deleted && !SealedFrameCodec::isSealed(rest)) {
      auto [at, size] = plainFrameValueAt(frame.key, length);
      encoded = rest.subspan(at, size);
    }
    offset += length;
    keystore.load(frame, false, encoded);
  }
}

int64_t FrameIoHelper::framesFromFile(FileAccess& files, const std::string& path,
                                      Keystore& keystore, const TypeRegistry& registry,
                                      const SealedFrameCodec* codec,
                                      SealedFrameCodec::Tally* tally) {
  std::vector<uint8_t> bytes = readWholeFile(files, path, 0);
  return framesFromBytes(bytes, keystore, registry, codec, tally);
}

namespace {

// The places of a checked run of plain integer-key frames (`starts` within `run`, which starts
// at `offset` in the file). Values stored under keys that ascend from above every key so far,
// as a file written in key order holds them, go into the index together.
void loadRun(Keystore& keystore, std::span<const uint8_t> run, const std::vector<uint32_t>& starts,
             int64_t offset, FramePlace& place) {
  using Codec = SealedFrameCodec;
  auto keyAt = [&](size_t i) { return Codec::checkedIntKeyAt(run, starts[i]); };
  bool ascending = Codec::checkedLengthAt(run, starts[0]) > Codec::kIntKeyFrame;
  for (size_t i = 1; i < starts.size(); ++i)
    ascending &=
        (Codec::checkedLengthAt(run, starts[i]) > Codec::kIntKeyFrame) & (keyAt(i) > keyAt(i - 1));
  if (ascending && keystore.isAboveLast(Key(int64_t{keyAt(0)}))) {
    keystore.loadAscendingPlaces(
        starts.size(), [&](size_t i) { return Key(int64_t{keyAt(i)}); },
        [&](size_t i) {
          return std::pair(offset + int64_t{starts[i]}, Codec::checkedLengthAt(run, starts[i]));
        });
    return;
  }
  for (uint32_t at : starts) {
    Codec::checkedIntKeyPlace(run, at, offset, place);
    keystore.loadPlace(place);
  }
}

}  // namespace

int64_t FrameIoHelper::keysFromFile(FileAccess& files, const std::string& path, Keystore& keystore,
                                    const SealedFrameCodec* codec, SealedFrameCodec::Tally* tally) {
  const SealedFrameCodec& frames = codecOrPlain(codec);
  SealedFrameCodec::Tally local;
  SealedFrameCodec::Tally& counts = tally ? *tally : local;
  auto file = files.open(path, FileMode::read);
  const int64_t fileLength = file->length();
  BufferedFileReader buffer(*file);
  FramePlace place;  // one for every frame, so that its key is not made anew each time
  std::vector<uint32_t> starts;  // of the frames of a checked run
  auto shortRead = [&] { return FileSystemError(EIO, "Reading keys from file", path); };
  while (true) {
    const int64_t offset = buffer.filePosition();
    if (buffer.remaining() < 4) {
      size_t got = buffer.loadBytes(4);
      if (got == 0 && offset >= fileLength) return -1;
      if (got < 4) {
        if (offset + static_cast<int64_t>(got) < fileLength) throw shortRead();
        return offset;
      }
    }
    if (offset == 0) keystore.reserve(framesExpected(buffer.view(), fileLength));
    uint32_t length;
    std::memcpy(&length, buffer.view().data(), 4);
    // A frame that claims more bytes than the file holds is cut: no need to buffer it.
    if (length < 8 || offset + static_cast<int64_t>(length) > fileLength) return offset;
    if (buffer.remaining() < length && buffer.loadBytes(length) < length) throw shortRead();
    // The usual frames, plain ones under integer keys, are checked together as far as they go
    // in the buffer, and their places read in place. The frame where such a run ends (cut,
    // failing its CRC, or of another kind) is decoded on its own, and refused where it stands.
    const std::span<const uint8_t> run =
        buffer.view().first(SealedFrameCodec::checkedIntKeyRun(buffer.writableView(), starts));
    if (!run.empty()) {
      loadRun(keystore, run, starts, offset, place);
      counts.plainFrames += starts.size();
      buffer.skip(run.size());
      continue;
    }
    const SealedFrameCodec::Status status =
        frames.decodePlace(buffer.view().first(length), offset, place, &counts);
    if (status == SealedFrameCodec::Status::unauthenticated) {
      // Rare: the rest of the file is read whole only to tell damage from a wrong key.
      std::vector<uint8_t> rest = readWholeFile(files, path, offset + length);
      frames.checkKeyAtUnauthenticated(counts, rest);
    }
    if (status != SealedFrameCodec::Status::ok) return offset;
    keystore.loadPlace(place);
    buffer.skip(length);
  }
}

}  // namespace vessa
