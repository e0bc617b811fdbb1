/*
 * Keeps encrypted attachments and thumbnails in one folder per channel and passes their content
 * through the crypto manager. Folders are opened step by step from the data directory, each
 * relative to the one above, and a link in the base or channel folder's place is refused. A write
 * fills a temporary file, syncs it and renames it into the channel folder; large contents are
 * sealed in pieces straight into that file. Failed writes and reads reach the caller as
 * exceptions, while failed deletes and counts are logged and swallowed. Coroutines hold a guard of
 * `scope_` and check it after a wait, before they use members again.
 */
#include "core/data/attachment_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/async/ordered_thread.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

namespace fs = std::filesystem;

// Attachments and thumbnails share their folders and their code; the wording here is what tells
// them apart in logs and errors.
struct AttachmentFileManager::Kind {
  const char* word;      // in log lines
  const char* notFound;  // the error of a read without a file
};

const AttachmentFileManager::Kind AttachmentFileManager::kAttachment{"attachment",
                                                                     "Attachment file not found"};
const AttachmentFileManager::Kind AttachmentFileManager::kThumbnail{"thumbnail",
                                                                    "Thumbnail not found"};

// An open folder or file, closed when it goes; invalid (-1) for a folder that is not there.
class AttachmentFileManager::Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap leaves the old descriptor with `other`, whose destructor closes it.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Ends the ownership: whoever takes the number has to close it, and the destructor then does
  // nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

namespace {

constexpr const char* kBaseFolder = "a";
// O_NOFOLLOW and O_DIRECTORY make the open fail on a link or a plain file, and callers read the
// resulting ELOOP or ENOTDIR as "no real folder here". O_CLOEXEC keeps the descriptor out of
// programs started meanwhile.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void requireValidId(const std::string& id) {
  // The id is not echoed: it may hold anything, control characters included.
  if (!AttachmentWireData::isValidAttachmentId(id))
    throw AttachmentPathRefused("Attachment id refused: not an id of this system's shape (1 to " +
                                std::to_string(AttachmentWireData::kMaxIdLength) +
                                " lower-case letters or digits)");
}

// An id as it may appear in a log line.
std::string loggableId(const std::string& id) {
  return AttachmentWireData::isValidAttachmentId(id) ? id : "(refused id)";
}

AttachmentPathRefused linkRefused(const std::string& shownPath) {
  return AttachmentPathRefused("Attachment path refused: " + shownPath +
                               " resolves to a location outside its channel folder");
}

// Takes the error number instead of reading errno, so that a caller can save it before a cleanup
// call overwrites it.
std::system_error posixError(int error, const std::string& what, const std::string& path) {
  return std::system_error(error, std::generic_category(), what + " " + path);
}

// The failure line: the message, a line break, the error.
std::string failureLine(const std::string& head, const std::exception& e) {
  return head + "\n" + e.what();
}

// A name no other write uses: the process, a fresh id.
std::string temporaryName() { return std::to_string(::getpid()) + "-" + IdUtilz::cuid2(); }

