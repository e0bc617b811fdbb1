/*
 * Queues alerts and shows them one at a time. The show methods go through raise, which takes
 * colours from the current page, to queAlert and processQueue; showAlertNow then picks the desktop
 * notifier, the mobile presenter or a plain banner. isShowingAlert is the gate: processQueue
 * raises it, and the completion calls, dismissBanner and skipCurrentAlert lower it and call
 * processQueue again. Every path that ends an alert must do both, or the queue stands still. Pages
 * register and unregister their contexts on a stack that supplies the current page.
 */
#include "app/ui_utilz/global_ui_alert.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/ui_utilz/mobile_top_banner.h"
#include "core/async/clock.h"
#include "core/utilz/qlog.h"

namespace {

// What runs once at the next page registration.
std::function<void(std::shared_ptr<PageContext>)>& gaNextRegistration() {
  static std::function<void(std::shared_ptr<PageContext>)> run;
  return run;
}

// Null stands for the system clock. The pointer does not own the clock, so one given to setClock
// must outlive its use here.
Clock* alertClock = nullptr;
GlobalUIAlert::OverlayPresenterFactory alertPresenterFactory;

Clock& alertClockNow() { return alertClock ? *alertClock : Clock::system(); }

void alertLog(const QString& line) { Qlog::log().info(line.toStdString()); }

// One fallback banner on screen: its timer and whether it has gone.
struct AlertBannerState {
  // Becomes null by itself when the banner is destroyed along with its page, so dismissBanner can
  // tell whether there is still a widget to remove.
  QPointer<MobileTopBanner> banner;
  std::unique_ptr<TimerHandle> timer;
  bool dismissed = false;
};

// Banners still up, so that a reset can end their timers (each timer holds its state).
std::vector<std::weak_ptr<AlertBannerState>>& gaLiveBanners() {
  // Weak references, so that this list does not keep finished banners' states alive.
  static std::vector<std::weak_ptr<AlertBannerState>> banners;
  return banners;
}

// A tap and the timer both lead here, and whichever comes second finds the flag set and returns.
// Without that, the late call would lower the gate while the next alert is on screen. The state is
// taken by value because the callbacks that hold it may go away during the call.
void dismissBanner(std::shared_ptr<AlertBannerState> state) {
  if (state->dismissed) return;
  state->dismissed = true;
  // Dropping the timer also ends the cycle between it and the state.
  auto timer = std::move(state->timer);
  if (timer) timer->cancel();
  if (state->banner) {
    state->banner->hide();
    // Deletion is deferred because this may be running inside the banner's own tap handler; hiding
    // it takes effect at once.
    state->banner->deleteLater();
  }
  GlobalUIAlert::isShowingAlert = false;
  GlobalUIAlert::processQueue();
}

}  // namespace

void GlobalUIAlert::showError(const QString& text, std::chrono::milliseconds duration) {
  raise(Kind::error, text, duration, std::nullopt, {});
}

void GlobalUIAlert::showWarning(const QString& text, std::chrono::milliseconds duration) {
  raise(Kind::warning, text, duration, std::nullopt, {});
}

void GlobalUIAlert::showSuccess(const QString& text, std::chrono::milliseconds duration,
                                std::optional<QString> actionButtonText,
                                std::function<void()> onActionButton) {
  raise(Kind::success, text, duration, std::move(actionButtonText), std::move(onActionButton));
}

void GlobalUIAlert::showInfo(const QString& text, std::chrono::milliseconds duration) {
  raise(Kind::info, text, duration, std::nullopt, {});
}

void GlobalUIAlert::raise(Kind kind, const QString& text, std::chrono::milliseconds duration,
                          std::optional<QString> actionButtonText,
                          std::function<void()> onActionButton) {
  // Without a current page there are no colours to use, so the alert is dropped and not even added
  // to alertList.
  if (!currentPageContext) return;
  const QString trimmed = text.trimmed();
  // Colours are fixed now, so an alert that waits in the queue keeps those of the page that was
  // current when it was raised.
  const AlertColorRoles roles = currentPageContext->colorRoles();
  AlertData alert;
  alert.text = trimmed;
  alert.duration = duration;
  switch (kind) {
    case Kind::error:
      alertList.append(QStringLiteral("[ERR ] ") + trimmed);
      alert.backgroundColor = roles.error;
      alert.textColor = roles.onError;
      break;
    case Kind::warning:
      alertList.append(QStringLiteral("[WARN] ") + trimmed);
      // A scheme without a tertiary colour uses the secondary pair. With a tertiary but no
      // matching text colour, the text takes onSecondary on the tertiary background.
      alert.backgroundColor = roles.tertiary.value_or(roles.secondary);
      alert.textColor =
          roles.tertiary ? roles.onTertiary.value_or(roles.onSecondary) : roles.onSecondary;
      break;
    case Kind::success:
      alertList.append(QStringLiteral("[OK  ] ") + trimmed);
      alert.backgroundColor = roles.secondary;
      alert.textColor = roles.onSecondary;
      // Only this case stores the action, so the other kinds end up without an action button.
      alert.actionButtonText = std::move(actionButtonText);
      alert.onActionButton = std::move(onActionButton);
      break;
    case Kind::info:
      alertList.append(QStringLiteral("[INFO] ") + trimmed);
      alert.backgroundColor = roles.primary;
      alert.textColor = roles.onPrimary;
      break;
  }
  queAlert(std::move(alert));
}

