/*
 * Asks for confirmation before a chat space is deleted, runs the deletion and reports how it went.
 * The outer card only supplies the background and the width limit; the content inside holds the
 * choices and the state. Pressing Delete starts a detached coroutine that locks the controls,
 * awaits the deletion and then either calls the deleted callback or unlocks the card for another
 * try. The builder at the end ties both callbacks to the chat column, which hides the overlay or
 * handles the removed channel.
 */
#include "app/widgetz/delete_confirm_card.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <optional>

#include "app/bloc/app_actions_ui.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/card_buttons.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/utilz/qlog.h"

namespace {

using namespace std::chrono_literals;

QLabel* dccLabel(const QString& text, int pixelSize, bool bold, QWidget* parent,
                 std::optional<QColor> color = std::nullopt) {
  auto* l = new QLabel(parent);
  // Plain text is set before the text itself, so a channel name that contains markup is shown
  // literally.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setText(text);
  QFont f = l->font();
  // A size of 0 or less keeps the widget's default font size.
  if (pixelSize > 0) f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  if (color) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, *color);
    l->setPalette(pal);
  }
  return l;
}

// A turning arc of 20 px, stroke 2, in the primary colour; it turns on the animations' clock.
class DccSpinner final : public QWidget {
 public:
  explicit DccSpinner(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(20, 20);
    // The first step sets the angle to 30 and schedules the next, so the arc turns from
    // construction on without a separate start call.
    step();
  }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeFactory::current().scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // makes the arc turn clockwise. The span of 270 degrees leaves a quarter open, and the 1 px
    // inset is half the stroke, so the edge is not cut off.
    p.drawArc(QRectF(1, 1, 18, 18), -angle_ * 16, 270 * 16);
  }

 private:
  void step() {
    // Twelve steps of 30 degrees make a full turn, 12 * 80 ms = 960 ms, and the remainder brings
    // 360 back to 0.
    angle_ = (angle_ + 30) % 360;
    update();
    QPointer<DccSpinner> self(this);
    // Single shots are chained: each tick schedules the next and replaces the handle in tick_. The
    // guarded pointer ends the chain when the spinner is destroyed.
    tick_ = AnimationController::defaultClock().singleShot(80ms, [self] {
      if (self) self->step();
    });
  }
  int angle_ = 0;
  std::unique_ptr<TimerHandle> tick_;
};

}  // namespace

QString DeleteConfirmContent::question(const ChannelStateUI& channel) {
  return QStringLiteral("Are you sure you want to delete \"") +
         QString::fromStdString(channel.name()) + QStringLiteral("\"?");
}

