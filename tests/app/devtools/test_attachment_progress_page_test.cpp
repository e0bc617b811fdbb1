// The attachment-progress simulator in virtual time: the progress written tick by tick for each
// run, a run replacing another, the static states, the stop action, the sheet's opening delay
// and its cancel, retry and delete actions, the stand-alone chat space, and leaving mid-run.
#include "app/devtools/test_attachment_progress_page.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/widgetz/attachment_progress_sheet_w.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;
using Page = TestAttachmentProgressPage;

// Three files make up this set, and encrypting adds 144 bytes to it, 48 per file. The mixed set of
// four files agrees: 40'370'368 - 40'370'176 = 192 = 4 * 48.
constexpr int64_t kPlain = 31'457'280;      // the real-size set, and the stand-in total
constexpr int64_t kEncrypted = 31'457'424;  // the real-size set once encrypted

// The page runs in a real window, but its time comes from the fixture's virtual clock, so a test
// decides on which tick it looks. State is checked through the chat space's progress entry, the
// page's status text and the open sheets.
class AttachmentProgressSimTest : public ::testing::Test {
 protected:
  AttachmentProgressSimTest() {
    AppInitPrefs::setStorePath(dir.filePath("prefs.ini"));
    AppState::resetForTests();
    AnimationController::setZeroLength(true);
    QObject::connect(&AppState::instance().appStateNotify, &ChangeNotifier::changed,
                     [this] { ++notices; });
  }
  // The window goes first, while the application state and the clock its page works with still
  // exist. Settling the events then lets deferred deletions finish before the state is reset.
  ~AttachmentProgressSimTest() override {
    window.reset();
    vornel_test::settleEvents();
    AnimationController::setZeroLength(false);
    AppState::resetForTests();
    AppInitPrefs::setStorePath({});
  }

  // The page over a page below it, in a window of its own.
  Page& open() {
    // Assigning the new window deletes the previous one together with its navigator and page, so a
    // test may call open() repeatedly and gets a fresh page each time. The old page's run ends
    // with it.
    window = std::make_unique<QWidget>();
    window->resize(480, 820);
    nav = new Navigator(window.get(), &ui.clock);
    nav->resize(480, 820);
    // The page below gives pop() somewhere to go, and makes it visible if closing a sheet were to
    // leave the page as well.
    nav->push(Route::instant([] { return new QWidget; }, {QStringLiteral("/below"), {}}));
    nav->push(Route::instant([this] { return new Page(ui.clock); },
                             {QStringLiteral("/TestAttachmentProgressPage"), {}}));
    window->show();
    vornel_test::settleEvents();
    page = qobject_cast<Page*>(nav->current()->page());
    return *page;
  }
  void tap(const QString& card) {
    // A missing card fails the test and returns from this helper alone, so the caller's next lines
    // still run.
    QAbstractButton* b = page->testCard(card);
    ASSERT_NE(b, nullptr) << card.toStdString();
    b->click();
  }
  // Moves time by whole ticks.
  void ticks(int n) {
    // A tick is 100 ms, so the sheet's 200 ms delay is ticks(2). Tests jump many ticks in one call
    // and expect the state of the last one.
    ui.clock.advance(Page::kTick * n);
    vornel_test::settleEvents();
  }
  std::optional<AttachmentTransferProgress> entry() const {
    // Reads the entry afresh from the chat space on each call; empty means that nothing is
    // recorded under the page's key. It needs a living page.
    return page->testChannel()->getAttachmentTransferProgress(Page::kTransferKey);
  }
  // Counts the modals open on the window, while page->sheet() is the page's own pointer; tests
  // that expect a sheet check both.
  int openSheets() const { return static_cast<int>(ModalHost::open(window.get()).size()); }
  QPushButton* sheetButton(const char* name) const {
    // Null both when no sheet is open and when the open one lacks that button, so callers assert
    // the result before they click.
    return page->sheet() ? page->sheet()->findChild<QPushButton*>(QString::fromLatin1(name))
                         : nullptr;
  }

