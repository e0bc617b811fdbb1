/*
 * Lets the user reload or delete a channel's messages and choose the age at which they are deleted
 * automatically. The view is drawn from a few members: most taps change one and call redraw(),
 * which rebuilds the whole content, while typing and the checkbox only record their value. The
 * three handlers share one course: refuse while busy or closed, mark the sheet busy, await
 * AppActionsUI, then close on success or become usable again. The sheet may be destroyed during an
 * await, so they copy what they need first and afterwards reach it through a QPointer.
 */
#include "app/dialogs/messages_sheet_w.h"

#include <QtCore/QPointer>
#include <QtGui/QIntValidator>
#include <QtGui/QPainter>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/dialogs/channel_share_w.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

// Word wrap makes the label's height depend on its width, which is why the box around the delete
// panel measures by width.
QLabel* mswText(const QString& text, int px, int weight, QColor color) {
  auto* l = MyText::label(text, TextStyle(color, px, weight));
  l->setWordWrap(true);
  return l;
}

// Last stop for exceptions that leave a detached handler, including the TaskScopeClosed the
// handlers rethrow.
void mswDetachedError(const std::string& e) { Qlog::log().error("[MessagesSheetW] " + e); }

// A small spinner mark in one colour, shown in a busy button instead of its text.
class MswSpinner final : public QWidget {
 public:
  explicit MswSpinner(QColor color) : color_(color) {
    setObjectName(QStringLiteral("confirm-spinner"));
    setProperty("spinnerColor", color);
  }
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree: the arc starts at 90 degrees, the top, and
    // runs 270 degrees counter-clockwise, leaving a quarter open. The inset of 2 keeps the 2.2
    // wide pen, which reaches 1.1 past the path, inside the widget.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
  }

 private:
  QColor color_;
};

// Shows its one child cut to a share of the child's height (the share taken from `motion`): the
// child keeps its full size and is laid out as usual, the box only uncovers part of it.
class MswRevealBox final : public QWidget {
 public:
  MswRevealBox(QWidget* child, AnimationController* motion) : child_(child), motion_(motion) {
    setObjectName(QStringLiteral("delete-confirm-box"));
    child_->setParent(this);
    // With a fixed vertical policy the layout gives the box exactly the height it asks for, so the
    // animation value alone decides how much shows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // A panel 120 high at motion value 0.25 gives 30. The clamp keeps a value outside 0 to 1 from
    // producing a negative or oversized box.
    return static_cast<int>(std::lround(fullHeight(w) * std::clamp(motion_->value(), 0.0, 1.0)));
  }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : child_->sizeHint().width();
    return {child_->sizeHint().width(), heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The child gets its full height even when the box is shorter; Qt clips children to their
    // parent, so the rows stay in place while they are uncovered.
    child_->setGeometry(0, 0, width(), fullHeight(width()));
  }

 private:
  int fullHeight(int w) const {
    // The height for the width can fall short of what the panel's rows need at their least (a
    // button row of fixed height): the panel must never be cut above its buttons.
    const int forWidth =
        child_->hasHeightForWidth() ? child_->heightForWidth(w) : child_->sizeHint().height();
    return std::max({forWidth, child_->minimumSizeHint().height(), child_->sizeHint().height()});
  }

  QWidget* child_;
  AnimationController* motion_;
};

}  // namespace

// The order here is the order of the chips. An empty value means that automatic deletion is off.
// The constructor also uses the list to tell a preset from a custom period, so removing an entry
// turns stored values of that length into custom ones.
const std::vector<std::pair<std::optional<int64_t>, QString>>& MessagesSheetW::presets() {
  static const std::vector<std::pair<std::optional<int64_t>, QString>> list{
      {std::nullopt, QStringLiteral("Off")}, {1, QStringLiteral("1 day")},
      {7, QStringLiteral("1 week")},         {30, QStringLiteral("1 month")},
      {90, QStringLiteral("3 months")},      {365, QStringLiteral("1 year")}};
  return list;
}

