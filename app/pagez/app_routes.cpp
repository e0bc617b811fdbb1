/*
 * Turns a requested route name into a Route for the root navigator with two lookups by the same
 * name: the first gives the route kind, the second the function that builds the page. A miss in
 * either one logs an error and yields a null route. No page is built during the request; the route
 * receives a closure that holds the builder and the arguments and makes the widget when it is
 * called.
 */
#include "app/pagez/app_routes.h"

#include "app/bloc/app_state.h"
#include "app/devtools/test_page.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_profiles_page.h"
#include "app/pagez/events_viewer_page.h"
#include "app/pagez/fatal_error_page.h"
#include "app/pagez/log_viewer_page.h"
#include "app/pagez/relay_list_page.h"
#include "app/pagez/settings_page.h"
#include "app/pagez/splash_page_video.h"
#include "core/utilz/qlog.h"

const std::map<QString, RouteKind>& AppRoutes::table() {
  // Filled on the first call and shared afterwards. A new route needs an entry both here and in
  // pageBuilders(), or onGenerateRoute gives null for it.
  static const std::map<QString, RouteKind> routes{
      {QStringLiteral("/"), RouteKind::instant},
      {QStringLiteral("/TestPage"), RouteKind::standard},
      {QStringLiteral("/FatalErrorPage"), RouteKind::standard},
      {QStringLiteral("/settings"), RouteKind::standard},
      {QStringLiteral("/ChatProfilesPage"), RouteKind::standard},
      {QStringLiteral("/ChannelListPage"), RouteKind::instant},
      {QStringLiteral("/RelayListPage"), RouteKind::standard},
      {QStringLiteral("/LogViewerPage"), RouteKind::standard},
      {QStringLiteral("/EventsViewerPage"), RouteKind::standard},
      {QStringLiteral("/chat_responsive"), RouteKind::instant},
  };
  return routes;
}

std::map<QString, AppRoutes::PageBuilder>& AppRoutes::pageBuilders() {
  // Handed out by non-const reference, so a caller can add or replace a builder. onGenerateRoute
  // reads the map at each request, so routes made earlier keep the builder they copied.
  static std::map<QString, PageBuilder> builders{
      {QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new SplashPageVideo; }},
      {QStringLiteral("/FatalErrorPage"),
       [](const QVariant& arguments) -> QWidget* { return new FatalErrorPage(arguments); }},
      // The argument may name a chat space to open as soon as the list shows.
      {QStringLiteral("/ChannelListPage"),
       [](const QVariant& arguments) -> QWidget* {
         std::shared_ptr<ChannelStateUI> channel;
         // An argument of another type, or none, leaves the channel null, and the list page is
         // made without a chat space.
         if (arguments.metaType() == QMetaType::fromType<std::shared_ptr<ChannelStateUI>>())
           channel = arguments.value<std::shared_ptr<ChannelStateUI>>();
         return makeChatLayoutPage(QStringLiteral("/ChannelListPage"), channel, nullptr);
       }},
      {QStringLiteral("/chat_responsive"),
       [](const QVariant&) -> QWidget* {
         return makeChatLayoutPage(QStringLiteral("/chat_responsive"), nullptr, nullptr);
       }},
      {QStringLiteral("/LogViewerPage"),
       [](const QVariant&) -> QWidget* { return new LogViewerPage; }},
      {QStringLiteral("/EventsViewerPage"),
       [](const QVariant&) -> QWidget* { return new EventsViewerPage; }},
      {QStringLiteral("/TestPage"), [](const QVariant&) -> QWidget* { return new TestPage; }},
      {RelayListPage::kRouteName, [](const QVariant&) -> QWidget* { return new RelayListPage; }},
      {ChatProfilesPage::kRouteName,
       [](const QVariant&) -> QWidget* { return new ChatProfilesPage(false); }},
      {SettingsPage::kRouteName,
       [](const QVariant&) -> QWidget* {
         // The notifier is read when the page is built, not when this map is filled.
         return new SettingsPage(AppState::instance().appNotifier);
       }},
  };
  return builders;
}

std::shared_ptr<Route> AppRoutes::onGenerateRoute(const RouteSettings& settings) {
  Qlog::log().warning(("[WTF] onGenerateRoute called with route: " + settings.name).toStdString());
  const auto it = table().find(settings.name);
  if (it == table().end()) {
    Qlog::log().error(
        ("[WTF] onGenerateRoute DEFAULT case triggered! route: " + settings.name).toStdString());
    return nullptr;
  }
  const auto builder = pageBuilders().find(settings.name);
  // An entry with an empty function counts as missing, because calling it would throw
  // std::bad_function_call.
  if (builder == pageBuilders().end() || !builder->second) {
    Qlog::log().error(("[WTF] onGenerateRoute no page for route: " + settings.name).toStdString());
    return nullptr;
  }
  // Copies of the builder and the arguments go into the closure, since the settings reference need
  // not outlive this call.
  Route::PageBuilder page = [make = builder->second, arguments = settings.arguments] {
    return make(arguments);
  };
  return std::make_shared<Route>(it->second, std::move(page), settings);
}
