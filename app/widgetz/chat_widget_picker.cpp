// The chat column's attachment picker content and the send of what it picked.
#include <QtCore/QPointer>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/chat_column_state.h"
#include "app/dialogs/attachment_picker_sheet_w.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"

namespace {

// Runs to the answer without the column: it may be gone by then, and only the log and the
// alert queue are touched.
QCoro::Task<void> cwpSendAndReport(QCoro::Task<ProcSendAttachments> send) {
  // The task is a by-value parameter, so this coroutine's own frame holds it until the answer
  // comes. Success is tested first, then cancellation; whatever is left counts as a failure.
  const ProcSendAttachments outcome = co_await std::move(send);
  if (outcome.success) {
    Qlog::log().info(
        "[ChatWidget] attachments sent, key=" +
        (outcome.attachmentKey ? std::to_string(*outcome.attachmentKey) : std::string("none")));
    co_return;
  }
  if (outcome.cancelled) {
    Qlog::log().info("[ChatWidget] sending attachments cancelled");
    co_return;
  }
  // A failure without a text still raises an alert, with the general wording; the log line then
  // simply ends after the colon.
  const std::string error = outcome.error.value_or("");
  Qlog::log().error("[ChatWidget] sending attachments failed: " + error);
  GlobalUIAlert::showError(error.empty() ? QStringLiteral("Failed to send attachments")
                                         : QString::fromStdString(error));
}

}  // namespace

// The strings and lists are taken by value and moved on, because the send goes on after this
// method has returned and the overlay has been hidden.
void ChatWidget::handleSendAttachments(std::vector<std::string> paths,
                                       std::vector<std::string> names,
                                       std::optional<std::string> text,
                                       AttachmentExportOptions options,
                                       std::optional<std::string> preparedPackageId) {
  hideOverlay();
  startDetached(cwpSendAndReport(AppActionsUI::sendAttachmentsOut(
                    channel_, std::move(paths), std::move(names), std::move(text), options,
                    std::move(preparedPackageId))),
                [](const std::string& e) {
                  // Outcomes are reported inside cwpSendAndReport; this handler is for an error
                  // that escapes that coroutine, and it logs without raising an alert.
                  Qlog::log().error("[ChatWidget] sending attachments failed: " + e);
                });
  // Does not wait for the answer, so the column scrolls whether the send later succeeds or fails.
  controller_->scrollToBottom();
}

QWidget* ChatWidget::buildAttachmentPicker() {
  // Each callback goes through this guarded pointer and does nothing once the column is gone.
  QPointer<ChatWidget> self(this);
  auto* sheet = new AttachmentPickerSheetW(
      channel_,
      [self](std::vector<std::string> paths, std::vector<std::string> names,
             std::optional<std::string> text, AttachmentExportOptions options,
             std::optional<std::string> package) {
        if (self)
          self->handleSendAttachments(std::move(paths), std::move(names), std::move(text), options,
                                      std::move(package));
      },
      [self] {
        if (self) self->hideOverlay();
      },
      [self](bool on) {
        if (self) self->setPickerHasSelection(on);
      });
  return new StyledSheetContainer(sheet);
}
