#include "vessa/frame_io_helper.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "vessa/binary_io.h"
#include "vessa/buffered_file.h"

namespace vessa {

int64_t FrameIoHelper::framesFromBytes(std::span<const uint8_t> bytes, Keystore& keystore,
                                       const TypeRegistry& registry) {
  BinaryReaderImpl reader(bytes, registry);
  while (true) {
    auto offset = static_cast<int64_t>(reader.usedBytes());
    if (reader.availableBytes() == 0) return -1;
    std::optional<Frame> frame = reader.readFrame(false, offset);
    if (!frame) return offset;
    keystore.insert(std::make_shared<Frame>(std::move(*frame)), false, false);
  }
}

int64_t FrameIoHelper::framesFromFile(FileAccess& files, const std::string& path,
                                      Keystore& keystore, const TypeRegistry& registry) {
  std::vector<uint8_t> bytes;
  {
    auto file = files.open(path, FileMode::read);
    int64_t length = file->length();
    bytes = file->readToEnd();
    if (static_cast<int64_t>(bytes.size()) != length)
      throw FileSystemError(EIO, "Reading whole file", path);
  }
  return framesFromBytes(bytes, keystore, registry);
}

int64_t FrameIoHelper::keysFromFile(FileAccess& files, const std::string& path,
                                    Keystore& keystore) {
  auto file = files.open(path, FileMode::read);
  const int64_t fileLength = file->length();
  BufferedFileReader buffer(*file);
  NullTypeRegistry keysOnly;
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
    uint32_t length;
    std::memcpy(&length, buffer.view().data(), 4);
    // A frame that claims more bytes than the file holds is cut: no need to buffer it.
    if (length < 8 || offset + static_cast<int64_t>(length) > fileLength) return offset;
    if (buffer.remaining() < length && buffer.loadBytes(length) < length) throw shortRead();
    BinaryReaderImpl reader(buffer.view().first(length), keysOnly);
    std::optional<Frame> frame = reader.readFrame(true, offset);
    if (!frame) return offset;
    keystore.insert(std::make_shared<Frame>(std::move(*frame)), false, false);
    buffer.skip(length);
  }
}

}  // namespace vessa
