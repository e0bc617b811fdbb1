// What every top-level page state owns (by composition): it registers the page with the alert
// queue and keeps the page stack in step with the window width, one chat column or many.
//
//   class SettingsPage : public QWidget, public PageLifecycle {
//     AlertCapableMixin alerts_{this};
//     void initState() override { alerts_.initState(); }
//     void didChangeDependencies() override { alerts_.didChangeDependencies(); }
//     void onFirstFrame() override { alerts_.onFirstFrame(); }
//     void dispose() override { alerts_.dispose(); }
//   };
//
// Every notice of the application state's metrics notifier (the root view fires it on each
// resize of the window) runs one size check as a queued call after layout. A count that crosses
// between one column and two or more replaces the whole page stack with instant routes holding
// the real layout pages (the channel list with the chat page on top, or the multi-column page);
// a switch blocks further switches of the page for 300 ms (on the Clock).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class PageContext;
class Route;
class TimerHandle;

// 1 below a width of 748, else the whole part of width / 374, at most 999.
int calculateChatColumns(double width);

class AlertCapableMixin : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSwitchGuard{300};

  explicit AlertCapableMixin(QWidget* page, Clock* clock = nullptr);
  ~AlertCapableMixin() override;

  // The page's lifecycle runs these.
  void initState();
  void didChangeDependencies();
  void onFirstFrame();
  void dispose();

  void onSystemMetricsChanged();
  void checkInitialLayoutSwitch(int count);
  void handleResponsiveLayoutSwitch(int count);
  static std::shared_ptr<Route> createInstantPageRoute(std::function<QWidget*()> page,
                                                       const QString& routeName);

  // Called when the window size changed and no switch was started.
  std::function<void(QSize)> onSizeChanged;

  std::optional<QSize> lastSize;
  std::optional<double> lastColumnCount;
  bool isSwitchingLayout = false;

  bool mounted() const;
  std::shared_ptr<PageContext> pageContext();

 private:
  QString routeName() const;
  bool isTopmost() const;
  QSize windowSize() const;
  void sizeCheck();
  void startSwitch(int count);

  QPointer<QWidget> page_;
  Clock& clock_;
  bool initialised_ = false;
  bool disposed_ = false;
  std::shared_ptr<PageContext> context_;
  std::unique_ptr<TimerHandle> guardTimer_;
  QMetaObject::Connection metricsConnection_;
};
