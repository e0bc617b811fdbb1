// The request table's plumbing: ids, waits, sending, worker errors and the reply log lines.
#include <exception>

#include "app/proc/proc_main.h"
#include "app/proc/proc_main_request_util.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_failure_reply.h"
#include "core/share/share_pkg_result.h"
#include "core/utilz/qlog.h"

namespace {

// Turns an exception that was already caught into a task that fails when awaited. The co_return is
// never reached, but it makes this function a coroutine; without it the rethrow would leave the
// call at once instead of being stored in the task. The pointer is taken by value so that the
// coroutine keeps the exception alive.
QCoro::Task<ReplyWait::Reply> procRequestFailed(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return ReplyWait::Reply();
}

}  // namespace

// Registers a wait for the command's reply, sends the command and hands back the wait without
// awaiting it. Both checks come before the registration, so a missing send port or a command type
// without a known reply throws and leaves nothing in waits_. The wait is registered under cmd.id,
// so two open requests must not share an id.
std::shared_ptr<ReplyWait> ProcMain::startRequest(const IsoCmd& cmd) {
  if (!backgroundSendPort_) throw BgServiceError(kNotConnectedText);
  const std::optional<IsoCmdType> reply = IsoFailureReply::replyOf(cmd.type());
  if (!reply) throw BgServiceError(std::string("No reply answers ") + cmd.className());
  // Registered before sending, so that a reply finds its wait however early it is handled. The
  // other order would leave a gap in which a reply has nothing to match.
  auto wait = waits_.expectRequest(cmd.type(), *reply, cmd.id);
  try {
    send(cmd);
  } catch (...) {
    // The command did not go out, so no reply is expected for this wait. Leaving it in waits_
    // would keep an entry that nothing is due to end.
    waits_.forget(wait);
    throw;
  }
  return wait;
}

// Gives callers a task in either case: a failed start comes back through procRequestFailed, a sent
// command through ReplyWait::wait. This is a plain function, so cmd is read only during the call
// and a temporary is enough. Sending has already happened on return, so dropping the task does not
// take the command back.
QCoro::Task<ReplyWait::Reply> ProcMain::request(const IsoCmd& cmd) {
  std::shared_ptr<ReplyWait> wait;
  try {
    wait = startRequest(cmd);
  } catch (...) {
    // current_exception() keeps the exception beyond this handler, so its type and text are still
    // there when the task is awaited.
    return procRequestFailed(std::current_exception());
  }
  return ReplyWait::wait(std::move(wait));
}

// Decides whether an error text from the worker ends the request with this id. A command in
// miscOnly mode has its wait failed with the text. For a command in another mode nothing happens
// here and the wait stays open for whatever reply still comes; failing it now would end the
// request before that reply could be delivered.
void ProcMain::requestError(int64_t id, const std::string& text) {
  const std::optional<IsoCmdType> command = waits_.requestCommand(id);
  // A wait registered without its command cannot say what else comes: the error ends it.
  if (!command || IsoFailureReply::modeOf(*command) == IsoFailureMode::miscOnly)
    waits_.failRequest(id, text);
}

