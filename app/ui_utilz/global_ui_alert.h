// The application-wide alert queue: every user-visible outcome is raised here, recorded in
// the history, queued, and shown one at a time by the title-bar presenter while one is
// mounted, else by the overlay presenter in the current page's overlay, else (when the overlay
// presenter cannot be inserted) by a plain fallback banner.
//
// Static members only; UI thread only. Pages register their context; an alert raised while no
// page is registered is discarded. Durations run on the clock given by `setClock`.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui_utilz/alert_data.h"
#include "app/ui_utilz/page_context.h"

class Clock;

class GlobalUIAlert {
 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{1500};
  // The banner's top offset is the page's top safe-area inset plus this.
  static constexpr int kTopOffsetBase = 56;

  // Makes the widget that presents alerts in a page's overlay (`overlay` is its parent), given
  // the top offset; the presenter listens to `mobileAlertNotifier`. Registered by the shell.
  using OverlayPresenterFactory = std::function<QWidget*(QWidget* overlay, int topOffset)>;

  static void showError(const QString& text, std::chrono::milliseconds duration = kDefaultDuration);
  static void showWarning(const QString& text,
                          std::chrono::milliseconds duration = kDefaultDuration);
  static void showSuccess(const QString& text,
                          std::chrono::milliseconds duration = kDefaultDuration,
                          std::optional<QString> actionButtonText = std::nullopt,
                          std::function<void()> onActionButton = {});
  static void showInfo(const QString& text, std::chrono::milliseconds duration = kDefaultDuration);

  static void registerPageContext(const std::shared_ptr<PageContext>& context);
  static void unregisterPageContext(const std::shared_ptr<PageContext>& context);
  // Runs `run` once, right after the next page registers, with that page's context (the root
  // view hands it a deep link that found no page to run from). A later call replaces it.
  static void whenNextPageRegisters(std::function<void(std::shared_ptr<PageContext>)> run);

  // Called by the presenters when the alert in hand is finished.
  static void onDesktopAlertComplete();
  static void onMobileAlertComplete();
  // Called by the overlay presenter once it has animated out and no alert is showing.
  static void removeMobileOverlay();
  static bool hasQueuedAlerts() { return !alertQueue.empty(); }

  static void setOverlayPresenterFactory(OverlayPresenterFactory factory);
  static void setClock(Clock& clock);
  // Back to the initial state (tests): history, queue, pages, notifiers, flags, factory, clock.
  static void resetForTests();

  // The service's steps (public for the presenters and tests).
  static void queAlert(AlertData alert);
  static void processQueue();
  static void showAlertNow(const AlertData& alert);
  static void showMobileAlertNow(const AlertData& alert);
  // The fallback banner; throws when it cannot be shown.
  static void showMobileTopBanner(QWidget* overlay, const AlertData& alert, int topOffset);
  static void findValidContext();
  static void skipCurrentAlert();

  static inline QStringList alertList;
  static inline std::deque<AlertData> alertQueue;
  static inline std::vector<std::shared_ptr<PageContext>> contextStack;
  static inline std::shared_ptr<PageContext> currentPageContext;
  static inline bool isShowingAlert = false;
  static inline AlertNotifier desktopAlertNotifier;
  static inline AlertNotifier mobileAlertNotifier;
  static inline bool desktopPresenterMounted = false;
  static inline bool mobilePresenterMounted = false;
  static inline QPointer<QWidget> mobileOverlayEntry;

 private:
  enum class Kind { error, warning, success, info };
  static void raise(Kind kind, const QString& text, std::chrono::milliseconds duration,
                    std::optional<QString> actionButtonText, std::function<void()> onActionButton);
};
