// Attachment actions: sending picked files as one message, retrying, cancelling and deleting a
// transfer. The transfer id holds the chat space's uuid, so no line written here carries it.
#include <QtCore/QString>
#include <exception>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_actions_ui_ask.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/attachment_meta.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/msg_type.h"
#include "core/utilz/attachment_format_utilz.h"

namespace {

// Plain arrays: a string literal built inside a coroutine does not compile with GCC 12.
constexpr const char* kAauaNoMetadata = "Unable to retry: missing attachment metadata";
constexpr const char* kAauaRetryFailed = "Retry failed";
constexpr const char* kAauaRemoveFailed = "Remove failed";
constexpr const char* kAauaCancelFailed = "Cancel failed";

// Gives all attachments of the message the same status. A message without attachment records is
// left alone, so callers need no check of their own.
void aauaSetStatus(MsgDataUI& message, AttachmentStatus status) {
  if (!message.attachments) return;
  for (AttachmentMeta& item : message.attachments->items) item.status = status;
}

// The message's transfer id (its content2), when it has one.
std::optional<std::string> aauaTransferId(const MsgDataUI& message) {
  // An empty id counts as none, so no progress entry is looked up under an empty key and the
  // worker is not handed one.
  const auto& id = message.msgData.content2();
  if (!id || id->empty()) return std::nullopt;
  return id;
}

void aauaDropProgress(ChannelStateUI& channel, const MsgDataUI& message) {
  if (auto id = aauaTransferId(message)) channel.clearAttachmentTransferProgress(*id);
}

QString aauaText(const std::string& text) { return QString::fromStdString(text); }

// A failed retry: no progress, every attachment shows error, and the user is told.
void aauaRetryFailed(ChannelStateUI& channel, MsgDataUI& message, const QString& alert) {
  // The progress entry goes and the error status is set before the refresh, so that the lists draw
  // the final state at once.
  aauaDropProgress(channel, message);
  aauaSetStatus(message, AttachmentStatus::error);
  AppActionsUI::notifyUI(channel);
  GlobalUIAlert::showError(alert);
}

}  // namespace

// For uuid "ab12" and 1700000000000 the id is "ab12_1700000000000". The time must be the message's
// own timestamp, which is also the key its stored records are loaded by.
std::string AppActionsUI::attachmentTransferId(const ChannelStateUI& channel, int64_t millis) {
  return channel.uuid + "_" + std::to_string(millis);
}

// The plural starts at 2: a count of 1 gives "Preparing 1 file..." and 2 gives "Preparing 2
// files...".
std::string AppActionsUI::preparingFilesText(size_t count) {
  return "Preparing " + std::to_string(count) + " file" + (count >= 2 ? "s" : "") + "...";
}

