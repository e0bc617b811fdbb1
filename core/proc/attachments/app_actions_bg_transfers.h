// What the background actions know of each running attachment transfer, by transfer id: its
// cancel token and the dbid of the relay that carries it; with the transfer-id key rule, the
// cut of the upload bytes into chunks, the relay choice (the tracked relay, the pool's choice,
// one reselect after a failed relay call), the status marks of a message's attachments, and
// the user's retry and cancel of a transfer with their command handlers.
//
// Used from the background worker's event loop only (plain maps, no lock). Forgetting or
// replacing a token neither cancels nor resumes an upload or pull that already holds it.
// Progress and record notices go out through a function given at construction that upload
// callbacks hold by copy, so a notice of a running upload never reaches into a closed object.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/records/attachment_status.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "vessa/value.h"

class MyVessaAttachments;
class ProcBgEntry;
class RelayState;
struct ChannelState;

class AppActionsBGTransfers {
 public:
  // 3.5 MiB: the piece size of an upload.
  static constexpr size_t kChunkBytes = 3'670'016;

  // A channel's state by dbid (the connection state's channel map), or null.
  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;
  // Sends one message to the UI worker.
  using Send = std::function<void(const IsoCmd& message)>;
  // Sends the attachment message of a record whose files are at the relay (the transfer's
  // tracked relay): none once it went or is queued to go, else the error text.
  using DeliverMessage = std::function<QCoro::Task<std::optional<std::string>>(
      int64_t channelDbid, std::string boxName, int64_t key, std::string transferId)>;
  // The text of a cancel the person asked for: the transfer shows as cancelled, not failed.
  static constexpr const char* kCancelledText = "Cancelled";

  AppActionsBGTransfers(AttachmentFileManager& files, MyVessaAttachments& boxes,
                        ChannelLookup channels, Send toUI);

  // Registers the retry and cancel handlers. `actions` gives the operations once the services
  // have started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGTransfers*()> actions);
  // How a retry sends the attachment message that never went (the send's own way).
  void setMessageDelivery(DeliverMessage deliver) { deliver_ = std::move(deliver); }

  // ---- registries ----
  // The registered token; a fresh, uncancelled one is made and registered when absent.
  AttachmentTransferCancelToken getCancelToken(const std::string& transferId);
  void clearCancelToken(const std::string& transferId);
  // Replaces what was recorded.
  void trackTransferRelay(const std::string& transferId, int64_t relayDbid);
  std::optional<int64_t> trackedRelayDbid(const std::string& transferId) const;
  // Forgets token and relay.
  void clearTransferState(const std::string& transferId);

  // ---- relay choice ----
  // The recorded relay while the channel's pool holds it and it is connected; else null.
  std::shared_ptr<RelayState> getTrackedRelay(const ChannelState& channel,
                                              const std::string& transferId) const;
  // The pool's attachment relay; null without a pool or a connected relay.
  static std::shared_ptr<RelayState> selectRelayForAttachment(const ChannelState& channel);
  // The pool's choice again; null when it is none or the relay that failed.
  static std::shared_ptr<RelayState> reselectRelayForAttachment(const ChannelState& channel,
                                                                const RelayState& failed);

  using RelayCall = std::function<QCoro::Task<std::optional<std::string>>(RelayState& relay)>;
  // `call` on `relay`; after an error text, once more on a reselected relay (recorded first)
  // when there is one. The last answer.
  QCoro::Task<std::optional<std::string>> withOneReselect(std::shared_ptr<ChannelState> channel,
                                                          std::shared_ptr<RelayState> relay,
                                                          std::string transferId, RelayCall call);

  // ---- record and notices ----
  // Sets every attachment of the message's record to `status` (and whether the person
  // cancelled it), stores it and tells the UI (UIAttachmentReceivedCmd); nothing at all without
  // a record.
  void markAttachmentsStatus(int64_t channelDbid, const std::string& boxName, int64_t key,
                             AttachmentStatus status, bool cancelled = false);

  // ---- own attachment messages that never went ----
  // A record stored with its message still to send (the send does so before its upload).
  void rememberUnsent(int64_t channelDbid, int64_t key);
  // The channel's own attachment messages whose message never went, oldest first, as shown:
  // failed unless a send or retry of it runs now (one cut off by an ended worker is marked
  // error in its record), cancelled ones not as failed. The channel's records are read once
  // per worker; later sends are remembered.
  std::vector<MsgDataUI> unsentAttachmentMessages(const ChannelState& channel);
  void sendUIAttachmentProgressCmd(const UIAttachmentProgressCmd& cmd) const;
  // The same sending as a function that holds no reference to this object (for callbacks of
  // uploads that may outlive it).
  std::function<void(const UIAttachmentProgressCmd& cmd)> progressSender() const;
  void sendUIAttachmentReceivedCmd(const UIAttachmentReceivedCmd& cmd) const;

  // ---- the user's operations: none on success, else the error text ----
  // Uploads the message's stored encrypted files again under the same transfer id.
  QCoro::Task<std::optional<std::string>> retryAttachmentTransfer(
      int64_t channelDbid, int64_t key, std::optional<std::string> transferId);
  // Stops the transfer here, marks the message's attachments failed and asks the relay to
  // drop it. Throws what a relay call throws (after forgetting the transfer).
  QCoro::Task<std::optional<std::string>> cancelAttachmentTransfer(int64_t channelDbid,
                                                                   std::string transferId);

  // ---- handlers: each sends exactly one reply ----
  QCoro::Task<void> retryAttachmentTransferCmd(const RetryAttachmentTransferCmd& cmd, Send reply);
  QCoro::Task<void> cancelAttachmentTransferCmd(const CancelAttachmentTransferCmd& cmd, Send reply);

  // "<channel uuid>_<milliseconds>": the last "_"-separated part as an integer; none with
  // fewer than two parts or when that part is no integer.
  static std::optional<int64_t> attachmentKeyFromTransferId(const std::string& transferId);
  // Consecutive copies of kChunkBytes, the last one the rest; one empty piece for no bytes.
  static std::vector<vessa::Bytes> chunkUploadBytes(const vessa::Bytes& bytes);
  // One file of an upload: its length, and a read of `size` bytes from an offset on (which
  // throws when it fails).
  struct UploadFile {
    int64_t size = 0;
    std::function<void(int64_t offset, uint8_t* into, size_t size)> read;
  };
  // The files joined in order and cut by the same rule, each chunk read from them when the
  // upload takes it: the files are never held whole, nor joined.
  static AttachmentUploadChunks uploadChunksOf(std::vector<UploadFile> files);
  // A stored file as an upload reads it.
  static UploadFile uploadFileOf(std::shared_ptr<const AttachmentFileManager::OpenFile> file);

 private:
  // The stored (encrypted) files of `record`, in record order, cut by the chunk rule; a
  // missing file throws.
  AttachmentUploadChunks openUploadChunks(int64_t channelDbid,
                                          const MsgDataAttachments& record) const;

  AttachmentFileManager& files_;
  MyVessaAttachments& boxes_;
  ChannelLookup channels_;
  Send toUI_;
  std::map<std::string, AttachmentTransferCancelToken> cancelTokens_;
  std::map<std::string, int64_t> transferRelays_;
  DeliverMessage deliver_;
  // By channel dbid: keys of records whose message may not have gone (read at the first ask).
  std::map<int64_t, std::set<int64_t>> unsent_;
  TaskScope scope_{"AppActionsBGTransfers"};
};
