/*
 * Paints and lays out a page's top bar, and adds or removes a back arrow as the page's route
 * allows. A page keeps its answer as a dynamic property on itself, and a bar finds it by walking
 * up its parents. Setting the answer makes the bars below read it again, and so does showing a
 * bar, which may have gained its parents after it was built. The arrow only emits popRequested;
 * nothing here leaves the page.
 */
#include "app/widgetz/desktop_aware_app_bar.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolButton>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"

namespace {
constexpr const char* kRouteCanPopProperty = "vornelRouteCanPop";
constexpr int kAppBarButton = 48;
constexpr int kAppBarEdge = 8;
}  // namespace

void RouteInfo::setCanPop(QWidget* page, bool canPop) {
  page->setProperty(kRouteCanPopProperty, canPop);
  for (auto* bar : page->findChildren<DesktopAwareAppBar*>()) bar->refreshLeading();
}

bool RouteInfo::canPop(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property(kRouteCanPopProperty);
    // The first ancestor that has the property decides, even when it says false, so an inner page
    // overrides an outer one. An invalid QVariant means the property is not set there.
    if (v.isValid()) return v.toBool();
  }
  return false;
}

DesktopAwareAppBar::DesktopAwareAppBar(QWidget* title, QList<QWidget*> actions, bool centerTitle,
                                       bool automaticallyImplyLeading, QWidget* parent)
    : QWidget(parent),
      title_(title),
      actions_(std::move(actions)),
      centerTitle_(centerTitle),
      implyLeading_(automaticallyImplyLeading) {
  setObjectName(QStringLiteral("DesktopAwareAppBar"));
  setFixedHeight(kHeight);
  refreshTextColor();
  if (title_) title_->setParent(this);
  for (auto* a : actions_) a->setParent(this);
  refreshLeading();
}

QToolButton* DesktopAwareAppBar::backButton() const { return back_; }

void DesktopAwareAppBar::refreshLeading() {
  const bool canPop = implyLeading_ && RouteInfo::canPop(this);
  if (canPop && !back_) {
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("AppBarBack"));
    back_->setAccessibleName(QStringLiteral("Back"));
    back_->setAutoRaise(true);
    back_->setIcon(kitIcon(KitIcon::backArrow, ThemeFactory::current().appBar.iconColor));
    back_->setIconSize(QSize(24, 24));
    back_->setFixedSize(kAppBarButton, kAppBarButton);
    connect(back_, &QToolButton::clicked, this, [this] {
      if (implyLeading_ && RouteInfo::canPop(this)) emit popRequested();
    });
    back_->show();
  } else if (!canPop && back_) {
    delete back_;
    back_ = nullptr;
  }
  place();
}

void DesktopAwareAppBar::place() {
  // Actions are placed from the last to the first, so right ends as the left edge of the whole
  // group and limits the title below.
  int right = width() - kAppBarEdge;
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
    const QSize s = (*it)->sizeHint().isValid() ? (*it)->sizeHint() : (*it)->size();
    right -= s.width();
    (*it)->setGeometry(right, (kHeight - s.height()) / 2, s.width(), s.height());
  }
  if (back_) back_->move(kLeadingIndent, (kHeight - kAppBarButton) / 2);
  if (!title_) return;
  // The arrow ends at 80 + 48 = 128, so 136 leaves 8 before the title; without an arrow the title
  // starts at 16.
  const int leading = back_ ? kLeadingWidth : kAppBarEdge * 2;
  const QSize s = title_->sizeHint();
  int w = std::min(s.width(), std::max(0, right - leading));
  int x = leading;
  if (centerTitle_) {
    // Centred on the bar, unless that would run into the leading area or the actions.
    const int half = std::min(width() / 2 - leading, right - width() / 2);
    // Example: width 800 with an arrow and one action 48 wide gives right = 744 and half =
    // min(264, 344) = 264. A title that asks for 600 gets 528 and starts at 136.
    w = std::min(w, 2 * std::max(0, half));
    x = (width() - w) / 2;
  }
  title_->setGeometry(x, (kHeight - s.height()) / 2, w, s.height());
}

void DesktopAwareAppBar::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), ThemeFactory::current().appBar.background);
}

void DesktopAwareAppBar::showEvent(QShowEvent* e) {
  refreshLeading();
  QWidget::showEvent(e);
}

void DesktopAwareAppBar::refreshTextColor() {
  // A page's plain title: the bar's own texts, not those of the views it holds.
  const QString sheet = QStringLiteral("DesktopAwareAppBar > QLabel { color: %1; }")
                            .arg(ThemeFactory::cssColor(
                                ThemeFactory::appBarTitleStyle(ThemeFactory::current()).color));
  // Setting a style sheet can itself bring a PaletteChange, which calls this again through
  // event(); skipping an unchanged sheet ends that loop.
  if (sheet != styleSheet()) setStyleSheet(sheet);
}

bool DesktopAwareAppBar::event(QEvent* e) {
  // Another theme: the bar paints another background.
  if (e->type() == QEvent::PaletteChange) refreshTextColor();
  // The title or an action asks for another size (a theme font came in): place them again.
  if (e->type() == QEvent::LayoutRequest) place();
  return QWidget::event(e);
}

void DesktopAwareAppBar::resizeEvent(QResizeEvent* e) {
  place();
  QWidget::resizeEvent(e);
}
