/*
 * Lets the user review an invited channel, adjust its alias and notification settings, and then
 * join or decline. The form scrolls in the middle, while the action buttons stay fixed below it.
 * Each button starts a coroutine that marks the page busy, sends the answer through
 * setSharedChannelAccepted and hands the outcome to report, which calls the callback or closes the
 * sheet or route. A failure lifts the busy state and shows an alert, so the user can try again.
 * Separately, fitContent keeps the content's width in step with the page and the scroll viewport.
 */
#include "app/dialogs/invite_confirmation_page.h"

#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

void icpLog(const std::string& line) { Qlog::log().info("[InviteConfirmationPage] " + line); }
void icpDetached(const std::string& e) { Qlog::log().error("[InviteConfirmationPage] " + e); }

// A missing key, an empty text and one of only spaces all give nullopt, so a blank field counts as
// not set. For example, " Ann " gives "Ann" and "   " gives nullopt.
std::optional<std::string> icpTrimmed(const QVariantMap& values, const char* key) {
  const QString k = QString::fromUtf8(key);
  if (!values.contains(k)) return std::nullopt;
  const QString text = values.value(k).toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

// Throws instead of returning null, so that a missing connection takes the same path as a failed
// request: both handlers call this inside their try block and show the text in an alert.
ProcMain& icpProc() {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) throw std::runtime_error(ProcMain::kNotConnectedText);
  return *proc;
}

}  // namespace

