// Sending attachments from the background worker: a list of local files becomes one chat
// message of type attachment. Each file is prepared (export mode, conversion, stripping),
// processed, encrypted into the channel's attachment folder and listed in the message's
// attachment record ("transferring"); the encrypted files are read back, concatenated, cut
// into chunks and uploaded to one relay of the channel's pool under the message's transfer id
// (one reselect after a failed upload); last, a small notification message (metadata and
// encrypted thumbnails, no file bytes) goes straight to that relay.
//
// A notification that the relay does not take directly goes to the durable outgoing queue
// (the ordinary resend path, so its ratchet step reaches the members later) and the uploaded
// chunks are left at the relay for it; only when even the queue refuses it is the transfer
// cancelled at the relay.
//
// The handler waits for the send at most a limit that grows with the files' size and count;
// the send itself is never stopped by it. Closing (destroying) the object while a send waits
// ends that send with TaskScopeClosed.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/engine/out_msg_data.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "core/proc/seams/relay_msg_data.h"

class AppActionsBGPrepare;
class AppActionsBGTransfers;
class AttachmentFileManager;
class MyVessa;
class MyVessaAttachments;
class MsgDataOutCache;
class ProcBgEntry;
class RelayState;
class UISendAbstract;
struct ChannelState;

class AppActionsBGAttachmentSend {
 public:
  static constexpr int64_t kLargeAttachmentBytes = 3 * 1024 * 1024;
  static constexpr std::chrono::seconds kMinTimeLimit{30};
  static constexpr std::chrono::seconds kMaxTimeLimit{600};

  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;
  // Encrypts the notification and stores it in the sender's own history; none on failure.
  // Held by this object: it returns the task of an object that outlives the send (no
  // coroutine lambda whose captures would die with this object).
  using BuildNotification =
      std::function<QCoro::Task<std::optional<RelayMsgData>>(std::shared_ptr<OutMsgData> msg)>;
  // Puts a built notification into the durable outgoing queue; its entry, none when it was not
  // stored.
  using QueueForResend = std::function<std::shared_ptr<MsgDataOutCache>(const RelayMsgData& msg,
                                                                        int64_t timestampMs)>;
  // Takes an entry out of the durable outgoing queue: its message went.
  using WithdrawResend = std::function<void(const MsgDataOutCache& entry)>;

  struct Services {
    AttachmentFileManager& files;
    MyVessaAttachments& boxes;
    AppActionsBGTransfers& transfers;
    AppActionsBGPrepare& prepare;
    UISendAbstract& ui;
    ChannelLookup channels;
    BuildNotification buildNotification;
    QueueForResend queueForResend;
    WithdrawResend withdrawResend;
    Clock& clock;
  };
  explicit AppActionsBGAttachmentSend(Services services);

  // The store's durable outgoing queue: the built message under the message's time stamp,
  // already stored in the sender's own history, to go out with the relay's next resend.
  static QueueForResend durableQueueOf(MyVessa& store);
  static WithdrawResend durableWithdrawOf(MyVessa& store);

  static void registerHandlers(ProcBgEntry& entry,
                               std::function<AppActionsBGAttachmentSend*()> actions);

  struct Answer {
    bool success = false;
    std::optional<int64_t> attachmentKey;
    std::optional<std::string> error;
  };
  QCoro::Task<Answer> sendAttachmentsFromUI(SendAttachmentsCmd cmd);

  // Sends the attachment message of a stored record whose files are at the relay (the
  // transfer's tracked relay, else the pool's choice), unless it went already: built by the
  // engine, straight to that relay, into the durable queue when the relay refuses it. Once it
  // went or is queued the record says so, and the UI is told whether it went.
  struct Delivery {
    enum Outcome { went, queued, notBuilt, refused } outcome = went;
    std::string error;  // the relay's refusal (queued), or the failure's text
  };
  QCoro::Task<Delivery> deliverMessage(int64_t channelDbid, std::string boxName, int64_t ts,
                                       std::string transferId);

  // The handler: waits at most `sendTimeLimit` and always answers once.
  using Send = std::function<void(const IsoCmd& message)>;
  QCoro::Task<void> sendAttachmentsCmd(const SendAttachmentsCmd& cmd, Send reply);

  // 10 s per MiB of the files that exist, 5 s per listed path, plus 30 s; held to 30..600 s.
  static std::chrono::seconds sendTimeLimit(const std::vector<std::string>& paths);
  // The size total of the listed files that exist (unreadable ones add nothing).
  static int64_t existingFilesSize(const std::vector<std::string>& paths);

 private:
  struct Run;
  // The stored encrypted files of a record, joined and cut into chunks, and its thumbnails;
  // missing files are left out.
  struct Collected {
    AttachmentUploadChunks chunks;
    AttachmentBlobMap thumbs;
  };
  QCoro::Task<Answer> send(Run& run);
  QCoro::Task<Answer> upload(Run& run);
  Collected collect(int64_t channelDbid, const MsgDataAttachments& record, bool logReads) const;
  static QCoro::Task<void> cancelAtRelay(std::shared_ptr<RelayState> relay, std::string transferId);

  Services s_;
  TaskScope scope_{"AppActionsBGAttachmentSend"};
};