// Writes all `size` bytes, going on after a short write; 0, or the error of the write that
// failed.
int writeAll(AttachmentFileSystem& files, int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Of 10 bytes the system may take 6; the next round then starts at offset 6 with 4 left. An
    // interrupted write is repeated from the same offset.
    const ssize_t n = files.write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes the pieces of a file sealed in pieces on a thread of its own while the ciphers make
// the next ones, and has the device start on each few MiB as soon as they are written, so
// that sealing, copying into the page cache and the device's writing overlap; the sync at
// the end then waits for little more than the last of them.
class PieceWriter {
 public:
  // Takes `fd` over.
  PieceWriter(std::shared_ptr<AttachmentFileSystem> files, int fd, std::string shown)
      : files_(std::move(files)),
        fd_(fd),
        shown_(std::move(shown)),
        thread_([this](Piece& piece) { write(piece); }) {}
  ~PieceWriter() {
    // The queue is closed before the descriptor, because `write` uses `fd_` on the writer's
    // thread.
    thread_.close();
    ::close(fd_);
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // A piece in place is written from where it lies (it stays until `finish`); any other is
  // copied. Throws the first write's failure, which ends the sealing.
  void put(const uint8_t* data, size_t size, bool inPlace) {
    // The writing happens on another thread and cannot throw to the sealing side, so an earlier
    // piece's failure is picked up here, at the next piece.
    if (auto error = failure()) throw *error;
    Piece piece{data, size, {}};
    if (!inPlace) {
      piece.own.assign(data, data + size);
      // `data` has to point into the copy, since the caller may reuse its buffer once `put`
      // returns. This relies on the move into the queue leaving the buffer of `own` where it is.
      piece.data = piece.own.data();
    }
    thread_.push(std::move(piece));
  }
  // Every piece sealed: waits for the writes and syncs the file; throws a write's or the
  // sync's failure. Not sealed: drops what is still waiting, after the piece being written.
  void finish(bool sealed) {
    // Has to come before `close`, which lets the waiting pieces be written.
    if (!sealed) thread_.dropWaiting();
    thread_.close();
    std::lock_guard lock(mutex_);
    // No sync after a failed write: the first failure stays the one that is thrown.
    if (sealed && !failure_ && files_->sync(fd_) != 0)
      failure_ = posixError(errno, "Cannot write", shown_);
    if (failure_) throw *failure_;
  }
  std::optional<std::system_error> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  int64_t written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  struct Piece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    vessa::Bytes own;
  };
  // The device is asked to start writing after each this many bytes.
  static constexpr int64_t kWritebackBytes = 8 * 1024 * 1024;

  // On the writer's thread. After a failed write the pieces behind it are let go.
  void write(const Piece& piece) {
    if (failure()) return;
    const int error = writeAll(*files_, fd_, piece.data, piece.size);
    // Taken after the disk write and not around it, so that `put`, which asks for the failure, is
    // not held up while a piece is being written.
    std::lock_guard lock(mutex_);
    if (error != 0) {
      failure_ = posixError(error, "Cannot write", shown_);
      return;
    }
    written_ += static_cast<int64_t>(piece.size);
    // With pieces of 3 MiB the first request comes after the third piece and covers 9 MiB from
    // offset 0; the next range then starts at 9 MiB.
    if (written_ - writebackFrom_ >= kWritebackBytes) {
      // Only a hint: a failure shows in the sync at the end.
      ::sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
      writebackFrom_ = written_;
    }
  }

  std::shared_ptr<AttachmentFileSystem> files_;
  int fd_;
  std::string shown_;
  // Guards `failure_` and `written_`, which the writer's thread sets and other threads read.
  mutable std::mutex mutex_;
  // The first failure. Once it is set, later pieces are skipped and it is not replaced.
  std::optional<std::system_error> failure_;
  // Counts pieces written in full; `sealIntoFile` returns it as the stored size.
  int64_t written_ = 0;
  int64_t writebackFrom_ = 0;    // where the bytes the device was not asked for yet start
  OrderedThread<Piece> thread_;  // last: it starts once the rest is made
};

}  // namespace

// Without `files` the plain `AttachmentFileSystem` is used. A different one sees the opens,
// writes, syncs, renames and unlinks made through it, while reading, closing and listing go
// straight to the system.
AttachmentFileManager::AttachmentFileManager(std::string dataDirectory,
                                             std::unique_ptr<CryptoIsolateManager> crypto,
                                             std::unique_ptr<AttachmentFileSystem> files)
    : dataDirectory_(std::move(dataDirectory)),
      crypto_(std::move(crypto)),
      files_(files ? std::move(files) : std::make_unique<AttachmentFileSystem>()) {}

// Coroutines may still be waiting for a crypto job at this point. Closing the scope is what their
// `guard.check()` and `guard.closed()` look at when they resume, before they touch members that no
// longer exist.
AttachmentFileManager::~AttachmentFileManager() { scope_.close(); }

QCoro::Task<void> AttachmentFileManager::initialize() {
  // Removes the whole temporary folder, files in use included, so it has to run before this
  // manager starts a write. A failure is logged and does not stop the start.
  removeLeftoverTemporaries();
  co_await crypto_->initialize();
}

std::string AttachmentFileManager::attachmentsBasePath() const {
  return dataDirectory_ + "/" + kBaseFolder;
}

std::string AttachmentFileManager::getChannelPath(int64_t channelDbid) const {
  return attachmentsBasePath() + "/" + std::to_string(channelDbid);
}

std::string AttachmentFileManager::getFilePath(int64_t channelDbid,
                                               const std::string& fileId) const {
  // The id becomes a part of the path. As it may hold lower-case letters and digits alone, it can
  // bring in neither a slash nor "..". Reads and deletes get this check by asking for the path
  // first.
  requireValidId(fileId);
  return getChannelPath(channelDbid) + "/" + fileId;
}

