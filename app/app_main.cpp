#include "app/app_main.h"

#include <QtWidgets/QMainWindow>

#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/stand_in_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "app/widgetz/navigator.h"
#include "core/utilz/qlog.h"

namespace {
constexpr QSize kAppWindowSize(500, 800);
constexpr QSize kAppWindowMinimum(400, 400);
}  // namespace

void appMain(const QStringList& arguments, QMainWindow& window) {
  Q_UNUSED(arguments);
  Qlog::log().info("[appMain] starting with the home stand-in");
  ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, true));
  window.setWindowTitle(QStringLiteral("Vornel"));
  window.resize(kAppWindowSize);
  window.setMinimumSize(kAppWindowMinimum);
  auto* navigator = new Navigator(&window);
  navigator->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  window.setCentralWidget(navigator);
  static MetricsNotifier metrics;
  metrics.watchWindow(&window);
  AlertCapableMixin::hooks().metrics = &metrics;
  MobileAlertOverlayW::registerWithQueue();
  const QString home = QStringLiteral("/");
  navigator->push(Route::instant([home] { return new StandInPage(home); }, {home, {}}));
  window.show();
  window.raise();
  window.activateWindow();
}