// Writes the log line for a reply and tells whether its type belongs to the request table: true
// for each type listed, even where nothing is logged, and false for the rest. It neither completes
// a wait nor changes the command. When a request is added, its reply type needs a case here, or
// the result is false for it.
bool ProcMain::logRequestReply(const IsoCmd& c) {
  auto info = [](const std::string& line) { log().info("[MAIN] Background service " + line); };
  auto trace = [](const std::string& line) { log().trace("[MAIN] Background service " + line); };
  const std::string id = std::to_string(c.id);
  switch (c.type()) {
    case IsoCmdType::SendMsgResult: {
      // The cases dereference what isoAs returns without testing it, relying on the type tag and
      // the class to agree. A new case must name the class that belongs to its tag.
      const auto* r = isoAs<SendMsgResult>(c);
      // Empty optionals print as null. A reply with success=true, localSerial=12, queued=false, no
      // reason and id 5 logs "sendMessage: true, localSerial=12, queued=false, reason=null, id=5"
      // after the common prefix.
      info("sendMessage: " + procBoolText(r->success) +
           ", localSerial=" + procOptInt(r->localSerial) + ", queued=" + procBoolText(r->queued) +
           ", reason=" + procOptText(r->reason) + ", id=" + id);
      return true;
    }
    case IsoCmdType::AddChannelResult:
      info("addChannel: " + std::to_string(isoAs<AddChannelResult>(c)->channelDbid));
      return true;
    case IsoCmdType::UpdateChannelResult:
      info("updateChannel: " + procBoolText(isoAs<UpdateChannelResult>(c)->success));
      return true;
    case IsoCmdType::RemoveChannelResult:
      info("deleteChannel: " + procBoolText(isoAs<RemoveChannelResult>(c)->success));
      return true;
    case IsoCmdType::UpdateChannelLifecycleResult: {
      const auto* r = isoAs<UpdateChannelLifecycleResult>(c);
      info("updateChannelLifecycle: " + procBoolText(r->success) +
           ", deleted: " + std::to_string(r->deletedCount));
      return true;
    }
    case IsoCmdType::ClearChannelMessagesResult: {
      const auto* r = isoAs<ClearChannelMessagesResult>(c);
      info("clearChannelMessages: success=" + procBoolText(r->success) +
           ", messages=" + std::to_string(r->deletedMessages) +
           ", reactions=" + std::to_string(r->deletedReactions) +
           ", attachmentMeta=" + std::to_string(r->deletedAttachmentMeta) +
           ", attachmentFiles=" + std::to_string(r->deletedAttachmentFiles) +
           ", ratchet=" + std::to_string(r->deletedRatchetStates) +
           ", queuedOut=" + std::to_string(r->deletedQueuedOutgoing) +
           ", pendingIn=" + std::to_string(r->deletedPendingIncoming) +
           ", resetUnread=" + procBoolText(r->resetUnreadCount));
      return true;
    }
    case IsoCmdType::ReloadChannelMessagesResult:
      info("reloadChannelMessages: " +
           procBoolText(isoAs<ReloadChannelMessagesResult>(c)->success));
      return true;
    case IsoCmdType::SendReactionResult:
      // Logged at trace, like the thumbnail, file, metadata and export replies below, so a log
      // kept at info level does not show it.
      trace("sendReactionCmd: " + procBoolText(isoAs<SendReactionResult>(c)->success));
      return true;
    case IsoCmdType::ShareChannelResult: {
      const auto* r = isoAs<ShareChannelResult>(c);
      info("shareChannel: success=" + procBoolText(r->success) +
           ", error=" + procOptText(r->error));
      return true;
    }
    case IsoCmdType::GetSharedChannelResult: {
      const auto* r = isoAs<GetSharedChannelResult>(c);
      // The error label is filled from the reply's message field and is written for every result,
      // so a reply without a message shows error=null.
      info("getSharedChannel: result=" + std::string(sharePkgResultText(r->result)) +
           ", error=" + procOptText(r->message));
      return true;
    }
    case IsoCmdType::SendAttachmentsResult: {
      const auto* r = isoAs<SendAttachmentsResult>(c);
      info("sendAttachments: success=" + procBoolText(r->success) +
           ", key=" + procOptInt(r->attachmentKey));
      return true;
    }
    case IsoCmdType::PrepareAttachmentsResult: {
      const auto* r = isoAs<PrepareAttachmentsResult>(c);
      // The items appear only as a count; the contents of their maps are not written to the log.
      info("prepareAttachments: success=" + procBoolText(r->success) + ", package=" + r->package +
           ", items=" + std::to_string(r->items.size()));
      return true;
    }
    case IsoCmdType::RemovePreparedAttachmentResult:
      info("removePreparedAttachment: success=" +
           procBoolText(isoAs<RemovePreparedAttachmentResult>(c)->success));
      return true;
    case IsoCmdType::DisposePreparedPackageResult:
      info("disposePreparedPackage: success=" +
           procBoolText(isoAs<DisposePreparedPackageResult>(c)->success));
      return true;
    case IsoCmdType::CancelAttachmentTransferResult:
      info("cancelAttachmentTransfer: success=" +
           procBoolText(isoAs<CancelAttachmentTransferResult>(c)->success));
      return true;
    case IsoCmdType::RetryAttachmentTransferResult:
      info("retryAttachmentTransfer: success=" +
           procBoolText(isoAs<RetryAttachmentTransferResult>(c)->success));
      return true;
    case IsoCmdType::DeleteAttachmentMessageResult:
      info("deleteAttachmentMessage: success=" +
           procBoolText(isoAs<DeleteAttachmentMessageResult>(c)->success));
      return true;
    case IsoCmdType::LoadAttachmentThumbnailResult: {
      const auto* r = isoAs<LoadAttachmentThumbnailResult>(c);
      // The buffer may be null, so its size is read only when it is set. A null buffer and an
      // empty one both log bytes=0, and this line alone does not tell them apart.
      trace("loadAttachmentThumbnail: id=" + id + ", success=" + procBoolText(r->success) +
            ", bytes=" + std::to_string(r->bytes ? r->bytes->size() : 0));
      return true;
    }
    case IsoCmdType::LoadAttachmentFileResult: {
      const auto* r = isoAs<LoadAttachmentFileResult>(c);
      trace("loadAttachmentFile: id=" + id + ", success=" + procBoolText(r->success) +
            ", bytes=" + std::to_string(r->bytes ? r->bytes->size() : 0));
      return true;
    }
    case IsoCmdType::LoadAttachmentsMetaResult:
      trace("loadAttachmentsMeta: id=" + id +
            ", success=" + procBoolText(isoAs<LoadAttachmentsMetaResult>(c)->success));
      return true;
    case IsoCmdType::ExportAttachmentToTempResult: {
      const auto* r = isoAs<ExportAttachmentToTempResult>(c);
      trace("exportAttachmentToTemp: id=" + id + ", success=" + procBoolText(r->success) +
            ", path=" + procOptText(r->path));
      return true;
    }
    case IsoCmdType::AddRelayOnlyResult:
      info("addRelayOnly: " + std::to_string(isoAs<AddRelayOnlyResult>(c)->relayDbid));
      return true;
    case IsoCmdType::AddRelayAddPoolsResult:
      info("addRelayAddToPools: " + std::to_string(isoAs<AddRelayAddPoolsResult>(c)->relayDbid));
      return true;
    case IsoCmdType::AddRelayToPoolResult:
      info("addRelayToPool: " + procBoolText(isoAs<AddRelayToPoolResult>(c)->success));
      return true;
    case IsoCmdType::UpdateRelayResult:
      info("updateRelay: " + procBoolText(isoAs<UpdateRelayResult>(c)->success));
      return true;
    case IsoCmdType::RemoveRelayResult:
      info("removeRelay: " + procBoolText(isoAs<RemoveRelayResult>(c)->success));
      return true;
    case IsoCmdType::ConnectRelayResult:
      info("connectRelay: " + procBoolText(isoAs<ConnectRelayResult>(c)->success));
      return true;
    case IsoCmdType::DisconnectRelayResult:
      info("disconnectRelay: " + procBoolText(isoAs<DisconnectRelayResult>(c)->success));
      return true;
    case IsoCmdType::SetRelayActiveResult:
      info("setRelayActive: " + procBoolText(isoAs<SetRelayActiveResult>(c)->success));
      return true;
    case IsoCmdType::AddRelayPoolResult:
      info("addRelayPool: " + procBoolText(isoAs<AddRelayPoolResult>(c)->success));
      return true;
    case IsoCmdType::UpdateRelayPoolResult:
      info("updateRelayPool: " + procBoolText(isoAs<UpdateRelayPoolResult>(c)->success));
      return true;
    case IsoCmdType::RemoveRelayPoolResult:
      info("removeRelayPool: " + procBoolText(isoAs<RemoveRelayPoolResult>(c)->success));
      return true;
    case IsoCmdType::OrchAddResult:
      info("addOrchestrator: dbid=" + std::to_string(isoAs<OrchAddResult>(c)->orchestratorDbid));
      return true;
    case IsoCmdType::OrchUpdateResult:
      info("updateOrchestrator: " + procBoolText(isoAs<OrchUpdateResult>(c)->success));
      return true;
    case IsoCmdType::OrchDeleteResult:
      info("deleteOrchestrator: " + procBoolText(isoAs<OrchDeleteResult>(c)->success));
      return true;
    case IsoCmdType::OrchPingResult:
      // The error text is left out of this line; it reaches the caller through the ProcOkError
      // that pingOrchestrator builds. The reconcile reply below is handled the same way.
      info("pingOrchestrator: " + procBoolText(isoAs<OrchPingResult>(c)->ok));
      return true;
    case IsoCmdType::OrchProvisionRelayResult: {
      const auto* r = isoAs<OrchProvisionRelayResult>(c);
      info("provisionOrchRelay: dbid=" + std::to_string(r->relayDbid) +
           ", error=" + procOptText(r->error));
      return true;
    }
    case IsoCmdType::OrchUltraReconcileResult:
      info("reconcileOrchUltraPool: " + procBoolText(isoAs<OrchUltraReconcileResult>(c)->ok));
      return true;
    case IsoCmdType::GetChatProfilesResult:
      info("getChatProfiles: " + std::to_string(isoAs<GetChatProfilesResult>(c)->profiles.size()));
      return true;
    case IsoCmdType::SaveChatProfileResult:
      info("saveChatProfile: " + procBoolText(isoAs<SaveChatProfileResult>(c)->success));
      return true;
    case IsoCmdType::DeleteChatProfileResult:
      info("deleteChatProfile: " + procBoolText(isoAs<DeleteChatProfileResult>(c)->success));
      return true;
    case IsoCmdType::StoreUserSettingsResult:
      info("storeUserSettings: " + procBoolText(isoAs<StoreUserSettingsResult>(c)->success));
      return true;
    case IsoCmdType::SetDeveloperModeResult:
      info("setDeveloperMode: " + procBoolText(isoAs<SetDeveloperModeResult>(c)->success));
      return true;
    case IsoCmdType::BenchmarkResultCmd: {
      const auto* r = isoAs<BenchmarkResultCmd>(c);
      // Only a failure gets a line. runBenchmark turns a failure into an empty optional and drops
      // the error text, so this is where the text is kept.
      if (!r->success) log().error("[MAIN] Benchmark failed: " + procOptText(r->error));
      return true;
    }
    case IsoCmdType::DebugResult:
      // Goes to the logger directly, so this line carries no "Background service" prefix; a log
      // search for that prefix will not find it.
      log().info("[MAIN] DebugCmd result: " + isoAs<DebugResult>(c)->message);
      return true;
    case IsoCmdType::ResetAppResult:
      // Logs the request id, not the outcome; the success flag goes to the caller of resetApp.
      info("ResetAppResult: " + id);
      return true;
    case IsoCmdType::ViewChannelResult:
      info("viewChannel: " + procBoolText(isoAs<ViewChannelResult>(c)->success));
      return true;
    case IsoCmdType::SetActiveViewingChannelsResult:
      info("setActiveViewingChannels: " +
           procBoolText(isoAs<SetActiveViewingChannelsResult>(c)->success));
      return true;
    case IsoCmdType::StoreSettingsResult:
      // The text is fixed and nothing is read from the reply, so the line shows that a reply
      // arrived, not what it reported.
      info("storeSettings: success (default)");
      return true;
    case IsoCmdType::SetDisplayAliasResult:
    case IsoCmdType::GetChannelDetailsResult:
    case IsoCmdType::GetRecentMessagesResult:
    case IsoCmdType::GetPrevMessagesResult:
      return true;  // no line of their own
    default:
      return false;
  }
}
