// The encrypted attachment files of the background worker: one folder per channel under
// "<data directory>/a/<channel dbid>", one file per attachment or thumbnail named by its id.
// A file holds the cipher chain's output for the whole plain file (no header, no chunks), the
// same bytes that travel in bundles, so received bytes can be stored unchanged.
//
// Ids come from other people's devices. Only ids of this system's own shape are accepted
// (AttachmentWireData::isValidAttachmentId). Folders are opened one component at a time from
// the (canonical) data directory, each relative to the one before and never through a link
// (O_NOFOLLOW | O_DIRECTORY), and files are reached only through those open folders: a folder
// swapped for a link between two calls cannot lead a write, read or deletion outside the
// channel's folder. A refused id, a linked folder or a linked file is an
// AttachmentPathRefused error, and nothing is touched.
//
// A write goes to a new file under a temporary name in "<data>/a/.tmp" (the same file system,
// outside every channel folder), is synced, and is then renamed over the file's place, so a
// failed write leaves the file that was there intact. Leftover temporary files are removed
// by `initialize`.
//
// Encryption and decryption run on the crypto worker pool (the only waits); all file work is
// synchronous on the owning worker. A write or read whose manager is destroyed while its job
// runs fails with TaskScopeClosed and touches nothing. Writes and reads log their failures
// and pass them on; deletions, counting and folder removal log and swallow them.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/data/attachment_file_system.h"
#include "core/data/records/msg_data_attachments.h"
#include "vessa/value.h"

class AttachmentPathRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AttachmentFileManager {
 public:
  // The folder of temporary files inside the base folder.
  static constexpr const char* kTempFolder = ".tmp";
  // A file from this size on is sealed in pieces and written while it is sealed (every layer on
  // the software provider's incremental calls: the native library seals whole buffers only);
  // a smaller one goes through the chain whole, each layer on the provider the rotation seed
  // picks.
  static constexpr size_t kSealInPiecesFrom = 8 * 1024 * 1024;

  // `files` stands for the file calls (tests fail them or change folders between them).
  AttachmentFileManager(std::string dataDirectory, std::unique_ptr<CryptoIsolateManager> crypto,
                        std::unique_ptr<AttachmentFileSystem> files = nullptr);
  ~AttachmentFileManager();

  // Starts the crypto manager (and the shared pool when it is not running yet) and removes
  // temporary files that an interrupted write left behind.
  QCoro::Task<void> initialize();

  // "<data directory>/a".
  std::string attachmentsBasePath() const;
  // "<data directory>/a/<dbid>".
  std::string getChannelPath(int64_t channelDbid) const;
  // "<data directory>/a/<dbid>/<id>"; AttachmentPathRefused for an id of another shape.
  std::string getFilePath(int64_t channelDbid, const std::string& fileId) const;
  std::string getThumbnailPath(int64_t channelDbid, const std::string& thumbId) const;

  // Creates the channel folder and its missing parents.
  void ensureChannelDir(int64_t channelDbid);

  // Encrypts and writes (creating or replacing) the file; the number of encrypted bytes.
  QCoro::Task<int64_t> writeAttachment(int64_t channelDbid, std::string channelUuid,
                                       std::string fileId, vessa::Bytes plain, vessa::Map params,
                                       std::vector<int> cipherSequence);
  QCoro::Task<int64_t> writeThumbnail(int64_t channelDbid, std::string channelUuid,
                                      std::string thumbId, vessa::Bytes plain, vessa::Map params,
                                      std::vector<int> cipherSequence);
  // Writes bytes that are already encrypted, unchanged (through a temporary file, as above).
  void writeEncryptedFile(int64_t channelDbid, const std::string& id,
                          const vessa::Bytes& encrypted);

  // Reads and decrypts; std::filesystem::filesystem_error "Attachment file not found" (or
  // "Thumbnail not found") with the path when there is no such file.
  QCoro::Task<vessa::Bytes> readAttachment(int64_t channelDbid, std::string channelUuid,
                                           std::string fileId, vessa::Map params,
                                           std::vector<int> cipherSequence);
  QCoro::Task<vessa::Bytes> readThumbnail(int64_t channelDbid, std::string channelUuid,
                                          std::string thumbId, vessa::Map params,
                                          std::vector<int> cipherSequence);

