#include "app/utilz/deep_link_handler.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/stand_in_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/navigator.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::spinUntil;
using vornel_test::startTask;

const char* const kDlhCode = "0b6f1c9e-5d1e-4c1a-9f7e-1f2a3b4c5d6e";

class DeepLinkHandlerTest : public vornel_test::AppStateFixture {
 public:
  DeepLinkHandlerTest() {
    DeepLinkHandler::clock = &clock;
    // Error alerts raised by the handler run their banner on the test's clock.
    GlobalUIAlert::setClock(clock);
    AlertCapableMixin::hooks() = ResponsiveLayoutHooks{};
    AlertCapableMixin::hooks().makePage = [](const QString& name, auto, auto) {
      return new StandInPage(name);
    };
    window.resize(500, 800);
    navigator = new Navigator(&window);
    navigator->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
    window.show();
    startTask(navigator->push(Route::instant(
        [this] { return base = new StandInPage(QStringLiteral("/ChannelListPage")); },
        {QStringLiteral("/ChannelListPage"), {}})));
    vornel_test::pumpEvents();
    context = std::make_shared<WidgetPageContext>(base);
  }
  ~DeepLinkHandlerTest() override {
    DeepLinkHandler::clock = nullptr;
    DeepLinkHandler::askImport = nullptr;
    DeepLinkHandler::redeemImport = nullptr;
    DeepLinkHandler::confirmInvite = nullptr;
    AlertCapableMixin::hooks() = ResponsiveLayoutHooks{};
    GlobalUIAlert::resetForTests();
  }

  void handle(const QString& link) {
    auto run = startTask(DeepLinkHandler::handle(DeepLinkArgsData::fromUri(QUrl(link)), context));
    ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
    vornel_test::pumpEvents();
  }
  QStringList routeNames() {
    QStringList names;
    for (const auto& route : navigator->routes()) names << route->settings().name;
    return names;
  }

  QWidget window;
  Navigator* navigator = nullptr;
  StandInPage* base = nullptr;
  std::shared_ptr<WidgetPageContext> context;
};

// Links that lack what their page needs, or name no known page, only log; nothing opens, and no
// code or uuid reaches the log.
TEST_F(DeepLinkHandlerTest, IncompleteAndUnknownLinksOnlyLog) {
  struct Case {
    QString link;
    std::string line;
  };
  const Case cases[] = {
      {"com.vornel://qex/invite", "[DLH] Invite page but no code provided"},
      {"com.vornel://qex/channel", "[DLH] No channelId provided, navigating to channel list"},
      {"com.vornel://qex", "[DLH] No channelId provided, navigating to channel list"},
      {"com.vornel://qex/import?a=h:1&t=tok&f=ab",
       "[DLH] Import deep link missing required parameters"},
      {"com.vornel://qex/chat", "[DLH] Unknown page: chat, defaulting to channel list"},
      {QStringLiteral("com.vornel://qex/channel?channel=") + kDlhCode,
       "[DLH] Channel not found by UUID: " + secretFingerprint(kDlhCode)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    Qlog::clearLogList();
    handle(c.link);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_FALSE(log.contains(kDlhCode));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/ChannelListPage")});
  }
}

TEST_F(DeepLinkHandlerTest, RelayAndSettingsPushTheirRoutes) {
  handle(QStringLiteral("com.vornel://qex/relay"));
  ASSERT_TRUE(spinUntil([&] { return routeNames().contains(QStringLiteral("/RelayListPage")); }));
  handle(QStringLiteral("https://example.org/x/settings"));
  ASSERT_TRUE(spinUntil([&] { return routeNames().contains(QStringLiteral("/settings")); }));
}

// "Cancel" on the import question dials nothing; "Connect" goes on to the redeem dialog. The
// question names the address and how it is reached; the token never reaches the log.
TEST_F(DeepLinkHandlerTest, ImportAsksBeforeDialling) {
  for (const bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "Connect" : "Cancel");
    QString asked;
    int redeems = 0;
    DeepLinkHandler::askImport = [&](QWidget*, QString message) -> QCoro::Task<bool> {
      asked = message;
      co_return connect;
    };
    DeepLinkHandler::redeemImport = [&](QWidget*, QString, QString, QString,
                                        QString) -> QCoro::Task<std::optional<QByteArray>> {
      ++redeems;
      co_return std::nullopt;
    };
    handle(QStringLiteral(
        "com.vornel://qex/import?a=relay.example:9443&t=secret-token&f=ab12&m=insecure"));
    ASSERT_TRUE(spinUntil([&] { return !asked.isEmpty(); }));
    vornel_test::pumpEvents();
    EXPECT_EQ(asked, QStringLiteral("This link asks Vornel to fetch a relay package from "
                                    "relay.example:9443 over an unencrypted connection. Connect?"));
    EXPECT_EQ(redeems, connect ? 1 : 0);
    EXPECT_FALSE(log.contains("secret-token"));
  }
  EXPECT_EQ(DeepLinkHandler::importQuestion(QStringLiteral("h:1"), QStringLiteral("pinned")),
            QStringLiteral("This link asks Vornel to fetch a relay package from h:1 over a "
                           "connection pinned to its certificate. Connect?"));
}

