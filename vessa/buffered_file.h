// Chunked reading and writing of box files, for the key scan of lazy boxes and compaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vessa/file_access.h"

namespace vessa {

// Reads a file forward through a buffer that grows when one request needs more than it holds.
class BufferedFileReader {
 public:
  static constexpr size_t kDefaultBufferSize = 64000;

  // Reads `file` from its current position.
  explicit BufferedFileReader(RandomAccessFile& file, size_t bufferSize = kDefaultBufferSize);

  // Makes at least `n` bytes available from the buffer position, reading more of the file when
  // needed; answers the bytes available (fewer than `n` only at the end of the file).
  size_t loadBytes(size_t n);
  size_t remaining() const { return valid_ - pos_; }
  // The available bytes, from the buffer position.
  std::span<const uint8_t> view() const { return {buffer_.data() + pos_, valid_ - pos_}; }
  // The same bytes, writable, for a scan that marks them while it reads them and sets them back.
  std::span<uint8_t> writableView() { return {buffer_.data() + pos_, valid_ - pos_}; }
  // Moves past `n` available bytes.
  void skip(size_t n);
  // Moves `n` bytes forward, past the buffer if need be (without buffering the bytes skipped);
  // false when the file ends first.
  bool advance(int64_t n);
  // File offset of the byte at the buffer position.
  int64_t filePosition() const { return start_ + fileRead_ - static_cast<int64_t>(valid_ - pos_); }

 private:
  RandomAccessFile& file_;
  std::vector<uint8_t> buffer_;
  size_t valid_ = 0;
  size_t pos_ = 0;
  int64_t start_;
  int64_t fileRead_ = 0;
};

// Collects bytes and writes them in one write whenever the threshold is reached.
class BufferedFileWriter {
 public:
  static constexpr size_t kDefaultThreshold = 64000;

  explicit BufferedFileWriter(RandomAccessFile& file, size_t threshold = kDefaultThreshold)
      : file_(file), threshold_(threshold) {}
  void write(std::span<const uint8_t> bytes);
  // Writes the pending bytes.
  void flush();

 private:
  RandomAccessFile& file_;
  size_t threshold_;
  std::vector<uint8_t> pending_;
};

}  // namespace vessa