std::optional<int64_t> MessagesSheetW::parseCustomDays(const QString& text) {
  // Digits only and short: no sign, no blanks, nothing that could overflow.
  if (text.isEmpty() || text.size() > kMaxCustomDigits) return std::nullopt;
  // Compares with ASCII digits, because QChar::isDigit() would also accept digits of other
  // scripts.
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qlonglong days = text.toLongLong(&ok);
  // Zero is refused, as "off" is expressed by an empty value and not by 0.
  if (!ok || days < 1 || days > kMaxCustomDays) return std::nullopt;
  return static_cast<int64_t>(days);
}

MessagesSheetW::MessagesSheetW(std::shared_ptr<ChannelStateUI> channel,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("MessagesSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  selectedDays_ = channel_->msgLifecycleDays;
  // A stored 7 matches "1 week" and selects that chip. A stored 45 matches none, so the custom
  // field opens with "45" in it. With nothing stored, isCustom_ keeps its initial value.
  if (selectedDays_) {
    bool preset = false;
    for (const auto& [days, label] : presets()) preset = preset || days == selectedDays_;
    isCustom_ = !preset;
    if (isCustom_) customText_ = QString::number(*selectedDays_);
  }
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  confirmMotion_ =
      new AnimationController(kConfirmResizeLength, this, &AppState::instance().clock());
  // Each animation step makes the layout ask the box for its height again. Without this the value
  // would change but the panel would not move.
  connect(confirmMotion_, &AnimationController::valueChanged, this, [this] {
    if (confirmBox_) confirmBox_->updateGeometry();
  });
  // Must follow the creation of confirmMotion_, whose value redraw() reads.
  redraw();
}

// The standalone way to open the sheet. It passes no close callback, unlike
// buildChatColumnMessagesSheet().
QCoro::Task<void> MessagesSheetW::show(QWidget* context, std::shared_ptr<ChannelStateUI> channel) {
  co_await StyledSheetContainer::show(context, new MessagesSheetW(std::move(channel)));
}

// Changes only the pending choice; the channel is untouched until handleSave(). Clearing the
// custom text makes a later tap on "Custom" start with an empty field.
void MessagesSheetW::choosePreset(std::optional<int64_t> days) {
  if (isBusy_) return;
  isCustom_ = false;
  selectedDays_ = days;
  customText_.clear();
  redraw();
}

void MessagesSheetW::chooseCustom() {
  if (isBusy_) return;
  isCustom_ = true;
  // Coming from a preset, the text is empty and the preset's days are dropped. Tapping "Custom"
  // again with "45" typed keeps the 45.
  if (customText_.isEmpty()) selectedDays_.reset();
  redraw();
  // redraw() has just created a new field, so focus can be given only now.
  if (customField_) customField_->setFocus();
}

// Does not redraw, since that would replace the field while the user types in it. Text that does
// not parse leaves the last valid selectedDays_ in place; handleSave() parses the text again and
// refuses it there.
void MessagesSheetW::onCustomTextChanged(const QString& text) {
  customText_ = text;
  if (const auto days = parseCustomDays(text)) selectedDays_ = days;
}

void MessagesSheetW::toggleDeleteConfirm() {
  if (isBusy_) return;
  showDeleteConfirm_ = !showDeleteConfirm_;
  redraw();
  // Opening shows the panel at once and grows it; closing shrinks it, then takes it away.
  QPointer<MessagesSheetW> self(this);
  confirmMotion_->animateTo(showDeleteConfirm_ ? 1.0 : 0.0, QEasingCurve(QEasingCurve::InOutCubic),
                            [self] {
                              // If the panel was opened again while it was closing, the flag is
                              // true once more and the panel must stay. Otherwise the motion has
                              // reached 0 and this redraw leaves the panel out.
                              if (self && !self->showDeleteConfirm_) self->redraw();
                            });
}

// No redraw is needed, as the checkbox already shows its new state. The member carries that state
// over to the checkbox made by the next redraw().
void MessagesSheetW::setDeleteForAll(bool on) {
  if (isBusy_) return;
  deleteForAll_ = on;
}

// Enabled states are set while the content is built, so a change of busy state takes effect only
// through redraw().
void MessagesSheetW::setBusy(bool on) {
  isBusy_ = on;
  redraw();
}

void MessagesSheetW::closeSheet() { closeChannelSheetOnce(this, closed_, onClose_); }

// Replaces every control, so whatever must outlast a rebuild has to live in a member, as
// customText_ and deleteForAll_ do. Pointers to controls must not be kept across a call.
void MessagesSheetW::redraw() {
  if (content_) {
    // Out of the view at once (lookups no longer find it); freed from the event loop, as the
    // tap that got here may come from inside it.
    content_->hide();
    // Losing its parent also takes the old content out of the sheet's layout, so the new content
    // does not end up below it.
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  // The old field belongs to the discarded content. A new one exists only in custom mode, hence
  // the null checks where the field is used.
  customField_ = nullptr;
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<MessagesSheetW> self(this);
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  auto* title = mswText(QStringLiteral("Messages"), 20, 700, cs.onSurface);
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);

  // The actions.
  auto* reload = StdWidgetz::sheetSecondaryButton(
      this, QIcon(), QStringLiteral("\u21BB  Reload Messages"), [self] {
        if (self && !self->isBusy_) startDetached(self->handleReload(), mswDetachedError);
      });
  reload->setObjectName(QStringLiteral("messages-reload"));
  reload->setEnabled(!isBusy_);
  v->addWidget(reload);
  SecondaryButtonOptions danger;
  danger.backgroundColor = cs.errorContainer;
  danger.foregroundColor = cs.onErrorContainer;
  auto* deleteAll = StdWidgetz::sheetSecondaryButton(
      this, kitIcon(KitIcon::remove, cs.onErrorContainer), QStringLiteral("Delete All Messages"),
      [self] {
        if (self) self->toggleDeleteConfirm();
      },
      danger);
  deleteAll->setObjectName(QStringLiteral("messages-delete-all"));
  deleteAll->setEnabled(!isBusy_);
  v->addWidget(deleteAll);
  confirmBox_ = nullptr;
  // Opening begins at motion value 0, where the flag lets the panel in; closing begins with the
  // flag already false, where the remaining value keeps the panel until it has shrunk.
  if (showDeleteConfirm_ || confirmMotion_->value() > 0) {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("delete-confirm"));
    QColor faint = cs.error;
    // The alpha survives only because the colour is written as HexArgb below; QColor::name()
    // without a format drops it.
    faint.setAlphaF(0.4);
    panel->setStyleSheet(QStringLiteral("#delete-confirm { background: %1; border: 1px solid %2;"
                                        " border-radius: 12px; }")
                             .arg(cs.errorContainer.name(), faint.name(QColor::HexArgb)));
    auto* p = new QVBoxLayout(panel);
    p->setContentsMargins(12, 10, 12, 10);
    p->addWidget(
        mswText(QStringLiteral("Are you sure you want to delete all messages in this channel?"), 14,
                500, cs.onErrorContainer));
    // Others are not offered the choice, and handleDelete() checks the role again.
    if (channel_->isAdmin) {
      auto* forAll = new QCheckBox(QStringLiteral("Delete for all members"));
      forAll->setObjectName(QStringLiteral("delete-for-all"));
      forAll->setChecked(deleteForAll_);
      forAll->setEnabled(!isBusy_);
      connect(forAll, &QCheckBox::toggled, this, [self](bool on) {
        if (self) self->setDeleteForAll(on);
      });
      p->addWidget(forAll);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A text button in the panel's own text colour: the platform's button, focused as the panel
    // opens, drew its label pale on a pale face over the error colours.
    KitButton::Look cancelLook;
    cancelLook.foreground = cs.onErrorContainer;
    cancelLook.fontWeight = 600;
    auto* cancel = new KitButton(QIcon(), QStringLiteral("Cancel"), cancelLook);
    cancel->setObjectName(QStringLiteral("delete-cancel"));
    cancel->setEnabled(!isBusy_);
    connect(cancel, &QAbstractButton::clicked, this, [self] {
      if (self) self->toggleDeleteConfirm();
    });
    buttons->addWidget(cancel);
    SecondaryButtonOptions confirmLook;
    confirmLook.backgroundColor = cs.error;
    confirmLook.foregroundColor = cs.onError;
    confirmLook.shrinkWrap = true;
    confirmLook.isProcessing = isBusy_;
    confirmLook.processingWidget = new MswSpinner(Qt::white);
    auto* confirm = StdWidgetz::sheetSecondaryButton(
        this, QIcon(), QStringLiteral("Confirm"),
        [self] {
          if (self && !self->isBusy_) startDetached(self->handleDelete(), mswDetachedError);
        },
        confirmLook);
    confirm->setObjectName(QStringLiteral("delete-confirm-button"));
    confirm->setEnabled(!isBusy_);
    buttons->addWidget(confirm);
    p->addLayout(buttons);
    confirmBox_ = new MswRevealBox(panel, confirmMotion_);
    v->addWidget(confirmBox_);
  }

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(
      QStringLiteral("background: %1; border: none;").arg(cs.outlineVariant.name()));
  auto* dividerRow = new QHBoxLayout;
  dividerRow->setContentsMargins(24, 0, 24, 0);
  dividerRow->addWidget(divider);
  v->addLayout(dividerRow);

  // The lifecycle.
  v->addWidget(mswText(QStringLiteral("Message Lifecycle"), 16, 700, cs.onSurface));
  v->addWidget(
      mswText(QStringLiteral("Automatically delete messages older than the selected period."), 13,
              400, cs.onSurfaceVariant));
  auto* chips = new QWidget;
  auto* flow = new TagFlowLayout(8, 8, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  // Captures by reference, which is fine only because it is called within this redraw(); the tap
  // handlers outlive the call and therefore hold `self` and copies.
  const auto addChip = [&](const QString& label, bool chosen, std::function<void()> onTap) {
    auto* chip = new QPushButton(label);
    chip->setObjectName(QStringLiteral("lifecycle-chip"));
    chip->setProperty("chosen", chosen);
    chip->setEnabled(!isBusy_);
    chip->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 5px 12px;"
                       " background: %2; color: %3; font-weight: %4; }")
            .arg(cs.outlineVariant.name(),
                 chosen ? cs.primaryContainer.name() : QStringLiteral("transparent"),
                 (chosen ? cs.onPrimaryContainer : cs.onSurface).name(),
                 chosen ? QStringLiteral("700") : QStringLiteral("400")));
    connect(chip, &QPushButton::clicked, this, std::move(onTap));
    flow->addWidget(chip);
  };
  for (const auto& [days, label] : presets()) {
    // The isCustom_ test keeps two chips from lighting up at once: 7 typed as a custom value marks
    // "Custom" and not "1 week". "Off" lights up because two empty optionals compare equal.
    addChip(label, !isCustom_ && selectedDays_ == days, [self, d = days] {
      if (self) self->choosePreset(d);
    });
  }
  addChip(QStringLiteral("Custom"), isCustom_, [self] {
    if (self) self->chooseCustom();
  });
  v->addWidget(chips);
  if (isCustom_) {
    auto* row = new QHBoxLayout;
    customField_ = new QLineEdit;
    customField_->setObjectName(QStringLiteral("custom-days"));
    customField_->setFixedWidth(100);
    customField_->setPlaceholderText(QStringLiteral("Days"));
    customField_->setMaxLength(kMaxCustomDigits);
    // Filters typing only. A "0" passes here and is refused by parseCustomDays() on saving.
    customField_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}")), customField_));
    customField_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Set before textChanged is connected, so refilling the field during a rebuild does not count
    // as typing.
    customField_->setText(customText_);
    customField_->setEnabled(!isBusy_);
    connect(customField_, &QLineEdit::textChanged, this, [self](const QString& text) {
      if (self) self->onCustomTextChanged(text);
    });
    row->addWidget(customField_);
    row->addWidget(mswText(QStringLiteral("days"), 14, 400, cs.onSurface));
    row->addStretch(1);
    v->addLayout(row);
  }

  v->addWidget(StdWidgetz::sheetActionButtons(
      this, isBusy_,
      [self] {
        if (self) self->closeSheet();
      },
      [self] {
        if (self) startDetached(self->handleSave(), mswDetachedError);
      },
      kitIcon(KitIcon::check, cs.onPrimary), QStringLiteral("Save")));
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  updateGeometry();
}

