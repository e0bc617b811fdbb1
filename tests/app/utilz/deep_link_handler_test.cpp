/*
 * Drives DeepLinkHandler with whole links and checks which page, question or sheet follows and
 * what the log says. Links are parsed into DeepLinkArgsData and handled against a page context
 * taken from a real navigator in a real window. Static hooks replace the import question, the
 * redeem step and the invite confirmation where a test wants to script them; the import tests at
 * the end leave them unset and go through the dialogs to a local export server. Time is virtual,
 * so a wait ends when the test advances the clock. Codes and tokens must stay out of the log
 * throughout.
 */
#include "app/utilz/deep_link_handler.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "app/dialogs/relay_import_redeem_dialog_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/relay/der_reader.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "relay/test_export_server.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/dialogs/pkg_import_support.h"
#include "tests/app/mixins/plain_page.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::spinUntil;
using vornel_test::startTask;

// Serves as channel uuid and as invite code, so one search of the log covers both kinds of link.
const char* const kDlhCode = "0b6f1c9e-5d1e-4c1a-9f7e-1f2a3b4c5d6e";

class DeepLinkHandlerTest : public vornel_test::AppStateFixture {
 public:
  DeepLinkHandlerTest() {
    // The handler keeps a plain pointer to the fixture's clock, so the destructor has to clear it
    // before the clock goes.
    DeepLinkHandler::clock = &clock;
    // Error alerts raised by the handler run their banner on the test's clock.
    GlobalUIAlert::setClock(clock);
    AppInitPrefs::instance().setLastShownChangeLogVersion();
    // At 500 pixels a channel link opens the one-column chat page; tests that want several columns
    // widen the window to 800.
    window.resize(500, 800);
    navigator = new Navigator(&window);
    navigator->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
    window.show();
    startTask(navigator->push(Route::instant(
        [this] { return base = new vornel_test::PlainPage(QStringLiteral("/ChannelListPage")); },
        {QStringLiteral("/ChannelListPage"), {}})));
    // The push needs events to run before the route's page, and with it the context read below,
    // can be relied on.
    vornel_test::pumpEvents();
    // The context the page gives the alert queue, as every caller hands it over.
    context = navigator->routes().front()->pageContext();
  }
  // The hooks are static and the tests' lambdas refer to locals of the test body, so none of them
  // may survive into the next test.
  ~DeepLinkHandlerTest() override {
    DeepLinkHandler::clock = nullptr;
    DeepLinkHandler::askImport = nullptr;
    DeepLinkHandler::redeemImport = nullptr;
    DeepLinkHandler::confirmInvite = nullptr;
    GlobalUIAlert::resetForTests();
  }

  // Waits for the handler's own task. An import goes on after that task has ended, so callers with
  // an import link still have to wait for the question or the redeem.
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
  vornel_test::PlainPage* base = nullptr;
  std::shared_ptr<PageContext> context;
};

// Links that lack what their page needs, or name no known page, only log; nothing opens, and no
// code or uuid reaches the log.
TEST_F(DeepLinkHandlerTest, IncompleteAndUnknownLinksOnlyLog) {
  // A link and the log line it must leave behind.
  struct Case {
    QString link;
    std::string line;
  };
  // The second and third links share a line because a link without a page is taken as a channel
  // link. The import link lacks its m parameter. The last one names a channel that is not found,
  // and the line carries the uuid's fingerprint in place of the uuid.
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
    // Without clearing, the third case would pass on the line left by the second.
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
  // The page can also come from an https link: here the last part of the path, "settings", selects
  // it.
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
    // Stands in for the dialog: it notes the wording and gives this round's answer.
    DeepLinkHandler::askImport = [&](QWidget*, QString message) -> QCoro::Task<bool> {
      asked = message;
      co_return connect;
    };
    DeepLinkHandler::redeemImport = [&](QWidget*, QString, QString, QString,
                                        QString) -> QCoro::Task<std::optional<QByteArray>> {
      ++redeems;
      // An empty result means there is no package, so the flow ends here without an import sheet.
      co_return std::nullopt;
    };
    handle(QStringLiteral(
        "com.vornel://qex/import?a=relay.example:9443&t=secret-token&f=ab12&m=insecure"));
    // The handler's task may end before the question is put, so the test waits for its text and
    // then lets the redeem step run.
    ASSERT_TRUE(spinUntil([&] { return !asked.isEmpty(); }));
    vornel_test::pumpEvents();
    // The ending follows the link's m parameter: "insecure" gives the unencrypted wording, and
    // "pinned", checked below, the one about the certificate.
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
  // The coroutine reaches its captures through the lambda object, which the static hook keeps
  // alive while it sleeps. The hook must not be replaced before the clock has been advanced.
  DeepLinkHandler::askImport = [&](QWidget*, QString) -> QCoro::Task<bool> {
    co_await clock.sleep(1s);
    co_return true;
  };
  DeepLinkHandler::redeemImport = [&](QWidget*, QString, QString, QString,
                                      QString) -> QCoro::Task<std::optional<QByteArray>> {
    ++redeems;
    co_return std::nullopt;
  };
  // Returns although the question is still open: the import runs apart from the handler's task,
  // and its sleep needs the clock to move.
  handle(QStringLiteral("com.vornel://qex/import?a=relay.example:9443&t=tok&f=ab12&m=pinned"));
  navigator->pop();  // the page goes, and its context with it
  // The fixture shares ownership of the context; without this reset it would outlive the page and
  // the case would not arise.
  context.reset();
  // The question now answers yes, but the context is gone, so no redeem starts. The missing log
  // line shows that this does not count as a declined import either.
  clock.advance(1s);
  vornel_test::pumpEvents();
  EXPECT_EQ(redeems, 0);
  EXPECT_FALSE(log.contains("[DLH] Import from link declined"));
}

