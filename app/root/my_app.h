// The root view: the application on the root navigator with its theme and route table, the
// window's closing and metrics, and the application's lifecycle (foreground, inactive, paused,
// detached).
//
//   MyApp app(window);           // after AppState::instance() and the splash video's hold
//   app.run();                   // home page; the window shows at the first SplashVideo::resume
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <chrono>
#include <functional>

#include "core/async/task_scope.h"

class Navigator;
class QMainWindow;

enum class AppLifecycleState { resumed, inactive, paused, detached };

// "AppLifecycleState.resumed" and so on.
QString appLifecycleStateName(AppLifecycleState state);
// The lifecycle state of Qt's application state: active is resumed, inactive is inactive, and
// a minimised or hidden window (or a hidden or suspended application) is paused.
AppLifecycleState appLifecycleFromQt(Qt::ApplicationState state, bool windowMinimisedOrHidden);

class MyAppState final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kThemeChange{200};

  explicit MyAppState(QMainWindow& window, QObject* parent = nullptr);
  ~MyAppState() override;

  // Follows the window (closing, size, minimising), Qt's application state and the look, and
  // sets the foreground flag. Tests call the handlers below themselves instead.
  void initState();

  void didChangeAppLifecycleState(AppLifecycleState state);
  void didChangeMetrics();
  // The window's close request: saves the window size and closes the worker (skipped after a
  // failed start-up), then closes the window for good, whatever happened before.
  QCoro::Task<void> onWindowClose();
  // At the application's end, where nothing can be waited for.
  void dispose();

  // Whether the window may really close now (set once `onWindowClose` has run).
  bool closeAllowed() const { return closeAllowed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyTheme(bool fade);
  // Runs the pending deep link from the current page, or from the next page that registers.
  void runPendingDeepLink();

  QMainWindow& window_;
  bool closing_ = false;
  bool closeAllowed_ = false;
  bool disposed_ = false;
  TaskScope scope_{"MyAppState"};
};

class MyApp final : public QObject {
  Q_OBJECT

 public:
  // The root navigator, made on first use.
  static Navigator*& navigatorKey();

  explicit MyApp(QMainWindow& window, QObject* parent = nullptr);
  ~MyApp() override;

  // Puts the navigator into the window and pushes the home page.
  void run();
  MyAppState& state() { return state_; }

 private:
  QMainWindow& window_;
  MyAppState state_;
};