// Works on one shared message object from start to end: it is put into the channel with
// placeholders, then the answer's records or an error status are written into that same object,
// and the last refresh shows the result. Failures of the worker end up in the returned outcome; a
// closed task scope is passed on as an exception.
QCoro::Task<ProcSendAttachments> AppActionsUI::sendAttachmentsOut(
    ChannelStateUIPtr channel, std::vector<std::string> paths, std::vector<std::string> names,
    std::optional<std::string> text, AttachmentExportOptions options,
    std::optional<std::string> preparedPackage) {
  // The guard is checked again after each await, before the channel or the message is touched,
  // because the scope can close while the request is out.
  auto guard = AppState::instance().taskScope().enter();
  const vessa::DateTime now = localNow();
  MsgDataOptions msgOptions;
  msgOptions.timestamp = now;
  const std::string me = channel->me ? channel->me->uuid : std::string();
  // This first record serves to obtain the timestamp in milliseconds. The transfer id is built
  // from it and must be in content2 before the message that is really shown is constructed with
  // the same options.
  MsgData data(text.value_or(""), MsgType::attachment, me, msgOptions);
  // The message's own key, so that the worker stores the records under what the UI looks up.
  const int64_t millis = data.timestampMillis();
  const std::string transferId = attachmentTransferId(*channel, millis);
  msgOptions.content2 = transferId;
  auto message = std::make_shared<MsgDataUI>(
      MsgData(text.value_or(""), MsgType::attachment, me, msgOptions), true);
  // Sent once the worker says its attachment message went (UISentStatusCmd), not before.
  message->isSent = false;
  message->sendFailed = false;
  message->sender = channel->me;
  std::vector<AttachmentMeta> placeholders;
  // One placeholder per name, with the ids "pending_0", "pending_1" and so on. The type comes from
  // the text after the last dot: "photo.jpg" gives "jpg", "a.tar.gz" gives "gz", and a name
  // without a dot is passed whole.
  for (size_t i = 0; i < names.size(); ++i) {
    const QString name = QString::fromStdString(names[i]);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    AttachmentMetaOptions pending;
    pending.status = AttachmentStatus::pending;
    placeholders.emplace_back("pending_" + std::to_string(i), names[i],
                              AttachmentFormatUtilz::mimeTypeForExtension(extension).toStdString(),
                              0, pending);
  }
  message->attachments = MsgDataAttachments(std::move(placeholders));
  // Filed under the id that content2 holds, because retry and delete later read the id from there
  // to drop this entry. It is in place before the refresh below, so the first drawing already has
  // its text.
  channel->updateAttachmentTransferProgress(transferId, 0, static_cast<int64_t>(names.size()), 0,
                                            preparingFilesText(names.size()));
  // Counted at once, together with the row. A failed send does not take the count back, since the
  // message stays in the list with its error status.
  channel->totalMsgCount += 1;
  channel->addMessage(message);
  notifyUI(*channel, true);

  ProcSendAttachments outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await aauiWorker().sendAttachments(
        channel->dbid, paths, millis, static_cast<int64_t>(options.imageExportMode),
        static_cast<int64_t>(options.imageResizeOption), text.value_or(""), names, preparedPackage,
        options.stripMetadata, transferId);
    guard.check();
    // Both are needed: the records are loaded by the key, so an answer without one is handled in
    // the error branch.
    if (outcome.success && outcome.attachmentKey) {
      log().info("[AAUI] sendAttachments succeeded, loading real attachments key=" +
                 std::to_string(*outcome.attachmentKey));
      const auto records =
          co_await aauiWorker().loadAttachments(channel->dbid, *outcome.attachmentKey);
      guard.check();
      if (records) {
        message->attachments = *records;
        log().info("[AAUI] Updated message with " + std::to_string(records->items.size()) +
                   " real attachments");
      } else {
        log().warning("[AAUI] Could not load real attachments, marking as complete anyway");
        // The files did go out and just their records could not be read, so the placeholders must
        // not stay pending.
        aauaSetStatus(*message, AttachmentStatus::complete);
      }
    } else {
      log().error("[AAUI] sendAttachments error: " + outcome.error.value_or("null"));
      aauaSetStatus(*message, AttachmentStatus::error);
      // A stored record tells a cancel the person asked for from a failure.
      if (outcome.attachmentKey) {
        const auto records =
            co_await aauiWorker().loadAttachments(channel->dbid, *outcome.attachmentKey);
        guard.check();
        if (records) message->attachments = *records;
      }
      // Read after the stored records have replaced the placeholders, as the cancelled flag comes
      // from them. A cancelled send is not marked as failed, so the two can be shown differently.
      outcome.cancelled = message->attachments && message->attachments->cancelled;
      message->sendFailed = !outcome.cancelled;
    }
  } catch (const TaskScopeClosed&) {
    // Caught ahead of the general handler, so that a closed scope ends the coroutine and is not
    // turned into an error on the message.
    throw;
  } catch (const std::exception& e) {
    guard.check();
    log().error(std::string("[AAUI] sendAttachments exception: ") + e.what());
    aauaSetStatus(*message, AttachmentStatus::error);
    message->sendFailed = true;
    outcome = ProcSendAttachments{false, std::nullopt, std::string(e.what())};
  }
  // Reached by success, refusal and exception alike. The bypass makes the lists refresh even while
  // the channel's list is deferred.
  notifyUI(*channel, true);
  co_return outcome;
}

