/*
 * Keeps a store key in a small file and refuses any file whose type, owner, mode or length is
 * wrong. loadNow opens first and then checks the open descriptor, so the checks and the read
 * concern the same file. saveNow writes a temporary file, syncs it and links it to its final name.
 * load and save only wrap these two as coroutines, so they do their file work without suspending.
 */
#include "core/store_key/file_store_key_provider.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/utilz/unique_fd.h"

namespace {

std::string errnoText(int error) { return std::strerror(error); }

using Fd = UniqueFd;

std::string octal(mode_t mode) {
  // The mask drops the file type bits: st_mode 0100644 gives "0644", which fits with its end mark.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

FileStoreKeyProvider::FileStoreKeyProvider(QString directory, QString fileName)
    : directory_(std::move(directory)), fileName_(std::move(fileName)) {}

QString FileStoreKeyProvider::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString FileStoreKeyProvider::path() const {
  return QDir(directory_).filePath(fileName_);
}

std::string FileStoreKeyProvider::describe() const {
  return "the key file " + path().toStdString();
}

QCoro::Task<std::optional<StoreKey>> FileStoreKeyProvider::load() { co_return loadNow(); }

QCoro::Task<void> FileStoreKeyProvider::save(StoreKey key) {
  saveNow(key);
  co_return;
}

std::optional<StoreKey> FileStoreKeyProvider::loadNow() const {
  const std::string file = path().toStdString();
  // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps the open from hanging on a
  // named pipe, which the regular-file check then refuses.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    int error = errno;
    // Only a missing file means "no key yet". Every other failure throws, so a key that exists but
    // cannot be read is not taken for an absent one.
    if (error == ENOENT) return std::nullopt;
    if (error == ELOOP)
      throw StoreKeyProviderError("The key file " + file + " is a symbolic link; it is not used.");
    throw StoreKeyProviderError("The key file " + file + " cannot be opened: " + errnoText(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw StoreKeyProviderError("The key file " + file +
                                " cannot be examined: " + errnoText(errno));
  if (!S_ISREG(st.st_mode))
    throw StoreKeyProviderError("The key file " + file + " is not a regular file; it is not used.");
  if (st.st_uid != ::geteuid())
    throw StoreKeyProviderError("The key file " + file +
                                " belongs to another user; it is not used.");
  // Any group or other bit refuses the file: 0640 & 077 is 040, while 0600 and 0400 give 0.
  if ((st.st_mode & 077) != 0)
    throw StoreKeyProviderError("The key file " + file + " is open to other users (mode " +
                                octal(st.st_mode) +
                                "); it is not used. Only its owner may read it (mode 0600).");
  // One byte more than a key, so that a file that is too long shows itself: it yields 33 bytes
  // instead of passing for a good 32.
  std::array<uint8_t, StoreKey::kBytes + 1> bytes{};
  size_t got = 0;
  // A read may return less than asked, so it repeats until the buffer is full or the file ends.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw StoreKeyProviderError("The key file " + file + " cannot be read: " + errnoText(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::optional<StoreKey> key = StoreKey::fromBytes(std::span(bytes.data(), got));
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!key)
    throw StoreKeyProviderError("The key file " + file + " is damaged: it holds " +
                                std::to_string(got) + " bytes, not " +
                                std::to_string(StoreKey::kBytes) + ".");
  return key;
}

void FileStoreKeyProvider::saveNow(const StoreKey& key) const {
  const std::string file = path().toStdString();
  if (!QDir().mkpath(directory_))
    throw StoreKeyProviderError("The directory " + directory_.toStdString() +
                                " for the key file cannot be made.");
  // The temporary name lies in the same directory because a hard link cannot cross file systems.
  // mkostemp writes the final name into the buffer, hence the mutable copy with its end mark.
  std::string tmpl = file + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkstemp creates with O_EXCL and mode 0600 whatever the umask.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0)
    throw StoreKeyProviderError("The key file " + file + " cannot be created: " + errnoText(errno));
  const std::string tmp(name.data());
  // Always throws, so nothing after a call to it runs; in the write loop this keeps a negative n
  // out of put. The error comes in by value, so unlink cannot overwrite it.
  auto fail = [&](const std::string& what, int error) {
    ::unlink(tmp.c_str());
    throw StoreKeyProviderError("The key file " + file + " cannot be written (" + what +
                                "): " + errnoText(error));
  };
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) fail("mode", errno);
  std::span<const uint8_t> bytes = key.bytes();
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write", errno);
    put += static_cast<size_t>(n);
  }
  // Synced before the link, so that after a crash the final name does not stand for a file whose
  // bytes never reached the disk.
  if (::fsync(fd.get()) != 0) fail("sync", errno);
  // Closed by hand to see the error; release keeps fd from closing the same descriptor again.
  if (::close(fd.release()) != 0) fail("close", errno);
  // link, not rename: a key file that appeared meanwhile is never replaced.
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    int error = errno;
    ::unlink(tmp.c_str());
    if (error == EEXIST)
      throw StoreKeyProviderError("The key file " + file +
                                  " already exists; a kept store key is never replaced.");
    throw StoreKeyProviderError("The key file " + file +
                                " cannot be written (link): " + errnoText(error));
  }
  ::unlink(tmp.c_str());
  // Syncs the directory so that the new name itself lasts. The key is already in place, so a
  // failure here is not reported.
  Fd dir(::open(directory_.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}
