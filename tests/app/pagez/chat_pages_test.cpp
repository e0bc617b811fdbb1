// The channel list page and the chat page, offscreen on a virtual clock without a worker: the
// stored order, opening a chat space, the scroll regions and loading older messages, the
// reading position, the selector, the layout switch and what closing tells the bridge.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_page.h"
#include "app/widgetz/channel_list_sort_menu_w.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/widgetz/chat_test_support.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

std::shared_ptr<ChannelStateUI> pagesChannel(int64_t dbid, const std::string& name) {
  return std::make_shared<ChannelStateUI>(dbid, "uuid-" + name, name,
                                          std::make_shared<SomebodyStateUI>("me"),
                                          SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
}

class ChatPagesTest : public ::testing::Test {
 protected:
  ChatPagesTest() {
    AppInitPrefs::setStorePath(dir.filePath("prefs.ini"));
    // No change log in these tests.
    AppInitPrefs::instance().init();
    AppInitPrefs::instance().setLastShownChangeLogVersion();
    AppState::resetForTests();
    nav = new Navigator(&window, &ui.clock);
    nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
    window.resize(700, 800);
    nav->resize(700, 800);
    window.show();
  }
  ~ChatPagesTest() override {
    delete nav;
    vornel_test::settleEvents();
    AppState::resetForTests();
    AppInitPrefs::setStorePath({});
  }
  // A chat page for `channel` pushed on the navigator.
  ChatPage* pushChat(std::shared_ptr<ChannelStateUI> channel) {
    auto notify = AppState::instance().newDynamicMessagesNotify();
    notify->syncFrom(*channel);
    nav->push(
        Route::instant([this, channel, notify] { return new ChatPage(channel, notify, &ui.clock); },
                       {ChatPage::kRouteName, {}}));
    vornel_test::settleEvents();
    return qobject_cast<ChatPage*>(nav->current()->page());
  }
  // A chat page 500 high over `channel` with own messages `from` to `to` minutes old, its list
  // taken to the top until the extent holds still (rows are measured as they come into view).
  ChatPage* pushMeasured(std::shared_ptr<ChannelStateUI> channel, int from, int to) {
    for (int i = from; i < to; ++i)
      channel->addMessage(chat_test::message(ui.clock, *channel, "me", i));
    ChatPage* page = pushChat(channel);
    if (!page) return nullptr;
    page->resize(700, 500);
    vornel_test::settleEvents();
    auto& scroll = *page->scrollController();
    for (int i = 0; i < 5; ++i) {
      scroll.jumpTo(scroll.maxScrollExtent());
      vornel_test::settleEvents();
    }
    return page;
  }
  int countLines(const std::string& part) {
    int n = 0;
    for (const auto& line : log.lines()) n += line.find(part) != std::string::npos;
    return n;
  }

  QTemporaryDir dir;
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture log;
  QWidget window;
  Navigator* nav;
};

TEST_F(ChatPagesTest, TheStoredOrderIsClampedIntoTheTen) {
  for (const auto& [stored, label] :
       {std::pair<int64_t, const char*>{12, "Oldest"}, {-3, "Smart"}, {6, "A - Z"}}) {
    SCOPED_TRACE(stored);
    AppState::instance().settingsState.userSettings->defaultSortOrder = stored;
    ChannelListPage page(nullptr, &ui.clock);
    std::unique_ptr<QMenu> menu(page.sortMenu()->buildMenu(nullptr));
    QString checked;
    for (QAction* a : menu->actions())
      if (a->property("hasCheck").toBool()) checked = a->text();
    EXPECT_EQ(checked, label);
  }
}

TEST_F(ChatPagesTest, SortingSetsTheApplicationsOrderAndNotifies) {
  ChannelListPage page(nullptr, &ui.clock);
  int notices = 0;
  QObject::connect(&AppState::instance().appStateNotify, &AppStateNotify::changed,
                   [&] { ++notices; });
  page.onSortSelected(SortOption::relayPool);
  EXPECT_EQ(AppState::instance().defaultSortOption, SortOption::relayPool);
  EXPECT_EQ(page.sortOption(), SortOption::relayPool);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(page.titleLabel()->text(), "Chat Spaces   ");
}

TEST_F(ChatPagesTest, AChatSpaceGivenOpensAtOnceOtherwiseAPendingDeepLinkIsLookedFor) {
  auto lobby = pagesChannel(7, "lobby");
  ConnectionStateUI::instance().setChannelStates({lobby});
  nav->pushNamed("/ChannelListPage", QVariant::fromValue(lobby));
  vornel_test::settleEvents();
  ASSERT_EQ(nav->routes().size(), 2u);
  auto* chat = qobject_cast<ChatPage*>(nav->current()->page());
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->channel(), lobby);
  EXPECT_EQ(AppState::instance().currentChannel, lobby);
  EXPECT_EQ(countLines("[CLP] Auto-opening channel: " + secretFingerprint("lobby") +
                       " (instant: false)"), 1);
  EXPECT_EQ(countLines("[CLP] Checking for pending deep link..."), 0);
  // A fresh notifier for each press: it is AppState's current one.
  EXPECT_EQ(chat->notify(), AppState::instance().messagesNotify);

  nav->popUntil([](const Route& r) { return r.isFirst(); });
  nav->pushReplacement(nav->routeFor({"/ChannelListPage", {}}));
  vornel_test::settleEvents();
  EXPECT_EQ(countLines("[CLP] Checking for pending deep link..."), 1);
  EXPECT_TRUE(qobject_cast<ChannelListPage*>(nav->current()->page()));
}

