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
// Every change of the window size (the window's resize feeds the metrics notifier) runs one
// size check as a queued call after layout. A count that crosses between one column and two or
// more replaces the whole page stack with instant routes; a switch blocks further switches of
// the page for 300 ms (on the Clock).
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

class ChannelStateUI;
class Clock;
class DynamicMessagesNotify;
class PageContext;
class Route;
class TimerHandle;

// 1 below a width of 748, else the whole part of width / 374, at most 999.
int calculateChatColumns(double width);

// Fired after every change of the window's metrics (its size).
class MetricsNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void notifyMetricsChanged() { emit metricsChanged(); }
  // Feeds the notifier from `window`'s resizes.
  void watchWindow(QWidget* window);

 signals:
  void metricsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// What the layout switch needs of the application state and the pages; the application state
// fills it in (tests put stand-ins in it).
struct ResponsiveLayoutHooks {
  MetricsNotifier* metrics = nullptr;
  // The channel of the first chat column (none when there are no columns or it is empty).
  std::function<std::shared_ptr<ChannelStateUI>()> firstColumnChannel;
  // The channel of the single chat page (none on the channel list).
  std::function<std::shared_ptr<ChannelStateUI>()> currentChannel;
  std::function<void(int count)> initChatColumns;
  std::function<void(int column, std::shared_ptr<ChannelStateUI>)> setColumnChannel;
  // A new message-list notifier that becomes the current one.
  std::function<std::shared_ptr<DynamicMessagesNotify>()> newDynamicMessagesNotify;
  std::function<void(std::shared_ptr<ChannelStateUI>)> viewChannel;
  // The pages of the three layout routes: "/ChannelListPage" (default arguments),
  // "/chatpage" (a channel and its notifier) and "/chat_responsive".
  std::function<QWidget*(const QString& routeName, std::shared_ptr<ChannelStateUI>,
                         std::shared_ptr<DynamicMessagesNotify>)>
      makePage;
};

class AlertCapableMixin : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSwitchGuard{300};

  explicit AlertCapableMixin(QWidget* page, Clock* clock = nullptr);
  ~AlertCapableMixin() override;

  static ResponsiveLayoutHooks& hooks();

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
