/*
 * Asks for confirmation and then runs an asynchronous delete action. show builds the dialog and
 * waits on ModalHost until it has closed; meanwhile the Delete button starts runDelete as a
 * separate coroutine. The checkbox writes one of two flags, picked by whether the user is an
 * admin, and runDelete passes both to the action. While the action runs, setDeleting blocks the
 * controls, and the dialog may disappear during the wait, so runDelete checks that it is still
 * there before touching it again.
 */
#include "app/dialogs/delete_channel_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

using namespace std::chrono_literals;

// The Delete button's busy mark: a 20 by 20 arc, stroke 2, in the primary colour.
class DcdBusyMark final : public QWidget {
 public:
  DcdBusyMark() { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeFactory::current().scheme.primary, 2));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc starts at 90 degrees, the top, and runs 270 degrees clockwise to nine o'clock. The inset
    // of 1 is half the pen width, so the stroke isn't cut off at the edge.
    p.drawArc(QRectF(1, 1, 18, 18), 90 * 16, -270 * 16);
  }
};

QLabel* dcdText(const QString& text, int pixelSize, bool bold, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The texts include the chat space's name; as plain text, a name such as "<b>x</b>" is shown
  // literally instead of being formatted.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

}  // namespace

DeleteChannelDialog::DeleteChannelDialog(std::shared_ptr<ChannelStateUI> channel,
                                         DeleteAction deleteAction, QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), deleteAction_(std::move(deleteAction)) {
  // Guarantees a callable action, as calling an empty std::function would throw.
  if (!deleteAction_) deleteAction_ = &AppActionsUI::deleteChannel;
  setObjectName(QStringLiteral("DeleteChannelDialog"));
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& c = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#DeleteChannelDialog { background: %1; border-radius: 28px; }")
                    .arg(c.surfaceContainerHigh.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(12);
  column->addWidget(dcdText(QStringLiteral("Delete Chat Space?"), 22, false, this));
  // channel_ must not be null from here on. show checks this beforehand; code that constructs the
  // dialog directly has to do so itself.
  const QString name = QString::fromStdString(channel_->name());
  column->addWidget(
      dcdText(QStringLiteral("Are you sure you want to delete \"") + name + QStringLiteral("\"?"),
              15, false, this));
  column->addWidget(
      dcdText(QStringLiteral("Delete for you, remaining members will still have access."), 12,
              false, this));
  const bool admin = channel_->isAdmin;
  column->addWidget(dcdText(
      admin ? QStringLiteral("Delete options:") : QStringLiteral("Notification:"), 12, true, this));
  option_ = new QCheckBox(admin ? QStringLiteral("Delete for everyone")
                                : QStringLiteral("Notify members of your departure"),
                          this);
  option_->setObjectName(QStringLiteral("DeleteOption"));
  // `admin` is captured as it was at construction, so the box keeps writing the flag that matches
  // its label even if the model changes while the dialog is open. The other flag stays false.
  connect(option_, &QCheckBox::toggled, this,
          [this, admin](bool on) { (admin ? deleteForEveryone_ : notifyMembersOnLeave_) = on; });
  column->addWidget(option_);
  if (admin) {
    auto* subtitle =
        dcdText(QStringLiteral("Removes chat space from relay servers (affects all members)"), 12,
                false, this);
    subtitle->setContentsMargins(26, 0, 0, 0);
    column->addWidget(subtitle);
  }

  KitButton::Look textLook;
  textLook.kind = KitButton::Kind::text;
  textLook.foreground = c.primary;
  KitButton::Look tonalLook = textLook;
  tonalLook.kind = KitButton::Kind::tonal;
  tonalLook.background = c.secondaryContainer;
  tonalLook.foreground = c.onSecondaryContainer;
  cancel_ = new KitButton({}, QStringLiteral("Cancel"), textLook, this);
  cancel_->setObjectName(QStringLiteral("DeleteCancel"));
  delete_ = new KitButton({}, QStringLiteral("Delete"), tonalLook, this);
  delete_->setObjectName(QStringLiteral("DeleteConfirm"));
  connect(cancel_, &QAbstractButton::clicked, this, [this] { ModalHost::dismiss(this); });
  // A click handler can't await, so the coroutine runs detached and this returns at once.
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    startDetached(runDelete(), [](const std::string& error) {
      Qlog::log().error("[_DeleteChannelDialog] Error: " + error);
    });
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(delete_);
  column->addSpacing(8);
  column->addLayout(buttons);
}

// Sets the flag and the controls together, so isDeleting_ and what the user sees don't drift
// apart.
void DeleteChannelDialog::setDeleting(bool on) {
  isDeleting_ = on;
  cancel_->setEnabled(!on);
  option_->setEnabled(!on);
  delete_->setEnabled(!on);
  delete_->setProcessing(on, on ? new DcdBusyMark : nullptr);
}

QCoro::Task<void> DeleteChannelDialog::runDelete() {
  // Guards direct calls too, as the method is public and doesn't depend on the disabled button.
  if (isDeleting_) co_return;
  // Becomes null if the dialog is destroyed during the wait. After the co_await, members may be
  // used just when this check has passed.
  QPointer<DeleteChannelDialog> self(this);
  // Copied before the wait because the failure message below needs it after the dialog has been
  // dismissed.
  const bool forEveryone = deleteForEveryone_;
  setDeleting(true);
  bool deleted = false;
  try {
    deleted = co_await deleteAction_(channel_->dbid, forEveryone, notifyMembersOnLeave_);
  } catch (const TaskScopeClosed&) {
    // Passed on untouched, so a closed task scope shows no error alert and doesn't re-enable the
    // controls.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[_DeleteChannelDialog] Error: ") + e.what());
    if (!self || !self->isVisible()) co_return;  // closed meanwhile
    GlobalUIAlert::showError(
        QStringLiteral("Error deleting channel: ") + QString::fromUtf8(e.what()), 3s);
    // Reached just after an exception; an answer of true or false dismisses the dialog instead.
    self->setDeleting(false);
    co_return;
  }
  if (!self || !self->isVisible()) co_return;  // closed meanwhile
  ModalHost::dismiss(self);
  if (deleted) {
    GlobalUIAlert::showSuccess(QStringLiteral("Chat Space deleted successfully"), 2s);
  } else {
    GlobalUIAlert::showError(forEveryone ? QStringLiteral("Failed to delete from relay.")
                                         : QStringLiteral("Failed to delete chat space"),
                             3s);
  }
}

QCoro::Task<void> DeleteChannelDialog::show(QWidget* context,
                                            std::shared_ptr<ChannelStateUI> channel,
                                            DeleteAction deleteAction) {
  // Completes at once, with nothing shown, when either is null.
  if (!context || !channel) co_return;
  auto* dialog = new DeleteChannelDialog(std::move(channel), std::move(deleteAction));
  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  options.layout = [dialog](QWidget*, const QRect& overlay) {
    // Leaves 40 at each side within fixed limits: an overlay 400 wide gives 320, one 1000 wide
    // gives 560, and one 300 wide gives 280.
    const int width = std::clamp(overlay.width() - 80, 280, 560);
    // The wrapped labels make the height depend on the width. heightForWidth returns -1 when there
    // is no such dependence, and then the size hint serves. The cap keeps 24 free above and below.
    const int height = std::min(dialog->heightForWidth(width) > 0 ? dialog->heightForWidth(width)
                                                                  : dialog->sizeHint().height(),
                                overlay.height() - 48);
    dialog->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                        height);
  };
  co_await ModalHost::show(context, dialog, std::move(options));
}
