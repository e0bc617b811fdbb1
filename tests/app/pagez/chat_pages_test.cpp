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
  EXPECT_EQ(countLines("[CLP] Auto-opening channel: lobby (instant: false)"), 1);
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
  for (int i = 0; i < 60; ++i) gamma->addMessage(chat_test::message(ui.clock, *gamma, "me", i));
  ChatPage* page = pushChat(gamma);
  ASSERT_NE(page, nullptr);
  page->resize(700, 500);
  vornel_test::settleEvents();
  auto& scroll = *page->scrollController();
  // Rows are measured as they come into view: go to the top until the extent holds still.
  for (int i = 0; i < 5; ++i) {
    scroll.jumpTo(scroll.maxScrollExtent());
    vornel_test::settleEvents();
  }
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
  // Refused (the bridge has no such chat space): free to ask again.
  EXPECT_FALSE(page->chatWidgetController().isLoadingMore);
  scroll.jumpTo(0);
  EXPECT_TRUE(page->chatWidgetController().isAtBottom);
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
