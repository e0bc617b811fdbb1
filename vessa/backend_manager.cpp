/*
 * Turns a box name and directory into the paths of its data, compaction and lock files, and opens,
 * deletes or renames the box through the given `FileAccess`. Each of the three operations refuses
 * a missing or empty directory, then builds its paths with `boxBase`, which rejects a bad name
 * before a file is touched. The lock is tied to the box's path: `open` hands it to the backend,
 * the other two use one of their own for the call.
 */
#include "vessa/backend_manager.h"

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "vessa/errors.h"
#include "vessa/logger.h"

namespace vessa {

namespace {

// A box name is the stem of its file names; it must not lead anywhere else.
void checkBoxName(const std::string& name) {
  // The length of 2 keeps the NUL in the searched set; built from the literal alone, the string
  // would end at "/".
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw VessaError("Invalid box name \"" + name + "\".");
}

std::string boxBase(const std::string& name, std::string directory) {
  checkBoxName(name);
  // "/data/" and "/data" give the same base; "/" becomes empty, so box "a" gets the base "/a".
  if (!directory.empty() && directory.back() == BackendManager::kSeparator) directory.pop_back();
  return directory + BackendManager::kSeparator + name;
}

}  // namespace

BackendManager::BackendManager(FileAccess& files) : files_(files) {}

std::unique_ptr<BackendManager> BackendManager::select() {
  return std::make_unique<BackendManager>(FileAccess::system());
}

std::unique_ptr<StorageBackendVm> BackendManager::open(
    const std::string& name, const std::optional<std::string>& directory) {
  if (!directory || directory->empty())
    throw VessaError("You need to initialize Vessa or provide a path to store the box.");
  const std::string base = boxBase(name, *directory);
  // Cuts the name and its separator off again: "/data/users" less 5 and 1 characters leaves
  // "/data". For the root directory this is empty and nothing is created.
  const std::string dir = base.substr(0, base.size() - name.size() - 1);
  if (!dir.empty() && !files_.isDirectory(dir)) files_.createDirectories(dir);

  auto lock = std::make_unique<LockFile>(files_, base + ".lock");
  lock->acquire();  // released again (and its file deleted) if anything below fails

  const std::string dataPath = base + ".vessa";
  const std::string compactionPath = base + ".vessac";
  // The lock must be held by now, or these steps could delete or rename files another handle is
  // using.
  if (files_.exists(dataPath)) {
    files_.deleteIfExists(compactionPath);  // a compaction that never finished
  } else if (files_.exists(compactionPath)) {
    Logger::log("Restoring compacted file.");
    files_.rename(compactionPath, dataPath);
  } else {
    files_.open(dataPath, FileMode::append)->close();
  }

  auto backend = std::make_unique<StorageBackendVm>(files_, dataPath, std::move(lock));
  backend->open();
  return backend;
}

void BackendManager::deleteBox(const std::string& name,
                               const std::optional<std::string>& directory) {
  if (!directory || directory->empty())
    throw std::invalid_argument("Invalid argument(s) (path): Must not be null");
  const std::string base = boxBase(name, *directory);
  const std::string dir = base.substr(0, base.size() - name.size() - 1);
  if (!dir.empty() && !files_.isDirectory(dir)) return;  // no directory, no files
  LockFile lock(files_, base + ".lock");
  StorageBackendVm::deleteBoxFiles(files_, base + ".vessa", lock);
}

std::optional<std::string> BackendManager::moveBoxAside(
    const std::string& name, const std::optional<std::string>& directory,
    const std::string& suffix) {
  if (!directory || directory->empty())
    throw std::invalid_argument("Invalid argument(s) (path): Must not be null");
  const std::string base = boxBase(name, *directory);
  const std::string target = boxBase(name + suffix, *directory);
  LockFile lock(files_, base + ".lock");
  lock.acquire();
  std::optional<std::string> moved;
  // The error is kept so that the lock is released explicitly on both paths before it is thrown
  // on.
  std::exception_ptr error;
  try {
    if (files_.exists(base + ".vessa")) {
      if (files_.exists(target)) throw FileSystemError(EEXIST, "Moving box file aside", target);
      files_.rename(base + ".vessa", target);
      moved = target;
    }
  } catch (...) {
    error = std::current_exception();
  }
  lock.release();
  if (error) std::rethrow_exception(error);
  return moved;
}

}  // namespace vessa