// Validates the choice, stores it through AppActionsUI and closes the sheet on success. After a
// failure the sheet stays open with the choice kept, so the user can try again.
QCoro::Task<void> MessagesSheetW::handleSave() {
  if (isBusy_ || closed_) co_return;
  if (isCustom_) {
    // Has to be read before setBusy(true), which replaces the field.
    const QString text = customField_ ? customField_->text() : customText_;
    const auto days = parseCustomDays(text);
    if (!days) {
      GlobalUIAlert::showWarning(QStringLiteral("Enter a valid number of days"));
      co_return;
    }
    selectedDays_ = days;
  }
  // The local shared pointer keeps the channel alive through the await even if the sheet, and
  // channel_ with it, is gone.
  const auto channel = channel_;
  const std::optional<int64_t> days = selectedDays_;
  // Nothing changed, for example 30 stored and "1 month" still chosen, so the sheet closes without
  // a request.
  if (days == channel->msgLifecycleDays) {
    closeSheet();
    co_return;
  }
  QPointer<MessagesSheetW> self(this);
  setBusy(true);
  try {
    const ChannelLifecycleUpdate update =
        co_await AppActionsUI::updateChannelLifecycle(channel->dbid, days);
    if (update.success) {
      // Written only after success, so the sheet shows the stored setting when it is next opened.
      channel->msgLifecycleDays = days;
      QString text;
      // Turning the lifecycle off ignores the count. Otherwise 7 days with nothing deleted
      // announces the period, a count of 1 gives "1 message deleted" and 3 gives "3 messages
      // deleted".
      if (!days)
        text = QStringLiteral("Message lifecycle disabled");
      else if (update.deletedCount == 0)
        text = QStringLiteral("Messages will auto-delete after %1 days").arg(*days);
      else
        text = QStringLiteral("%1 message%2 deleted according to lifecycle")
                   .arg(update.deletedCount)
                   .arg(update.deletedCount == 1 ? QString() : QStringLiteral("s"));
      GlobalUIAlert::showSuccess(text);
      if (self && !self->closed_) self->closeSheet();
    } else {
      GlobalUIAlert::showError(QStringLiteral("Failed to update lifecycle setting"));
    }
  } catch (const TaskScopeClosed&) {
    // Passed on before the general handler can turn it into an error alert; the busy reset below
    // is skipped as well.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[MessagesSheetW] save lifecycle error: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Error saving lifecycle setting"));
  }
  // Skipped once the sheet is closed, so that a closing sheet is not rebuilt.
  if (self && !self->closed_) self->setBusy(false);
}

