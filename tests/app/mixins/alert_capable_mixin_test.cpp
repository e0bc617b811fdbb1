#include "app/mixins/alert_capable_mixin.h"

#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "app/widgetz/navigator.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/mixins/plain_page.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::settleEvents;
using Names = std::vector<std::string>;

TEST(CalculateChatColumns, TheColumnTable) {
  const std::pair<double, int> cases[] = {{400, 1},    {747.9, 1}, {748, 2},
                                          {1121.9, 2}, {1122, 3},  {1000000, 999}};
  for (const auto& [width, count] : cases) EXPECT_EQ(calculateChatColumns(width), count) << width;
}

// A window with a navigator of the real layout pages over the application state started on the
// fake worker port (chat spaces c1 and c2); the window's resizes reach the pages through the
// application state's metrics notifier, as the root view fires it.
class ResponsiveTest : public vornel_test::AppStateFixture {
 protected:
  ResponsiveTest() {
    options.clock = &ui.clock;
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    AppInitPrefs::instance().setLastShownChangeLogVersion();
    c1 = state().connectionState.getChannelByDbid(1);
    MobileAlertOverlayW::registerWithQueue();
    nav = std::make_unique<Navigator>(nullptr, &ui.clock);
  }
  ~ResponsiveTest() override {
    nav.reset();
    settleEvents();
  }

  void open(int width, std::initializer_list<const char*> routes) {
    nav->resize(width, 800);
    for (const char* r : routes) nav->push(route(r));
    nav->show();
    settleEvents();
  }
  std::shared_ptr<Route> route(const QString& name) {
    return AlertCapableMixin::createInstantPageRoute(
        [this, name]() -> QWidget* {
          if (name == ChatPage::kRouteName) {
            auto notify = state().newDynamicMessagesNotify();
            notify->setList(c1->messages());
            return makeChatLayoutPage(name, c1, notify);
          }
          if (QWidget* page = makeChatLayoutPage(name, nullptr, nullptr)) return page;
          return new vornel_test::PlainPage(name);
        },
        name);
  }
  void resizeTo(int width, int height = 800) {
    nav->resize(width, height);
    state().notifyMetricsChanged();
    settleEvents();
  }
  AlertCapableMixin& topAlerts() const {
    QWidget* page = nav->current()->page();
    if (auto* plain = dynamic_cast<vornel_test::PlainPage*>(page)) return plain->alerts();
    if (auto* chat = qobject_cast<ChatPage*>(page)) return chat->alerts();
    if (auto* list = qobject_cast<ChannelListPage*>(page)) return list->alerts();
    return qobject_cast<ChatResponsivePage*>(page)->alerts();
  }
  Names names() const {
    Names out;
    for (const auto& r : nav->routes()) out.push_back(r->settings().name.toStdString());
    return out;
  }
  std::shared_ptr<ChannelStateUI> column(size_t i) {
    return i < state().chatColumns.size() ? state().chatColumns[i].channel : nullptr;
  }

  vornel_test::UiClockScope ui;
  std::shared_ptr<ChannelStateUI> c1;
  std::unique_ptr<Navigator> nav;
};

TEST_F(ResponsiveTest, WideningTheChatPageMovesItsChannelIntoColumnZero) {
  AppActionsUI::viewChannel(c1);
  open(700, {"/ChannelListPage", "/chatpage"});
  ASSERT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  ASSERT_TRUE(qobject_cast<ChatResponsivePage*>(nav->current()->page()));
  ASSERT_EQ(state().chatColumns.size(), 2u);
  EXPECT_EQ(column(0), c1);
  // After the switch the new page's first frame registers it: alerts go there.
  EXPECT_EQ(GlobalUIAlert::currentPageContext, nav->current()->pageContext());
}

// The real pages come back: the channel list with the chat page of the first column's chat
// space on top, with that space's fresh notifier; the list alone when that column is empty.
TEST_F(ResponsiveTest, NarrowingTheColumnsOpensTheFirstColumnsChannelOrTheListAlone) {
  for (bool withChannel : {true, false}) {
    SCOPED_TRACE(withChannel);
    state().initChatColumns(2);
    nav->pushAndRemoveUntil(route("/chat_responsive"), [](const Route&) { return false; });
    open(1000, {});
    ASSERT_EQ(names(), (Names{"/chat_responsive"}));
    state().setColumnChannel(0, c1);
    if (!withChannel)
      for (int i = 0; i < 2; ++i) state().clearColumn(i);
    resizeTo(600);
    if (withChannel) {
      ASSERT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
      auto* chat = qobject_cast<ChatPage*>(nav->current()->page());
      ASSERT_TRUE(chat);
      EXPECT_EQ(chat->channel(), c1);
      EXPECT_EQ(chat->notify(), state().messagesNotify);
      EXPECT_EQ(state().currentChannel, c1);
    } else {
      EXPECT_EQ(names(), (Names{"/ChannelListPage"}));
      EXPECT_TRUE(qobject_cast<ChannelListPage*>(nav->current()->page()));
    }
    ui.advance(300ms);
  }
}