// A loader that hears nothing for 16 s ends the flow with the error line and opens no page.
TEST_F(DeepLinkHandlerTest, SilentInviteLoaderEndsAt16s) {
  runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  bool confirmed = false;
  // Replaces the confirmation step; the flag proves that a failed load does not get that far.
  DeepLinkHandler::confirmInvite = [&](QWidget*, auto) -> QCoro::Task<InviteConfirmationResult> {
    confirmed = true;
    co_return InviteConfirmationResult::joined;
  };
  // Started directly and not through handle(), which would wait for an end that comes only after
  // the clock has moved and the dialog is acknowledged.
  auto run = startTask(DeepLinkHandler::handleInviteCode(context, kDlhCode));
  vornel_test::pumpEvents();
  EXPECT_FALSE(run->ended());
  // Exactly the limit is enough to end the load; the flow itself then stays open until the error
  // has been acknowledged.
  clock.advance(DeepLinkHandler::kInviteLoadLimit);
  vornel_test::pumpEvents();
  // The dialog says so until "OK".
  auto* dialog = window.findChild<InviteLoadingDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Loading invite from server timed out."));
  EXPECT_FALSE(run->ended());
  dialog->acknowledge();
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  // The error line ends in "null" since the dialog has already shown the failure and hands no
  // error back.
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
  // At 500 pixels wide the base page stays below, so the stack grows from one route to two.
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  ASSERT_TRUE(spinUntil([&] { return routeNames().size() == 2; }));
  EXPECT_EQ(routeNames().last(), QStringLiteral("/chatpage"));
  // The real chat page, with the notifier the link filled.
  auto* chat = qobject_cast<ChatPage*>(navigator->current()->page());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->channel(), channel);
  // The same notifier object, not a copy: messages loaded for the link have to reach the page that
  // shows them.
  EXPECT_EQ(chat->notify(), state().messagesNotify);
  // The channel is already on screen, so its messages are refreshed and the route count stays at
  // two.
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  vornel_test::pumpEvents();
  EXPECT_EQ(routeNames().size(), 2);
  EXPECT_TRUE(log.contains("[DLH] Already viewing channel 1; refreshing messages only"));

  // The width is read when the link is followed. The chat page is popped first so that the second
  // link starts from the base page again.
  window.resize(800, 800);
  vornel_test::pumpEvents();
  navigator->pop();
  vornel_test::pumpEvents();
  DeepLinkHandler::navigateToChannelState(context.get(), channel);
  ASSERT_TRUE(spinUntil([&] {
    return routeNames() == QStringList{QStringLiteral("/chat_responsive")};
  })) << routeNames().join(",").toStdString();
  // Two columns fit into 800 pixels, so index 1 is the last one and takes the channel.
  ASSERT_EQ(state().chatColumns.size(), 2u);
  EXPECT_EQ(state().chatColumns[1].channel, channel);
}

