// A top-level page for tests of what every page does (alert registration, the layout switch)
// under routes whose own page would bring more than the test needs ("/", "/settings", no name):
// an app bar titled with the route name (on "/chat_responsive" the title-bar alert presenter, as
// the multi-column page has) and the page's `AlertCapableMixin`.
#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/navigator.h"

namespace vornel_test {

class PlainPage : public QWidget, public PageLifecycle {
 public:
  explicit PlainPage(const QString& routeName) : alerts_(this) {
    setObjectName(QStringLiteral("PlainPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* title = routeName == QLatin1String("/chat_responsive")
                         ? static_cast<QWidget*>(new DesktopTitleAlertW)
                         : new QLabel(routeName);
    column->addWidget(new DesktopAwareAppBar(title, {}));
    column->addStretch(1);
  }

  AlertCapableMixin& alerts() { return alerts_; }

  void initState() override { alerts_.initState(); }
  void didChangeDependencies() override { alerts_.didChangeDependencies(); }
  void onFirstFrame() override { alerts_.onFirstFrame(); }
  void dispose() override { alerts_.dispose(); }

 private:
  AlertCapableMixin alerts_;
};

}  // namespace vornel_test
