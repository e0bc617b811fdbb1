/*
 * Checks the route generator in two ways. A table of names is passed to it directly, and both the
 * returned route and the log lines are compared, with unknown names giving a null route and one
 * extra line. Then a Navigator uses it as its generator, to show that the argument of a push
 * reaches the page.
 */
#include "app/pagez/app_routes.h"
#include "app/pagez/fatal_error_page.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "core/qlog_capture.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

TEST(AppRoutes, TheRouteTable) {
  struct Case {
    const char* name;
    std::optional<RouteKind> kind;  // none: no route
  };
  // Names must match in full: a trailing slash or an empty name gives no route.
  const Case cases[] = {
      {"/TestPage", RouteKind::standard},
      {"/FatalErrorPage", RouteKind::standard},
      {"/settings", RouteKind::standard},
      {"/ChatProfilesPage", RouteKind::standard},
      {"/ChannelListPage", RouteKind::instant},
      {"/RelayListPage", RouteKind::standard},
      {"/LogViewerPage", RouteKind::standard},
      {"/EventsViewerPage", RouteKind::standard},
      {"/chat_responsive", RouteKind::instant},
      {"/chatpage", std::nullopt},
      {"/nope", std::nullopt},
      {"", std::nullopt},
      {"/settings/", std::nullopt},
  };
  vornel_test::UiClockScope ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that it holds only the lines of this call.
    vornel_test::QlogCapture log;
    const QString name = QString::fromLatin1(c.name);
    auto route = AppRoutes::onGenerateRoute({name, {}});
    std::vector<std::string> expected{"[WTF] onGenerateRoute called with route: " +
                                      std::string(c.name)};
    if (!c.kind) {
      EXPECT_EQ(route, nullptr);
      expected.push_back("[WTF] onGenerateRoute DEFAULT case triggered! route: " +
                         std::string(c.name));
    } else {
      ASSERT_NE(route, nullptr);
      EXPECT_EQ(route->kind(), *c.kind);
      EXPECT_EQ(route->settings().name, name);
    }
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
      if (line.find("[WTF]") != std::string::npos) lines.push_back(line);
    // The loop below indexes expected by the position in lines, so the counts must agree first.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

TEST(AppRoutes, TheFailurePageCarriesTheFailureText) {
  vornel_test::UiClockScope ui;
  // The navigator holds a pointer to the clock, so ui is declared first and outlives it.
  Navigator nav(nullptr, &ui.clock);
  nav.resize(500, 800);
  nav.setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav.pushNamed(QStringLiteral("/FatalErrorPage"), QStringLiteral("Store is locked"));
  ASSERT_EQ(nav.routes().size(), 1u);
  auto* fatal = qobject_cast<FatalErrorPage*>(nav.routes()[0]->page());
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->details(), "Store is locked");
}

}  // namespace