// On the multi-column page a link reads the page's own route: it puts the chat space into the
// last column only, keeps the other columns and the page, and pushes nothing.
TEST_F(DeepLinkHandlerTest, OnTheMultiColumnPageOnlyTheLastColumnChanges) {
  runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  auto c1 = state().connectionState.getChannelByDbid(1);
  auto c2 = state().connectionState.getChannelByDbid(2);
  window.resize(800, 800);
  state().initChatColumns(2);
  // Both columns start with c1, so a change to either would show.
  state().setColumnChannel(0, c1);
  state().setColumnChannel(1, c1);
  // The predicate accepts no route, so all earlier ones are removed and the multi-column page
  // stands alone.
  startTask(navigator->pushAndRemoveUntil(navigator->routeFor({QStringLiteral("/chat_responsive"), {}}),
                                          [](const Route&) { return false; }));
  ASSERT_TRUE(spinUntil([&] {
    return routeNames() == QStringList{QStringLiteral("/chat_responsive")};
  }));
  vornel_test::pumpEvents();
  Route* page = navigator->current();
  // Kept to show afterwards that the first column still has the same notifier object and was not
  // set up anew with an equal channel.
  const auto firstColumn = state().chatColumns[0].messagesNotify;
  // Uses the multi-column page's own context, because the base page that the fixture's context
  // belongs to has been removed.
  DeepLinkHandler::navigateToChannelState(page->pageContext().get(), c2);
  vornel_test::pumpEvents();
  EXPECT_EQ(navigator->current(), page);
  EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/chat_responsive")});
  ASSERT_EQ(state().chatColumns.size(), 2u);
  EXPECT_EQ(state().chatColumns[0].channel, c1);
  EXPECT_EQ(state().chatColumns[0].messagesNotify, firstColumn);
  EXPECT_EQ(state().chatColumns[1].channel, c2);
  EXPECT_TRUE(log.contains("[DLH] Already on ChatResponsivePage, updating last column (1)"));
}

// The import link end to end: the question, the redeem from a self-signed export service pinned
// by the link, and the import sheet that opens with only the password field and saves over the
// fake background port.
class ImportLinkTest : public DeepLinkHandlerTest {
 public:
  // The state is loaded before any link runs, so that the sheets have a connection state to add
  // their relay to.
  ImportLinkTest() { runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false))); }

  // A link to the local server with its current port and pin. Without a kind the k parameter is
  // left out, and the import is then treated as a relay package.
  QString link(const QString& kind = {}) const {
    QString out =
        QStringLiteral("com.vornel://qex/import?a=127.0.0.1:%1&t=tok-9&f=%2&m=self-signed")
            .arg(server.port())
            .arg(QString::fromStdString(pin));
    if (!kind.isEmpty()) out += QStringLiteral("&k=") + kind;
    return out;
  }
  // The top modal's widget of type W, once it is there.
  template <typename W>
  W* top() {
    W* found = nullptr;
    spinUntil([&] {
      const auto open = ModalHost::open(&window);
      if (open.isEmpty()) return false;
      QWidget* content = open.last()->content();
      found = qobject_cast<W*>(content);
      if (!found && content) found = content->findChild<W*>();
      return found != nullptr;
    });
    return found;
  }
  void answerQuestion(bool connect) {
    // Any widget will do here: the call is a wait until the question is open. The button is then
    // looked up by name and its caption checked before the click.
    auto* card = top<QWidget>();
    ASSERT_TRUE(card);
    auto* button = ModalHost::open(&window).last()->findChild<KitButton*>(
        connect ? QStringLiteral("DialogYes") : QStringLiteral("DialogNo"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), connect ? QStringLiteral("Connect") : QStringLiteral("Cancel"));
    button->click();
  }
  // The same button serves both steps of the sheet: the first click opens the package with the
  // password, the second one imports it.
  void clickPrimary(PngImportSheetW* sheet) {
    vornel_test::pisShown<QAbstractButton>(sheet, QStringLiteral("PngImportPrimary"))->click();
  }

  // The order of these three matters, since members are built as declared: the pin and the server
  // both need the certificate, and all three exist before a test makes a link.
  vornel_test::TestCert cert =
      vornel_test::makeServerCert("export", {"DNS:localhost", "IP:127.0.0.1"}, nullptr);
  // Fingerprint of the server's own certificate. The link carries it as f, which is how a
  // self-signed server can be accepted.
  std::string pin = sha256FingerprintHex(cert.der);
  vornel_test::TestExportServer server{cert};
};

