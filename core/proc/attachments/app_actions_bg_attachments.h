// The attachment operations of the background worker's actions: the channel's attachment
// crypto context, reading an attachment record, file or thumbnail, a decrypted copy in
// "<data>/tmp" that the system can open, removing that folder, and deleting an attachment
// message. Reads answer none on any failure (logged); deletion answers an error text.
//
// File ids and names come from peers and records. Ids go only through the attachment file
// manager, which accepts ids of this system's shape alone. An exported copy is written
// through the open data folder and the open "tmp" folder, neither followed through a link,
// under a name with every path character replaced, with mode 0600; clean-up removes a
// linked "tmp" as the link itself. Without a data directory nothing is exported.
//
// Closing (destroying) the object while an operation waits ends that operation with
// TaskScopeClosed; its handler then answers the command's failure.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task_scope.h"
#include "core/crypto/attachment_crypto_context.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/proc/cmd/iso_cmds.h"
#include "vessa/value.h"

class AttachmentFileManager;
class ChannelData;
class MyVessaAttachments;
class ProcBgEntry;

class AppActionsBGAttachments {
 public:
  static constexpr const char* kTempFolder = "tmp";

  // The channel record of a dbid from the connection state's channel map, or null.
  using ChannelLookup = std::function<std::shared_ptr<ChannelData>(int64_t channelDbid)>;
  // Deletes a stored message; false when there was none.
  using MessageDeleter = std::function<QCoro::Task<bool>(int64_t channelDbid, int64_t serial)>;
  // Cancels a running transfer; may throw, its answer is not looked at.
  using TransferCanceller =
      std::function<QCoro::Task<void>(int64_t channelDbid, std::string transferId)>;
  // Sends one message to the UI worker.
  using Send = std::function<void(const IsoCmd& message)>;

  AppActionsBGAttachments(std::string appDataDir, AttachmentFileManager& files,
                          MyVessaAttachments& boxes, ChannelLookup channels,
                          MessageDeleter deleteMessage, TransferCanceller cancelTransfer);

  // Registers the handlers of the reading, export and delete commands. `actions` gives the
  // operations once the services have started (null before: the command then gets its
  // failure answer). The clean-up command is the worker entry's own.
  static void registerHandlers(ProcBgEntry& entry,
                               std::function<AppActionsBGAttachments*()> actions);

  // The same on every device of the channel: the profile's cipher sequence and the phase1
  // parameters of an incoming message.
  static AttachmentCryptoContext buildAttachmentCryptoContext(const ChannelData& channel);

  std::shared_ptr<MsgDataAttachments> loadAttachmentsMeta(int64_t channelDbid, int64_t key);
  QCoro::Task<std::optional<vessa::Bytes>> loadAttachmentFile(int64_t channelDbid,
                                                              std::string fileId);
  QCoro::Task<std::optional<vessa::Bytes>> loadAttachmentThumbnail(int64_t channelDbid,
                                                                   std::string thumbId);
  // The path of the written copy.
  QCoro::Task<std::optional<std::string>> exportAttachmentToTemp(int64_t channelDbid,
                                                                 std::string fileId,
                                                                 std::string name);
  void cleanupTempAttachments();
  // None on success, else the error text.
  QCoro::Task<std::optional<std::string>> deleteAttachmentMessage(
      int64_t channelDbid, int64_t key, std::optional<int64_t> serial,
      std::optional<std::string> transferId);

  // ---- handlers: each sends exactly one reply ----
  QCoro::Task<void> loadAttachmentsMetaCmd(const LoadAttachmentsMetaCmd& cmd, Send reply);
  QCoro::Task<void> loadAttachmentFileCmd(const LoadAttachmentFileCmd& cmd, Send reply);
  QCoro::Task<void> loadAttachmentThumbnailCmd(const LoadAttachmentThumbnailCmd& cmd, Send reply);
  QCoro::Task<void> exportAttachmentToTempCmd(const ExportAttachmentToTempCmd& cmd, Send reply);
  QCoro::Task<void> deleteAttachmentMessageCmd(const DeleteAttachmentMessageCmd& cmd, Send reply);

  // Slash, backslash, colon, asterisk, question mark, double quote, angle brackets, vertical
  // bar (and control characters, which no file name should carry) become "_"; the result is
  // cut to kMaxCleanExportNameBytes, keeping its extension (Pathz::fitNameBytes).
  static std::string cleanExportName(const std::string& name);
  // Room left in a file name after the copy's "<epoch ms>_" prefix (up to 20 bytes).
  static constexpr int kMaxCleanExportNameBytes = 255 - 20;
  // "<data>/tmp"; empty without a data directory.
  std::string tempDirPath() const;

 private:
  QCoro::Task<std::optional<vessa::Bytes>> loadDecrypted(int64_t channelDbid, std::string id,
                                                         bool thumbnail);
  // Writes through open folders, never through a link; the path, or throws.
  std::string writeTempFile(const std::string& fileName, const vessa::Bytes& bytes) const;

  std::string dataDir_;
  AttachmentFileManager& files_;
  MyVessaAttachments& boxes_;
  ChannelLookup channels_;
  MessageDeleter deleteMessage_;
  TransferCanceller cancelTransfer_;
  TaskScope scope_{"AppActionsBGAttachments"};
};