QCoro::Task<void> MessagesSheetW::handleReload() {
  if (isBusy_ || closed_) co_return;
  QPointer<MessagesSheetW> self(this);
  // Copied before the await, after which channel_ may no longer be reachable.
  const int64_t dbid = channel_->dbid;
  setBusy(true);
  try {
    if (co_await AppActionsUI::reloadChannelMessages(dbid)) {
      GlobalUIAlert::showSuccess(QStringLiteral("Messages reloaded"));
      if (self && !self->closed_) self->closeSheet();
    } else {
      GlobalUIAlert::showError(QStringLiteral("Failed to reload messages"));
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[MessagesSheetW] reload error: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Error reloading messages"));
  }
  if (self && !self->closed_) self->setBusy(false);
}

// Clears the messages and, on success, leaves a summary in place of the success alert the other
// two handlers show.
QCoro::Task<void> MessagesSheetW::handleDelete() {
  if (isBusy_ || closed_) co_return;
  QPointer<MessagesSheetW> self(this);
  const int64_t dbid = channel_->dbid;
  // Only an admin deletes for every member, whatever the box held.
  const bool forAll = channel_->isAdmin && deleteForAll_;
  setBusy(true);
  try {
    const AppActionsUI::ClearCounts counts =
        co_await AppActionsUI::clearChannelMessages(dbid, forAll);
    if (counts.success) {
      // Uses local values only, so the summary is added even if the sheet was closed while the
      // request ran.
      AppActionsUI::addLocalClearMessagesSummary(dbid, counts, forAll);
      if (self && !self->closed_) self->closeSheet();
    } else {
      GlobalUIAlert::showError(QStringLiteral("Failed to delete messages"));
    }
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[MessagesSheetW] delete error: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Error deleting messages"));
  }
  if (self && !self->closed_) self->setBusy(false);
}

// Builds the sheet for display inside a chat column, where closing means hiding the column's
// overlay. `column` must not be null, as its channel is read at once; the QPointer covers only a
// column destroyed later.
QWidget* buildChatColumnMessagesSheet(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  return new StyledSheetContainer(new MessagesSheetW(column->channel(), [self] {
    if (self) self->hideOverlay();
  }));
}
