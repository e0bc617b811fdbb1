// The encrypted attachment files of the background worker: one folder per channel under
// "<data directory>/a/<channel dbid>", one file per attachment or thumbnail named by its id.
// A file holds the cipher chain's output for the whole plain file (no header, no chunks), the
// same bytes that travel in bundles, so received bytes can be stored unchanged.
//
// Ids come from other people's devices. Only ids of this system's own shape are accepted
// (AttachmentWireData::isValidAttachmentId), and every path is checked after resolving links:
// the base folder, the channel folder and the file must be exactly where they are expected
// below the (canonical) data directory, so no link can lead a write, read or deletion outside
// the channel's folder. A refused id or path is an AttachmentPathRefused error, and nothing is
// touched.
//
// Encryption and decryption run on the crypto worker pool (the only waits); all file work is
// synchronous on the owning worker. Writes and reads log their failures and pass them on;
// deletions, counting and folder removal log and swallow them.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/data/msg_data_attachments.h"
#include "vessa/value.h"

class AttachmentPathRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AttachmentFileManager {
 public:
  AttachmentFileManager(std::string dataDirectory, std::unique_ptr<CryptoIsolateManager> crypto);

  // Starts the crypto manager (and the shared pool when it is not running yet).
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
  // Writes bytes that are already encrypted, unchanged.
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

  // The checked locations: below the canonical data directory, no link on the way.
  std::filesystem::path checkedBaseDir() const;
  std::filesystem::path checkedChannelDir(int64_t channelDbid) const;
  std::filesystem::path checkedFilePath(int64_t channelDbid, const std::string& id) const;
  // Creates the folder when missing; true when it did.
  bool createChannelDir(int64_t channelDbid);

  std::string dataDirectory_;
  std::unique_ptr<CryptoIsolateManager> crypto_;
};
