/*
 * Shows background work as a button that is either a painted cloud or a child widget with moving
 * dots. Each change of the app state runs redraw, which compares the model's visibility with dots_
 * and creates or drops the dots; paintEvent draws the cloud only while dots_ is null. A click
 * opens a popup through ModalHost in a detached coroutine, and the popup's button dismisses it
 * before it runs the host page's action.
 */
#include "app/widgetz/relay_sync_spinner_w.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/bg_activity_popup_content.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// The popup: the activity's body and "View Relays".
QWidget* rsspPopup(Clock* clock, std::function<void()> onViewRelays) {
  const Theme& t = ThemeFactory::current();
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("BgActivityPopup"));
  card->setAutoFillBackground(true);
  QPalette pal = card->palette();
  // Falls back to the plain surface colour when the theme leaves the container colour unset;
  // autoFillBackground above is what makes this palette entry visible.
  pal.setColor(QPalette::Window, t.scheme.surfaceContainerHigh.isValid()
                                     ? t.scheme.surfaceContainerHigh
                                     : t.scheme.surface);
  card->setPalette(pal);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(0, 0, 0, 12);
  v->addWidget(new BgActivityPopupContent(clock));
  auto* view = new QToolButton;
  view->setObjectName(QStringLiteral("ViewRelaysButton"));
  view->setText(QStringLiteral("View Relays"));
  view->setIcon(relayIcon(RelayIcon::cloud, t.scheme.primary, 16));
  view->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  view->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: 1px solid %2; "
                                     "border-radius: 14px; padding: 4px 12px; font-size: 12px; }")
                          .arg(t.scheme.primary.name(), t.scheme.outline.name()));
  // A QPointer, so that the click handler holds no dangling pointer to the card.
  QPointer<QWidget> self(card);
  QObject::connect(view, &QToolButton::clicked, card, [self, onViewRelays] {
    // The popup goes first, then the relay page opens.
    if (self) ModalHost::dismiss(self);
    if (onViewRelays) onViewRelays();
  });
  v->addWidget(view, 0, Qt::AlignHCenter);
  return card;
}

}  // namespace

RelaySyncSpinnerW::RelaySyncSpinnerW(std::function<void()> onOpenRelayPage, Clock* clock,
                                     QWidget* parent)
    : QAbstractButton(parent), onOpenRelayPage_(std::move(onOpenRelayPage)), clock_(clock) {
  setObjectName(QStringLiteral("RelaySyncSpinnerW"));
  setCursor(Qt::PointingHandCursor);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(6, 6, 6, 6);
  // Needs the layout made above, because redraw adds the dots to it. Called once by hand so that
  // work already running shows before the first change signal.
  redraw();
  connect(this, &QAbstractButton::clicked, this, [this] { openPopup(); });
  notifyConnection_ = connect(&AppState::instance().appStateNotify, &AppStateNotify::changed, this,
                              [this] { redraw(); });
}

// Cuts the subscription while the members still exist, so no redraw can run on a half-destroyed
// button.
RelaySyncSpinnerW::~RelaySyncSpinnerW() { disconnect(notifyConnection_); }

QColor RelaySyncSpinnerW::actionColor() const {
  const Theme& t = ThemeFactory::current();
  // The app bar's icon colour, else the scheme's on-surface colour.
  if (t.appBar.iconColor.isValid()) return t.appBar.iconColor;
  return t.scheme.onSurface;
}

void RelaySyncSpinnerW::redraw() {
  const BgActivityStateUI& state = AppState::instance().bgActivityState;
  const bool busy = state.isVisible;
  setToolTip(busy ? state.summary : QStringLiteral("Activity"));
  // Acts only when the state flips: further changes during the same work update the tooltip and
  // leave the running animation alone.
  if (busy && !dots_) {
    dots_ =
        LoadingAnimations::stretchedDots(actionColor(), kSize, clock_ ? *clock_ : Clock::system());
    dots_->setObjectName(QStringLiteral("RelaySyncDots"));
    // Clicks pass through the dots to the button beneath, so the popup opens in both states.
    dots_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(dots_);
  } else if (!busy && dots_) {
    // Hidden at once, destroyed later from the event loop; the null pointer lets paintEvent draw
    // the cloud again.
    dots_->hide();
    dots_->deleteLater();
    dots_ = nullptr;
  }
  update();
}

void RelaySyncSpinnerW::paintEvent(QPaintEvent*) {
  if (dots_) return;
  QPainter p(this);
  const QPixmap cloud = relayIconPixmap(RelayIcon::cloud, actionColor(), 24);
  // Centres the 24 px cloud: in a 40 px wide button it starts at x = 8.
  p.drawPixmap((width() - 24) / 2, (height() - 24) / 2, cloud);
}

void RelaySyncSpinnerW::openPopup() {
  QWidget* win = window();
  // The point is in window coordinates, centred under the button: for a 40 x 40 button it is (20,
  // 48) from the button's corner. It is taken once, when the popup opens.
  const QPoint below = mapTo(win, QPoint(width() / 2, height() + kPopupGap));
  ModalOptions options;
  options.barrier = Qt::transparent;
  options.layout = [below](QWidget* content, const QRect& overlay) {
    const QSize hint = content->sizeHint();
    const int w = std::clamp(hint.width(), BgActivityPopupContent::kMinWidth,
                             BgActivityPopupContent::kMaxWidth);
    const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : hint.height();
    // Centres the popup under the button but keeps 8 px to the sides: with below.x() 780, w 300
    // and an overlay 800 wide, 630 is cut to 492. The inner max keeps the upper bound from falling
    // under 8, as std::clamp needs ordered bounds.
    const int x = std::clamp(below.x() - w / 2, 8, std::max(8, overlay.width() - w - 8));
    content->setGeometry(x, below.y(), w, h);
  };
  // The popup's action may run after this button is destroyed, so it goes through a QPointer.
  QPointer<RelaySyncSpinnerW> self(this);
  // The coroutine takes its values as parameters, not captures: parameters are copied into its
  // frame, while captures would die with the temporary lambda at the first suspension.
  startDetached(
      [](QWidget* page, QWidget* content, ModalOptions o) -> QCoro::Task<void> {
        co_await ModalHost::show(page, content, std::move(o));
      }(this,
                                                          rsspPopup(clock_,
                                                                    [self] {
                                                                      if (self &&
                                                                          self->onOpenRelayPage_)
                                                                        self->onOpenRelayPage_();
                                                                    }),
                                                          std::move(options)),
      [](const std::string& error) { Qlog::log().error("[RelaySync] popup: " + error); });
}