TEST_F(ImportLinkTest, RelayLinkRedeemsAndAddsTheRelay) {
  client_export::RedeemExportResponse answer;
  answer.set_success(true);
  answer.set_connection_package(
      vornel_test::pisSealed(vornel_test::pisRelayPkg(), "share-pw").toStdString());
  // Set before the link is handled, because the redeem request goes out as soon as the question is
  // answered.
  server.setAnswer(answer);

  auto handled =
      startTask(DeepLinkHandler::handle(DeepLinkArgsData::fromUri(QUrl(link())), context));
  answerQuestion(true);
  auto* sheet = top<RelayImportSheetW>();
  ASSERT_TRUE(sheet);
  ASSERT_EQ(server.requests().size(), 1u);
  // The link's t parameter arrives at the server as the invite token.
  EXPECT_EQ(server.requests()[0].invite_token(), "tok-9");
  // Only the password field: the package came with the link.
  EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("PngImportFileSection")));
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("PngImportPassword")));
  // Has to match the password the package was sealed with above, or the preview would not open.
  sheet->sheet()->passwordController()->setText(QStringLiteral("share-pw"));
  clickPrimary(sheet->sheet());
  // The locked preview shows that the package was opened; from then on the button reads "Add
  // Relay" and the next click sends the command.
  ASSERT_TRUE(spinUntil([&] { return sheet->sheet()->isPreviewLocked(); }));
  EXPECT_EQ(
      vornel_test::pisShown<QAbstractButton>(sheet, QStringLiteral("PngImportPrimary"))->text(),
      QStringLiteral("Add Relay"));
  clickPrimary(sheet->sheet());
  ASSERT_TRUE(spinUntil([&] { return worker().countOf("AddRelayOnlyCmd") == 1; }));
  // The command is read back from the map the worker received, so the host checked below is the
  // one that came out of the sealed package.
  const auto add = AddRelayOnlyCmd::fromMap(worker().commandsOf("AddRelayOnlyCmd")[0]);
  EXPECT_EQ(RelayData::fromMap(add.relay).host, "10.9.9.9");
  // Answers under the command's own id with 50 as the new relay's id. The sheet waits for this
  // reply before it closes, and the relay is then found under 50.
  worker().reply(AddRelayOnlyResult(add.id, 50));
  ASSERT_TRUE(spinUntil([&] { return ModalHost::open(&window).isEmpty(); }));
  const auto relay = state().connectionState.getRelayById(50);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->relayData->name, "Pkg Alias");
  EXPECT_FALSE(log.contains("tok-9"));
}

// With k=orch the same path ends in the orchestrator sheet. The test stops at the preview and
// sends no import.
TEST_F(ImportLinkTest, OrchLinkOpensTheOrchestratorSheet) {
  client_export::RedeemExportResponse answer;
  answer.set_success(true);
  answer.set_connection_package(
      vornel_test::pisSealed(vornel_test::pisOrchPkg(), "share-pw").toStdString());
  server.setAnswer(answer);
  auto handled = startTask(DeepLinkHandler::handle(
      DeepLinkArgsData::fromUri(QUrl(link(QStringLiteral("orch")))), context));
  answerQuestion(true);
  auto* sheet = top<OrchestratorImportSheetPngW>();
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("PngImportFileSection")));
  sheet->sheet()->passwordController()->setText(QStringLiteral("share-pw"));
  clickPrimary(sheet->sheet());
  ASSERT_TRUE(spinUntil([&] { return sheet->sheet()->isPreviewLocked(); }));
  // Once the package is open, the name field is filled with its host and port.
  EXPECT_EQ(sheet->sheet()->nameController()->text(), QStringLiteral("10.8.8.8:7443"));
}

TEST_F(ImportLinkTest, CancelAtTheQuestionAndDismissOpenNothing) {
  auto declined =
      startTask(DeepLinkHandler::handle(DeepLinkArgsData::fromUri(QUrl(link())), context));
  answerQuestion(false);
  // The first question has to be closed before the second link starts, or the next answer could go
  // to the old dialog.
  ASSERT_TRUE(spinUntil([&] { return ModalHost::open(&window).isEmpty(); }));
  vornel_test::pumpEvents();
  // Declining comes before any connection, so the server has seen nothing.
  EXPECT_TRUE(server.requests().empty());

  // A refused redeem: "Dismiss" ends the flow without a sheet.
  client_export::RedeemExportResponse refused;
  refused.set_success(false);
  server.setAnswer(refused);
  auto failed =
      startTask(DeepLinkHandler::handle(DeepLinkArgsData::fromUri(QUrl(link())), context));
  answerQuestion(true);
  auto* dialog = top<RelayImportRedeemDialogW>();
  ASSERT_TRUE(dialog);
  // The dialog passes through its loading stage first; "Dismiss" is looked for once the refusal
  // has arrived.
  ASSERT_TRUE(spinUntil([&] { return dialog->stage() == RedeemStage::error; }));
  dialog->findChild<QAbstractButton*>(QStringLiteral("RedeemDismiss"))->click();
  ASSERT_TRUE(spinUntil([&] { return ModalHost::open(&window).isEmpty(); }));
  vornel_test::pumpEvents();
  // Checked again after the pump, because a sheet opened by the end of the flow would appear only
  // now.
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
  // The single request belongs to the refused attempt, so the declined link sent none later on
  // either.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
