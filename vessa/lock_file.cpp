/*
 * Guards a path with an exclusive file lock held through one open handle. `acquire` first reads
 * any file left there and logs a warning if its JSON marks it isolated, then opens, locks and
 * rewrites the file. `release` deletes the file and then closes the handle. Because holders delete
 * the file, a lock counts only if the locked file is still the one at the path.
 */
#include "vessa/lock_file.h"

#include <cerrno>
#include <exception>

#include "vessa/logger.h"

namespace vessa {

namespace {

// Bounds the rounds lost to a file deleted between open and lock. A lock held by someone else
// fails at once, without a retry.
constexpr int kLockAttempts = 8;

// Just enough JSON to read one boolean member of an object; anything malformed gives up.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : s_(text) {}

  // Whether the text is one object whose member "isolated" is true.
  bool isolatedIsTrue() {
    bool isolated = false;
    skipSpace();
    if (!eat('{')) return false;
    skipSpace();
    if (!eat('}')) {
      do {
        skipSpace();
        std::string key;
        if (!string(&key)) return false;
        skipSpace();
        if (!eat(':')) return false;
        skipSpace();
        size_t start = i_;
        if (!value(0)) return false;
        // The raw text is compared, so a quoted "true" does not count: for {"isolated": true} the
        // slice is the four letters after the space. A repeated member overrides the earlier one.
        if (key == "isolated") isolated = s_.substr(start, i_ - start) == "true";
        skipSpace();
      } while (eat(','));
      if (!eat('}')) return false;
    }
    skipSpace();
    return i_ == s_.size() && isolated;
  }

 private:
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool string(std::string* out) {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        char e = s_[i_++];
        if (e == 'u') {
          if (i_ + 4 > s_.size()) return false;
          i_ += 4;
          c = '?';
        } else {
          c = e;
        }
      }
      if (out) *out += c;
    }
    return false;
  }
  bool value(int depth) {
    // The cap bounds the recursion: members of the top object start at depth 0, and a value at
    // depth 65 makes the whole text count as not isolated.
    if (depth > 64 || i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') return string(nullptr);
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      skipSpace();
      if (eat(close)) return true;
      do {
        skipSpace();
        if (c == '{') {
          if (!string(nullptr)) return false;
          skipSpace();
          if (!eat(':')) return false;
          skipSpace();
        }
        if (!value(depth + 1)) return false;
        skipSpace();
      } while (eat(','));
      return eat(close);
    }
    if (word("true") || word("false") || word("null")) return true;
    size_t start = i_;
    // Numbers are skipped rather than validated: any run of these characters passes, such as 1-2.
    while (i_ < s_.size() &&
           std::string_view("+-.eE0123456789").find(s_[i_]) != std::string_view::npos)
      ++i_;
    return i_ > start;
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::string isolatedWarning(const std::string& path) {
  return "WARNING: The box of the lock file \"" + path +
         "\" was last opened in the shared multi-worker mode.\n"
         "Accessing a box from several workers at the same time can corrupt it.\n"
         "Use the multi-worker front end for every operation on this box.\n";
}

}  // namespace

LockFile::LockFile(FileAccess& files, std::string path) : files_(files), path_(std::move(path)) {}

LockFile::~LockFile() {
  try {
    release();
  } catch (...) {
    // The handle is closed either way; a lock file left behind is overwritten by the next
    // holder.
  }
}

bool LockFile::parseIsolated(std::string_view text) { return JsonScanner(text).isolatedIsTrue(); }

void LockFile::acquire() {
  if (held()) return;
  bool isolated = false;
  try {
    if (files_.exists(path_)) {
      auto bytes = files_.open(path_, FileMode::read)->readToEnd();
      isolated = parseIsolated(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  } catch (const std::exception&) {
    isolated = false;  // an unreadable lock file is simply overwritten
  }
  if (isolated) Logger::log(isolatedWarning(path_));

  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    std::unique_ptr<RandomAccessFile> handle = files_.open(path_, FileMode::readWrite);
    if (!handle->tryLock()) {
      handle->close();
      throw FileSystemError(EWOULDBLOCK, "Cannot lock file", path_);
    }
    // The previous holder may have deleted the file between our open and our lock: a lock on
    // a deleted file excludes nobody, so lock the file that is there now.
    if (!handle->isLinkedAtPath()) continue;
    // The file is emptied only under the lock, so another holder's text is never wiped. Without
    // the truncation, the tail of a longer old text would remain after the new one.
    handle->truncate(0);
    handle->setPosition(0);
    handle->writeAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kLockText.data()),
                                              kLockText.size()));
    handle_ = std::move(handle);
    return;
  }
  throw FileSystemError(EWOULDBLOCK, "Cannot lock file", path_);
}

void LockFile::release() {
  if (!handle_) return;
  // Emptying `handle_` first makes a second call do nothing, even if this one throws.
  std::unique_ptr<RandomAccessFile> handle = std::move(handle_);
  std::exception_ptr error;
  try {
    // Deleting after the close could remove a file that the next holder had already locked.
    files_.deleteIfExists(path_);  // while still holding the lock
  } catch (...) {
    error = std::current_exception();
  }
  handle->close();
  if (error) std::rethrow_exception(error);
}

}  // namespace vessa
