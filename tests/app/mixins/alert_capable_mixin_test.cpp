#include "app/mixins/alert_capable_mixin.h"

#include <gtest/gtest.h>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/stand_in_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/mobile_alert_overlay_w.h"
#include "app/widgetz/navigator.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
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

// A window with a navigator of stand-in pages, the application state's columns and channel as
// plain fields, and every call the switch makes recorded.
class ResponsiveTest : public testing::Test {
 protected:
  ResponsiveTest() {
    auto& h = AlertCapableMixin::hooks();
    h = ResponsiveLayoutHooks{};
    h.metrics = &metrics;
    h.firstColumnChannel = [this] { return columns.empty() ? nullptr : columns[0]; };
    h.currentChannel = [this] { return currentChannel; };
    h.initChatColumns = [this](int n) {
      calls.push_back("initChatColumns " + std::to_string(n));
      columns.assign(n, nullptr);
    };
    h.setColumnChannel = [this](int i, std::shared_ptr<ChannelStateUI> c) {
      calls.push_back("setColumnChannel " + std::to_string(i));
      columns[i] = std::move(c);
    };
    h.newDynamicMessagesNotify = [this] {
      notify = std::make_shared<DynamicMessagesNotify>(ui.clock);
      return notify;
    };
    h.viewChannel = [this](std::shared_ptr<ChannelStateUI> c) {
      calls.push_back("viewChannel " + c->channelName);
    };
    h.makePage = [this](const QString& name, std::shared_ptr<ChannelStateUI> c,
                        std::shared_ptr<DynamicMessagesNotify> n) -> QWidget* {
      if (name == "/chatpage") {
        chatPageChannel = c;
        chatPageNotify = n;
      }
      return new StandInPage(name);
    };
    MobileAlertOverlayW::registerWithQueue();
    nav = std::make_unique<Navigator>(nullptr, &ui.clock);
    metrics.watchWindow(nav.get());
  }
  ~ResponsiveTest() override {
    nav.reset();
    settleEvents();
    AlertCapableMixin::hooks() = ResponsiveLayoutHooks{};
  }

  void open(int width, std::initializer_list<const char*> routes) {
    nav->resize(width, 800);
    for (const char* r : routes) nav->push(route(r));
    nav->show();
    settleEvents();
  }
  std::shared_ptr<Route> route(const QString& name) {
    return AlertCapableMixin::createInstantPageRoute([name] { return new StandInPage(name); },
                                                     name);
  }
  void resizeTo(int width, int height = 800) {
    nav->resize(width, height);
    settleEvents();
  }
  StandInPage* top() const { return static_cast<StandInPage*>(nav->current()->page()); }
  Names names() const {
    Names out;
    for (const auto& r : nav->routes()) out.push_back(r->settings().name.toStdString());
    return out;
  }
  static std::shared_ptr<ChannelStateUI> channel(const char* name) {
    return std::make_shared<ChannelStateUI>(1, "uuid-1", name,
                                            std::make_shared<SomebodyStateUI>("me"),
                                            SomebodyStateUIMap{}, 1, ChannelStateUI::Options{});
  }

  vornel_test::UiClockScope ui;
  MetricsNotifier metrics;
  std::vector<std::shared_ptr<ChannelStateUI>> columns;
  std::shared_ptr<ChannelStateUI> currentChannel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChannelStateUI> chatPageChannel;
  std::shared_ptr<DynamicMessagesNotify> chatPageNotify;
  std::vector<std::string> calls;
  std::unique_ptr<Navigator> nav;
};

TEST_F(ResponsiveTest, WideningTheChatPageMovesItsChannelIntoColumnZero) {
  currentChannel = channel("general");
  open(700, {"/ChannelListPage", "/chatpage"});
  ASSERT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"initChatColumns 2", "setColumnChannel 0"}));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0], currentChannel);
  // After the switch the new page's first frame registers it: alerts go there.
  EXPECT_EQ(GlobalUIAlert::currentPageContext, nav->current()->pageContext());
}

TEST_F(ResponsiveTest, NarrowingTheColumnsOpensTheFirstColumnsChannelOrTheListAlone) {
  for (bool withChannel : {true, false}) {
    SCOPED_TRACE(withChannel);
    calls.clear();
    columns = {withChannel ? channel("first") : nullptr, nullptr};
    nav->pushAndRemoveUntil(route("/chat_responsive"), [](const Route&) { return false; });
    open(1000, {});
    ASSERT_EQ(names(), (Names{"/chat_responsive"}));
    resizeTo(600);
    if (withChannel) {
      EXPECT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
      EXPECT_EQ(calls, (std::vector<std::string>{"viewChannel first"}));
      EXPECT_EQ(chatPageChannel, columns[0]);
      EXPECT_EQ(chatPageNotify, notify);
    } else {
      EXPECT_EQ(names(), (Names{"/ChannelListPage"}));
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(ResponsiveTest, SettingsSwitchesWhenWidenedAndStaysWhenNarrowed) {
  open(600, {"/ChannelListPage", "/settings"});
  resizeTo(500);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/settings"}));
  top()->alerts().handleResponsiveLayoutSwitch(1);  // one column on settings: nothing
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/settings"}));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"initChatColumns 2"}));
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
  StandInPage* chat = top();
  nav->push(Route::modal([] { return new QWidget; }));
  resizeTo(800);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/chatpage", ""}));
  EXPECT_EQ(chat->alerts().lastColumnCount, 2);
}

TEST_F(ResponsiveTest, ASecondChangeWithin300msStartsNoSecondSwitch) {
  open(800, {"/"});
  StandInPage* home = top();
  std::vector<int> sizes;
  home->alerts().onSizeChanged = [&](QSize s) { sizes.push_back(s.width()); };
  resizeTo(600);  // a switch starts (nothing to do on "/") and the guard is set
  EXPECT_TRUE(home->alerts().isSwitchingLayout);
  ui.advance(200ms);
  resizeTo(900);  // within 300 ms: no switch, the count is not recorded
  EXPECT_EQ(names(), (Names{"/"}));
  EXPECT_EQ(home->alerts().lastColumnCount, 1);
  ui.advance(150ms);
  EXPECT_FALSE(home->alerts().isSwitchingLayout);
  resizeTo(950);
  EXPECT_EQ(names(), (Names{"/chat_responsive"}));
  EXPECT_EQ(sizes, (std::vector<int>{600, 900, 950}));
}

TEST_F(ResponsiveTest, AHeightChangeAloneOnlyReportsTheSize) {
  open(700, {"/ChannelListPage", "/chatpage"});
  std::vector<QSize> sizes;
  top()->alerts().onSizeChanged = [&](QSize s) { sizes.push_back(s); };
  resizeTo(700, 600);
  EXPECT_EQ(names(), (Names{"/ChannelListPage", "/chatpage"}));
  EXPECT_EQ(sizes, (std::vector<QSize>{QSize(700, 600)}));
}

// A layout switch from many columns to one while the title bar holds an alert: that alert is
// reported as its presenter goes, and the next one comes as a banner on the new page.
TEST_F(ResponsiveTest, ASwitchDuringATitleBarHoldShowsTheNextAlertAsABanner) {
  open(1000, {"/chat_responsive"});
  ASSERT_NE(top()->titleAlert(), nullptr);
  GlobalUIAlert::showInfo(QStringLiteral("held"), 5000ms);
  GlobalUIAlert::showInfo(QStringLiteral("next"), 5000ms);
  ui.advance(400ms);
  ASSERT_EQ(top()->titleAlert()->phase(), DesktopTitleAlertW::Phase::holding);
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