DeleteConfirmContent::DeleteConfirmContent(std::shared_ptr<ChannelStateUI> channel,
                                           std::function<void()> onCancel,
                                           std::function<void()> onDeleted, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      onCancel_(std::move(onCancel)),
      onDeleted_(std::move(onDeleted)) {
  setObjectName(QStringLiteral("delete-confirm"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setSpacing(0);
  auto* icon = new QLabel(this);
  icon->setPixmap(kitIcon(KitIcon::remove, cs.error).pixmap(24, 24));
  head->addWidget(icon);
  head->addSpacing(12);
  auto* title = dccLabel(QStringLiteral("Delete Chat Space?"), 20, true, this);
  // dccLabel() turns wrapping on; the title has to stay on one line between the icon and the close
  // button.
  title->setWordWrap(false);
  head->addWidget(title, 1);
  auto* x = new QToolButton(this);
  x->setObjectName(QStringLiteral("delete-close"));
  x->setIcon(kitIcon(KitIcon::close, cs.onSurface));
  x->setAutoRaise(true);
  x->setContentsMargins(0, 0, 0, 0);
  connect(x, &QToolButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  close_ = x;
  head->addWidget(x);
  column->addLayout(head);

  column->addSpacing(16);
  auto* q = dccLabel(question(*channel_), 15, false, this);
  q->setObjectName(QStringLiteral("delete-question"));
  column->addWidget(q);
  column->addSpacing(16);
  auto* note = dccLabel(QStringLiteral("Delete for you, remaining members will still have access."),
                        12, false, this, cs.tertiary.value_or(cs.secondary));
  note->setObjectName(QStringLiteral("delete-note"));
  column->addWidget(note);
  column->addSpacing(12);

  // Read once for the layout: it fixes the heading, the wording of the checkbox and which flag the
  // checkbox writes for as long as the card lives. handleDelete() reads the role again.
  const bool admin = channel_->isAdmin;
  auto* heading = dccLabel(
      admin ? QStringLiteral("Delete options:") : QStringLiteral("Notification:"), 12, true, this);
  heading->setObjectName(QStringLiteral("delete-heading"));
  column->addWidget(heading);
  option_ = new QCheckBox(admin ? QStringLiteral("Delete for everyone")
                                : QStringLiteral("Notify members of your departure"),
                          this);
  option_->setObjectName(QStringLiteral("delete-option"));
  option_->setContentsMargins(0, 0, 0, 0);
  connect(option_, &QCheckBox::toggled, this,
          [this, admin](bool on) { (admin ? deleteForEveryone_ : notifyMembersOnLeave_) = on; });
  column->addWidget(option_);
  if (admin) {
    auto* sub =
        dccLabel(QStringLiteral("Removes chat space from relay servers (affects all members)"), 11,
                 false, this, cs.onSurfaceVariant);
    // Indents the explanation on the left so that it reads as part of the option above.
    sub->setContentsMargins(24, 0, 0, 0);
    column->addWidget(sub);
  }

  column->addSpacing(20);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  auto* cancel = new CardButton(CardButton::Kind::text, QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("delete-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  cancel_ = cancel;
  delete_ = new CardButton(CardButton::Kind::tonal, QStringLiteral("Delete"), this);
  delete_->setObjectName(QStringLiteral("delete-confirm-button"));
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    // A second press while a deletion is running must not start another; refresh() disables the
    // button as well.
    if (isDeleting_) return;
    startDetached(handleDelete(), [](const std::string& error) {
      Qlog::log().error("[DeleteConfirmContent] " + error);
    });
  });
  buttons->addWidget(cancel);
  buttons->addWidget(delete_);
  column->addLayout(buttons);
}

QAbstractButton* DeleteConfirmContent::deleteButton() const { return delete_; }

// Brings the controls in line with isDeleting_, so it must run after each change of that flag. The
// close button is left out, so the card can still be closed during a deletion, which
// handleDelete() allows for.
void DeleteConfirmContent::refresh() {
  option_->setEnabled(!isDeleting_);
  cancel_->setEnabled(!isDeleting_);
  delete_->setEnabled(!isDeleting_);
  // A new spinner is made for each run and handed to the button; null goes in when the run is
  // over.
  delete_->setProcessing(isDeleting_, isDeleting_ ? new DccSpinner : nullptr);
}

QCoro::Task<void> DeleteConfirmContent::handleDelete() {
  // The card can be destroyed during the await, so after it members are reached only through this
  // pointer, once it has been checked.
  QPointer<DeleteConfirmContent> self(this);
  isDeleting_ = true;
  refresh();
  const int64_t dbid = channel_->dbid;
  // The choice not offered stays false.
  const bool forEveryone = channel_->isAdmin && deleteForEveryone_;
  // The role is read again, so a flag counts only if it fits the role at this moment: an admin who
  // ticked the box sends true and false, but if the admin role was lost while the card was open,
  // both are false.
  const bool notify = !channel_->isAdmin && notifyMembersOnLeave_;
  // Has three states after the await: true for deleted, false for refused, and unset when an
  // exception was caught, in which case failure holds its text.
  std::optional<bool> answer;
  std::string failure;
  try {
    answer = co_await AppActionsUI::deleteChannel(dbid, forEveryone, notify);
  } catch (const TaskScopeClosed&) {
    // Passed on instead of being turned into a failure text, so this method shows no alert and
    // does not unlock the card.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!self) co_return;  // closed meanwhile: the answer is dropped
  if (answer && *answer) {
    GlobalUIAlert::showSuccess(QStringLiteral("Chat Space deleted successfully"), 2s);
    // The callback may take the card down, so nothing of the card is touched afterwards.
    // isDeleting_ stays true, which keeps a card that is still showing from deleting twice.
    if (self->onDeleted_) self->onDeleted_();
    co_return;
  }
  if (answer) {
    GlobalUIAlert::showError(forEveryone ? QStringLiteral("Failed to delete from relay.")
                                         : QStringLiteral("Failed to delete chat space"),
                             3s);
  } else {
    GlobalUIAlert::showError(
        QStringLiteral("Error deleting channel: ") + QString::fromStdString(failure), 3s);
  }
  // Only failures get here. The flag must be cleared before refresh(), which reads it to enable
  // the controls and remove the spinner.
  self->isDeleting_ = false;
  self->refresh();
}

ChatColumnOverlayDelete::ChatColumnOverlayDelete(std::shared_ptr<ChannelStateUI> channel,
                                                 std::function<void()> onCancel,
                                                 std::function<void()> onDeleted, int windowWidth,
                                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("delete-overlay"));
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#delete-overlay { background: %1; border-radius: 16px; }")
                    .arg(cs.surfaceContainerHigh.name()));
  // At most nine tenths of the window: one 300 px wide allows no more than 270, and kMaxWidth caps
  // wide ones. The width is taken once, so resizing the window later does not change the limit.
  setMaximumWidth(std::min(kMaxWidth, static_cast<int>(windowWidth * 0.9)));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  content_ =
      new DeleteConfirmContent(std::move(channel), std::move(onCancel), std::move(onDeleted), this);
  l->addWidget(content_);
}

QWidget* buildChatColumnDeleteCard(ChatWidget* column) {
  // The callbacks are kept by the card and do nothing once the column is gone. The column itself
  // must not be null, because its channel and window are read right away.
  QPointer<ChatWidget> self(column);
  return new ChatColumnOverlayDelete(
      column->channel(),
      [self] {
        if (self) self->hideOverlay();
      },
      [self] {
        if (self) self->onChannelDeleted();
      },
      column->window()->width());
}
