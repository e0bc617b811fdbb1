// The application's route table: the named routes the root navigator knows, each with its page
// and route kind.
//
//   navigator->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <functional>
#include <map>
#include <memory>

#include "app/widgetz/navigator.h"

class AppRoutes {
 public:
  // Makes a route's page from the route's argument.
  using PageBuilder = std::function<QWidget*(const QVariant& arguments)>;

  // Every request logs its name; an unknown name (also "/chatpage") logs an error and gives no
  // route.
  static std::shared_ptr<Route> onGenerateRoute(const RouteSettings& settings);
  // The route kind of each known name.
  static const std::map<QString, RouteKind>& table();
  // The page of each route name of the table.
  static std::map<QString, PageBuilder>& pageBuilders();
};