std::string AttachmentFileManager::getThumbnailPath(int64_t channelDbid,
                                                    const std::string& thumbId) const {
  // Thumbnails lie beside the attachments in the channel folder, so both kinds share one set of
  // names: a thumbnail with an attachment's id would be the same file.
  return getFilePath(channelDbid, thumbId);
}

// ---- folders ----

AttachmentFileManager::Fd AttachmentFileManager::openDataDir() const {
  // The data directory is the program's own setting: a link to it is fine.
  const std::string path = fs::weakly_canonical(fs::path(dataDirectory_)).string();
  // Opened without O_NOFOLLOW, unlike the folders below it. Those are opened relative to this
  // descriptor, so a later change to the path above them does not lead elsewhere.
  Fd dir(files_->openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) throw posixError(errno, "Cannot open the data directory", path);
  return dir;
}

// Opens one folder below `parent`. An invalid `Fd` means that the folder is missing and `create`
// is false; other failures throw. `shownPath` serves the messages and is not opened.
AttachmentFileManager::Fd AttachmentFileManager::openDirAt(const Fd& parent,
                                                           const std::string& name, bool create,
                                                           const std::string& shownPath) const {
  // For a missing folder the first round creates it and the second opens it. Opening it again puts
  // whatever stands there by then through the same link check.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd dir(files_->openAt(parent.get(), name, kDirFlags));
    if (dir.valid()) return dir;
    const int error = errno;
    // On Linux a link opened with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR instead of
    // ELOOP, so both count as a refusal. A plain file in the folder's place ends here too.
    if (error == ELOOP || error == ENOTDIR) throw linkRefused(shownPath);
    if (error != ENOENT) throw posixError(error, "Cannot open folder", shownPath);
    if (!create) return Fd();
    // EEXIST is fine: someone else made the folder between the open and this call, and the next
    // round opens it.
    if (files_->makeDirAt(parent.get(), name, 0700) != 0 && errno != EEXIST)
      throw posixError(errno, "Cannot create folder", shownPath);
  }
  // Reached when the folder was missing in both rounds, for instance because it is being removed
  // at the same time.
  throw posixError(ENOENT, "Cannot open folder", shownPath);
}

AttachmentFileManager::Fd AttachmentFileManager::openBaseDir(bool create) const {
  Fd data = openDataDir();
  return openDirAt(data, kBaseFolder, create, attachmentsBasePath());
}

