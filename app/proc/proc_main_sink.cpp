/*
 * Provides the default behaviour for the worker's notifications: each method passes its own name
 * to one shared helper, which writes a debug line. The arguments are unnamed and unused, so
 * nothing is stored and no state changes. Because the methods are virtual, a subclass can take
 * over one kind of notification and keep this logging for the others.
 */
#include "app/proc/proc_main_sink.h"

#include <string>

#include "core/utilz/qlog.h"

namespace {
// The handler name is a literal typed at each call, so renaming a method means changing its
// literal too. procRelaySyncDone(7) logs "[MAIN] procRelaySyncDone: not handled yet", without the
// 7.
void procSinkUnhandled(const char* handler) {
  Qlog::log().debug(std::string("[MAIN] ") + handler + ": not handled yet");
}
}  // namespace

void ProcMainSink::inMessageProc(int64_t, const MsgDataUI&) { procSinkUnhandled("inMessageProc"); }
void ProcMainSink::procNewMsgCount(int64_t, int64_t) { procSinkUnhandled("procNewMsgCount"); }
// The success flag and the optional serial are dropped as well, so the log line is the same for a
// sent and a failed message.
void ProcMainSink::procSentStatus(int64_t, int64_t, bool, std::optional<int64_t>) {
  procSinkUnhandled("procSentStatus");
}
void ProcMainSink::procTotalMsgCount(int64_t, int64_t) { procSinkUnhandled("procTotalMsgCount"); }
void ProcMainSink::procRelaySyncStart(int64_t, int64_t) { procSinkUnhandled("procRelaySyncStart"); }
void ProcMainSink::procRelaySyncDone(int64_t) { procSinkUnhandled("procRelaySyncDone"); }
void ProcMainSink::procBgActivity(const UIBgActivityCmd&) { procSinkUnhandled("procBgActivity"); }
void ProcMainSink::procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd&) {
  procSinkUnhandled("procSomebodyAliasUpdate");
}
void ProcMainSink::procUIChannelReaction(const UIChannelReactionCmd&) {
  procSinkUnhandled("procUIChannelReaction");
}
void ProcMainSink::procUIAttachmentProgress(const UIAttachmentProgressCmd&) {
  procSinkUnhandled("procUIAttachmentProgress");
}
void ProcMainSink::procUIAttachmentReceived(const UIAttachmentReceivedCmd&) {
  procSinkUnhandled("procUIAttachmentReceived");
}
void ProcMainSink::procClearChannelMessagesCmd(const UIClearChannelMessagesCmd&) {
  procSinkUnhandled("procClearChannelMessagesCmd");
}
void ProcMainSink::procChannelReadOnlyCmd(const UIChannelReadOnlyCmd&) {
  procSinkUnhandled("procChannelReadOnlyCmd");
}
void ProcMainSink::procIsoRelayState(const IsoRelayState&) {
  procSinkUnhandled("procIsoRelayState");
}
void ProcMainSink::procRelayConnectionState(const RelayConnectionStateResult&) {
  procSinkUnhandled("procRelayConnectionState");
}
void ProcMainSink::procRelayConnectionError(const RelayConnectionErrorResult&) {
  procSinkUnhandled("procRelayConnectionError");
}
void ProcMainSink::procIsoSharePkgResult(const IsoSharePkgResult&) {
  procSinkUnhandled("procIsoSharePkgResult");
}
