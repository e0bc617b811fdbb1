/*
 * Carries out box file operations with POSIX calls and turns their failures into FileSystemError.
 * PosixFileAccess works on paths, and its open hands out a PosixFile that owns one descriptor
 * until close or destruction. Failures mostly pass through one helper that reads errno, so it has
 * to run before another call can change it. Reads and writes loop until the whole span is done,
 * since the system may transfer less than asked.
 */
#include "vessa/file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vessa {

FileSystemError::FileSystemError(int error, const std::string& operation, const std::string& path)
    : std::system_error(error, std::generic_category(),
                        operation + " failed, path = '" + path + "'"),
      path_(path) {}

// The size is measured once: bytes appended meanwhile are not read, and if the file shrinks the
// result is cut to what arrived. A position at or past the end gives an empty vector.
std::vector<uint8_t> RandomAccessFile::readToEnd() {
  int64_t remaining = length() - position();
  std::vector<uint8_t> bytes(remaining > 0 ? static_cast<size_t>(remaining) : 0);
  size_t got = 0;
  while (got < bytes.size()) {
    size_t n = read(std::span<uint8_t>(bytes).subspan(got));
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

namespace {

[[noreturn]] void fail(const std::string& operation, const std::string& path) {
  throw FileSystemError(errno, operation, path);
}

class PosixFile : public RandomAccessFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { close(); }

  const std::string& path() const override { return path_; }

  int64_t length() override {
    struct stat st;
    if (::fstat(checkedFd(), &st) != 0) fail("Getting length of file", path_);
    return st.st_size;
  }
  int64_t position() override {
    off_t p = ::lseek(checkedFd(), 0, SEEK_CUR);
    if (p < 0) fail("Getting position of file", path_);
    return p;
  }
  void setPosition(int64_t position) override {
    if (::lseek(checkedFd(), position, SEEK_SET) < 0) fail("Setting position of file", path_);
  }
  size_t read(std::span<uint8_t> buffer) override {
    size_t got = 0;
    while (got < buffer.size()) {
      ssize_t n = ::read(checkedFd(), buffer.data() + got, buffer.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("Reading from file", path_);
      }
      // Zero means end of file, the only way to return fewer bytes than asked.
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  void writeAll(std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(checkedFd(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("Writing to file", path_);
      }
      done += static_cast<size_t>(n);
    }
  }
  // pwrite leaves the handle's position alone, whereas the base class version moves it. After a
  // short write of 4096 bytes at position 100, the next call starts at 4196.
  void writeAllAt(int64_t position, std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(checkedFd(), bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(position + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("Writing to file", path_);
      }
      done += static_cast<size_t>(n);
    }
  }
  // The position does not move: after shortening, a non-append handle still standing beyond the
  // new end would leave a gap of zeros at its next write.
  void truncate(int64_t length) override {
    while (::ftruncate(checkedFd(), length) != 0) {
      if (errno != EINTR) fail("Truncating file", path_);
    }
  }
  void sync() override {
    while (::fsync(checkedFd()) != 0) {
      if (errno != EINTR) fail("Syncing file", path_);
    }
  }
  bool tryLock() override {
    while (::flock(checkedFd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) fail("Locking file", path_);
    }
    return true;
  }
  // Device and inode together identify a file; an inode number alone is unique only within its
  // device. While this handle is open its inode cannot be reused, so a replacement file always
  // differs. A path that cannot be examined counts as not linked.
  bool isLinkedAtPath() override {
    struct stat mine, there;
    if (::fstat(checkedFd(), &mine) != 0) fail("Inspecting file", path_);
    if (::stat(path_.c_str(), &there) != 0) return false;
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);  // the descriptor is gone whatever close reports
    // Makes a second close do nothing, and later operations fail in checkedFd rather than reach an
    // unrelated file that was given the same number.
    fd_ = -1;
  }

 private:
  int checkedFd() const {
    if (fd_ < 0) {
      // No system call has failed here, so errno is set by hand for the helper to read.
      errno = EBADF;
      fail("Using closed file", path_);
    }
    return fd_;
  }
  int fd_;
  std::string path_;
};

}  // namespace

FileAccess& FileAccess::system() {
  static PosixFileAccess instance;
  return instance;
}

std::unique_ptr<RandomAccessFile> PosixFileAccess::open(const std::string& path, FileMode mode) {
  // Programs started by this process do not inherit the descriptor, which would otherwise keep the
  // file's lock held after close.
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::read:
      flags |= O_RDONLY;
      break;
    case FileMode::append:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case FileMode::readWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case FileMode::writeTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("Cannot open file", path);
  return std::make_unique<PosixFile>(fd, path);
}

// Only a regular file counts; a directory at the path answers false.
bool PosixFileAccess::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFileAccess::isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parents come first: "/a/b/c" recurses to "/a/b" and "/a", and the check for a slash at index 0
// stops before the root. EEXIST is tolerated because another process may create the directory
// between the check and mkdir.
void PosixFileAccess::createDirectories(const std::string& path) {
  if (path.empty() || isDirectory(path)) return;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) createDirectories(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("Creation of directory", path);
}

void PosixFileAccess::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("Cannot rename file to '" + to + "'", from);
}

bool PosixFileAccess::deleteIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("Deletion", path);
}

void PosixFileAccess::syncDirectory(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Cannot open directory", path);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Saved because closing the descriptor may overwrite errno.
  int error = errno;
  ::close(fd);
  if (rc != 0) throw FileSystemError(error, "Syncing directory", path);
}

}  // namespace vessa