  // The stored (encrypted) bytes as they lie on disk, with the errors of the reads above;
  // for uploading them again.
  vessa::Bytes readEncryptedFile(int64_t channelDbid, const std::string& fileId) const;
  // A stored file held open and read by offset, for an upload that reads each chunk when it
  // comes to it and never holds the file whole. What is read is the file that was opened,
  // whatever happens to its name meanwhile; its length is the one it had then.
  class OpenFile {
   public:
    OpenFile(int fd, int64_t size, std::string shownPath);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int64_t size() const { return size_; }
    // `size` bytes from `offset` on; throws when a read fails or the file ends before them.
    void readAt(int64_t offset, uint8_t* into, size_t size) const;

   private:
    int fd_;
    int64_t size_;
    std::string shownPath_;
  };
  // The stored (encrypted) file opened for such reads; the errors of readEncryptedFile.
  std::shared_ptr<const OpenFile> openEncryptedFile(int64_t channelDbid,
                                                    const std::string& fileId) const;
  vessa::Bytes readEncryptedThumbnail(int64_t channelDbid, const std::string& thumbId) const;

  // A missing file is no error.
  void deleteAttachment(int64_t channelDbid, const std::string& fileId);
  void deleteThumbnail(int64_t channelDbid, const std::string& thumbId);
  // Every file and thumbnail of one message, in item order.
  void deleteMessageAttachments(int64_t channelDbid, const MsgDataAttachments& attachments);
  // The channel folder with everything in it (the channel-delete cascade).
  void deleteChannelFiles(int64_t channelDbid);
  // Files directly in the channel folder (links followed); 0 without a folder or on failure.
  int64_t getChannelFileCount(int64_t channelDbid);
  // The base folder with everything in it (erasing the store).
  void deleteAllFiles();

  CryptoIsolateManager& cryptoManager() { return *crypto_; }

 private:
  struct Kind;
  static const Kind kAttachment;
  static const Kind kThumbnail;

  QCoro::Task<int64_t> writeFile(const Kind& kind, int64_t channelDbid, std::string channelUuid,
                                 std::string id, vessa::Bytes plain, vessa::Map params,
                                 std::vector<int> cipherSequence);
  QCoro::Task<vessa::Bytes> readFile(const Kind& kind, int64_t channelDbid, std::string channelUuid,
                                     std::string id, vessa::Map params,
                                     std::vector<int> cipherSequence);
  void deleteFile(const Kind& kind, int64_t channelDbid, const std::string& id);
  // The stored bytes; `kind.notFound` without the file.
  vessa::Bytes readStored(const Kind& kind, int64_t channelDbid, const std::string& id) const;

  class Fd;
  // The open base folder, channel folder and temporary folder; AttachmentPathRefused for a
  // link in any place. Missing folders are made with `create`, else a missing one gives an
  // invalid Fd.
  Fd openDataDir() const;
  Fd openBaseDir(bool create) const;
  Fd openChannelDir(int64_t channelDbid, bool create) const;
  Fd openDirAt(const Fd& parent, const std::string& name, bool create,
               const std::string& shownPath) const;
  // Fails with AttachmentPathRefused when the entry is a link.
  void refuseLinkedFile(const Fd& dir, const std::string& name, const std::string& shownPath) const;
  void writeInPlace(int64_t channelDbid, const std::string& id, const vessa::Bytes& bytes);
  // A file written under a temporary name in the temporary folder, then moved into place in
  // the channel folder opened at its start.
  struct PendingFile;
  PendingFile beginWrite(int64_t channelDbid, const std::string& id);
  // Syncs (unless the writer did), closes and moves the file into place; discards it and
  // throws on failure.
  void finishWrite(PendingFile& pending, bool synced);
  void discard(PendingFile& pending);
  // Seals the plaintext in pieces and writes each piece as it is made; the bytes written.
  QCoro::Task<int64_t> sealIntoFile(int64_t channelDbid, std::string channelUuid, std::string id,
                                    vessa::Bytes plain, vessa::Map params,
                                    std::vector<int> cipherSequence);
  vessa::Bytes readWhole(const Fd& dir, const std::string& id, const std::string& shownPath) const;
  Fd openToRead(const Fd& dir, const std::string& id, const std::string& shownPath) const;
  // The open channel folder of a stored file; `kind.notFound` without the file.
  Fd openStoredDir(const Kind& kind, int64_t channelDbid, const std::string& id,
                   const std::string& shownPath) const;
  // Removes a folder below `parent` with everything in it, never following a link.
  void removeTree(const Fd& parent, const std::string& name) const;
  void removeLeftoverTemporaries();

  std::string dataDirectory_;
  std::unique_ptr<CryptoIsolateManager> crypto_;
  // Shared with the writer of a file sealed in pieces, which may outlive a write abandoned at
  // its time limit.
  std::shared_ptr<AttachmentFileSystem> files_;
  TaskScope scope_{"The attachment file store"};
};
