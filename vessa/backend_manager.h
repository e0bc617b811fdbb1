// Finds or creates the files of a box in the store's home directory and opens its backend.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vessa/file_access.h"
#include "vessa/storage_backend.h"

namespace vessa {

class BackendManager {
 public:
  static constexpr char kSeparator = '/';

  explicit BackendManager(FileAccess& files = FileAccess::system());
  // The manager the store root uses: the file backend over the system's files.
  static std::unique_ptr<BackendManager> select();

  // Opens box `name` (already lower-cased) in `directory`:
  // 1. without a directory: VessaError "You need to initialize Vessa or provide a path to
  //    store the box.", before any file is touched;
  // 2. one trailing "/" of the directory is dropped; a missing directory is created;
  // 3. the box's lock is taken without waiting (FileSystemError EWOULDBLOCK when another
  //    handle holds it) and the lock text written;
  // 4. the data file is resolved: a compaction file beside it is deleted; a compaction file
  //    alone is renamed to the data file ("Restoring compacted file."); with neither, an
  //    empty data file is created;
  // 5. the backend's handles are opened. Its `initialize` loads the log.
  std::unique_ptr<StorageBackendVm> open(const std::string& name,
                                         const std::optional<std::string>& directory);

  // Deletes the compaction file, the data file and the lock file of a box that is not open,
  // each when it exists, holding the box's lock meanwhile (fails when another handle holds
  // it). A missing directory: std::invalid_argument naming "path".
  void deleteBox(const std::string& name, const std::optional<std::string>& directory);

  // Renames the data file of box `name` (not open) to "<name><suffix>" in the same directory,
  // holding the box's lock meanwhile, and deletes the lock file. Answers the new path, or
  // none when there is no data file. An existing file of the new name is never replaced
  // (FileSystemError EEXIST).
  std::optional<std::string> moveBoxAside(const std::string& name,
                                          const std::optional<std::string>& directory,
                                          const std::string& suffix);

  FileAccess& files() { return files_; }

 private:
  FileAccess& files_;
};

}  // namespace vessa