// The page's context goes away while the import question waits: the answer
// that comes later opens nothing and touches nothing of the page.
TEST_F(DeepLinkHandlerTest, PageGoneWhileTheImportQuestionWaits) {
  int redeems = 0;
  DeepLinkHandler::askImport = [&](QWidget*, QString) -> QCoro::Task<bool> {
    co_await clock.sleep(1s);
    co_return true;
  };
  DeepLinkHandler::redeemImport = [&](QWidget*, QString, QString, QString,
                                      QString) -> QCoro::Task<std::optional<QByteArray>> {
    ++redeems;
    co_return std::nullopt;
  };
  handle(QStringLiteral("com.vornel://qex/import?a=relay.example:9443&t=tok&f=ab12&m=pinned"));
  context.reset();  // the page's context goes with its page
  clock.advance(1s);
  vornel_test::pumpEvents();
  EXPECT_EQ(redeems, 0);
  EXPECT_FALSE(log.contains("[DLH] Import from link declined"));
}

// A loader that hears nothing for 16 s ends the flow with the error line and opens no page.
TEST_F(DeepLinkHandlerTest, SilentInviteLoaderEndsAt16s) {
  runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  bool confirmed = false;
  DeepLinkHandler::confirmInvite = [&](QWidget*, auto) -> QCoro::Task<InviteConfirmationResult> {
    confirmed = true;
    co_return InviteConfirmationResult::joined;
  };
  auto run = startTask(DeepLinkHandler::handleInviteCode(context, kDlhCode));
  vornel_test::pumpEvents();
  EXPECT_FALSE(run->ended());
  clock.advance(DeepLinkHandler::kInviteLoadLimit);
  vornel_test::pumpEvents();
  // The dialog says so until "OK".
  auto* dialog = window.findChild<InviteLoadingDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Loading invite from server timed out."));
  EXPECT_FALSE(run->ended());
  dialog->acknowledge();
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(log.contains("[DLH] This should already be handled, Error handling: null"));
  EXPECT_FALSE(confirmed);
  EXPECT_FALSE(log.contains(kDlhCode));
  EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/ChannelListPage")});
}

// One column: the chat page goes over the base page; the same chat space again pushes nothing.
// Several columns: the responsive page becomes the only route, the space in the last column.
TEST_F(DeepLinkHandlerTest, ChannelStateOpensInTheLayoutTheWidthGives) {
  runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  auto channel = state().connectionState.getChannelByDbid(1);
  ASSERT_TRUE(channel);
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  ASSERT_TRUE(spinUntil([&] { return routeNames().size() == 2; }));
  EXPECT_EQ(routeNames().last(), QStringLiteral("/chatpage"));
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  vornel_test::pumpEvents();
  EXPECT_EQ(routeNames().size(), 2);
  EXPECT_TRUE(log.contains("[DLH] Already viewing channel 1; refreshing messages only"));

  window.resize(800, 800);
  vornel_test::pumpEvents();
  navigator->pop();
  vornel_test::pumpEvents();
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  ASSERT_TRUE(spinUntil([&] {
    return routeNames() == QStringList{QStringLiteral("/chat_responsive")};
  })) << routeNames().join(",").toStdString();
  ASSERT_EQ(state().chatColumns.size(), 2u);
  EXPECT_EQ(state().chatColumns[1].channel, channel);
}

}  // namespace
