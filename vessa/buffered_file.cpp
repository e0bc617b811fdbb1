/*
 * Moves box files through memory in chunks. The reader's unread bytes lie between pos_ and valid_,
 * and it reads on from the file's own position, so nobody else may move that meanwhile. The writer
 * holds bytes back until the threshold, so a last flush is needed.
 */
#include "vessa/buffered_file.h"

#include <algorithm>
#include <cstring>

namespace vessa {

BufferedFileReader::BufferedFileReader(RandomAccessFile& file, size_t bufferSize)
    : file_(file), buffer_(bufferSize), start_(file.position()) {}

size_t BufferedFileReader::loadBytes(size_t n) {
  size_t left = remaining();
  if (left >= n) return left;
  if (buffer_.size() < n) {
    std::vector<uint8_t> bigger(n);
    std::memcpy(bigger.data(), buffer_.data() + pos_, left);
    buffer_ = std::move(bigger);
  } else if (left > 0) {
    // The two ranges may overlap, which memcpy does not allow.
    std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  }
  pos_ = 0;
  size_t got = file_.read(std::span<uint8_t>(buffer_).subspan(left));
  valid_ = left + got;
  fileRead_ += static_cast<int64_t>(got);
  return valid_;
}

void BufferedFileReader::skip(size_t n) { pos_ += std::min(n, remaining()); }

bool BufferedFileReader::advance(int64_t n) {
  if (n <= static_cast<int64_t>(remaining())) {
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // With 100 bytes read from offset 0 and 20 unread, filePosition is 80, so advancing 50 seeks to
  // 130.
  int64_t target = filePosition() + n;
  if (target > file_.length()) return false;
  file_.setPosition(target);
  start_ = target;
  fileRead_ = 0;
  valid_ = pos_ = 0;
  return true;
}

void BufferedFileWriter::write(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (pending_.size() >= threshold_) flush();
}

void BufferedFileWriter::flush() {
  if (pending_.empty()) return;
  file_.writeAll(pending_);
  pending_.clear();
}

}  // namespace vessa