  QTemporaryDir dir;
  // Declared before the window, so the clock outlives the navigator that is handed a pointer to
  // it.
  vornel_test::UiClockScope ui;
  std::unique_ptr<QWidget> window;
  Navigator* nav = nullptr;
  // Turns null when the page is deleted, which is how the last test sees that popping the route
  // destroyed it.
  QPointer<Page> page;
  // Counts the application state's change signals since the fixture was built. Tests compare it
  // with an earlier reading, so its absolute value carries no meaning.
  int notices = 0;
};

// Covers both phases of a run and its end, including the ticks on which one phase hands over to
// the next.
TEST_F(AttachmentProgressSimTest, EachRunWritesItsTickTable) {
  struct Row {
    // Counted from the tap on the card, not from the row before, so the rows of a run must stand
    // in rising order.
    int tick;
    int64_t done, total;
    int status;
    const char* label;  // of the entry
    const char* text;   // the page's status text
    bool simulating;
  };
  struct Run {
    const char* card;
    bool download;
    std::vector<Row> rows;
  };
  // Encrypting takes 30 ticks: at tick 11, 11/30 of 31'457'280 is 11'534'336, shown as 37%.
  // Uploading takes 50: its first tick is 31'457'424 / 50 = 629'148.48, stored as 629'148, while
  // the zero-size run keeps the plain total and rounds 629'145.6 up to 629'146. The failing run
  // skips encrypting and climbs to 60% in 40 ticks, 18'874'454.4 / 40 = 471'861.36 for the first.
  // A download takes 60 ticks.
  const Run runs[] = {
      {"Upload with zero-size temp items",
       false,
       {{1, 1'048'576, kPlain, 0, "Encrypting 1/3...", "Encrypting 3%", true},
        {11, 11'534'336, kPlain, 0, "Encrypting 2/3...", "Encrypting 37%", true},
        {31, 629'146, kPlain, 1, "Sending...", "Uploading 2%", true}}},
      {"Full upload flow (3 images, 30MB)",
       false,
       {{30, kPlain, kPlain, 0, "Encrypting 3/3...", "Encrypting 100%", true},
        {31, 629'148, kEncrypted, 1, "Sending...", "Uploading 2%", true},
        {80, kEncrypted, kEncrypted, 1, "Sending...", "Uploading 100%", true},
        {81, kEncrypted, kEncrypted, 1, "Sent, sending notification...", "Upload complete", true},
        {86, kEncrypted, kEncrypted, 2, "Transfer complete", "Transfer complete", true},
        {91, kEncrypted, kEncrypted, 2, "Transfer complete", "Done (auto-close in 3s)", false}}},
      {"Upload failure at 60%",
       false,
       {{1, 471'861, kEncrypted, 1, "Sending...", "Uploading 2%", true},
        {40, 18'874'454, kEncrypted, 1, "Sending...", "Uploading 60%", true},
        {41, 0, kEncrypted, 3, "Send failed", "Failed at 60%", true},
        {42, 0, kEncrypted, 3, "Send failed", "Failed at 60%", false}}},
      {"Full download flow (3 images)",
       true,
       {{1, 524'290, kEncrypted, 1, "Receiving...", "Downloading 2%", true},
        {60, kEncrypted, kEncrypted, 1, "Receiving...", "Downloading 100%", true},
        {61, kEncrypted, kEncrypted, 2, "Receive complete", "Download complete", true},
        {71, kEncrypted, kEncrypted, 2, "Receive complete", "Done", false}}},
      {"Upload mixed files (PDF, PNG, TXT, ZIP)",
       false,
       {{15, 20'185'088, 40'370'176, 0, "Encrypting 3/4...", "Encrypting 50%", true},
        {55, 20'185'184, 40'370'368, 1, "Sending...", "Uploading 50%", true}}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.card);
    open();
    EXPECT_TRUE(page->statusText().isEmpty());
    tap(QString::fromUtf8(run.card));
    int now = 0;
    for (const Row& row : run.rows) {
      SCOPED_TRACE(row.tick);
      // Advances by the difference to the previous row: ticks 30, 31 and 80 become steps of 30, 1
      // and 49.
      ticks(row.tick - now);
      now = row.tick;
      const auto p = entry();
      ASSERT_TRUE(p);
      EXPECT_EQ(p->transferred, row.done);
      EXPECT_EQ(p->total, row.total);
      EXPECT_EQ(p->status, row.status);
      EXPECT_EQ(p->label, row.label);
      EXPECT_EQ(p->isDownload, run.download);
      EXPECT_EQ(page->statusText(), QString::fromUtf8(row.text));
      EXPECT_EQ(page->isSimulating(), row.simulating);
      // The stop action is visible exactly as long as a run is on, also during the closing ticks
      // after the transfer itself has finished.
      EXPECT_EQ(page->stopButton()->isVisible(), row.simulating);
    }
    // Ended: the timer is gone and nothing changes any more.
    if (!run.rows.back().simulating) {
      // Reached just by runs whose last row has ended. The zero-size and the mixed run stop
      // mid-way in the table and are discarded with their window.
      const int before = notices;
      ticks(20);
      EXPECT_EQ(notices, before);
      EXPECT_EQ(entry()->status, run.rows.back().status);
    }
  }
}

TEST_F(AttachmentProgressSimTest, TheFailureMarksEveryFileAndRetryStartsAgainAtEncrypting) {
  open();
  tap("Upload failure at 60%");
  ticks(2);  // the sheet opens at 200 ms
  ASSERT_NE(page->sheet(), nullptr);
  // 2 + 39 = 41, the tick on which the failure is written. One tick later the run would be over.
  ticks(39);
  AttachmentProgressSheetW* sheet = page->sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->summary().failed);
  EXPECT_EQ(sheet->summary().errors, 3);
  ASSERT_NE(sheetButton("progress-retry"), nullptr);
  ASSERT_NE(sheetButton("progress-delete"), nullptr);

  // Retry closes this sheet, so the local pointer must not be used from here on; the checks below
  // ask the page for its new sheet.
  sheetButton("progress-retry")->click();
  vornel_test::settleEvents();
  EXPECT_EQ(openSheets(), 0) << "closed for the restart";
  EXPECT_TRUE(page->isSimulating());
  // The failure card itself begins with uploading, but its retry goes through encrypting first,
  // hence status 0 and 1/30 of the plain total.
  ticks(1);
  auto p = entry();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 0);
  EXPECT_EQ(p->label, "Encrypting 1/3...");
  EXPECT_EQ(p->transferred, 1'048'576);
  EXPECT_EQ(openSheets(), 0);
  ticks(1);
  ASSERT_EQ(openSheets(), 1) << "reopened 200 ms after the retry";
  ASSERT_NE(page->sheet(), nullptr);
  EXPECT_EQ(page->sheet()->actionText(), "Send");
  EXPECT_FALSE(page->sheet()->summary().hasErrors) << "the same files, pending again";
  EXPECT_EQ(page->sheet()->summary().files.size(), 3u);
}

TEST_F(AttachmentProgressSimTest, TheSheetOpensLateAndItsActionsStopTheRunAndCloseIt) {
  const struct {
    const char* card;
    const char* side;
    // Includes the two ticks that open the sheet, so it must be at least 2. The delete case needs
    // exactly 41: the button belongs to the failed state, and at tick 42 the run no longer counts
    // as simulating.
    int ticks;  // before the tap on the sheet
    const char* button;
    bool stops;  // else the sheet closes by itself and the run goes on
  } cases[] = {
      {"Full download flow (3 images)", "Receive", 5, "progress-cancel", true},
      {"Upload failure at 60%", "Send", 41, "progress-delete", true},
      {"Full upload flow (3 images, 30MB)", "Send", 5, "progress-close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    open();
    tap(QString::fromUtf8(c.card));
    ticks(1);
    EXPECT_EQ(openSheets(), 0) << "not before 200 ms";
    ticks(1);
    ASSERT_EQ(openSheets(), 1);
    ASSERT_NE(page->sheet(), nullptr);
    EXPECT_EQ(page->sheet()->actionText(), c.side);
    ticks(c.ticks - 2);
    QPushButton* b = sheetButton(c.button);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(page->isSimulating());
    b->click();
    vornel_test::settleEvents();
    // Cancel and delete end the run and remove its entry, while close just hides the sheet: the
    // run, its entry and its status text go on.
    EXPECT_EQ(page->isSimulating(), !c.stops);
    EXPECT_EQ(entry().has_value(), !c.stops);
    EXPECT_EQ(page->statusText() == "Stopped", c.stops);
    EXPECT_EQ(openSheets(), 0);
    EXPECT_EQ(nav->current()->page(), page.data()) << "the page stays";
  }
}

TEST_F(AttachmentProgressSimTest, AnotherTestStopsTheRunningOneAndTheStopAction) {
  open();
  EXPECT_FALSE(page->stopButton()->isVisible());
  tap("Full upload flow (3 images, 30MB)");
  ticks(10);
  ASSERT_TRUE(page->stopButton()->isVisible());
  EXPECT_EQ(page->stopButton()->toolTip(), "Stop simulation");

  // Static "pending" leaves the run alone: the entry goes, the next tick writes it again.
  tap("All pending (static)");
  // Read before time moves: the entry is gone, yet the text still shows tick 10 of 30, which is
  // 33%.
  EXPECT_FALSE(entry());
  EXPECT_EQ(page->statusText(), "Encrypting 33%");
  ticks(1);
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->transferred, 11'534'336);
  EXPECT_TRUE(page->isSimulating());

  // A download started meanwhile: "Stopped", the entry cleared, then its own tick 1.
  const int before = notices;
  tap("Full download flow (3 images)");
  EXPECT_EQ(page->statusText(), "Stopped");
  EXPECT_FALSE(entry());
  // Stopping the old run and clearing its entry together give a single notice; the new run writes
  // nothing until its first tick.
  EXPECT_EQ(notices, before + 1);
  ticks(1);
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->transferred, 524'290);
  EXPECT_TRUE(entry()->isDownload);

  // Finished, then an upload with no stop in between: the entry keeps its download flag.
  ticks(70);
  // 1 + 70 = 71, the tick on which a download ends. Its entry stays in the chat space, unlike
  // after a stop.
  ASSERT_FALSE(page->isSimulating());
  tap("Upload mixed files (PDF, PNG, TXT, ZIP)");
  ticks(1);
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->label, "Encrypting 1/4...");
  EXPECT_TRUE(entry()->isDownload);

  // The stop action: the entry goes at once and no later tick brings it back.
  page->stopButton()->click();
  // Checked before the clock moves, so the stop has to take effect within the click.
  EXPECT_FALSE(page->isSimulating());
  EXPECT_FALSE(page->stopButton()->isVisible());
  EXPECT_EQ(page->statusText(), "Stopped");
  ticks(5);
  EXPECT_FALSE(entry());
}

TEST_F(AttachmentProgressSimTest, StaticStatesOpenTheSendingSheetAtOnce) {
  struct Case {
    const char* card;
    std::optional<AttachmentTransferProgress> want;
    const char* title;  // of the sheet
  } cases[] = {
      {"All complete (static)",
       AttachmentTransferProgress{kPlain, kPlain, 2, "Transfer complete", false}, "Send Complete"},
      {"All pending (static)", std::nullopt, "Send Progress"},
      {"All failed (static)", AttachmentTransferProgress{0, kPlain, 3, "Send failed", false},
       "Send Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    open();
    // Gives "pending" something to remove and the other two something to overwrite, so a card that
    // did nothing would fail.
    page->testChannel()->updateAttachmentTransferProgress(Page::kTransferKey, 5, 9, 1, "old");
    const int before = notices;
    tap(QString::fromUtf8(c.card));
    EXPECT_EQ(notices, before + 1);
    const auto p = entry();
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (p) {
      EXPECT_EQ(p->transferred, c.want->transferred);
      EXPECT_EQ(p->total, c.want->total);
      EXPECT_EQ(p->status, c.want->status);
      EXPECT_EQ(p->label, c.want->label);
    }
    // No tick has passed since the tap: the static cards skip the 200 ms delay of the runs.
    ASSERT_EQ(openSheets(), 1);
    ASSERT_NE(page->sheet(), nullptr);
    EXPECT_EQ(page->sheet()->titleText(), QString::fromUtf8(c.title));
    EXPECT_EQ(page->sheet()->summary().files.size(), 3u);
    EXPECT_FALSE(page->isSimulating());
    EXPECT_TRUE(page->statusText().isEmpty()) << "the status text is left alone";
  }
}

TEST_F(AttachmentProgressSimTest, TheChatSpaceIsTheFirstOneOrAStandAloneOne) {
  // No chat space: a stand-in that no list learns of.
  {
    // The block ends the life of these references before the next open() deletes the page they
    // point into.
    Page& p = open();
    const auto& c = p.testChannel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->dbid, 999);
    EXPECT_EQ(c->name(), "Test Channel");
    EXPECT_EQ(c->uuid, "test-uuid-999");
    EXPECT_EQ(c->relayPoolID, 1);
    EXPECT_TRUE(c->othersMap.empty());
    ASSERT_NE(c->me, nullptr);
    EXPECT_EQ(c->me->uuid, "me-uuid");
    EXPECT_EQ(c->me->alias, "Me");
    tap("Upload with zero-size temp items");
    ticks(1);
    EXPECT_TRUE(entry());
    EXPECT_TRUE(ConnectionStateUI::instance().channelStates().empty());
    EXPECT_EQ(ConnectionStateUI::instance().getChannelByDbid(999), nullptr);
  }
  // With chat spaces: the first one receives the progress.
  const auto first = std::make_shared<ChannelStateUI>(
      4, "uuid-a", "alpha", std::make_shared<SomebodyStateUI>("me"), SomebodyStateUIMap{}, 10,
      ChannelStateUI::Options{});
  const auto second =
      std::make_shared<ChannelStateUI>(5, "uuid-b", "beta", std::make_shared<SomebodyStateUI>("me"),
                                       SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
  // Set before the page is opened again, since it is the fresh page that has to find them and take
  // the first.
  ConnectionStateUI::instance().setChannelStates({first, second});
  Page& p = open();
  EXPECT_EQ(p.testChannel(), first);
  tap("Full upload flow (3 images, 30MB)");
  ticks(1);
  EXPECT_TRUE(first->getAttachmentTransferProgress(Page::kTransferKey));
  EXPECT_FALSE(second->getAttachmentTransferProgress(Page::kTransferKey));
}

TEST_F(AttachmentProgressSimTest, LeavingMidRunRemovesTheEntryWithoutANotice) {
  open();
  tap("Full upload flow (3 images, 30MB)");
  ticks(1);
  // A copy of the shared pointer keeps the chat space readable after the page is gone; entry()
  // goes through the page and could not be used then.
  const auto channel = page->testChannel();
  ASSERT_TRUE(channel->getAttachmentTransferProgress(Page::kTransferKey));
  // Left before the sheet opened: its pending opening goes with the page too.
  const int before = notices;
  nav->pop();
  vornel_test::settleEvents();
  EXPECT_TRUE(page.isNull());
  EXPECT_FALSE(channel->getAttachmentTransferProgress(Page::kTransferKey));
  // 100 ticks are more than the 91 of a whole upload, so a surviving timer or sheet opening would
  // show up here.
  ticks(100);
  EXPECT_FALSE(channel->getAttachmentTransferProgress(Page::kTransferKey));
  EXPECT_EQ(notices, before);
  EXPECT_EQ(openSheets(), 0);
}

}  // namespace
