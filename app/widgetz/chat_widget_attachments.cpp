// The chat column's attachment contents: the progress sheet, the export popup and the bulk export
// sheet, and what the column does with the bulk sheet's choice. Temporary copies are handed to the
// process-wide TempCopyCleaner, so none outlives the column's interest in it.
#include <QtCore/QPointer>
#include <optional>
#include <stdexcept>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "app/widgetz/attachment_export.h"
#include "app/widgetz/attachment_progress_sheet_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/overlay_slot.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/utilz/pathz.h"
#include "core/utilz/qlog.h"

namespace {

// Builds the three attachment overlays and carries out what is chosen in them: transfers are
// cancelled, retried or deleted, and stored attachments are exported to temporary files that are
// then shared or saved. The builders read their input from overlay_, so it has to be filled before
// the slot shows them. A bulk export runs from openBulkExportSheetForMsg, which fills that state,
// through the sheet's callback and cwaRunBulk to runBulkExport, which calls exportToTempFiles. The
// column is held as a QPointer across waits, because it may be destroyed meanwhile.
void cwaDetachedError(const std::string& error) { Qlog::log().error("[ChatWidget] ERR: " + error); }

// The open bulk sheet follows the column's busy flag without being rebuilt (its button may be
// the caller).
void cwaShowBulkBusy(OverlaySlotW* slot, bool busy) {
  // An empty slot has no content, and a slot that meanwhile shows something else holds no bulk
  // sheet, so a late call changes nothing. findChild is needed because the sheet sits inside a
  // StyledSheetContainer.
  if (!slot->content()) return;
  if (auto* sheet = slot->content()->findChild<AttachmentBulkExportSheetW*>()) sheet->setBusy(busy);
}

// Takes the column as a QPointer by value, so a choice that arrives after the column is gone ends
// here.
QCoro::Task<void> cwaRunBulk(QPointer<ChatWidget> column, int action,
                             std::vector<AttachmentMeta> chosen) {
  if (column) co_await column->runBulkExport(action, std::move(chosen));
}

}  // namespace

void ChatWidget::scheduleTempCleanup(const QString& path) {
  TempCopyCleaner::instance().scheduleDelete(path);
}

void ChatWidget::deleteTempFile(const QString& path) {
  TempCopyCleaner::instance().deleteNow(path);
}

QWidget* ChatWidget::buildAttachmentProgressSheet() {
  QPointer<ChatWidget> self(this);
  const auto channel = channel_;
  const MsgDataUIPtr message = overlay_.progressMessage;
  const std::optional<std::string> key = overlay_.progressKey;
  // Needs progressAttachments, which buildOverlayContent checks before calling. The sheet works on
  // this copy, which is why the retry callback also has to change the message's own record.
  auto record = std::make_shared<MsgDataAttachments>(*overlay_.progressAttachments);
  auto* sheet = new AttachmentProgressSheetW(
      channel, record, key, message && message->me,
      [channel, key] {
        if (key && !key->empty())
          startDetached(AppActionsUI::cancelAttachmentTransfer(channel, *key), cwaDetachedError);
      },
      [channel, message] {
        // Without a message there is nothing to retry. With one, only failed items change:
        // complete, error, pending becomes complete, pending, pending.
        if (!message) return;
        // The message's own record sees the retry too.
        if (message->attachments)
          for (AttachmentMeta& m : message->attachments->items)
            if (m.status == AttachmentStatus::error) m.status = AttachmentStatus::pending;
        startDetached(AppActionsUI::retryAttachmentTransfer(channel, message), cwaDetachedError);
      },
      [self, channel, message] {
        if (!message) return;
        // A lambda without captures, called with its values as parameters: the coroutine frame
        // copies parameters, while captures would live in the temporary closure and be gone after
        // the first suspension.
        startDetached(
            [](QPointer<ChatWidget> self, std::shared_ptr<ChannelStateUI> channel,
               MsgDataUIPtr message) -> QCoro::Task<void> {
              co_await AppActionsUI::deleteAttachmentMessage(channel, message);
              if (self) self->hideOverlay();
            }(self, channel, message),
            cwaDetachedError);
      },
      [self] {
        if (self) self->hideOverlay();
      },
      &clock_);
  return new StyledSheetContainer(sheet);
}

QWidget* ChatWidget::buildAttachmentExportPopup() {
  QPointer<ChatWidget> self(this);
  return new ChatColumnOverlayAttachmentExport(*overlay_.exportMeta,
                                               [self](AttachmentExportResult r) {
                                                 if (!self) return;
                                                 // The choice must go in first: completeExport keeps
                                                 // only the first answer, and the slot's reset after
                                                 // hideOverlay answers cancel.
                                                 self->completeExport(r);
                                                 self->overlay_.exportMeta.reset();
                                                 self->overlay_.exportCompleter.reset();
                                                 self->hideOverlay();
                                               });
}

QWidget* ChatWidget::buildAttachmentBulkExportSheet() {
  QPointer<ChatWidget> self(this);
  std::vector<AttachmentMeta> items;
  for (const auto& m : *overlay_.bulkExportItems) items.push_back(*m);
  auto* sheet = new AttachmentBulkExportSheetW(
      std::move(items), overlay_.bulkExportChannel->dbid, overlay_.bulkExportBusy,
      [self](AttachmentBulkExportAction action, std::vector<AttachmentMeta> chosen,
             std::optional<AttachmentExportOptions>) {
        // The export to temporary copies takes no image options: the files leave as stored.
        return cwaRunBulk(self, static_cast<int>(action), std::move(chosen));
      });
  return new StyledSheetContainer(sheet);
}

