// The application's notification sink: what the background worker reports goes to the model
// that owns it. New messages go to ProcMsgUI; relay, pool and share-package notifications to the
// connection model; everything else to the handlers of AppActionsUI.
#pragma once

#include "app/proc/proc_main_sink.h"

class AppProcSink : public ProcMainSink {
 public:
  void inMessageProc(int64_t channelDbid, const MsgDataUI& msg) override;
  void procNewMsgCount(int64_t channelDbid, int64_t count) override;
  void procSentStatus(int64_t channelDbid, int64_t ts, bool success,
                      std::optional<int64_t> localSerial) override;
  void procTotalMsgCount(int64_t relayDbid, int64_t totalMsgCount) override;
  void procRelaySyncStart(int64_t relayDbid, int64_t totalMsgCount) override;
  void procRelaySyncDone(int64_t relayDbid) override;
  void procBgActivity(const UIBgActivityCmd& message) override;
  void procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd& message) override;
  void procUIChannelReaction(const UIChannelReactionCmd& message) override;
  void procUIAttachmentProgress(const UIAttachmentProgressCmd& message) override;
  void procUIAttachmentReceived(const UIAttachmentReceivedCmd& message) override;
  void procClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message) override;
  void procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& message) override;
  void procIsoRelayState(const IsoRelayState& message) override;
  void procRelayConnectionState(const RelayConnectionStateResult& message) override;
  void procRelayConnectionError(const RelayConnectionErrorResult& message) override;
  void procIsoSharePkgResult(const IsoSharePkgResult& message) override;
};
