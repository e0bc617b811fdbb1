// The two log viewers: their colour tables on whole lines, the snapshot that only "Refresh"
// renews, "Clear Logs" emptying the shared list itself, the empty text, the bound of the device
// log, and the scroll to the end after the first frame.
#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "app/pagez/app_routes.h"
#include "app/pagez/events_viewer_page.h"
#include "app/pagez/log_viewer_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/qlog_capture.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;

// Asks the model for the colour directly, so a test can check it without showing or painting the
// page.
QColor rowColor(const LogListPage& page, int row) {
  return page.model()->data(page.model()->index(row), Qt::ForegroundRole).value<QColor>();
}

QString rowText(const LogListPage& page, int row) {
  return page.model()->data(page.model()->index(row), Qt::DisplayRole).toString();
}

// Needs a page that has been shown: isVisible is false for a child of a hidden window, so an
// unshown page gives false even when its list is empty.
bool showsEmptyText(const LogListPage& page) {
  return page.emptyLabel()->isVisible() && !page.listView()->isVisible() &&
         page.emptyLabel()->text() == "No logs available";
}

TEST(LogViewerPages, DeviceLogColoursByTheWholeLineInTableOrder) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  struct Case {
    // A pointer to a member function lets each row of the table pick the level it is written with.
    void (LevelLogger::*write)(std::string_view, const LogDetail&, const LogDetail&);
    const char* message;
    LogLineTone tone;
  };
  // The order of the table's words decides, not their order in the line. "[PMSG] WARN and FATAL"
  // written as a trace holds three of them, and FATAL wins although WARN stands before it. "[PMSG]
  // TRACE on" written as a debug line is orange because TRACE ranks ahead of DEBUG.
  const Case cases[] = {
      {&LevelLogger::fatal, "[TEST] show others", LogLineTone::red},
      {&LevelLogger::error, "[AABG] send failed", LogLineTone::red},
      {&LevelLogger::trace, "[PMSG] tick", LogLineTone::orange},
      {&LevelLogger::warning, "[MAIN] slow", LogLineTone::blue},
      {&LevelLogger::debug, "[CS ] state", LogLineTone::blue},
      {&LevelLogger::info, "[MAIN] started", LogLineTone::text},
      // The message counts: the first word of the table found anywhere decides.
      {&LevelLogger::info, "[MAIN] relay ERROR count 0", LogLineTone::red},
      {&LevelLogger::info, "[MAIN] WARN: late", LogLineTone::blue},
      {&LevelLogger::trace, "[PMSG] WARN and FATAL", LogLineTone::red},
      {&LevelLogger::debug, "[PMSG] TRACE on", LogLineTone::orange},
  };
  // The inner parentheses are required, because a call binds tighter than the .* operator.
  for (const Case& c : cases) (Qlog::log().*c.write)(c.message, {}, {});
  LogViewerPage page(&ui.clock);
  // Fatal, since the loop below pairs row i with case i and would otherwise read past one of them.
  ASSERT_EQ(page.model()->rowCount(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(page.title(), "Device Log Viewer");
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(rowText(page, i).toStdString());
    // Only the end is compared, because the logger puts its own prefix in front of the message.
    EXPECT_TRUE(rowText(page, i).endsWith(QString::fromLatin1(cases[i].message)));
    EXPECT_EQ(rowColor(page, i), logLineToneColor(cases[i].tone));
  }
  // The loop compares colours, not tones, so it could not tell these two apart if they shared one
  // colour.
  EXPECT_NE(logLineToneColor(LogLineTone::text), logLineToneColor(LogLineTone::blue));
  const QFont font = page.model()->data(page.model()->index(0), Qt::FontRole).value<QFont>();
  EXPECT_EQ(font.pointSize(), 12);
  // Every glyph one width, whichever fixed face the machine has (some report no fixed pitch).
  const QFontMetrics metrics(font);
  // Compares the narrowest kind of letter with the widest; equal widths for four of each mean the
  // columns line up.
  EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
            metrics.horizontalAdvance(QStringLiteral("MMMM")));
}