// `onResult` is used only when `embedded` is true. content_ is created before buildWelcomeSection
// and the form, because both take it as their parent.
InviteConfirmationPage::InviteConfirmationPage(
    std::shared_ptr<ChannelStateUI> channel, bool embedded,
    std::function<void(InviteConfirmationResult)> onResult, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      embedded_(embedded),
      onResult_(std::move(onResult)) {
  setObjectName(QStringLiteral("InviteConfirmationPage"));
  setAutoFillBackground(true);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The app bar: the title centred, no back arrow.
  auto* bar = new QWidget(this);
  bar->setFixedHeight(56);
  auto* barLine = new QHBoxLayout(bar);
  auto* title = formText(QStringLiteral("Join Chat Space"), bar, 20, false, false);
  title->setAlignment(Qt::AlignCenter);
  barLine->addWidget(title);
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The content takes the viewport's width, so nothing is left to scroll sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The page's own resizeEvent does not cover changes of the viewport alone, so eventFilter
  // watches for them. It is installed before content_ is created, and so the filter tests content_
  // first.
  scroll->viewport()->installEventFilter(this);
  scrollPart_ = scroll;
  // The holder is stretched to the viewport by the scroll area, while content_ inside it has the
  // fixed width set in fitContent and is centred.
  auto* holder = new QWidget;
  auto* holderLine = new QHBoxLayout(holder);
  holderLine->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(holder);
  content_->setObjectName(QStringLiteral("invite-content"));
  auto* contentColumn = new QVBoxLayout(content_);
  contentColumn->setContentsMargins(16, 16, 16, 16);
  contentColumn->setSpacing(16);
  contentColumn->addWidget(buildWelcomeSection());
  form_ = new ChannelEditForm(channel_, ChannelEditFormConfig::inviteConfirmation(), {}, content_);
  form_->setMinimumHeight(360);
  contentColumn->addWidget(form_, 1);
  holderLine->addWidget(content_, 0, Qt::AlignHCenter);
  scroll->setWidget(holder);
  column->addWidget(scroll, 1);

  // Added to the page's column, not to the scrolled content, so the buttons stay in view however
  // long the form is.
  auto* actions = buildActionButtons();
  auto* shadow = new QGraphicsDropShadowEffect(actions);
  shadow->setBlurRadius(12);
  // The negative offset throws the shadow upwards, over the edge of the scrolled form.
  shadow->setOffset(0, -2);
  shadow->setColor(QColor(0, 0, 0, 40));
  actions->setGraphicsEffect(shadow);
  column->addWidget(actions);
  QPalette pal = palette();
  // Together with setAutoFillBackground above, this palette role paints the page's background.
  pal.setColor(QPalette::Window, cs.surface);
  setPalette(pal);
}

QWidget* InviteConfirmationPage::buildWelcomeSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* box = new QFrame(content_);
  box->setObjectName(QStringLiteral("invite-welcome"));
  // The id selector limits the style to this box; with a plain rule the labels inside would take
  // on the background and radius too. It must match the object name set above.
  box->setStyleSheet(QStringLiteral("#invite-welcome { background: %1; border-radius: 12px; }")
                         .arg(cs.primaryContainer.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 16, 16, 16);
  auto* icon = formText(QStringLiteral("\U0001F389"), box, 32, false, false);
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* title = formText(QStringLiteral("Chat Space Settings"), box, 18, true, false);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text = formText(
      QStringLiteral("Review the chat space details below and customize your settings before "
                     "joining."),
      box, 14, false, true);
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  return box;
}

QWidget* InviteConfirmationPage::buildActionButtons() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("invite-actions"));
  box->setAutoFillBackground(true);
  QPalette pal = box->palette();
  pal.setColor(QPalette::Window, cs.surface);
  box->setPalette(pal);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  join_ = new QPushButton(QStringLiteral("\u2714  Join Chat Space"), box);
  join_->setObjectName(QStringLiteral("invite-join"));
  join_->setMinimumHeight(44);
  // The disabled colours are what the user sees while the page is busy.
  join_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                      " border-radius: 22px; font-weight: 600; }"
                                      "QPushButton:disabled { background: %3; color: %4; }")
                           .arg(cs.primary.name(), cs.onPrimary.name(),
                                cs.surfaceContainerHighest.name(), cs.onSurfaceVariant.name()));
  // A click slot cannot await, so the task is started detached, with icpDetached as its handler
  // for logging errors.
  connect(join_, &QPushButton::clicked, this, [this] { startDetached(handleJoin(), icpDetached); });
  column->addWidget(join_);
  decline_ = new QPushButton(QStringLiteral("\u2716  Decline Invite"), box);
  decline_->setObjectName(QStringLiteral("invite-decline"));
  decline_->setMinimumHeight(44);
  decline_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                         " border: 1px solid %1; border-radius: 22px; }"
                                         "QPushButton:disabled { color: %2; border-color: %2; }")
                              .arg(cs.error.name(), cs.onSurfaceVariant.name()));
  connect(decline_, &QPushButton::clicked, this,
          [this] { startDetached(handleDecline(), icpDetached); });
  column->addWidget(decline_);
  auto* note = formText(QStringLiteral("Declining will remove this chat space from your device."),
                        box, 12, false, true);
  note->setAlignment(Qt::AlignCenter);
  column->addWidget(note);
  return box;
}

// isBusy_ turns away a second join or decline in the handlers, and the disabled buttons show this
// to the user. Both must change together, which is why the handlers go through here.
void InviteConfirmationPage::setBusy(bool on) {
  isBusy_ = on;
  setFormBusyLook(scrollPart_, on);
  join_->setEnabled(!on);
  decline_->setEnabled(!on);
  join_->setText(on ? QStringLiteral("\u231B  Joining...")
                    : QStringLiteral("\u2714  Join Chat Space"));
}

// Outside embedded mode the result travels as an int in a QVariant, so whoever opened the page has
// to convert it back to the enum. An embedded page without a callback reports nothing.
void InviteConfirmationPage::report(InviteConfirmationResult result) {
  if (embedded_) {
    if (onResult_) onResult_(result);
    return;
  }
  closeSheetOrRoute(this, QVariant(static_cast<int>(result)));
}

