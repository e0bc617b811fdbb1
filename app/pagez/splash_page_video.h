// The home page: plays the splash video while it drives the UI side's start-up to its end, shows
// what is due once (the introduction on the first run, the notification permission, the change
// log of a new version), then replaces itself with the first working screen (the channel list
// page or the multi-column chat page, by the saved window width), or with the fatal-error page
// when start-up failed. A 15 s timer guarantees a screen whatever happens to the video or the
// start-up; a double tap opens the developer page on top.
//
// Every wait runs on the Clock; after each one the page checks that it is still mounted (alive
// and its route still in the navigator) and does nothing once it is not.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/widgetz/navigator.h"
#include "core/async/task_scope.h"

class Clock;
class LevelLogger;
class SplashVideo;
class SplashVideoController;
class TimerHandle;

// What the page reaches outside the application state. Unset members take the real ones.
struct SplashPageHooks {
  // The change log (built with the channel list page); until it is there: false / nothing.
  std::function<QCoro::Task<bool>(QWidget* page)> shouldShowChangeLog;
  std::function<QCoro::Task<void>(QWidget* page)> showChangeLog;
  // The introduction; the real one is `IntroWizardDialog::show`.
  std::function<QCoro::Task<bool>(QWidget* page)> showIntro;
  // `Permissions.checkAppPermissions`.
  std::function<QCoro::Task<void>()> checkAppPermissions;
  // The window manager's get-size and set-size (throws when the size cannot be set).
  std::function<QSize(QWidget* window)> windowSize;
  std::function<QCoro::Task<void>(QWidget* window, QSize size)> setWindowSize;
  // "lastSplashVideoTS" (0 when missing).
  std::function<qint64()> lastSplashVideoTS;
};

class SplashPageVideo final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTimeout{15000};
  static constexpr std::chrono::milliseconds kCompleteDelay{500};
  static constexpr std::chrono::milliseconds kRetryAfterError{2000};

  explicit SplashPageVideo(Clock* clock = nullptr, QWidget* parent = nullptr);
  ~SplashPageVideo() override;

  static SplashPageHooks& hooks();

  void initState() override;
  void dispose() override;

  // Called by the video view once its source has loaded.
  void onVideoSourceLoaded();
  // Whether completion waits for the video today (and, when it does, records now).
  bool shouldShowVideo();

  bool isVideoReady() const { return isVideoReady_; }
  bool isAppReady() const { return isAppReady_; }
  bool isCompleted() const { return isCompleted_; }
  bool isMounted() const;
  SplashVideoController* videoController() const { return videoController_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void startTimeoutTimer();
  QCoro::Task<void> loadApp();
  void tryComplete();
  QCoro::Task<void> complete();
  QCoro::Task<void> forceComplete();
  QCoro::Task<void> navigateToCorrectPage();
  QCoro::Task<void> navigateToFatalError(QString text);
  void start(QCoro::Task<void> task);
  Clock& clock() const;

  Clock* clock_;
  std::shared_ptr<LevelLogger> log_;
  SplashVideoController* videoController_;
  SplashVideo* video_ = nullptr;
  bool isVideoReady_ = false;
  bool isAppReady_ = false;
  bool isCompleted_ = false;
  bool initStarted_ = false;
  std::unique_ptr<TimerHandle> timeoutTimer_;
  std::unique_ptr<TimerHandle> delayTimer_;
  std::unique_ptr<TimerHandle> retryTimer_;
  TaskScope scope_{"SplashPageVideo"};
};
