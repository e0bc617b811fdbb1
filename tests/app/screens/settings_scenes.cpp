// settings, settings-reset-armed: the settings page on its own, and scrolled to its end with the
// reset panel open and armed ("Confirm" at the left).
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/bloc/app_state.h"
#include "app/pagez/settings_page.h"
#include "app/widgetz/animation_controller.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

SettingsPage* settingsScenePage() {
  AppState& app = AppState::instance();
  if (!app.packageInfo)
    app.packageInfo =
        PackageInfo{QStringLiteral("Vornel"), QStringLiteral("1.0.0"), QStringLiteral("1")};
  return new SettingsPage(app.appNotifier);
}

const bool settingsScenesRegistered = [] {
  registerScreenScene(QStringLiteral("settings"), [] {
    return sceneInWindow(settingsScenePage(), {440, 1000}, false);
  });
  registerScreenScene(QStringLiteral("settings-reset-armed"), [] {
    SettingsPage* page = settingsScenePage();
    // The panel's motion ends at once for the photograph.
    AnimationController::setZeroLength(true);
    page->toggleReset();
    page->pressResetButton();
    AnimationController::setZeroLength(false);
    ScreenShot shot = sceneInWindow(page, {440, 700}, false);
    shot.beforeGrab = [page] {
      QScrollBar* bar = page->scrollArea()->verticalScrollBar();
      bar->setValue(bar->maximum());
    };
    return shot;
  });
  return true;
}();

}  // namespace
