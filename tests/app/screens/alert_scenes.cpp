// alert_title_<theme> and alert_banner_<theme>: a stand-in page in the theme's dark form, with
// an alert on the multi-column page's title bar, and with the overlay banner, both mid-hold.
#include <QtCore/QCoreApplication>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "app/widgetz/navigator.h"
#include "core/async/clock.h"
#include "tests/app/mixins/plain_page.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

using namespace std::chrono_literals;

// One clock for the alert queue, the animations, the navigator and the stepping loop below. It is
// static because the returned step still uses it after alertScene has returned. It is not set back
// between scenes, so each starts at the time the last one reached.
VirtualClock& alertSceneClock() {
  static VirtualClock clock;
  return clock;
}

ScreenShot alertScene(ThemeOptions option, bool titleBar) {
  ThemeFactory::apply(ThemeFactory::getDarkTheme(option, true));
  GlobalUIAlert::resetForTests();
  GlobalUIAlert::setClock(alertSceneClock());
  AnimationController::setDefaultClock(&alertSceneClock());
  MobileAlertOverlayW::registerWithQueue();
  auto navigator = std::make_unique<Navigator>(nullptr, &alertSceneClock());
  navigator->resize(titleBar ? 1000 : 500, titleBar ? 640 : 800);
  const QString name =
      titleBar ? QStringLiteral("/chat_responsive") : QStringLiteral("/ChannelListPage");
  navigator->push(Route::instant([name] { return new vornel_test::PlainPage(name); }, {name, {}}));
  // The alert queue and the default clock are process-wide, so both are put back when the
  // navigator goes; otherwise the next scene would inherit them.
  QObject::connect(navigator.get(), &QObject::destroyed, [] {
    GlobalUIAlert::resetForTests();
    AnimationController::setDefaultClock(nullptr);
  });
  return {std::move(navigator), [titleBar] {
            // The page has drawn its first frame and registered by now.
            if (titleBar) {
              GlobalUIAlert::showSuccess(
                  QStringLiteral("Invite link copied to the clipboard for the chat space"), 5s,
                  QStringLiteral("Undo"), [] {});
            } else {
              GlobalUIAlert::showWarning(
                  QStringLiteral("Relay 127.0.0.1:19760 is offline; messages wait in the queue "
                                 "and go out as soon as it is back, so nothing is lost while "
                                 "the relay restarts"),
                  5s);
            }
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            // 50 steps of 16 ms make 800 ms, well short of the 5 s given to the alert, so it is
            // still up. Running the event loop after each small step lets the animation follow
            // frame by frame.
            for (int i = 0; i < 50; ++i) {  // in and a little into the hold
              alertSceneClock().advance(16ms);
              QCoreApplication::processEvents();
            }
          }};
}

// Runs during static initialisation; the bool exists only to trigger it. Each factory keeps its
// own copy of the theme, since the loop variable is gone when it is called.
const bool alertScenesRegistered = [] {
  for (ThemeOptions o : kAllThemeOptions) {
    registerScreenScene(QStringLiteral("alert_title_%1").arg(themeOptionName(o)),
                        [o] { return alertScene(o, true); });
    registerScreenScene(QStringLiteral("alert_banner_%1").arg(themeOptionName(o)),
                        [o] { return alertScene(o, false); });
  }
  return true;
}();

}  // namespace