// A fast resize: the window grows on between the multi-column page's set-up and its first
// frame. Its columns follow the width it reached, not the one it was set up at.
TEST_F(ResponsiveTest, AWidthReachedBeforeTheFirstFrameGivesTheColumns) {
  nav->resize(800, 800);
  nav->push(route("/chat_responsive"));
  EXPECT_EQ(state().chatColumns.size(), 2u);
  nav->resize(1200, 800);
  state().notifyMetricsChanged();
  nav->show();
  settleEvents();
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(state().chatColumns.size(), 3u);
}

TEST_F(ResponsiveTest, SettingsSwitchesWhenWidenedAndStaysWhenNarrowed) {
  open(600, {"/ChannelListPage", "/settings"});
  resizeTo(500);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/settings"}));
  topAlerts().handleResponsiveLayoutSwitch(1);  // one column on settings: nothing
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/settings"}));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(state().chatColumns.size(), 2u);
}

TEST_F(ResponsiveTest, HomeAndUnnamedPagesSwitchOnlyOnALaterChange) {
  for (const char* name : {"/", ""}) {
    SCOPED_TRACE(name);
    nav->pushAndRemoveUntil(route(QString::fromLatin1(name)), [](const Route&) { return false; });
    open(800, {});
    settleEvents();
    EXPECT_EQ(names(), (Names{name}));  // no switch at the first frame
    resizeTo(600);                      // one column: only the multi-column page switches
    EXPECT_EQ(names(), (Names{name}));
    ui.advance(300ms);
    resizeTo(900);
    EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  }
}

TEST_F(ResponsiveTest, UnderADialogTheCountIsRecordedWithoutASwitch) {
  open(700, {"/ChannelListPage", "/chatpage"});
  AlertCapableMixin& chat = topAlerts();
  nav->push(Route::modal([] { return new QWidget; }));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/chatpage", ""}));
  EXPECT_EQ(chat.lastColumnCount, 2);
}

TEST_F(ResponsiveTest, ASecondChangeWithin300msStartsNoSecondSwitch) {
  open(800, {"/"});
  AlertCapableMixin& home = topAlerts();
  std::vector<int> sizes;
  home.onSizeChanged = [&](QSize s) { sizes.push_back(s.width()); };
  resizeTo(600);  // a switch starts (nothing to do on "/") and the guard is set
  EXPECT_TRUE(home.isSwitchingLayout);
  ui.advance(200ms);
  resizeTo(900);  // within 300 ms: no switch, the count is not recorded
  EXPECT_EQ(names(), (Names{"/"}));
  EXPECT_EQ(home.lastColumnCount, 1);
  ui.advance(150ms);
  EXPECT_FALSE(home.isSwitchingLayout);
  resizeTo(950);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  // The switch took the page away: its size hook is told nothing more.
  EXPECT_EQ(sizes, (std::vector<int>{600, 900}));
}

TEST_F(ResponsiveTest, AHeightChangeAloneOnlyReportsTheSize) {
  open(700, {"/ChannelListPage", "/chatpage"});
  std::vector<QSize> sizes;
  topAlerts().onSizeChanged = [&](QSize s) { sizes.push_back(s); };
  resizeTo(700, 600);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
  EXPECT_EQ(sizes, (std::vector<QSize>{QSize(700, 600)}));
}

// A layout switch from many columns to one while the title bar holds an alert: that alert is
// reported as its presenter goes, and the next one comes as a banner on the new page.
TEST_F(ResponsiveTest, ASwitchDuringATitleBarHoldShowsTheNextAlertAsABanner) {
  open(1000, {"/chat_responsive"});
  auto* title = nav->current()->page()->findChild<DesktopTitleAlertW*>();
  ASSERT_NE(title, nullptr);
  GlobalUIAlert::showInfo(QStringLiteral("held"), 5000ms);
  GlobalUIAlert::showInfo(QStringLiteral("next"), 5000ms);
  ui.advance(400ms);
  ASSERT_EQ(title->phase(), DesktopTitleAlertW::Phase::holding);
  for (int i = 0; i < static_cast<int>(state().chatColumns.size()); ++i) state().clearColumn(i);
  resizeTo(600);
  ASSERT_EQ(names(), (Names{"/ChannelListPage"}));
  EXPECT_FALSE(GlobalUIAlert::desktopPresenterMounted);
  auto* banner = qobject_cast<MobileAlertOverlayW*>(GlobalUIAlert::mobileOverlayEntry.data());
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->parentWidget(), nav->overlay());
  ASSERT_TRUE(banner->currentAlert().has_value());
  EXPECT_EQ(banner->currentAlert()->text, "next");
  EXPECT_EQ(GlobalUIAlert::currentPageContext, nav->current()->pageContext());
}

}  // namespace
