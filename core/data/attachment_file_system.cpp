/*
 * Hands each call straight to its POSIX function without retrying, so a failure comes back as -1
 * with errno still set for the caller.
 */
#include "core/data/attachment_file_system.h"

#include <unistd.h>

int AttachmentFileSystem::openAt(int parent, const std::string& name, int flags, mode_t mode) {
  return ::openat(parent, name.c_str(), flags, mode);
}

int AttachmentFileSystem::makeDirAt(int parent, const std::string& name, mode_t mode) {
  return ::mkdirat(parent, name.c_str(), mode);
}

// May write fewer than `size` bytes; the caller must continue from the returned count.
ssize_t AttachmentFileSystem::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int AttachmentFileSystem::sync(int fd) { return ::fsync(fd); }

int AttachmentFileSystem::renameAt(int fromDir, const std::string& from, int toDir,
                                   const std::string& to) {
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
}

// Removes a folder only with AT_REMOVEDIR in `flags`, and only when empty.
int AttachmentFileSystem::unlinkAt(int dir, const std::string& name, int flags) {
  return ::unlinkat(dir, name.c_str(), flags);
}

// Follows a link unless `flags` holds AT_SYMLINK_NOFOLLOW.
int AttachmentFileSystem::statAt(int dir, const std::string& name, struct stat* out, int flags) {
  return ::fstatat(dir, name.c_str(), out, flags);
}
