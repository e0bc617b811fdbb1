/*
 * Builds a placeholder column of app bar, route name and optional detail text, which setBody() can
 * later swap for real content. The app bar stays the first layout item throughout, and setBody()
 * relies on that.
 */
#include "app/pagez/stand_in_page.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/my_text.h"

StandInPage::StandInPage(const QString& routeName, const QString& detail, QWidget* parent)
    : QWidget(parent), routeName_(routeName), alerts_(this) {
  setObjectName(QStringLiteral("StandInPage"));
  setAccessibleName(routeName);
  const Theme& theme = ThemeFactory::current();
  QWidget* title = nullptr;
  // Only this route gets the alert title, so titleAlert() is null on the others.
  if (routeName == QLatin1String("/chat_responsive")) {
    titleAlert_ = new DesktopTitleAlertW;
    title = titleAlert_;
  } else {
    // A theme whose app bar title style has no valid colour falls back to the large title style.
    title = MyText::label(routeName, theme.appBar.titleStyle.color.isValid()
                                         ? theme.appBar.titleStyle
                                         : theme.textTheme.titleLarge);
  }
  appBar_ = new DesktopAwareAppBar(title, {});
  connect(appBar_, &DesktopAwareAppBar::popRequested, this, [this] {
    if (Navigator* n = Navigator::of(this)) n->maybePop();
  });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(appBar_);
  auto* name = MyText::label(routeName, theme.textTheme.headlineMedium);
  name->setAlignment(Qt::AlignCenter);
  column->addStretch(1);
  column->addWidget(name);
  if (!detail.isEmpty()) {
    auto* text = MyText::label(detail, theme.textTheme.bodyMedium);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
  }
  column->addStretch(2);
}

// Removes everything after item 0, the app bar, and deletes it at once, including a body set
// earlier; `body` must therefore not be the one already shown. Spacers have no widget, and
// deleting null does nothing.
void StandInPage::setBody(QWidget* body) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  while (column->count() > 1) {
    QLayoutItem* item = column->takeAt(1);
    delete item->widget();
    delete item;
  }
  column->addWidget(body, 1);
}

void StandInPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}