TEST_F(ChatPagesTest, OlderMessagesAreAskedOnlyWhenPulled15PastTheTop) {
  auto gamma = pagesChannel(3, "gamma");
  gamma->hasMoreMessages = true;
  ChatPage* page = pushMeasured(gamma, 0, 60);
  ASSERT_NE(page, nullptr);
  auto& scroll = *page->scrollController();
  const double m = scroll.maxScrollExtent();
  ASSERT_GT(m, 0);
  scroll.jumpTo(m);  // at the top, not pulled
  vornel_test::settleEvents();
  EXPECT_FALSE(page->savedOffset().has_value()) << "not pulled: nothing asked";
  scroll.scrollBy(15);
  vornel_test::settleEvents();
  EXPECT_TRUE(page->chatWidgetController().isAtTop);
  const double pulled = scroll.pixels();
  EXPECT_GE(pulled, m + 15);
  EXPECT_EQ(page->savedOffset(), pulled);
  EXPECT_EQ(page->savedCount(), 60);
  // Refused (the bridge has no such chat space): free to ask again, but only at the next
  // arrival; pulling on, or easing back inside the pull, asks nothing more.
  EXPECT_FALSE(page->chatWidgetController().isLoadingMore);
  for (double delta : {3.0, 4.0, -2.0}) {
    scroll.scrollBy(delta);
    vornel_test::settleEvents();
  }
  EXPECT_EQ(countLines("saved offset:"), 1) << "one pull, one request";
  scroll.jumpTo(m - 40);
  vornel_test::settleEvents();
  scroll.jumpTo(m);
  scroll.scrollBy(20);
  vornel_test::settleEvents();
  EXPECT_EQ(countLines("saved offset:"), 2) << "the next arrival asks again";
  scroll.jumpTo(0);
  EXPECT_TRUE(page->chatWidgetController().isAtBottom);
}

// The column alone writes the position flags: exactly one holds wherever the list stands, and
// moving inside one region rebuilds the page not at all.
TEST_F(ChatPagesTest, ThePositionFlagsHaveOneWriter) {
  ChatPage* page = pushMeasured(pagesChannel(3, "gamma"), 0, 60);
  ASSERT_NE(page, nullptr);
  auto& scroll = *page->scrollController();
  const double m = scroll.maxScrollExtent();
  const ChatWidgetController& c = page->chatWidgetController();
  struct Step {
    double offset;
    bool top, middle, bottom;
  };
  const Step steps[] = {{m - 5, true, false, false},  {m - 3, true, false, false},
                        {m + 10, true, false, false}, {300, false, true, false},
                        {310, false, true, false},    {0, false, false, true}};
  const int rebuildsBefore = countLines("[ChatPage] At Top:");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    scroll.jumpTo(step.offset);
    vornel_test::settleEvents();
    EXPECT_EQ(c.isAtTop, step.top);
    EXPECT_EQ(c.isAtMiddle, step.middle);
    EXPECT_EQ(c.isAtBottom, step.bottom);
  }
  EXPECT_EQ(countLines("[ChatPage] At Top:"), rebuildsBefore)
      << "no request was made, so the page had nothing to rebuild";
}

// Older messages arriving after a request bring the real column to the reading position, in
// 100 ms of the page's clock.
TEST_F(ChatPagesTest, OlderMessagesReturnTheColumnToTheReadingPosition) {
  auto gamma = pagesChannel(3, "gamma");
  ChatPage* page = pushMeasured(gamma, 20, 80);
  ASSERT_NE(page, nullptr);
  auto& scroll = *page->scrollController();
  scroll.jumpTo(200);
  vornel_test::settleEvents();
  page->forceLoadMore();  // the column's up arrow at the top, or a pull
  ASSERT_EQ(page->savedOffset(), 200.0);
  ASSERT_EQ(page->savedCount(), 60);
  for (int i = 0; i < 20; ++i) gamma->addMessage(chat_test::message(ui.clock, *gamma, "me", i));
  page->notify()->syncFrom(*gamma);
  ASSERT_EQ(page->notify()->llist.size(), 80u);
  const double m = scroll.maxScrollExtent();
  const double target = ChatPage::readingPosition(200, 60, 80, m);
  ASSERT_GT(target, 200.0);
  EXPECT_FALSE(page->savedOffset().has_value());
  ui.clock.advance(std::chrono::milliseconds(50));
  vornel_test::settleEvents();
  EXPECT_GT(scroll.pixels(), 200.0);
  EXPECT_LT(scroll.pixels(), target) << "animated, not jumped";
  ui.clock.advance(std::chrono::milliseconds(60));
  vornel_test::settleEvents();
  EXPECT_NEAR(scroll.pixels(), target, 0.5);
  EXPECT_TRUE(page->chatWidgetController().isAtMiddle);
}

