// The lock file of a box: an exclusive whole-file lock (flock, so two handles of one process
// exclude each other as well as two processes) and a small JSON text {"isolated":false}.
//
// The lock is taken before anything is written: opening never truncates, a failed attempt
// closes its handle and leaves the file alone, and only the holder deletes the file (while
// it still holds the lock, so that nobody can lock a file that is about to disappear).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vessa/file_access.h"

namespace vessa {

class LockFile {
 public:
  static constexpr std::string_view kLockText = R"({"isolated":false})";

  LockFile(FileAccess& files, std::string path);
  ~LockFile();  // a held lock is released (and its file deleted)
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& path() const { return path_; }
  bool held() const { return handle_ != nullptr; }

  // Takes the lock without waiting, then writes the lock text. When the existing text says
  // "isolated" true, first prints the multi-worker warning. Throws FileSystemError (EWOULDBLOCK
  // when another handle holds the lock).
  void acquire();
  // Holder only: deletes the lock file, then releases the lock. Does nothing when not held.
  void release();

  // "isolated" of a lock text; false for anything that is not a JSON object with it true.
  static bool parseIsolated(std::string_view text);

 private:
  FileAccess& files_;
  std::string path_;
  std::unique_ptr<RandomAccessFile> handle_;
};

}  // namespace vessa