TEST(LogViewerPages, AlertLogColoursByTheWholeLineInTableOrder) {
  vornel_test::UiClockScope ui;
  // The mixed lines fix the order ERR, WARN, OK, INFO: "[INFO] ERR 42" is red, "[OK  ] WARN is
  // gone" is orange and "[INFO] all OK" is green. A line with none of these words keeps the plain
  // text colour.
  const std::pair<const char*, LogLineTone> cases[] = {
      {"[ERR ] Relay failed", LogLineTone::red},
      {"[WARN] Background service unresponsive, restarting...", LogLineTone::orange},
      {"[OK  ] Relay saved", LogLineTone::green},
      {"[INFO] Copied", LogLineTone::blue},
      {"[INFO] ERR 42 from the relay", LogLineTone::red},  // an information alert with "ERR"
      {"[OK  ] WARN is gone", LogLineTone::orange},
      {"[INFO] all OK", LogLineTone::green},
      {"no prefix at all", LogLineTone::text},
  };
  // The list is static and shared by the whole process, so entries left in it would shift the rows
  // away from their cases.
  GlobalUIAlert::alertList.clear();
  for (const auto& [line, tone] : cases) GlobalUIAlert::alertList << QString::fromLatin1(line);
  EventsViewerPage page(&ui.clock);
  EXPECT_EQ(page.title(), "Alert Log Viewer");
  ASSERT_EQ(page.model()->rowCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(rowColor(page, i), logLineToneColor(cases[i].second));
  }
  // The same warning, as each viewer colours it.
  EXPECT_EQ(alertLogLineTone("[WARN] x"), LogLineTone::orange);
  EXPECT_EQ(deviceLogLineTone("[WARNING] 2026-01-01 00:00:00: x"), LogLineTone::blue);
}

TEST(LogViewerPages, TheListIsASnapshotThatRefreshRenews) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  Qlog::log().info("first");
  LogViewerPage page(&ui.clock);
  page.resize(500, 700);
  page.show();
  ASSERT_EQ(page.model()->rowCount(), 1);
  Qlog::log().info("second");
  EXPECT_EQ(page.model()->rowCount(), 1);  // not followed
  QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
  ASSERT_EQ(page.model()->rowCount(), 2);
  // The new line is the last row: the list runs from oldest to newest.
  EXPECT_TRUE(rowText(page, 1).endsWith("second"));
  EXPECT_EQ(page.refreshButton()->toolTip(), "Refresh");
}

TEST(LogViewerPages, EmptyListShowsItsTextAndScrollsNowhere) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  LogViewerPage page(&ui.clock);
  page.resize(500, 700);
  page.show();
  EXPECT_TRUE(showsEmptyText(page));
  // Calls the first-frame hook by hand. The 400 ms that follow outlast the 300 ms scroll, so a
  // scroll wrongly started on an empty list would have ended by the check.
  page.onFirstFrame();
  ui.advance(400ms);
  EXPECT_EQ(page.listView()->verticalScrollBar()->value(), 0);
  Qlog::log().info("now there is one");
  // Refreshing a page that is already showing must also swap the empty label for the list, not
  // just fill the model.
  page.refresh();
  EXPECT_FALSE(showsEmptyText(page));
  EXPECT_TRUE(page.listView()->isVisible());
}

