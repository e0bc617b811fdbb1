/*
 * Forwards each worker notification to the code that handles it and keeps no state of its own.
 * Most calls go straight to static handlers of AppActionsUI, while relay and share-package results
 * go to the ConnectionStateUI singleton. New messages differ: their handler is a coroutine,
 * started here without waiting for its end, so inMessageProc can return before the message is
 * processed.
 */
#include "app/bloc/app_proc_sink.h"

#include <memory>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_msg_ui.h"
#include "core/async/detached.h"
#include "core/bloc/msg_data_ui.h"

void AppProcSink::inMessageProc(int64_t channelDbid, const MsgDataUI& msg) {
  // The coroutine may still be running after this call returns, when the caller's reference may no
  // longer be valid, so it gets its own shared copy of the message. Nobody awaits the result,
  // which leaves the callback as the place where a failure is reported.
  startDetached(ProcMsgUI::inMessageProc(channelDbid, std::make_shared<MsgDataUI>(msg)),
                [](const std::string& error) { ProcMsgUI::log().error("[PMUI] " + error); });
}
void AppProcSink::procNewMsgCount(int64_t channelDbid, int64_t count) {
  AppActionsUI::procNewMsgCount(channelDbid, count);
}
void AppProcSink::procSentStatus(int64_t channelDbid, int64_t ts, bool success,
                                 std::optional<int64_t> localSerial) {
  AppActionsUI::procSentStatus(channelDbid, ts, success, localSerial);
}
void AppProcSink::procTotalMsgCount(int64_t relayDbid, int64_t totalMsgCount) {
  AppActionsUI::procTotalMsgCount(relayDbid, totalMsgCount);
}
void AppProcSink::procRelaySyncStart(int64_t relayDbid, int64_t totalMsgCount) {
  AppActionsUI::procRelaySyncStart(relayDbid, totalMsgCount);
}
void AppProcSink::procRelaySyncDone(int64_t relayDbid) {
  AppActionsUI::procRelaySyncDone(relayDbid);
}
void AppProcSink::procBgActivity(const UIBgActivityCmd& message) {
  AppActionsUI::procBgActivity(message);
}
void AppProcSink::procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd& message) {
  AppActionsUI::procSomebodyAliasUpdate(message);
}
void AppProcSink::procUIChannelReaction(const UIChannelReactionCmd& message) {
  AppActionsUI::procUIChannelReaction(message);
}
void AppProcSink::procUIAttachmentProgress(const UIAttachmentProgressCmd& message) {
  AppActionsUI::procUIAttachmentProgress(message);
}
void AppProcSink::procUIAttachmentReceived(const UIAttachmentReceivedCmd& message) {
  AppActionsUI::procUIAttachmentReceived(message);
}
void AppProcSink::procClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message) {
  AppActionsUI::procClearChannelMessagesCmd(message);
}
void AppProcSink::procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& message) {
  AppActionsUI::procChannelReadOnlyCmd(message);
}

void AppProcSink::procIsoRelayState(const IsoRelayState& message) {
  // The model is looked up on each call instead of being held, so the sink has no reference to
  // keep valid.
  ConnectionStateUI::instance().procIsoRelayState(message);
}

void AppProcSink::procRelayConnectionState(const RelayConnectionStateResult& message) {
  ConnectionStateUI::instance().procRelayConnectionState(message);
}

void AppProcSink::procRelayConnectionError(const RelayConnectionErrorResult& message) {
  ConnectionStateUI::instance().procRelayConnectionError(message);
}

void AppProcSink::procIsoSharePkgResult(const IsoSharePkgResult& message) {
  ConnectionStateUI::instance().procIsoSharePkgResult(message);
}
