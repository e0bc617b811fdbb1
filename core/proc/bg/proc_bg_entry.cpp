/*
 * Runs the worker's side of the port: it announces the worker, starts the services and turns each
 * handled command into a coroutine that nobody waits for. Control goes from ipcMessageHandler to
 * init and, per message, through dispatch to runHandler, which awaits the registered handler and
 * answers for it when it throws. Errors from spawned work end in reportUncaught. The steps share
 * the port pointer, which init sets before anything can be sent, and the ready flag, which stays
 * false until the services' create has finished.
 */
#include "core/proc/bg/proc_bg_entry.h"

#include <QtCore/QCoreApplication>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_failure_reply.h"
#include "core/proc/cmd/iso_port.h"
#include "core/utilz/error_text.h"
#include "core/utilz/qlog.h"

namespace {

// Runs work to its end and hands any error it throws to the zone.
QCoro::Task<void> guarded(QCoro::Task<void> work, ProcBgEntry* entry) {
  try {
    // An error inside `work` is rethrown at this co_await, so the await has to stay within the
    // try; outside it the error would end in a dropped task.
    co_await std::move(work);
  } catch (...) {
    entry->reportUncaught(errorText(std::current_exception()));
  }
}

// The handlers whose failure is logged under the handler's own name; every other command's
// failure is logged under its class name.
std::optional<std::string> handlerErrorHead(IsoCmdType type) {
  switch (type) {
    case IsoCmdType::SendMsgCmd:
      return "_procSendMsgCmd error: ";
    case IsoCmdType::SendReactionCmd:
      return "_procSendReactionCmd error: ";
    case IsoCmdType::UpdateChannelLifecycleCmd:
      return "_updateChannelLifecycleCmd error: ";
    case IsoCmdType::ClearChannelMessagesCmd:
      return "_clearChannelMessagesCmd error: ";
    case IsoCmdType::ReloadChannelMessagesCmd:
      return "_reloadChannelMessagesCmd error: ";
    case IsoCmdType::SaveChatProfileCmd:
      return "_saveChatProfileCmd error: ";
    case IsoCmdType::GetChatProfilesCmd:
      return "_getChatProfilesCmd error: ";
    case IsoCmdType::DeleteChatProfileCmd:
      return "_deleteChatProfileCmd error: ";
    case IsoCmdType::AddChannelCmd:
      return "_addChannelCmd error: ";
    case IsoCmdType::UpdateChannelCmd:
      return "_updateChannelCmd error: ";
    case IsoCmdType::ShareChannelCmd:
      return "_shareChannelCmd() error: ";
    case IsoCmdType::GetSharedChannelCmd:
      return "_getSharedChannelCmd() error: ";
    case IsoCmdType::SetSharedChannelConfirmationCmd:
      return "_setSharedChannelConfirmationCmd() error: ";
    // Without a head of its own a command is logged by runHandler as "<class name> failed:
    // <error>".
    default:
      return std::nullopt;
  }
}

}  // namespace

ProcBgEntry::ProcBgEntry(std::unique_ptr<ProcBgServices> services)
    : services_(std::move(services)) {}

ProcBgEntry::~ProcBgEntry() {
  // The message callback captures `this` and the port is not owned here, so both callbacks are
  // taken off before the entry goes. The pointer is still null when ipcMessageHandler never ran.
  if (mainSendPort_) {
    mainSendPort_->onMessage(nullptr);
    mainSendPort_->onClosed(nullptr);
  }
}

void ProcBgEntry::registerHandler(IsoCmdType command, Handler handler) {
  // Registering the same command again replaces the earlier handler.
  handlers_[command] = std::move(handler);
}

void ProcBgEntry::ipcMessageHandler(CreateIsoParamsCmd params, std::function<void()> onShutdown) {
  IsoPort* port = params.sendPort;
  // The callbacks are in place before init announces the port, so a message sent in answer to the
  // announcement finds its receiver.
  port->onMessage([this](vessa::Value message) { dispatch(std::move(message)); });
  port->onClosed([onShutdown = std::move(onShutdown)] {
    Qlog::log().info("[PBGi] Background isolate shutting down.");
    if (onShutdown) onShutdown();
  });
  // init runs synchronously up to its first wait: the port has been announced when it returns.
  spawn(init(std::move(params)));
}

QCoro::Task<void> ProcBgEntry::init(CreateIsoParamsCmd params) {
  // Setting the pointer opens send to everyone. The announcement follows with no wait in between,
  // so no other work on this thread can get a message in ahead of it.
  mainSendPort_ = params.sendPort;
  mainSendPort_->send(
      vessa::Map{{kPortKey, static_cast<int64_t>(QCoreApplication::applicationPid())}});

  // Messages are already dispatched while this waits, with appActions still null. If create
  // throws, ready_ stays false, the snapshot and the purge are skipped, and the error reaches
  // reportUncaught.
  co_await services_->create(params.appDataDir);
  ready_ = true;
  nativeConverter_ = params.nativeConverter;

  if (params.isReCreate) {
    // The UI keeps the channels it shows; it only needs to know the worker is back.
    send(KnockKnockResult(0, true));
  } else {
    IsoInitResult snapshot = co_await services_->startupSnapshot();
    send(snapshot);
    send(services_->relayState());
  }
  Qlog::log().info("[PBGi] Background isolate initialized.");

  // The purge comes after the UI has its start-up messages, so it does not hold them back. The
  // catch keeps a failed purge in the log instead of sending the UI a MiscError.
  try {
    co_await services_->purgeAllExpiredMessages();
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] Startup lifecycle purge error: ") + e.what());
  }
}