void GlobalUIAlert::queAlert(AlertData alert) {
  alertQueue.push_back(std::move(alert));
  processQueue();
}

void GlobalUIAlert::processQueue() {
  if (isShowingAlert || alertQueue.empty()) return;
  AlertData alert = std::move(alertQueue.front());
  alertQueue.pop_front();
  // The alert must be off the queue and the gate raised before showing starts, because a failure
  // calls skipCurrentAlert, which re-enters processQueue before showAlertNow returns. Raised
  // afterwards, the gate would stay up with nothing on screen.
  isShowingAlert = true;
  showAlertNow(alert);
}

void GlobalUIAlert::showAlertNow(const AlertData& alert) {
  // The choice is made when the alert's turn comes, not when it was raised, so a presenter mounted
  // in the meantime is used.
  if (desktopPresenterMounted)
    desktopAlertNotifier.setValue(alert);
  else
    showMobileAlertNow(alert);
}

void GlobalUIAlert::showMobileAlertNow(const AlertData& alert) {
  if (!currentPageContext) {
    alertLog(QStringLiteral("[GlobalUIAlert] Error: No page context available"));
    skipCurrentAlert();
    return;
  }
  // The page may have gone while the alert waited, so the newest page still on screen takes over
  // if there is one.
  if (!currentPageContext->mounted()) {
    alertLog(QStringLiteral("[GlobalUIAlert] Context not mounted - finding alternative"));
    findValidContext();
    if (!currentPageContext) {
      alertLog(QStringLiteral("[GlobalUIAlert] No valid context found - alert skipped: ") +
               alert.text);
      skipCurrentAlert();
      return;
    }
  }
  int topOffset = 0;
  // Reading the inset may throw; the alert is then given up so that those behind it get their
  // turn.
  try {
    topOffset = currentPageContext->topSafeAreaInset() + kTopOffsetBase;
  } catch (const std::exception& e) {
    alertLog(QStringLiteral("[GlobalUIAlert] MediaQuery unavailable: ") +
             QString::fromUtf8(e.what()));
    skipCurrentAlert();
    return;
  }
  // A mounted presenter already listens to the notifier, so setting the value is enough and no
  // second overlay is made.
  if (mobilePresenterMounted) {
    mobileAlertNotifier.setValue(alert);
    return;
  }
  // Each missing piece is thrown as an error so that all of them end in the one fallback below,
  // the plain banner.
  try {
    QWidget* overlay = currentPageContext->overlayHost();
    if (!overlay) throw std::runtime_error("the page has no overlay");
    if (!alertPresenterFactory) throw std::runtime_error("no overlay presenter is registered");
    QWidget* entry = alertPresenterFactory(overlay, topOffset);
    if (!entry) throw std::runtime_error("the overlay presenter was not made");
    // Kept so that removeMobileOverlay can take it down later. The deferred call below holds its
    // own copy of the alert, since the reference ends with processQueue.
    mobileOverlayEntry = entry;
    entry->show();
    entry->raise();
    // After the next frame: the presenter exists by then and listens to the notifier.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [alert] { mobileAlertNotifier.setValue(alert); },
        Qt::QueuedConnection);
  } catch (const std::exception& e) {
    alertLog(QStringLiteral("[GlobalUIAlert] Error inserting mobile overlay: ") +
             QString::fromUtf8(e.what()));
    findValidContext();
    try {
      // With no page left this passes null, the banner function throws, and the alert is skipped.
      showMobileTopBanner(currentPageContext ? currentPageContext->overlayHost() : nullptr, alert,
                          topOffset);
    } catch (const std::exception&) {
      skipCurrentAlert();
    }
  }
}

void GlobalUIAlert::showMobileTopBanner(QWidget* overlay, const AlertData& alert, int topOffset) {
  if (!overlay) throw std::runtime_error("no overlay for the banner");
  // Shared by the tap and timer callbacks, so it lasts as long as either can still fire.
  auto state = std::make_shared<AlertBannerState>();
  auto* banner = new MobileTopBanner(overlay, alert, topOffset);
  state->banner = banner;
  banner->onTap([state] { dismissBanner(state); });
  banner->show();
  banner->raise();
  // The timer holds the state until the banner is dismissed, so the queue moves on even when
  // the page took the banner with it.
  state->timer = alertClockNow().singleShot(alert.duration, [state] { dismissBanner(state); });
  auto& live = gaLiveBanners();
  // Entries of finished banners are dropped on each new banner, which keeps the list from growing.
  live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }),
             live.end());
  live.push_back(state);
}

