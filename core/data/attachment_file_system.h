// The file calls of the attachment file store, relative to open folders: the real POSIX calls
// by default. Tests put a subclass in their place to fail a call or to change the folders
// between two calls. Each call answers as its POSIX counterpart does (-1 and errno on failure).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

class AttachmentFileSystem {
 public:
  virtual ~AttachmentFileSystem() = default;

  // openat(parent, name, flags, mode); `parent` may be AT_FDCWD.
  virtual int openAt(int parent, const std::string& name, int flags, mode_t mode = 0);
  virtual int makeDirAt(int parent, const std::string& name, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int sync(int fd);
  virtual int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to);
  virtual int unlinkAt(int dir, const std::string& name, int flags);
  virtual int statAt(int dir, const std::string& name, struct stat* out, int flags);
};
