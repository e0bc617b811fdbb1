// Where ProcMain hands every notification of the background worker: one method per kind, each
// given the notification unchanged. Until the UI models and actions take them over, each
// method only logs that it was called (without any of the notification's content).
#pragma once

#include <cstdint>
#include <optional>

class MsgDataUI;
class UIBgActivityCmd;
class UISomebodyAliasUpdateCmd;
class UIChannelReactionCmd;
class UIAttachmentProgressCmd;
class UIAttachmentReceivedCmd;
class UIClearChannelMessagesCmd;
class UIChannelReadOnlyCmd;
class IsoRelayState;
class RelayConnectionStateResult;
class RelayConnectionErrorResult;
class IsoSharePkgResult;

class ProcMainSink {
 public:
  virtual ~ProcMainSink() = default;

  // ProcMsgUI
  virtual void inMessageProc(int64_t channelDbid, const MsgDataUI& msg);
  // AppActionsUI
  virtual void procNewMsgCount(int64_t channelDbid, int64_t count);
  virtual void procSentStatus(int64_t channelDbid, int64_t ts, bool success,
                              std::optional<int64_t> localSerial);
  virtual void procTotalMsgCount(int64_t relayDbid, int64_t totalMsgCount);
  virtual void procRelaySyncStart(int64_t relayDbid, int64_t totalMsgCount);
  virtual void procRelaySyncDone(int64_t relayDbid);
  virtual void procBgActivity(const UIBgActivityCmd& message);
  virtual void procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd& message);
  virtual void procUIChannelReaction(const UIChannelReactionCmd& message);
  virtual void procUIAttachmentProgress(const UIAttachmentProgressCmd& message);
  virtual void procUIAttachmentReceived(const UIAttachmentReceivedCmd& message);
  virtual void procClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message);
  virtual void procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& message);
  // ConnectionStateUI
  virtual void procIsoRelayState(const IsoRelayState& message);
  virtual void procRelayConnectionState(const RelayConnectionStateResult& message);
  virtual void procRelayConnectionError(const RelayConnectionErrorResult& message);
  virtual void procIsoSharePkgResult(const IsoSharePkgResult& message);
};
