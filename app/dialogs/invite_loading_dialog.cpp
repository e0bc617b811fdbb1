/*
 * Waits in a modal dialog while an invite's chat space is fetched, then hands the outcome back to
 * the awaiting caller. showInviteLoadingDialog() opens the dialog and starts loadInvite(), which
 * runs the loader and either closes the dialog or rebuilds it as an error view. Every closing path
 * goes through finish(), whose closed_ flag lets only the first one answer. The loader factories
 * below wrap a fetch in a time limit and copy what it brought into a shared InviteSharedChannel,
 * so the chat space itself travels beside the dialog's answer and not through it.
 */
#include "app/dialogs/invite_loading_dialog.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/dialogs/form_cards.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/modal_host.h"
#include "core/async/detached.h"
#include "core/async/time_limit.h"
#include "core/data/records/channel_data.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

const QString kInviteSameUuid = QStringLiteral("You are already a member of this chat space.");
const QString kInviteFailed =
    QStringLiteral("Failed to retreive chat space. The invite may be expired or invalid.");

}  // namespace

InviteLoadingDialog::InviteLoadingDialog(InviteLoader loader, QString title, QString message,
                                         QWidget* parent)
    : QWidget(parent),
      loader_(std::move(loader)),
      title_(std::move(title)),
      message_(std::move(message)) {
  setObjectName(QStringLiteral("InviteLoadingDialog"));
  // A QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground, true);
  // The dialog must be able to take focus itself, as build() gives it focus so that Escape arrives
  // in keyPressEvent().
  setFocusPolicy(Qt::StrongFocus);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#InviteLoadingDialog { background: %1; border-radius: 20px; }")
                    .arg(cs.surface.name()));
  setMinimumWidth(280);
  setMaximumWidth(400);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  build();
}

InviteLoadingDialog::~InviteLoadingDialog() { closed_ = true; }

