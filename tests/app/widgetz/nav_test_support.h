// Helpers for tests of the navigator, the alert presenters and the responsive pages: a virtual
// clock that every animation and the alert queue run on, the event loop run until nothing is
// left (queued calls and deferred deletes), and a route's outcome collected from its task.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QVariant>
#include <optional>

#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/animation_controller.h"
#include "core/async/clock.h"

namespace vornel_test {

// Runs queued calls and deferred deletes until none is left.
inline void settleEvents() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Virtual time for animations and the alert queue; everything back to the start afterwards.
class UiClockScope {
 public:
  UiClockScope() {
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    AnimationController::setDefaultClock(&clock);
    AlertPresenterSettings::alertAnimationIndex = nullptr;
  }
  ~UiClockScope() {
    settleEvents();
    GlobalUIAlert::resetForTests();
    AnimationController::setDefaultClock(nullptr);
    AlertPresenterSettings::alertAnimationIndex = nullptr;
  }
  // Moves time in frame-sized steps, running the event loop between them.
  void advance(std::chrono::milliseconds span) {
    using namespace std::chrono_literals;
    while (span > 0ms) {
      const auto step = std::min(span, 16ms);
      clock.advance(step);
      span -= step;
      QCoreApplication::processEvents();
    }
    settleEvents();
  }
  VirtualClock clock;
};

using RouteResult = std::optional<std::optional<QVariant>>;

// Stores what `task` ends with into `*out`.
inline QCoro::Task<> collectRouteResult(QCoro::Task<std::optional<QVariant>> task,
                                        RouteResult* out) {
  *out = co_await std::move(task);
}

}  // namespace vornel_test