AttachmentFileManager::Fd AttachmentFileManager::openChannelDir(int64_t channelDbid,
                                                                bool create) const {
  Fd base = openBaseDir(create);
  if (!base.valid()) return Fd();
  // Looked up before the open, since afterwards a new folder cannot be told from an old one. It
  // decides about the log line and nothing else.
  const bool existed = [&] {
    struct stat st;
    return files_->statAt(base.get(), std::to_string(channelDbid), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }();
  Fd dir = openDirAt(base, std::to_string(channelDbid), create, getChannelPath(channelDbid));
  if (create && !existed && dir.valid())
    Qlog::log().debug("[ATTACH-FILE] Created channel directory: " + getChannelPath(channelDbid));
  return dir;
}

void AttachmentFileManager::refuseLinkedFile(const Fd& dir, const std::string& name,
                                             const std::string& shownPath) const {
  struct stat st;
  // A missing entry passes, and so does a failed lookup. Rename and unlink act on a link itself
  // and would replace or remove it silently; this check turns such a link into an error.
  if (files_->statAt(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    throw linkRefused(shownPath);
}

void AttachmentFileManager::ensureChannelDir(int64_t channelDbid) {
  openChannelDir(channelDbid, true);
}

// Empties the folder `name` from the inside out and then removes it, working relative to open
// folders. Entries that are already gone count as removed, so another deletion may run at the same
// time.
void AttachmentFileManager::removeTree(const Fd& parent, const std::string& name) const {
  Fd dir(files_->openAt(parent.get(), name, kDirFlags));
  if (!dir.valid()) {
    if (errno == ENOENT) return;
    // A link (or a file) in a folder's place goes itself; what it points to stays.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (files_->unlinkAt(parent.get(), name, 0) != 0 && errno != ENOENT)
        throw posixError(errno, "Cannot remove", name);
      return;
    }
    throw posixError(errno, "Cannot open folder", name);
  }
  // `closedir` closes the descriptor given to `fdopendir`, so the stream gets a duplicate and
  // `dir` stays open for the unlinks below.
  const int listed = ::dup(dir.get());
  if (listed < 0) throw posixError(errno, "Cannot list folder", name);
  DIR* stream = ::fdopendir(listed);
  if (!stream) {
    ::close(listed);
    throw posixError(errno, "Cannot list folder", name);
  }
  // The names are gathered before anything is deleted: what `readdir` returns for entries removed
  // during the walk is unspecified, and the recursion would otherwise keep a stream open on each
  // level.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(stream)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") entries.push_back(entry);
  }
  ::closedir(stream);
  for (const auto& entry : entries) {
    if (files_->unlinkAt(dir.get(), entry, 0) == 0 || errno == ENOENT) continue;
    // Unlink answers EISDIR or EPERM for a folder, which the recursion then empties. A file that
    // may not be unlinked can give EPERM as well; the recursive call finds that it is no folder,
    // tries again and throws.
    if (errno != EISDIR && errno != EPERM) throw posixError(errno, "Cannot remove", entry);
    removeTree(dir, entry);
  }
  if (files_->unlinkAt(parent.get(), name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw posixError(errno, "Cannot remove folder", name);
}

void AttachmentFileManager::removeLeftoverTemporaries() {
  try {
    // Opened without creating, so a start with no stored files leaves the data directory as it is.
    Fd base = openBaseDir(false);
    if (base.valid()) removeTree(base, kTempFolder);
  } catch (const std::exception& e) {
    Qlog::log().warning(failureLine("[ATTACH-FILE] Failed to remove leftover temporary files", e));
  }
}

// ---- writing ----

struct AttachmentFileManager::PendingFile {
  // The name the file gets in the channel folder; until the rename it carries `name` in the
  // temporary folder.
  std::string id;
  // The final path as error messages show it.
  std::string shown;
  Fd channel;
  Fd temp;
  std::string name;
  Fd file;
};

// Prepares a write up to the open, empty temporary file. The caller has to end it with
// `finishWrite` or `discard`: a `PendingFile` that goes away closes its descriptors but leaves the
// temporary file behind.
AttachmentFileManager::PendingFile AttachmentFileManager::beginWrite(int64_t channelDbid,
                                                                     const std::string& id) {
  PendingFile pending;
  pending.id = id;
  pending.shown = getFilePath(channelDbid, id);
  pending.channel = openChannelDir(channelDbid, true);
  refuseLinkedFile(pending.channel, id, pending.shown);
  Fd base = openBaseDir(true);
  // Lies under the same base folder as the channels because a rename cannot cross file systems.
  pending.temp = openDirAt(base, kTempFolder, true, attachmentsBasePath() + "/" + kTempFolder);
  pending.name = temporaryName();
  // O_EXCL makes the open fail if the name is taken, so two writes cannot end up in one file. Mode
  // 0600 gives access to the owner alone.
  pending.file = Fd(files_->openAt(pending.temp.get(), pending.name,
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!pending.file.valid()) throw posixError(errno, "Cannot open for writing", pending.shown);
  return pending;
}

void AttachmentFileManager::discard(PendingFile& pending) {
  // The result is ignored: a failure is already being reported, and `initialize` sweeps up what
  // stays behind.
  files_->unlinkAt(pending.temp.get(), pending.name, 0);
}

// `synced` means that the content was already synced through another descriptor of the same file,
// as `PieceWriter::finish` does.
void AttachmentFileManager::finishWrite(PendingFile& pending, bool synced) {
  // The sync comes before the rename, so the final name is not given to content that may still be
  // missing on the device after a crash. `release` runs before `close`, so the destructor does not
  // close the same number again, even if closing fails.
  if ((!synced && files_->sync(pending.file.get()) != 0) || ::close(pending.file.release()) != 0) {
    // Built before `discard`, whose unlink can change errno.
    auto error = posixError(errno, "Cannot write", pending.shown);
    discard(pending);
    throw error;
  }
  // Both folders are open already: the rename lands in the channel folder whatever happened
  // to the paths meanwhile.
  if (files_->renameAt(pending.temp.get(), pending.name, pending.channel.get(), pending.id) != 0) {
    auto error = posixError(errno, "Cannot move into place", pending.shown);
    discard(pending);
    throw error;
  }
}

void AttachmentFileManager::writeInPlace(int64_t channelDbid, const std::string& id,
                                         const vessa::Bytes& bytes) {
  PendingFile pending = beginWrite(channelDbid, id);
  if (const int error = writeAll(*files_, pending.file.get(), bytes.data(), bytes.size())) {
    // Can come before the error is built, as `writeAll` returned the number and errno is no longer
    // needed.
    discard(pending);
    throw posixError(error, "Cannot write", pending.shown);
  }
  finishWrite(pending, false);
}

QCoro::Task<int64_t> AttachmentFileManager::writeAttachment(int64_t channelDbid,
                                                            std::string channelUuid,
                                                            std::string fileId, vessa::Bytes plain,
                                                            vessa::Map params,
                                                            std::vector<int> cipherSequence) {
  // `writeFile` keeps a reference to the kind across its waits; that works because `kAttachment`
  // and `kThumbnail` are static.
  co_return co_await writeFile(kAttachment, channelDbid, std::move(channelUuid), std::move(fileId),
                               std::move(plain), std::move(params), std::move(cipherSequence));
}

QCoro::Task<int64_t> AttachmentFileManager::writeThumbnail(int64_t channelDbid,
                                                           std::string channelUuid,
                                                           std::string thumbId, vessa::Bytes plain,
                                                           vessa::Map params,
                                                           std::vector<int> cipherSequence) {
  co_return co_await writeFile(kThumbnail, channelDbid, std::move(channelUuid), std::move(thumbId),
                               std::move(plain), std::move(params), std::move(cipherSequence));
}

// Text, bytes and maps come by value because the coroutine still needs them after the caller's
// expression has ended.
QCoro::Task<int64_t> AttachmentFileManager::writeFile(const Kind& kind, int64_t channelDbid,
                                                      std::string channelUuid, std::string id,
                                                      vessa::Bytes plain, vessa::Map params,
                                                      std::vector<int> cipherSequence) {
  const std::string head = std::string("[ATTACH-FILE] Failed to write ") + kind.word + ": ";
  auto guard = scope_.enter();
  try {
    requireValidId(id);  // refused before any folder is made or job is sent
    // A channel folder that cannot be used fails here, before the cost of encrypting. `beginWrite`
    // opens it again later.
    ensureChannelDir(channelDbid);
    int64_t n = 0;
    // Smaller contents, and cipher sequences that cannot be sealed in pieces, are encrypted whole
    // in memory. Both ways end with the same temporary file and rename.
    if (plain.size() >= kSealInPiecesFrom && ZaqProviderRouter::sealsInPieces(cipherSequence)) {
      auto sealing = sealIntoFile(channelDbid, std::move(channelUuid), id, std::move(plain),
                                  std::move(params), std::move(cipherSequence));
      n = co_await std::move(sealing);
    } else {
      CryptoResult result = co_await crypto_->encrypt(std::move(plain), std::move(channelUuid),
                                                      std::move(cipherSequence), false,
                                                      std::nullopt, std::move(params), 0);
      // The manager may have been destroyed during the wait, so this has to come before
      // `writeInPlace`, which uses members.
      guard.check();
      if (!result.isSuccess())
        throw std::runtime_error("ZAQ encryption failed: " + result.errorText().value_or(""));
      writeInPlace(channelDbid, id, result.data());
      // Both branches return the number of encrypted bytes stored, not the size of `plain`.
      n = static_cast<int64_t>(result.dataSize());
    }
    Qlog::log().debug(std::string("[ATTACH-FILE] Wrote ") + kind.word + ": " + id + " (" +
                      std::to_string(n) + " bytes)");
    co_return n;
  } catch (const std::exception& e) {
    // May run after the manager is gone, so it keeps to the coroutine's own values and free
    // functions.
    Qlog::log().error(failureLine(head + loggableId(id), e));
    throw;
  }
}

QCoro::Task<int64_t> AttachmentFileManager::sealIntoFile(int64_t channelDbid,
                                                         std::string channelUuid, std::string id,
                                                         vessa::Bytes plain, vessa::Map params,
                                                         std::vector<int> cipherSequence) {
  auto guard = scope_.enter();
  // From here on, each failure path has to discard the temporary file while the manager still
  // exists.
  PendingFile pending = beginWrite(channelDbid, id);
  // A second descriptor of the same open file: the writer closes its own whenever its last user
  // lets go, while `pending.file` stays open for `finishWrite`.
  const int copy = ::fcntl(pending.file.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    auto error = posixError(errno, "Cannot open for writing", pending.shown);
    discard(pending);
    throw error;
  }
  // Shared with both callbacks, so the writer and its descriptor last as long as the job may call
  // them, even if this coroutine or the manager ends first.
  auto writer = std::make_shared<PieceWriter>(files_, copy, pending.shown);
  std::optional<CryptoResult> result;
  try {
    auto sealing = crypto_->encryptInPieces(
        std::move(plain), std::move(channelUuid), std::move(cipherSequence), std::move(params),
        [writer](const uint8_t* data, size_t size, bool inPlace) {
          writer->put(data, size, inPlace);
        },
        [writer](bool sealed) { writer->finish(sealed); });
    result = co_await std::move(sealing);
  } catch (...) {
    // `discard` works through the member `files_`, so it is left out once the manager is gone. The
    // descriptors in `pending` still close, and the file waits for the sweep in `initialize`.
    if (!guard.closed()) discard(pending);
    throw;
  }
  guard.check();
  // A failed write is the failure to report, whatever the job made of it.
  if (auto error = writer->failure()) {
    discard(pending);
    throw *error;
  }
  if (!result->isSuccess()) {
    discard(pending);
    throw std::runtime_error("ZAQ encryption failed: " + result->errorText().value_or(""));
  }
  // True because the job's closing call, `finish(true)`, synced the file through the writer's
  // descriptor.
  finishWrite(pending, true);
  co_return writer->written();
}

void AttachmentFileManager::writeEncryptedFile(int64_t channelDbid, const std::string& id,
                                               const vessa::Bytes& encrypted) {
  try {
    requireValidId(id);
    // Blocks until the file is synced and in place. There is no wait during which the manager
    // could go away, so no guard is taken.
    writeInPlace(channelDbid, id, encrypted);
    Qlog::log().debug("[ATTACH-FILE] Wrote pre-encrypted file: " + id + " (" +
                      std::to_string(encrypted.size()) + " bytes)");
  } catch (const std::exception& e) {
    Qlog::log().error(
        failureLine("[ATTACH-FILE] Failed to write encrypted file: " + loggableId(id), e));
    throw;
  }
}

// ---- reading ----

AttachmentFileManager::Fd AttachmentFileManager::openToRead(const Fd& dir, const std::string& id,
                                                            const std::string& shownPath) const {
  Fd file(files_->openAt(dir.get(), id, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    // Without O_DIRECTORY a link shows as ELOOP alone, so ENOTDIR is not tested here as it is for
    // folders.
    if (errno == ELOOP) throw linkRefused(shownPath);
    throw posixError(errno, "Cannot open for reading", shownPath);
  }
  return file;
}

vessa::Bytes AttachmentFileManager::readWhole(const Fd& dir, const std::string& id,
                                              const std::string& shownPath) const {
  Fd file = openToRead(dir, id, shownPath);
  // Sized once from the file's length (attachments reach 100 MiB: growing by doubling would
  // copy them several times and hold up to twice their size); read straight into place, and
  // past the expected end only through a small buffer (a file that grew meanwhile).
  vessa::Bytes out;
  struct stat st;
  // If the length is unknown or zero, `out` stays empty and the loop takes everything through
  // `extra`.
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) out.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  uint8_t extra[64 * 1024];
  for (;;) {
    // For a file of 100 bytes a first read may fill `out`; the next goes to `extra`, gets 0 and
    // ends the loop. If the file grew by 20 bytes, these are appended and `have` and the size both
    // become 120, so `full` stays true.
    const bool full = have == out.size();
    uint8_t* into = full ? extra : out.data() + have;
    const size_t room = full ? sizeof extra : out.size() - have;
    ssize_t n = ::read(file.get(), into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw posixError(errno, "Cannot read", shownPath);
    if (n == 0) break;
    if (full) out.insert(out.end(), extra, extra + n);
    have += static_cast<size_t>(n);
  }
  // Cuts off the unused tail if the file got shorter after its length was taken.
  out.resize(have);
  return out;
}

// Takes `fd` over and closes it at the end. `size` is the length at opening and does not follow
// later changes.
AttachmentFileManager::OpenFile::OpenFile(int fd, int64_t size, std::string shownPath)
    : fd_(fd), size_(size), shownPath_(std::move(shownPath)) {}

AttachmentFileManager::OpenFile::~OpenFile() { ::close(fd_); }

void AttachmentFileManager::OpenFile::readAt(int64_t offset, uint8_t* into, size_t size) const {
  while (size > 0) {
    // `pread` leaves the file position alone, so several readers can use one `OpenFile` at the
    // same time. The loop either fills all `size` bytes or throws.
    const ssize_t n = ::pread(fd_, into, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw posixError(errno, "Cannot read", shownPath_);
    // Zero means the end of the file came before the range was full; another round would get zero
    // again and not end.
    if (n == 0) throw std::runtime_error("Cannot read " + shownPath_ + ": the file got shorter");
    into += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
}

// Returns the channel folder once an entry `id` has been seen in it. A missing folder and a
// missing file give the same error, worded by `kind`.
AttachmentFileManager::Fd AttachmentFileManager::openStoredDir(const Kind& kind,
                                                               int64_t channelDbid,
                                                               const std::string& id,
                                                               const std::string& shownPath) const {
  auto notFound = [&] {
    return fs::filesystem_error(kind.notFound, fs::path(shownPath),
                                std::make_error_code(std::errc::no_such_file_or_directory));
  };
  Fd channel = openChannelDir(channelDbid, false);
  if (!channel.valid()) throw notFound();
  struct stat st;
  // Other lookup failures are passed over here; the open that follows in both callers reports
  // them.
  if (files_->statAt(channel.get(), id, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    throw notFound();
  return channel;
}

vessa::Bytes AttachmentFileManager::readStored(const Kind& kind, int64_t channelDbid,
                                               const std::string& id) const {
  const std::string shown = getFilePath(channelDbid, id);
  // The folder's descriptor is a temporary that lasts until the end of this statement, long enough
  // for `readWhole` to open the file in it.
  return readWhole(openStoredDir(kind, channelDbid, id, shown), id, shown);
}

vessa::Bytes AttachmentFileManager::readEncryptedFile(int64_t channelDbid,
                                                      const std::string& fileId) const {
  return readStored(kAttachment, channelDbid, fileId);
}

std::shared_ptr<const AttachmentFileManager::OpenFile> AttachmentFileManager::openEncryptedFile(
    int64_t channelDbid, const std::string& fileId) const {
  const std::string shown = getFilePath(channelDbid, fileId);
  // The folder closes after this statement, which the open file does not mind. A later delete or
  // rewrite of the id does not change what it reads, as a rewrite puts a new file in place.
  Fd file = openToRead(openStoredDir(kAttachment, channelDbid, fileId, shown), fileId, shown);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw posixError(errno, "Cannot read", shown);
  const int64_t size = st.st_size;
  // `release` passes the descriptor on to `OpenFile`; otherwise `file` would close it on return.
  return std::make_shared<const OpenFile>(file.release(), size, shown);
}

vessa::Bytes AttachmentFileManager::readEncryptedThumbnail(int64_t channelDbid,
                                                           const std::string& thumbId) const {
  return readStored(kThumbnail, channelDbid, thumbId);
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readAttachment(int64_t channelDbid,
                                                                std::string channelUuid,
                                                                std::string fileId,
                                                                vessa::Map params,
                                                                std::vector<int> cipherSequence) {
  co_return co_await readFile(kAttachment, channelDbid, std::move(channelUuid), std::move(fileId),
                              std::move(params), std::move(cipherSequence));
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readThumbnail(int64_t channelDbid,
                                                               std::string channelUuid,
                                                               std::string thumbId,
                                                               vessa::Map params,
                                                               std::vector<int> cipherSequence) {
  co_return co_await readFile(kThumbnail, channelDbid, std::move(channelUuid), std::move(thumbId),
                              std::move(params), std::move(cipherSequence));
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readFile(const Kind& kind, int64_t channelDbid,
                                                          std::string channelUuid, std::string id,
                                                          vessa::Map params,
                                                          std::vector<int> cipherSequence) {
  const std::string head = std::string("[ATTACH-FILE] Failed to read ") + kind.word + ": ";
  auto guard = scope_.enter();
  try {
    // Comes before the first wait, so no guard check is needed yet. A bad id or a missing file
    // ends here without a job being sent.
    vessa::Bytes encrypted = readStored(kind, channelDbid, id);
    CryptoResult result =
        co_await crypto_->decrypt(std::move(encrypted), std::move(channelUuid),
                                  std::move(cipherSequence), std::nullopt, std::move(params), 0);
    guard.check();
    if (!result.isSuccess())
      throw std::runtime_error("ZAQ decryption failed: " + result.errorText().value_or(""));
    Qlog::log().debug(std::string("[ATTACH-FILE] Read ") + kind.word + ": " + id + " (" +
                      std::to_string(result.dataSize()) + " bytes)");
    // Hands the plaintext over without a copy; the size is logged above, while `result` still
    // holds it.
    co_return std::move(result).data();
  } catch (const std::exception& e) {
    Qlog::log().error(failureLine(head + loggableId(id), e));
    throw;
  }
}

// ---- deleting and counting ----

void AttachmentFileManager::deleteAttachment(int64_t channelDbid, const std::string& fileId) {
  deleteFile(kAttachment, channelDbid, fileId);
}

void AttachmentFileManager::deleteThumbnail(int64_t channelDbid, const std::string& thumbId) {
  deleteFile(kThumbnail, channelDbid, thumbId);
}

// Works as best it can: failures, a refused id included, end in a warning, so
// `deleteMessageAttachments` goes on to the next file. A missing folder or file counts as done and
// leaves no log line.
void AttachmentFileManager::deleteFile(const Kind& kind, int64_t channelDbid,
                                       const std::string& id) {
  try {
    const std::string shown = getFilePath(channelDbid, id);
    Fd channel = openChannelDir(channelDbid, false);
    if (!channel.valid()) return;
    refuseLinkedFile(channel, id, shown);
    if (files_->unlinkAt(channel.get(), id, 0) != 0) {
      if (errno == ENOENT) return;
      throw posixError(errno, "Cannot delete", shown);
    }
    Qlog::log().debug(std::string("[ATTACH-FILE] Deleted ") + kind.word + ": " + id);
  } catch (const std::exception& e) {
    Qlog::log().warning(failureLine(
        std::string("[ATTACH-FILE] Failed to delete ") + kind.word + ": " + loggableId(id), e));
  }
}

void AttachmentFileManager::deleteMessageAttachments(int64_t channelDbid,
                                                     const MsgDataAttachments& attachments) {
  for (const auto& item : attachments.items) {
    deleteAttachment(channelDbid, item.fileCuid);
    if (item.thumbCuid) deleteThumbnail(channelDbid, *item.thumbCuid);
  }
  // The number comes from the message's list; files that were missing or could not be deleted are
  // not taken off.
  Qlog::log().debug("[ATTACH-FILE] Deleted " + std::to_string(attachments.count()) +
                    " attachments for message");
}

void AttachmentFileManager::deleteChannelFiles(int64_t channelDbid) {
  try {
    Fd base = openBaseDir(false);
    if (!base.valid()) return;
    // A link in the channel folder's place is refused (and kept), as everywhere else.
    Fd channel = openDirAt(base, std::to_string(channelDbid), false, getChannelPath(channelDbid));
    // The folder is opened for this check alone. `removeTree` works from `base` and would unlink a
    // link, whereas `openDirAt` throws for one.
    if (!channel.valid()) return;
    removeTree(base, std::to_string(channelDbid));
    Qlog::log().info("[ATTACH-FILE] Deleted channel directory: " + std::to_string(channelDbid));
  } catch (const std::exception& e) {
    Qlog::log().warning(failureLine(
        "[ATTACH-FILE] Failed to delete channel directory: " + std::to_string(channelDbid), e));
  }
}

// Zero can mean no folder, no files or a failed count; a warning in the log marks the last case.
// Thumbnails are counted too, so an attachment with a thumbnail makes two.
int64_t AttachmentFileManager::getChannelFileCount(int64_t channelDbid) {
  try {
    Fd channel = openChannelDir(channelDbid, false);
    if (!channel.valid()) return 0;
    // Duplicated as in `removeTree`: the stream closes its own copy, and `channel` stays open for
    // the lookups.
    const int listed = ::dup(channel.get());
    if (listed < 0) throw posixError(errno, "Cannot list", getChannelPath(channelDbid));
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
      ::close(listed);
      throw posixError(errno, "Cannot list", getChannelPath(channelDbid));
    }
    int64_t count = 0;
    while (dirent* e = ::readdir(stream)) {
      struct stat st;
      // Links followed, as a listing that counts files would.
      if (files_->statAt(channel.get(), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++count;
    }
    ::closedir(stream);
    return count;
  } catch (const std::exception& e) {
    Qlog::log().warning("[ATTACH-FILE] Failed to count channel files: " +
                        std::to_string(channelDbid) + ", " + e.what());
    return 0;
  }
}

void AttachmentFileManager::deleteAllFiles() {
  try {
    // A link in the base folder's place is removed, never what it points to.
    Fd data = openDataDir();
    struct stat st;
    // Leaves before the log line below, which would otherwise report a deletion when there was no
    // base folder.
    if (files_->statAt(data.get(), kBaseFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Takes the temporary folder along with the channels, so a piecewise write still under way
    // loses its file and fails at the rename.
    removeTree(data, kBaseFolder);
    Qlog::log().info("[ATTACH-FILE] Deleted all attachments directory");
  } catch (const std::exception& e) {
    Qlog::log().warning(failureLine("[ATTACH-FILE] Failed to delete all attachments directory", e));
  }
}