// Rebuilds the column from isLoading_ and errorText_, so both must be set before the call. It runs
// in the constructor for the waiting view and again from loadInvite() for the error view.
void InviteLoadingDialog::build() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // takeAt() hands over the layout item but not its widget, so each is freed separately. The
  // widget is hidden at once because deleteLater() leaves it alive until the event loop gets to
  // it.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* title = formText(title_, this, 18, true, false);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  QPushButton* button = nullptr;
  if (isLoading_) {
    auto* band = new QWidget(this);
    band->setFixedHeight(60);
    auto* bandLine = new QVBoxLayout(band);
    bandLine->setContentsMargins(0, 0, 0, 0);
    auto* dots = LoadingAnimations::stretchedDots(cs.primary, 50);
    dots->setParent(band);
    bandLine->addWidget(dots, 0, Qt::AlignCenter);
    column->addWidget(band);
    auto* text = formText(message_, this, 14, false, true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    button = new QPushButton(QStringLiteral("Cancel"), this);
    button->setObjectName(QStringLiteral("invite-cancel"));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("color: %1;").arg(cs.outline.name()));
    connect(button, &QPushButton::clicked, this, [this] { cancel(); });
  } else {
    auto* icon = formText(QStringLiteral("\u2716"), this, 40, false, false);
    icon->setObjectName(QStringLiteral("invite-error-icon"));
    icon->setFixedHeight(48);
    icon->setAlignment(Qt::AlignCenter);
    QPalette pal = icon->palette();
    // QLabel draws its text in the WindowText role; the same palette colours the error text below.
    pal.setColor(QPalette::WindowText, cs.error);
    icon->setPalette(pal);
    column->addWidget(icon);
    auto* text = formText(errorText_.value_or(QStringLiteral("An unknown error occurred")), this,
                          14, false, false);
    text->setObjectName(QStringLiteral("invite-error-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setPalette(pal);
    column->addWidget(text);
    button = new QPushButton(QStringLiteral("OK"), this);
    button->setObjectName(QStringLiteral("invite-ok"));
    connect(button, &QPushButton::clicked, this, [this] { acknowledge(); });
  }
  column->addWidget(button, 0, Qt::AlignHCenter);
  // The width stays what the overlay gave (280 to 400); the height follows the new texts, which
  // wrap in it rather than narrowing the dialog to its smallest size.
  // Shown now, so that they count in the measure below (a layout passes over hidden ones).
  for (int i = 0; i < column->count(); ++i)
    if (QWidget* item = column->itemAt(i)->widget()) item->show();
  const int w = std::clamp(width(), minimumWidth(), maximumWidth());
  // heightForWidth() is -1 when nothing in the layout depends on the width, and the minimum hint
  // then decides. A dialog 320 wide stays 320 and only its height changes.
  resize(w, std::max(heightForWidth(w), minimumSizeHint().height()));
  updateGeometry();
  // The button that may have held the focus has just been replaced, so the focus goes to the
  // dialog and Escape keeps working.
  setFocus();
}

// Runs the loader at most once. After the await only `self` may be used, because the dialog can be
// destroyed meanwhile, or be closed and still await deletion; closed_ covers that second case.
QCoro::Task<void> InviteLoadingDialog::loadInvite() {
  if (started_) co_return;
  started_ = true;
  QPointer<InviteLoadingDialog> self(this);
  // The loader is held by the frame: the dialog may go while it runs.
  const InviteLoader loader = loader_;
  try {
    const SharePkgResult result = co_await loader();
    if (!self || self->closed_) co_return;
    if (isUsableSharePkg(result)) {
      self->finish(InviteLoadingData{InviteLoadingResult::success, std::nullopt});
      co_return;
    }
    self->isLoading_ = false;
    self->hasError_ = true;
    // Only results that cannot be joined get here. Being a member already has its own text, and
    // the others share the general one.
    self->errorText_ = result == SharePkgResult::sameUUID ? kInviteSameUuid : kInviteFailed;
  } catch (const TimeLimitExceeded&) {
    if (!self || self->closed_) co_return;
    // Handlers are tried in order, so the time limit stands ahead of std::exception to keep its
    // own message.
    self->isLoading_ = false;
    self->hasError_ = true;
    self->errorText_ = QStringLiteral("Loading invite from server timed out.");
  } catch (const std::exception& e) {
    if (!self || self->closed_) co_return;
    self->isLoading_ = false;
    self->hasError_ = true;
    self->errorText_ = QStringLiteral("Error loading invite: ") + QString::fromUtf8(e.what());
  }
  // Reached by the failure paths only, since success has returned. Nothing suspends between the
  // last check of `self` and this call, so the pointer still holds.
  self->build();
}

void InviteLoadingDialog::cancel() {
  finish(InviteLoadingData{InviteLoadingResult::cancelled, std::nullopt});
}

void InviteLoadingDialog::acknowledge() {
  // Returns the text the user has just read, so the caller can log or repeat it.
  finish(InviteLoadingData{InviteLoadingResult::error,
                           errorText_.value_or(QStringLiteral("Unknown error")).toStdString()});
}

void InviteLoadingDialog::finish(const InviteLoadingData& data) {
  // A second click, or Escape after a click, ends here and cannot close the modal twice.
  if (closed_) return;
  closed_ = true;
  // The answer crosses ModalHost as a QVariantMap with the enum as an int.
  // showInviteLoadingDialog() reads the same keys back, so both ends must change together.
  QVariantMap value{{QStringLiteral("result"), static_cast<int>(data.result)}};
  if (data.error) value.insert(QStringLiteral("error"), QString::fromStdString(*data.error));
  ModalHost::close(this, value);
}

void InviteLoadingDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (isLoading_)
      cancel();
    else
      acknowledge();
    return;
  }
  QWidget::keyPressEvent(e);
}