bool ProcBgEntry::send(const IsoCmd& message) {
  return mainSendPort_ && mainSendPort_->send(message);
}

void ProcBgEntry::sendReply(const IsoCmd& cmd, const IsoCmd& reply) {
  if (!mainSendPort_ || mainSendPort_->send(reply)) return;
  if (!mainSendPort_->isOpen()) return;  // the UI has gone: nobody to answer
  // Open but not sent: the reply could not be encoded (the port logged why).
  const std::string error = cmd.type() == IsoCmdType::LoadAttachmentFileCmd
                                ? kFileTooLargeToLoad
                                : std::string("Reply ") + reply.className() + " could not be sent";
  Qlog::log().error("[PBGi] " + std::string(cmd.className()) + " failed: " + error);
  // This goes through send and not sendReply, so a failure answer that cannot be sent either does
  // not start another round.
  sendFailure(cmd, error);
}

// The task has already run to its first wait when it arrives here. The guarded frame keeps a plain
// pointer to this entry, which must therefore outlive the work.
void ProcBgEntry::spawn(QCoro::Task<void> work) {
  // The returned task is dropped: the coroutine runs on by itself and frees itself at its end.
  guarded(std::move(work), this);
}

void ProcBgEntry::reportUncaught(const std::string& error, const std::string& stackTrace) {
  // The code may stand anywhere in the text; a match is logged as information and the UI is not
  // told.
  if (error.find(kIgnoredErrorCode) != std::string::npos) {
    Qlog::log().info("[PBGi] Ignoring gRPC termination error (expected): " + error);
    return;
  }
  const std::string text = "[PBGi] Unhandled isolate error: " + error;
  Qlog::log().error(text + "\n" + stackTrace);
  if (!send(MiscError(-1, text)))
    Qlog::log().error("[PBGi] Failed to report error to main isolate: the port is closed");
}

void ProcBgEntry::dispatch(vessa::Value message) {
  IsoDecoded decoded = IsoCmdCodec::decode(message);
  if (auto* refusal = std::get_if<IsoRefusal>(&decoded)) {
    // An actionMap refusal is dropped without a log line; every other reason is logged with its
    // text.
    if (refusal->reason != IsoRefusal::Reason::actionMap) unknown(refusal->text);
    return;
  }
  // Shared ownership lets the handler's frame and its reply callback keep the command after
  // dispatch has returned.
  std::shared_ptr<const IsoCmd> cmd = std::move(std::get<std::unique_ptr<IsoCmd>>(decoded));
  switch (cmd->type()) {
    // Answered on the spot, without a registered handler and even while the services are still
    // starting.
    case IsoCmdType::KnockKnockCmd:
      Qlog::log().trace("[PBGi] ISO -> knockKnockCmd() - Who's there?");
      send(KnockKnockResult(cmd->id, true));
      return;
    case IsoCmdType::CleanupTempAttachmentsCmd:
      if (ProcBgServices* services = appActions())
        spawn(services->cleanupTempAttachments());
      else
        Qlog::log().warning("[PBGi] CleanupTempAttachmentsCmd before start-up finished: ignored");
      return;
    default:
      break;
  }
  if (!IsoFailureReply::modeOf(cmd->type())) {  // a reply or notification sent the wrong way
    unknown(cmd->toString());
    return;
  }
  auto handler = handlers_.find(cmd->type());
  if (handler == handlers_.end()) {
    const std::string error = std::string("no handler for ") + cmd->className();
    Qlog::log().error("[PBGi] " + error);
    // The UI gets an answer even though nothing ran, so it is not left waiting for this command.
    sendFailure(*cmd, error);
    return;
  }
  spawn(runHandler(handler->second, std::move(cmd)));
}

void ProcBgEntry::unknown(const std::string& textForm) {
  Qlog::log().fatal("[PBGi] Unknown cmd: " + textForm);
}

// The handler is taken by value: a suspended coroutine lambda still reads its captures from the
// function object, so this frame keeps its own copy in case the table entry is replaced meanwhile.
QCoro::Task<void> ProcBgEntry::runHandler(Handler handler, std::shared_ptr<const IsoCmd> cmd) {
  std::string error;
  try {
    co_await handler(cmd);
    co_return;
  } catch (...) {
    error = errorText(std::current_exception());
  }
  if (auto head = handlerErrorHead(cmd->type()))
    Qlog::log().error("[PBGi] " + *head + error);
  else
    Qlog::log().error("[PBGi] " + std::string(cmd->className()) + " failed: " + error);
  sendFailure(*cmd, error);
}

void ProcBgEntry::sendFailure(const IsoCmd& cmd, const std::string& errorText) {
  // One command can need several failure messages; they are sent in the order given.
  for (const auto& message : IsoFailureReply::messagesFor(cmd, errorText)) send(*message);
}
