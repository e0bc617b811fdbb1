// The file operations that box files need, behind an interface so that tests can inject
// failures (a failing append or rename, a short read) between the backend and the disk.
//
// `FileAccess::system()` is the POSIX implementation: synchronous calls, EINTR retried, short
// writes continued. Every failure is thrown as FileSystemError carrying errno and the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vessa {

class FileSystemError : public std::system_error {
 public:
  FileSystemError(int error, const std::string& operation, const std::string& path);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class FileMode {
  read,           // read only; the file must exist
  append,         // write only, every write lands at the end; created when missing
  readWrite,      // read and write from position 0; created when missing, never truncated
  writeTruncate,  // write only from position 0; created when missing, truncated to 0
};

// One open handle. Closing it (also by destruction) releases its lock.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual const std::string& path() const = 0;
  virtual int64_t length() = 0;
  virtual int64_t position() = 0;
  virtual void setPosition(int64_t position) = 0;
  // Reads up to `buffer.size()` bytes from the position and advances it; answers how many
  // were read (fewer only at the end of the file).
  virtual size_t read(std::span<uint8_t> buffer) = 0;
  // Writes every byte (at the end for an append handle) or throws.
  virtual void writeAll(std::span<const uint8_t> bytes) = 0;
  // Writes every byte at `position` (not for an append handle, which would append them).
  virtual void writeAllAt(int64_t position, std::span<const uint8_t> bytes) {
    setPosition(position);
    writeAll(bytes);
  }
  virtual void truncate(int64_t length) = 0;
  // Flushes the file's data to the device.
  virtual void sync() = 0;
  // An exclusive lock over the whole file, without waiting: false when another open handle
  // (of this or another process) holds it.
  virtual bool tryLock() = 0;
  // Whether this handle's file is still the one found at its path (not deleted or replaced).
  virtual bool isLinkedAtPath() = 0;
  // Idempotent.
  virtual void close() = 0;

  // Reads from the position to the end of the file.
  std::vector<uint8_t> readToEnd();
};

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // The process-wide POSIX implementation.
  static FileAccess& system();

  virtual std::unique_ptr<RandomAccessFile> open(const std::string& path, FileMode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual bool isDirectory(const std::string& path) = 0;
  // Creates the directory and every missing parent.
  virtual void createDirectories(const std::string& path) = 0;
  // Atomically replaces `to` by `from`.
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // Deletes a file; answers false when it did not exist.
  virtual bool deleteIfExists(const std::string& path) = 0;
  // Makes renames and deletions inside the directory durable.
  virtual void syncDirectory(const std::string& path) = 0;
};

// The POSIX implementation; tests derive from it to override single operations.
class PosixFileAccess : public FileAccess {
 public:
  std::unique_ptr<RandomAccessFile> open(const std::string& path, FileMode mode) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  void createDirectories(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  bool deleteIfExists(const std::string& path) override;
  void syncDirectory(const std::string& path) override;
};

}  // namespace vessa
