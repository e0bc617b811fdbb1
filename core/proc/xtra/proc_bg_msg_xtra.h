// The control messages of a channel, after the inbound step decrypted and stored them: alias
// announcements and answers, test bursts, ratchet key requests and answers, reactions, the
// deletion and the clearing of a channel, and attachment notices with the pull of their files.
// Each handler tells the inbound step what becomes of the stored copy and whether the UI sees
// it; everything it asks of the rest of the worker goes through the background actions.
//
// Handlers log their failures and still answer, so a control message never fails the inbound
// processing. Peers' data are checked before use: an attachment id must be of this system's own
// shape before it names a file (a refused one is logged without its text), and a pull takes no
// more bytes than the attachment's metadata announces. Background worker only; only the file
// pull runs on after its handler answered.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task_scope.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/proc/seams/proc_bg_msg_xtra_abstract.h"

class AppActionsBGXtraAbstract;
class ChannelData;

class ProcBgMsgXtra : public ProcBgMsgXtraAbstract {
 public:
  explicit ProcBgMsgXtra(AppActionsBGXtraAbstract& actions);
  ~ProcBgMsgXtra() override;

  QCoro::Task<std::optional<MsgXtraProcessResult>> processExtraMessageTypes(
      const InMsgData& msg, const MsgData& decrypted) override;

  // The encrypted size each file of the metadata takes in a pull (the plain size where the
  // encrypted one is absent); none when a size is negative.
  static std::optional<int64_t> pullSizeOf(const AttachmentMeta& meta);
  // The sum of the items' sizes to pull; none when one has no valid size or the sum cannot be
  // counted (the sizes are the sender's word).
  static std::optional<int64_t> pullTotalOf(const MsgDataAttachments& meta);

 private:
  QCoro::Task<void> processAliasResponse(const InMsgData& msg, const MsgData& m);
  QCoro::Task<void> processAlias(const InMsgData& msg, const MsgData& m);
  void processTestBurst(const InMsgData& msg, const MsgData& m);
  QCoro::Task<void> processRatchetSyncRequest(const InMsgData& msg, const MsgData& m);
  void processRatchetSyncResponse(const InMsgData& msg, const MsgData& m);
  MsgXtraProcessResult processReaction(const InMsgData& msg, const MsgData& m);
  void processDeleted(const InMsgData& msg);
  QCoro::Task<void> processClearMessages(const InMsgData& msg, const MsgData& m);
  void processAttachment(const InMsgData& msg, const MsgData& m);
  // Runs detached; `relayDbid` is the relay the notice came through (-1: any of the pool).
  QCoro::Task<void> pullAttachmentFiles(int64_t channelDbid, std::string boxName, int64_t key,
                                        std::string transferId, MsgDataAttachments meta,
                                        int64_t relayDbid);

  AppActionsBGXtraAbstract& actions_;
  // False once the handler is gone: a download may still report progress then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  TaskScope scope_{"The control-message handler"};
};
