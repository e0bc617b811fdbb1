/*
 * Draws the popup body by building a fresh content widget from the shared AppState and dropping
 * the previous one. The constructor installs the outer layout, draws once and then subscribes to
 * the UI model's change signal, which runs redraw() again. Nothing is updated in place, so a
 * pointer to a widget inside content_ must not be kept across a redraw.
 */
#include "app/widgetz/bg_activity_popup_content.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/async/clock.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

QWidget* bapBar(QColor color, int height) {
  auto* bar = new QWidget;
  bar->setFixedSize(3, height);
  // The bar is a plain widget coloured through its palette, so without auto-fill the colour would
  // not be painted.
  bar->setAutoFillBackground(true);
  QPalette pal = bar->palette();
  pal.setColor(QPalette::Window, color);
  bar->setPalette(pal);
  return bar;
}

}  // namespace

BgActivityPopupContent::BgActivityPopupContent(Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  setObjectName(QStringLiteral("BgActivityPopupContent"));
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 12, 12, 8);
  redraw();
  notifyConnection_ = connect(&AppState::instance().appStateNotify, &AppStateNotify::changed, this,
                              [this] { redraw(); });
}

// Qt itself would drop the connection only in the QObject base destructor, after this class's
// members are gone; doing it here keeps redraw() from running on a half-destroyed object.
BgActivityPopupContent::~BgActivityPopupContent() { disconnect(notifyConnection_); }

void BgActivityPopupContent::redraw() {
  if (content_) {
    // Hiding takes the old content out of the layout's size at once, while its deletion waits for
    // the event loop.
    content_->hide();
    content_->deleteLater();
  }
  const Theme& t = ThemeFactory::current();
  const BgActivityStateUI& state = AppState::instance().bgActivityState;
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addStretch(1);
  if (state.isVisible) {
    // A null clock_ is allowed and means the system clock.
    auto* dots =
        LoadingAnimations::stretchedDots(t.scheme.primary, 18, clock_ ? *clock_ : Clock::system());
    dots->setObjectName(QStringLiteral("BgActivityDots"));
    header->addWidget(dots);
  } else {
    auto* cloud = new QLabel;
    cloud->setObjectName(QStringLiteral("BgActivityCloud"));
    cloud->setPixmap(relayIconPixmap(RelayIcon::cloud, t.scheme.primary, 18));
    header->addWidget(cloud);
  }
  TextStyle title = MyText::title(this);
  title.weight = 700;
  header->addWidget(MyText::label(QStringLiteral("Background Activity"), title));
  header->addStretch(1);
  v->addLayout(header);
  TextStyle statusStyle = MyText::body3(this);
  statusStyle.color = state.isVisible ? t.scheme.onSurface : t.scheme.onSurfaceVariant;
  auto* status = MyText::label(state.summary, statusStyle);
  status->setObjectName(QStringLiteral("BgActivityStatus"));
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);
  v->addWidget(status);
  for (const QString& line : state.details) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(bapBar(withOpacity(t.scheme.primary, 0.5), 13));
    auto* text = MyText::label(line, relaySmallStyle(this, t.scheme.onSurfaceVariant));
    text->setObjectName(QStringLiteral("BgActivityDetail"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    v->addLayout(row);
  }
  if (!state.totals.isEmpty()) {
    // The divider separates two blocks, so it needs both: totals without detail lines follow the
    // status text directly.
    if (!state.details.empty()) {
      auto* divider = new QFrame;
      divider->setObjectName(QStringLiteral("BgActivityDivider"));
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet(QStringLiteral("color: %1").arg(t.scheme.outlineVariant.name()));
      v->addWidget(divider);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(bapBar(t.scheme.primary, 13));
    auto* totals = MyText::label(state.totals, relaySmallStyle(this, t.scheme.primary, 500));
    totals->setObjectName(QStringLiteral("BgActivityTotals"));
    row->addWidget(totals, 1);
    v->addLayout(row);
  }
  // The cast relies on the constructor having installed a QVBoxLayout before its first redraw().
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  updateGeometry();
  // The number of lines may have changed, so the popup body fits its own size again, within the
  // minimum and maximum widths.
  adjustSize();
}