TEST_F(ChatPagesTest, TheReadingPositionTable) {
  struct Case {
    double o;
    int64_t c, n;
    double m, expected;
  };
  const Case cases[] = {
      {100, 20, 30, 1000, 100 + 10 * 50},  // n > c
      {100, 20, 20, 1000, 100},            // n = c
      {100, 0, 20, 1000, 100},             // c = 0
      {900, 10, 30, 1000, 1000},           // clamped to m
      {-5, 10, 10, 1000, 0},               // clamped to 0
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ChatPage::readingPosition(c.o, c.c, c.n, c.m), c.expected);
}

TEST_F(ChatPagesTest, AListChangeClearsAtBottomOnlyWhileCovered) {
  ChatPage* page = pushChat(pagesChannel(3, "gamma"));
  ASSERT_TRUE(page->chatWidgetController().isAtBottom);
  page->newItemAddedCallback();
  EXPECT_TRUE(page->chatWidgetController().isAtBottom);
  page->didPushNext();
  page->newItemAddedCallback();
  EXPECT_FALSE(page->chatWidgetController().isAtBottom);
  page->didPopNext();
  EXPECT_TRUE(page->isTopRoute());
}

TEST_F(ChatPagesTest, ASavedPositionIsReturnedToWhenTheListChanges) {
  ChatPage* page = pushChat(pagesChannel(3, "gamma"));
  page->forceLoadMore();
  ASSERT_TRUE(page->savedOffset().has_value());
  EXPECT_EQ(countLines("[ChatPage] forceLoadMore() - saved offset: 0, saved count: 0"), 1);
  page->newItemAddedCallback();
  EXPECT_FALSE(page->savedOffset().has_value());
  EXPECT_FALSE(page->savedCount().has_value());
}

TEST_F(ChatPagesTest, TheSelectorNavigatesOnlyToAnotherChatSpace) {
  auto lobby = pagesChannel(7, "lobby");
  auto other = pagesChannel(8, "other");
  ChatPage* page = pushChat(lobby);
  page->onChannelSelected(pagesChannel(7, "lobby"));  // same uuid
  page->onChannelSelected(nullptr);
  vornel_test::settleEvents();
  EXPECT_EQ(nav->current()->page(), page);
  EXPECT_FALSE(page->isLeaving());
  AppState::instance().currentChannel = lobby;
  page->onChannelSelected(other);
  vornel_test::settleEvents();
  auto* next = qobject_cast<ChatPage*>(nav->current()->page());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->channel(), other);
  EXPECT_EQ(nav->current()->settings().name, "/chatpage");
  EXPECT_EQ(nav->current()->kind(), RouteKind::instant);
  EXPECT_EQ(nav->routes().size(), 1u);
  // Replaced by another chat page: the bridge still views a chat space.
  EXPECT_EQ(AppState::instance().currentChannel, other);
  // Going back: nothing viewed any more.
  nav->pop();
  vornel_test::settleEvents();
  EXPECT_EQ(AppState::instance().currentChannel, nullptr);
}

TEST_F(ChatPagesTest, WideningTo2ColumnsSwitchesTo3DoesNot) {
  auto lobby = pagesChannel(7, "lobby");
  ChatPage* page = pushChat(lobby);
  page->onSizeChanged({760, 800});  // the first call only remembers
  EXPECT_EQ(page->lastWidth(), 760.0);
  page->onSizeChanged({1200, 800});
  EXPECT_EQ(nav->current()->page(), page);
  EXPECT_EQ(countLines("No threshold crossed, staying on ChatPage"), 1);

  ChatPage* narrow = pushChat(lobby);
  narrow->onSizeChanged({700, 800});
  window.resize(760, 800);
  nav->resize(760, 800);
  AppState::instance().currentChannel = lobby;
  narrow->onSizeChanged({760, 800});
  vornel_test::settleEvents();
  EXPECT_EQ(nav->current()->settings().name, "/chat_responsive");
  ASSERT_EQ(AppState::instance().chatColumns.size(), 2u);
  EXPECT_EQ(AppState::instance().chatColumns[0].channel, lobby);
  // Replaced by the multi-column page: the chat space stays viewed.
  EXPECT_EQ(AppState::instance().currentChannel, lobby);
}

}  // namespace
