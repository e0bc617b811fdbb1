// File access whose appends, truncations, renames and reads can be made to fail, for tests
// of what the record store does when the disk lets it down.
#pragma once

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "vessa/file_access.h"

namespace vessa::testing {

// Files whose appends, truncations, renames and reads can be made to fail.
class FaultyFiles : public PosixFileAccess {
 public:
  int appendsBeforeFailure = -1;    // below 0: appends never fail
  size_t bytesOfFailingAppend = 0;  // what the failing append still writes before it reports
  bool failTruncate = false;
  bool failRename = false;
  bool shortReads = false;

  std::unique_ptr<RandomAccessFile> open(const std::string& path, FileMode mode) override;
  void rename(const std::string& from, const std::string& to) override {
    if (failRename) throw FileSystemError(EIO, "Cannot rename file", from);
    PosixFileAccess::rename(from, to);
  }
};

class FaultyFile : public RandomAccessFile {
 public:
  FaultyFile(std::unique_ptr<RandomAccessFile> inner, FileMode mode, FaultyFiles& owner)
      : inner_(std::move(inner)), mode_(mode), owner_(owner) {}
  const std::string& path() const override { return inner_->path(); }
  int64_t length() override { return inner_->length(); }
  int64_t position() override { return inner_->position(); }
  void setPosition(int64_t p) override { inner_->setPosition(p); }
  // With short reads on, the file seems to end at half its length.
  size_t read(std::span<uint8_t> buffer) override {
    if (owner_.shortReads) {
      int64_t left = std::max<int64_t>(0, inner_->length() / 2 - inner_->position());
      buffer = buffer.first(std::min<size_t>(buffer.size(), static_cast<size_t>(left)));
    }
    return inner_->read(buffer);
  }
  void writeAll(std::span<const uint8_t> bytes) override {
    if (mode_ == FileMode::append && owner_.appendsBeforeFailure >= 0) {
      if (owner_.appendsBeforeFailure-- == 0) {
        inner_->writeAll(bytes.first(std::min(bytes.size(), owner_.bytesOfFailingAppend)));
        throw FileSystemError(ENOSPC, "Writing to file", path());
      }
    }
    inner_->writeAll(bytes);
  }
  void truncate(int64_t length) override {
    if (owner_.failTruncate) throw FileSystemError(EIO, "Truncating file", path());
    inner_->truncate(length);
  }
  void sync() override { inner_->sync(); }
  bool tryLock() override { return inner_->tryLock(); }
  bool isLinkedAtPath() override { return inner_->isLinkedAtPath(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<RandomAccessFile> inner_;
  FileMode mode_;
  FaultyFiles& owner_;
};

inline std::unique_ptr<RandomAccessFile> FaultyFiles::open(const std::string& path, FileMode mode) {
  return std::make_unique<FaultyFile>(PosixFileAccess::open(path, mode), mode, *this);
}

}  // namespace vessa::testing