// The current alert has already left the queue, so it is lost rather than tried again.
void GlobalUIAlert::skipCurrentAlert() {
  isShowingAlert = false;
  processQueue();
}

// Drops unmounted pages from the top until a mounted one is found, which stays on the stack and
// becomes current. An empty stack leaves no current page.
void GlobalUIAlert::findValidContext() {
  while (!contextStack.empty()) {
    if (contextStack.back()->mounted()) {
      currentPageContext = contextStack.back();
      return;
    }
    contextStack.pop_back();
  }
  currentPageContext = nullptr;
}

void GlobalUIAlert::registerPageContext(const std::shared_ptr<PageContext>& context) {
  if (!context) return;
  contextStack.erase(std::remove_if(contextStack.begin(), contextStack.end(),
                                    [](const auto& c) { return !c->mounted(); }),
                     contextStack.end());
  // A page registered twice keeps its old place: with A, B on the stack, registering A makes it
  // current but leaves B on top.
  if (std::find(contextStack.begin(), contextStack.end(), context) == contextStack.end())
    contextStack.push_back(context);
  currentPageContext = context;
  alertLog(QStringLiteral("[GlobalUIAlert] Registered context for page, stack size: ") +
           QString::number(contextStack.size()));
  // The slot is emptied before the callback runs, so the callback can itself ask for the next
  // registration without losing that request.
  if (auto run = std::exchange(gaNextRegistration(), nullptr)) run(context);
}

void GlobalUIAlert::whenNextPageRegisters(std::function<void(std::shared_ptr<PageContext>)> run) {
  // There is one slot: a second request before any page registers replaces the first.
  gaNextRegistration() = std::move(run);
}

void GlobalUIAlert::unregisterPageContext(const std::shared_ptr<PageContext>& context) {
  contextStack.erase(std::remove(contextStack.begin(), contextStack.end(), context),
                     contextStack.end());
  // The top page becomes current without a check that it is mounted; showMobileAlertNow checks
  // before using it.
  currentPageContext = contextStack.empty() ? nullptr : contextStack.back();
  alertLog(QStringLiteral("[GlobalUIAlert] Unregistered context, stack size: ") +
           QString::number(contextStack.size()));
}

void GlobalUIAlert::onDesktopAlertComplete() {
  isShowingAlert = false;
  // The old value is cleared before the queue moves, because processQueue may set the next alert
  // at once and clearing afterwards would wipe it. The presenter must call this once per alert.
  desktopAlertNotifier.setValue(std::nullopt);
  processQueue();
}

void GlobalUIAlert::onMobileAlertComplete() {
  isShowingAlert = false;
  mobileAlertNotifier.setValue(std::nullopt);
  processQueue();
}

void GlobalUIAlert::removeMobileOverlay() {
  if (mobileOverlayEntry) {
    mobileOverlayEntry->hide();
    mobileOverlayEntry->deleteLater();
  }
  mobileOverlayEntry = nullptr;
}

void GlobalUIAlert::setOverlayPresenterFactory(OverlayPresenterFactory factory) {
  // With an empty factory and no mounted presenter, mobile alerts appear as plain banners.
  alertPresenterFactory = std::move(factory);
}

void GlobalUIAlert::setClock(Clock& clock) { alertClock = &clock; }

void GlobalUIAlert::resetForTests() {
  gaNextRegistration() = nullptr;
  alertList.clear();
  alertQueue.clear();
  contextStack.clear();
  currentPageContext = nullptr;
  isShowingAlert = false;
  // Resetting a notifier drops its listeners without calling them, so no presenter reacts to the
  // reset.
  desktopAlertNotifier.reset();
  mobileAlertNotifier.reset();
  desktopPresenterMounted = false;
  mobilePresenterMounted = false;
  removeMobileOverlay();
  alertPresenterFactory = nullptr;
  alertClock = nullptr;
  // A banner whose time has not run out: its timer and state go now, without moving the queue.
  for (const auto& weak : gaLiveBanners()) {
    if (auto state = weak.lock()) {
      // Set first, so that a tap arriving before the deferred deletion returns early in
      // dismissBanner and leaves the queue alone.
      state->dismissed = true;
      auto timer = std::move(state->timer);
      if (timer) timer->cancel();
      if (state->banner) state->banner->deleteLater();
    }
  }
  gaLiveBanners().clear();
}
