// admin-page: the developer page as the route shows it, in the light theme, with a data folder
// and a version to show at the bottom.
#include "app/bloc/app_state.h"
#include "app/devtools/test_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/navigator.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

const bool registered = registerScreenScene(QStringLiteral("admin-page"), [] {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
  AppState& app = AppState::instance();
  app.dataDir = QStringLiteral("/home/vornel/.local/share/vornel/qex_data");
  app.packageInfo =
      PackageInfo{QStringLiteral("Vornel"), QStringLiteral("1.4.2"), QStringLiteral("142")};
  auto navigator = std::make_unique<Navigator>();
  navigator->resize(440, 1180);
  navigator->push(Route::instant([] { return new TestPage; }, {QStringLiteral("/TestPage"), {}}));
  return ScreenShot{std::move(navigator), {}};
});

}  // namespace