QCoro::Task<void> ChatWidget::openBulkExportSheetForMsg(MsgDataUIPtr message,
                                                        std::shared_ptr<ChannelStateUI> channel) {
  QPointer<ChatWidget> self(this);
  if (!message || !channel) co_return;
  if (!message->attachments) {
    if (ProcMain* proc = AppState::instance().getProcInitSafe()) {
      // Loaded attachments are stored on the shared message, so the next opening skips this step.
      // With no ProcMain or no result the field stays unset and the "No attachments" notice
      // follows.
      const auto got =
          co_await proc->loadAttachments(channel->dbid, message->msgData.timestampMillis());
      if (got) message->attachments = *got;
    }
  }
  if (!self) co_return;
  if (!message->attachments || message->attachments->items.empty()) {
    GlobalUIAlert::showInfo(QStringLiteral("No attachments"));
    co_return;
  }
  std::vector<std::shared_ptr<AttachmentMeta>> items;
  for (const AttachmentMeta& m : message->attachments->items)
    items.push_back(std::make_shared<AttachmentMeta>(m));
  overlay_.bulkExportChannel = channel;
  overlay_.bulkExportItems = std::move(items);
  overlay_.bulkExportBusy = false;
  showOverlay(ChatOverlayType::attachmentBulkExport);
}

QCoro::Task<std::optional<std::vector<std::pair<AttachmentMeta, QString>>>>
ChatWidget::exportToTempFiles(std::shared_ptr<ChannelStateUI> channel,
                              std::vector<AttachmentMeta> items) {
  QPointer<ChatWidget> self(this);
  std::vector<std::pair<AttachmentMeta, QString>> pairs;
  ProcMain* proc = AppState::instance().getProcInitSafe();
  for (const AttachmentMeta& m : items) {
    // Skips unfinished items, and all of them when there is no ProcMain. For the statuses
    // complete, error, complete the result has at most two pairs.
    if (m.status != AttachmentStatus::complete || !proc) continue;
    std::optional<std::string> path;
    try {
      path = co_await proc->exportAttachmentToTemp(channel->dbid, m.fileCuid, m.originalName);
    } catch (const std::exception& e) {
      Qlog::log().error(std::string("[ChatWidget] export failed: ") + e.what());
    }
    if (path) pairs.emplace_back(m, QString::fromStdString(*path));
    // The test comes after the pair is added, so the copy just made is in pairs and gets deleted
    // below.
    if (!self) break;
  }
  if (!self) {
    // Nobody will hand these on.
    for (const auto& [meta, path] : pairs) deleteTempFile(path);
    co_return std::nullopt;
  }
  co_return pairs;
}

QCoro::Task<void> ChatWidget::runBulkExport(int actionIndex, std::vector<AttachmentMeta> items) {
  QPointer<ChatWidget> self(this);
  const auto action = static_cast<AttachmentBulkExportAction>(actionIndex);
  if (action == AttachmentBulkExportAction::cancel) {
    overlay_.bulkExportItems.reset();
    overlay_.bulkExportChannel.reset();
    overlay_.bulkExportBusy = false;
    hideOverlay();
    co_return;
  }
  const auto channel = overlay_.bulkExportChannel;
  if (!channel) co_return;
  overlay_.bulkExportBusy = true;
  cwaShowBulkBusy(slot_, true);
  const auto made = co_await exportToTempFiles(channel, std::move(items));
  // No value means the column went and the copies are already deleted; an empty list means the
  // column lives but nothing could be exported.
  if (!self || !made) co_return;
  if (made->empty()) {
    // Items and channel stay in overlay_, so a sheet that is still open can be used for another
    // try.
    overlay_.bulkExportBusy = false;
    cwaShowBulkBusy(slot_, false);
    GlobalUIAlert::showError(QStringLiteral("Failed to export"));
    co_return;
  }
  QStringList paths;
  for (const auto& [meta, path] : *made) paths << path;
  try {
    if (action == AttachmentBulkExportAction::share) {
      auto sheet = PlatformServices::instance().shareSheet;
      if (!sheet) throw std::runtime_error("no share sheet");
      sheet->shareFiles(paths, QStringLiteral("Attachments"));
      // Deleting at once could take a file from a receiver still reading it, so the cleaner gets
      // the paths for later.
      for (const QString& path : paths) scheduleTempCleanup(path);
    } else {
      auto picker = PlatformServices::instance().filePicker;
      if (!picker) throw std::runtime_error("no file picker");
      if (const auto folder = picker->pickFolder(this, QStringLiteral("Save"))) {
        for (const auto& [meta, path] : *made) {
          Pathz::saveCopyInto(path, *folder, QString::fromStdString(meta.originalName));
          deleteTempFile(path);
        }
        GlobalUIAlert::showInfo(QStringLiteral("Saved"));
      } else {
        // Each dialog runs its own event loop, in which the column may go: the next dialog opens
        // only over a column that still lives; the copies nobody was asked about are deleted.
        for (const auto& [meta, path] : *made) {
          const QString name = QString::fromStdString(meta.originalName);
          std::optional<QString> dest;
          if (self)
            dest = picker->saveFileName(self, QStringLiteral("Save ") + name,
                                        Pathz::safeFileName(name));
          // A cancelled or skipped dialog leaves dest empty: that copy is deleted unsaved and the
          // loop goes on. With three copies and the second dialog cancelled, the first and third
          // are saved.
          if (dest) Pathz::copyToNewFile(path, *dest, true);
          deleteTempFile(path);
        }
      }
    }
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[ChatWidget] bulk export failed: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Export failed"));
    // Goes over the whole list, so copies not yet reached when the throw came are removed too.
    for (const QString& path : paths) deleteTempFile(path);
  }
  if (!self) co_return;
  overlay_.bulkExportBusy = false;
  overlay_.bulkExportItems.reset();
  overlay_.bulkExportChannel.reset();
  hideOverlay();
}