QCoro::Task<void> InviteConfirmationPage::handleJoin() {
  if (isBusy_ || !form_) co_return;
  // The log gets the result of secretFingerprint in place of the channel's name.
  icpLog("User tapped Join for channel: " + secretFingerprint(channel_->name()));
  // Checked before the page turns busy, so an invalid form leaves the fields and buttons usable.
  if (!form_->validate()) {
    GlobalUIAlert::showError(QStringLiteral("Please fix the form errors before joining"));
    co_return;
  }
  // The page may be destroyed while the request is awaited. After that point only `self` may be
  // used to reach it, and the local copy of the pointer keeps the channel alive until the
  // coroutine ends.
  QPointer<InviteConfirmationPage> self(this);
  const auto channel = channel_;
  setBusy(true);
  try {
    const QVariantMap values = form_->getFormValues();
    channel->alias = icpTrimmed(values, "alias");
    channel->notifyAlias = icpTrimmed(values, "notificationAlias");
    channel->notifyEnabled =
        values.value(QStringLiteral("pushNotificationsEnabled"), false).toBool();
    co_await icpProc().setSharedChannelAccepted(true, channel->alias, channel->notifyAlias,
                                                channel->notifyEnabled);
    // Busy stays on: the page has done its one acceptance.
    if (self) self->report(InviteConfirmationResult::joined);
  } catch (const TaskScopeClosed&) {
    // Caught ahead of the general handler so that a closed scope is passed on and raises no alert.
    throw;
  } catch (const std::exception& e) {
    // Logged before `self` is tested, so the failure is recorded even if the page has gone; the
    // alert is shown only while the page exists.
    Qlog::log().error(std::string("[InviteConfirmationPage] Error joining channel: ") + e.what());
    if (!self) co_return;
    self->setBusy(false);
    GlobalUIAlert::showError(QStringLiteral("Failed to join chat space: ") +
                             QString::fromUtf8(e.what()));
  }
}

QCoro::Task<void> InviteConfirmationPage::handleDecline() {
  if (isBusy_) co_return;
  icpLog("User tapped Decline for channel: " + secretFingerprint(channel_->name()));
  QPointer<InviteConfirmationPage> self(this);
  const QString question =
      QStringLiteral("Are you sure you want to decline this invite? The chat space \"") +
      QString::fromStdString(channel_->name()) +
      QStringLiteral("\" will be removed from your device.");
  // The page is not yet busy during the question, so cancelling needs nothing undone. If the page
  // disappears while the dialog is open, nothing is sent, even after a yes.
  const bool yes = co_await StdWidgetz::showNoYesDialog(this, question, QStringLiteral("Cancel"),
                                                        QStringLiteral("Decline Invite?"),
                                                        QStringLiteral("Decline"));
  if (!yes || !self) co_return;
  self->setBusy(true);
  try {
    co_await icpProc().setSharedChannelAccepted(false);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // The package stays pending: the user can decline again or join.
    Qlog::log().error(std::string("[InviteConfirmationPage] Error declining channel: ") + e.what());
    if (!self) co_return;
    self->setBusy(false);
    GlobalUIAlert::showError(QStringLiteral("Failed to decline invite: ") +
                             QString::fromUtf8(e.what()));
    co_return;
  }
  if (!self) co_return;
  // Done before report, which may close the page; nothing touches the page after that call.
  self->setBusy(false);
  self->report(InviteConfirmationResult::declined);
}

void InviteConfirmationPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitContent();
}

bool InviteConfirmationPage::eventFilter(QObject* watched, QEvent* e) {
  // A vertical scroll bar coming or going changes the viewport's width, not the page's.
  if (content_ && watched == scrollPart_->viewport() && e->type() == QEvent::Resize) fitContent();
  // The event is only observed: passing it to the base class lets the viewport still handle its
  // resize.
  return QWidget::eventFilter(watched, e);
}

// Up to kNarrowScreen the content is as wide as the page; beyond it, the width is capped at
// kMaxContentWidth. The viewport then sets the final limit: on a narrow page of 400 px with a 12
// px scroll bar, 400 is wanted and 388 is set, so nothing is hidden under the bar.
void InviteConfirmationPage::fitContent() {
  const int w = width();
  const int wanted = w > kNarrowScreen ? std::min(kMaxContentWidth, w) : w;
  content_->setFixedWidth(std::min(wanted, scrollPart_->viewport()->width()));
}