TEST(LogViewerPages, DeviceLogKeepsTheNewest2000LinesAndClearEmptiesTheSharedList) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  for (int i = 1; i <= 2001; ++i) Qlog::log().info("line " + std::to_string(i));
  LogViewerPage page(&ui.clock);
  ASSERT_EQ(page.model()->rowCount(), 2000);
  EXPECT_TRUE(rowText(page, 0).endsWith(": line 2"));
  EXPECT_TRUE(rowText(page, 1999).endsWith(": line 2001"));
  page.resize(500, 700);
  page.show();
  QTest::mouseClick(page.clearButton(), Qt::LeftButton);
  // Checks the logger's own list, since emptying only the page's snapshot would bring the lines
  // back at the next refresh.
  EXPECT_TRUE(Qlog::logList().empty());
  EXPECT_TRUE(showsEmptyText(page));
}

// Through the route table, in a navigator: the page registers with the alert queue (so alerts
// raised while it shows are recorded), "Clear Logs" empties the history for a later opening,
// and the first frame starts a 300 ms scroll to the end.
TEST(LogViewerPages, AlertViewerClearsTheHistoryForLaterOpeningsAndScrollsToItsEnd) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  Navigator nav(nullptr, &ui.clock);
  nav.resize(500, 500);
  // Has to be set before pushNamed, which uses it to turn the route name into a page.
  nav.setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav.show();
  nav.pushNamed(QStringLiteral("/EventsViewerPage"));
  ui.advance(400ms);
  auto* page = qobject_cast<EventsViewerPage*>(nav.routes().back()->page());
  ASSERT_TRUE(page);
  // The spaces around the text are deliberate. The recorded entry is "[WARN] warning 0", so the
  // alert trims its text before adding the prefix.
  for (int i = 0; i < 100; ++i) GlobalUIAlert::showWarning(QStringLiteral("  warning %1 ").arg(i));
  ASSERT_EQ(GlobalUIAlert::alertList.size(), 100);
  EXPECT_EQ(GlobalUIAlert::alertList.front(), "[WARN] warning 0");
  page->refresh();
  ASSERT_EQ(page->model()->rowCount(), 100);

  QScrollBar* bar = page->listView()->verticalScrollBar();
  // The scroll of the first frame ran while the list was still empty, so the bar is at the top
  // after the refresh and the scroll has to be started explicitly to be measured.
  EXPECT_EQ(bar->value(), 0);
  page->scrollToEnd();
  const int end = bar->maximum();
  ASSERT_GT(end, 0);
  ui.advance(100ms);
  // After 100 of 300 ms a linear scroll would stand at about 0.33 of the way, so a position beyond
  // 0.4 can only come from a curve that starts fast.
  EXPECT_GT(bar->value(), end * 0.4);  // ease-out: well ahead of linear after a third
  EXPECT_LT(bar->value(), end);
  // Brings the total to 320 ms, just past the 300 ms of the scroll.
  ui.advance(220ms);
  EXPECT_EQ(bar->value(), end);

  QTest::mouseClick(page->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
  nav.pop();
  ui.advance(400ms);
  // Builds a second page through the route. It takes its snapshot from the shared list, so it is
  // empty only if the clearing reached that list.
  nav.pushNamed(QStringLiteral("/EventsViewerPage"));
  ui.advance(400ms);
  auto* later = qobject_cast<EventsViewerPage*>(nav.routes().back()->page());
  ASSERT_TRUE(later);
  EXPECT_TRUE(showsEmptyText(*later));
}

TEST(LogViewerPages, DeviceViewerRouteScrollsToTheEndAfterItsFirstFrame) {
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture capture;
  for (int i = 0; i < 300; ++i) Qlog::log().info("line " + std::to_string(i));
  Navigator nav(nullptr, &ui.clock);
  nav.resize(500, 500);
  nav.setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav.show();
  nav.pushNamed(QStringLiteral("/LogViewerPage"));
  auto* page = qobject_cast<LogViewerPage*>(nav.routes().back()->page());
  ASSERT_TRUE(page);
  // Nothing here calls scrollToEnd: the route and the page's first frame must start the scroll
  // themselves.
  ui.advance(700ms);  // the route's transition, the first frame, the 300 ms scroll
  QScrollBar* bar = page->listView()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