QCoro::Task<std::optional<InviteLoadingData>> showInviteLoadingDialog(QWidget* page,
                                                                      InviteLoader loader) {
  if (!page) co_return std::nullopt;
  auto* dialog = new InviteLoadingDialog(std::move(loader), QStringLiteral("Joining Chat Space"),
                                         QStringLiteral("Fetching chat space details..."));
  ModalOptions options;
  options.barrierDismissible = false;
  options.layout = [](QWidget* content, const QRect& overlay) {
    // Leaves 24 pixels on each side within the limits: an overlay 360 wide gives 312, one 1000
    // wide gives 400 at x offset 300, and one 300 wide gives the minimum of 280.
    const int width = std::clamp(overlay.width() - 48, 280, 400);
    const int height = content->heightForWidth(width) > 0 ? content->heightForWidth(width)
                                                          : content->sizeHint().height();
    content->setGeometry(overlay.x() + (overlay.width() - width) / 2,
                         overlay.y() + (overlay.height() - height) / 2, width, height);
  };
  QPointer<InviteLoadingDialog> started(dialog);
  // The modal is opened before the load starts, so a loader that answers without suspending still
  // finds a modal to close. `started` is checked afterwards in case the dialog did not survive the
  // call.
  auto shown = ModalHost::show(page, dialog, std::move(options));
  if (started)
    startDetached(started->loadInvite(),
                  [](const std::string& e) { Qlog::log().error("[InviteLoadingDialog] " + e); });
  const std::optional<QVariant> value = co_await std::move(shown);
  if (!value) co_return std::nullopt;
  const QVariantMap map = value->toMap();
  InviteLoadingData data;
  data.result = static_cast<InviteLoadingResult>(map.value(QStringLiteral("result")).toInt());
  if (map.contains(QStringLiteral("error")))
    data.error = map.value(QStringLiteral("error")).toString().toStdString();
  co_return data;
}

namespace {

// Takes its arguments by value so that the coroutine frame owns them across the await. `clock` is
// only a pointer and must outlive the fetch.
QCoro::Task<SharePkgResult> inviteFetchKept(
    std::function<QCoro::Task<ProcSharedChannel>(std::string)> fetch, std::string code,
    std::shared_ptr<InviteSharedChannel> kept, Clock* clock) {
  // On timeout or failure this throws and `kept` stays untouched, so its resultText() reads
  // "null".
  const ProcSharedChannel shared =
      co_await withTimeLimit(fetch(std::move(code)), kInviteLoadLimit, *clock);
  // Stored for unusable results too, and also when the answer comes after Cancel, so a filled
  // `kept` does not mean that the dialog reported success.
  kept->result = shared.result;
  kept->channel = shared.channel;
  co_return shared.result;
}

}  // namespace

InviteLoader inviteSharedChannelLoader(
    std::function<QCoro::Task<ProcSharedChannel>(std::string)> fetch, QString code,
    std::shared_ptr<InviteSharedChannel> kept, Clock& clock) {
  // The loader owns copies of the fetch and the code but holds the clock by address. It passes
  // copies on, so it stays intact after a call.
  return [fetch = std::move(fetch), code = code.toStdString(), kept, clock = &clock] {
    return inviteFetchKept(fetch, code, kept, clock);
  };
}

namespace {

QCoro::Task<ProcSharedChannel> inviteWorkerFetch(std::string code) {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  // This is a plain function and not a coroutine, so it throws at the call. That call happens
  // inside inviteFetchKept(), whose task carries the exception to loadInvite(), and the dialog
  // shows its text.
  if (!proc) throw std::runtime_error(ProcMain::kNotConnectedText);
  return proc->getSharedChannel(std::move(code));
}

}  // namespace

InviteLoader workerInviteLoader(QString code, std::shared_ptr<InviteSharedChannel> kept,
                                Clock& clock) {
  return inviteSharedChannelLoader(inviteWorkerFetch, std::move(code), std::move(kept), clock);
}