// Puts the message back to pending first, then asks the worker. A refusal is looked up in the
// stored record to tell a cancel from a failure; a real failure ends in aauaRetryFailed, which
// undoes the pending look and alerts the user.
QCoro::Task<void> AppActionsUI::retryAttachmentTransfer(ChannelStateUIPtr channel,
                                                        MsgDataUIPtr message) {
  auto guard = AppState::instance().taskScope().enter();
  if (!message->attachments) {
    GlobalUIAlert::showError(QString::fromUtf8(kAauaNoMetadata));
    co_return;
  }
  aauaSetStatus(*message, AttachmentStatus::pending);
  // Cleared along with the old status and progress, or the message would still count as cancelled
  // while the new attempt runs.
  message->attachments->cancelled = false;
  aauaDropProgress(*channel, *message);
  notifyUI(*channel);
  // The same millisecond timestamp that sendAttachmentsOut gave the worker, so it finds the
  // records stored for this message.
  const int64_t key = message->msgData.timestampMillis();
  try {
    const ProcOkError reply =
        co_await aauiWorker().retryAttachmentTransfer(channel->dbid, key, aauaTransferId(*message));
    guard.check();
    if (!reply.ok) {
      // The person's own cancel of the retry: shown by the record, no alert.
      const auto records = co_await aauiWorker().loadAttachments(channel->dbid, key);
      guard.check();
      if (records && records->cancelled) {
        aauaDropProgress(*channel, *message);
        message->attachments = *records;
        notifyUI(*channel);
        co_return;
      }
      // The worker's own reason is shown when it gave one; the fixed text stands in when it did
      // not.
      aauaRetryFailed(*channel, *message,
                      reply.error ? aauaText(*reply.error) : QString::fromUtf8(kAauaRetryFailed));
      co_return;
    }
    // The retry went through, so the stored records replace the ones set to pending above. If none
    // can be loaded, the message keeps its present records.
    const auto records = co_await aauiWorker().loadAttachments(channel->dbid, key);
    guard.check();
    if (records) message->attachments = *records;
    notifyUI(*channel);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    aauaRetryFailed(
        *channel, *message,
        QString::fromUtf8(kAauaRetryFailed) + QStringLiteral(": ") + aauaText(e.what()));
  }
}

// Changes neither the message nor the lists. The send or retry still waiting for its answer loads
// the stored record, sees the cancelled flag there and updates the message itself.
QCoro::Task<void> AppActionsUI::cancelAttachmentTransfer(ChannelStateUIPtr channel,
                                                         std::string transferId) {
  auto guard = AppState::instance().taskScope().enter();
  try {
    // The answer is an error text, so an empty optional means that the worker raised no objection.
    const std::optional<std::string> error =
        co_await aauiWorker().cancelAttachmentTransfer(channel->dbid, transferId);
    guard.check();
    if (error) {
      log().error("[AAUI] cancelAttachmentTransfer error: " + *error);
      GlobalUIAlert::showError(aauaText(*error));
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    log().error(std::string("[AAUI] cancelAttachmentTransfer exception: ") + e.what());
    GlobalUIAlert::showError(QString::fromUtf8(kAauaCancelFailed) + QStringLiteral(": ") +
                             aauaText(e.what()));
  }
}

// Removes first and asks afterwards. There is no way back in the handlers below: a refusal or an
// exception leads to an alert, and the row stays gone.
QCoro::Task<void> AppActionsUI::deleteAttachmentMessage(ChannelStateUIPtr channel,
                                                        MsgDataUIPtr message) {
  auto guard = AppState::instance().taskScope().enter();
  // The key serves twice, to find the row in the channel and to name the stored message to the
  // worker.
  const int64_t key = message->msgData.timestampMillis();
  // Set on the object itself, so that code still holding this shared message can tell that it has
  // left the list.
  message->isRemoved = true;
  channel->removeMessageByTimestamp(key);
  aauaDropProgress(*channel, *message);
  notifyUI(*channel);
  try {
    // The message object is still held by this coroutine after leaving the channel, so its local
    // order and transfer id can be read here.
    const ProcOkError reply = co_await aauiWorker().deleteAttachmentMessage(
        channel->dbid, key, message->msgData.ingestOrderLocal(), aauaTransferId(*message));
    guard.check();
    if (!reply.ok) {
      GlobalUIAlert::showError(reply.error ? aauaText(*reply.error)
                                           : QString::fromUtf8(kAauaRemoveFailed));
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    guard.check();
    GlobalUIAlert::showError(QString::fromUtf8(kAauaRemoveFailed) + QStringLiteral(": ") +
                             aauaText(e.what()));
  }
}
