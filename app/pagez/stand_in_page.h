// A page that stands in for one not built yet: an app bar titled with its route name (on
// "/chat_responsive" the title-bar alert presenter, as the multi-column chat page has) and the
// route's name, with its argument text when it has one, in the middle. It is a top-level page:
// it registers with the alert queue and follows the window width like the real pages will.
#pragma once

#include <QtWidgets/QWidget>

#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/navigator.h"

class DesktopAwareAppBar;
class DesktopTitleAlertW;

class StandInPage : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  explicit StandInPage(const QString& routeName, const QString& detail = {},
                       QWidget* parent = nullptr);

  const QString& routeName() const { return routeName_; }
  AlertCapableMixin& alerts() { return alerts_; }
  DesktopTitleAlertW* titleAlert() const { return titleAlert_; }
  DesktopAwareAppBar* appBar() const { return appBar_; }
  // Puts `body` under the app bar in place of the route's name.
  void setBody(QWidget* body);

  void initState() override { alerts_.initState(); }
  void didChangeDependencies() override { alerts_.didChangeDependencies(); }
  void onFirstFrame() override { alerts_.onFirstFrame(); }
  void dispose() override { alerts_.dispose(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString routeName_;
  AlertCapableMixin alerts_;
  DesktopAwareAppBar* appBar_;
  DesktopTitleAlertW* titleAlert_ = nullptr;
};
