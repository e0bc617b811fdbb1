/*
 * Checks the way of a link into the app: a URI is parsed into a DeepLinkArgsData record,
 * AppLinksService picks it from the command line or receives it from a second start over a local
 * socket, and AppLinksState holds one pending record until the app is ready to hand it to a
 * handler. Taps on notifications feed the same pending slot. The state is a singleton, so its
 * fixture resets it around each test. Log text is checked too: channel and invite codes appear as
 * fingerprints, tokens not at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtTest/QTest>

#include "app/bloc/app_links_state.h"
#include "app/notifications/local_notification.h"
#include "app/utilz/app_links_service.h"
#include "app/utilz/deep_link_args_data.h"
#include "core/async/run_task.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Expected log texts are built with the production hash, so they hold no fixed digest.
QString fp(const char* secret) { return QString::fromStdString(secretFingerprint(secret)); }

TEST(DeepLinkArgsData, PageAndQueryFromAnyUri) {
  // An optional left empty means that the parser must leave that field unset, not set it to an
  // empty string.
  struct Case {
    const char* uri;
    std::optional<QString> page, channel, invite, address, kind;
  } cases[] = {
      {"com.vornel://qex/chat?invite-code=abc-1", "chat", {}, "abc-1", {}, {}},
      {"com.vornel://qex?channel=c%2F1", {}, "c/1", {}, {}, {}},
      {"https://example.org/first/settings", "settings", {}, {}, {}, {}},
      {"other://host/Settings/more", "Settings", {}, {}, {}, {}},
      {"com.vornel://qex/import?a=10.0.0.1:9&t=tok&f=ff&m=insecure&k=orch",
       "import",
       {},
       {},
       "10.0.0.1:9",
       "orch"},
      {"com.vornel://settings", {}, {}, {}, {}, {}},  // the host is never the page
  };
  // The page is neither simply the first nor the last path segment: "/first/settings" gives
  // "settings", while "/Settings/more" gives "Settings" with its case kept. Query values come out
  // percent-decoded, so "c%2F1" is "c/1".
  for (const auto& c : cases) {
    const auto d = DeepLinkArgsData::fromUri(QUrl(c.uri));
    EXPECT_EQ(d.page, c.page) << c.uri;
    EXPECT_EQ(d.channelId, c.channel) << c.uri;
    EXPECT_EQ(d.inviteCode, c.invite) << c.uri;
    EXPECT_EQ(d.importAddress, c.address) << c.uri;
    EXPECT_EQ(d.importKind, c.kind) << c.uri;
    EXPECT_FALSE(d.relayId);
  }
  const auto import =
      DeepLinkArgsData::fromUri(QUrl("com.vornel://qex/import?a=h:1&t=tok&f=ff&m=insecure"));
  EXPECT_EQ(import.importToken, QString("tok"));
  EXPECT_EQ(import.importFingerprint, QString("ff"));
  EXPECT_EQ(import.importTlsMode, QString("insecure"));
}

TEST(DeepLinkArgsData, PayloadsThatAreNoLinkGiveAnEmptyRecord) {
  for (const std::optional<QString>& payload :
       {std::optional<QString>{}, std::optional<QString>{""}, std::optional<QString>{"not a uri"},
        std::optional<QString>{"default"}}) {
    EXPECT_FALSE(DeepLinkArgsData::fromPayload(payload).isNotEmpty())
        << payload.value_or("<none>").toStdString();
  }
  // A page alone, without any query, is enough for a record to count as not empty.
  EXPECT_TRUE(DeepLinkArgsData::fromPayload(QString("com.vornel://qex/relay")).isNotEmpty());
}

TEST(DeepLinkArgsData, LogFormsShowNoCodeUuidOrToken) {
  // The token and the fingerprint are given here but have no place in the expected text, not even
  // as null.
  const auto d = DeepLinkArgsData::fromUri(
      QUrl("com.vornel://qex/chat?invite-code=INV-SECRET&channel=CHAN-SECRET&t=TOKEN-SECRET&f=FP"));
  EXPECT_EQ(d.toString(), "DeepLinkArgs(page: chat, channelId: " + fp("CHAN-SECRET") +
                              ", relayId: null, inviteCode: " + fp("INV-SECRET") +
                              ", importAddress: null, importKind: null, importTlsMode: null)");
  // The link form drops the whole "t" pair and keeps the other parameters in their order, with
  // address and kind in clear.
  const QString shown = deepLinkLogText(
      "com.vornel://qex/"
      "import?a=h:1&t=TOKEN-SECRET&invite-code=INV-SECRET&channel=CHAN-SECRET&k=orch");
  EXPECT_EQ(shown, "com.vornel://qex/import?a=h:1&invite-code=" + fp("INV-SECRET") +
                       "&channel=" + fp("CHAN-SECRET") + "&k=orch");
}

TEST(AppLinksService, LaunchLinkIsTheFirstArgumentWithAScheme) {
  EXPECT_EQ(
      AppLinksService::launchLinkFromArgs({"vornel", "--dataDir=/x", "com.vornel://qex/relay"}),
      std::optional<QString>("com.vornel://qex/relay"));
  EXPECT_FALSE(AppLinksService::launchLinkFromArgs({"--dataDir=x", "plainword"}));
}

TEST(AppLinksService, SecondStartOnTheSameFolderHandsOverItsLink) {
  QTemporaryDir runtime, folderA, folderB;
  // Set before the first socket path is asked for, so that the test works in its own runtime
  // folder and not in that of the user's session.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  // A socket left by an instance that ended is taken over.
  QFile stale(AppLinksService::socketPathFor(folderA.path()));
  // An empty plain file occupies the path, and listen() must succeed all the same.
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();

  AppLinksService running(std::nullopt);
  ASSERT_TRUE(running.listen(folderA.path()));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(running.serverPath()).constData(), &info), 0);
  // The mask picks the group and other bits: 0600 & 077 is 0, but 0755 & 077 would be 055.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket must be closed to group and others";

  std::vector<QString> links;
  int raises = 0;
  QObject::connect(&running, &AppLinksService::linkReceived,
                   [&](const QString& l) { links.push_back(l); });
  QObject::connect(&running, &AppLinksService::raiseRequested, [&] { ++raises; });

  EXPECT_TRUE(
      AppLinksService::forwardToRunningInstance(folderA.path(), QString("com.vornel://qex/relay")));
  EXPECT_TRUE(AppLinksService::forwardToRunningInstance(folderA.path(), std::nullopt));
  // Oversized links become a raise request; another folder has no instance.
  EXPECT_TRUE(AppLinksService::forwardToRunningInstance(folderA.path(), QString(9000, 'x')));
  EXPECT_FALSE(AppLinksService::forwardToRunningInstance(folderB.path(), std::nullopt));
  // A true result from forwarding does not mean the signal has fired yet, so the event loop runs
  // until one link and two raises, three in all, have come in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.size() + raises >= 3; }, 10000));
  EXPECT_EQ(links, (std::vector<QString>{"com.vornel://qex/relay"}));
  EXPECT_EQ(raises, 2);
  qunsetenv("XDG_RUNTIME_DIR");
}

class AppLinksStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the hooks are assigned, so it cannot undo them. The hooks read the
    // fixture's flags at call time, which lets a test change readiness between two calls.
    state.reset();
    state.isInitialized = [this] { return initialized; };
    state.isForeground = [this] { return foreground; };
    state.handler = [this](DeepLinkArgsData link,
                           std::shared_ptr<PageContext>) -> QCoro::Task<void> {
      // Recorded before the throw, so a failing link still counts as one attempt.
      handled.push_back(link);
      if (link.page == QString("broken")) throw std::runtime_error("no such page");
      co_return;
    };
  }
  void TearDown() override { state.reset(); }

  vornel_test::QlogCapture log;
  AppLinksState& state = AppLinksState::instance();
  bool initialized = false, foreground = true;
  std::vector<DeepLinkArgsData> handled;
};

TEST_F(AppLinksStateTest, ALinkWaitsUntilTheAppIsReadyAndRunsOnce) {
  AppLinksService service(QString("com.vornel://qex/chat?invite-code=INV-SECRET&t=TOK"));
  state.setupAppLinks(service);
  ASSERT_TRUE(state.pendingDeepLink);
  // Not initialized yet: the call must return without running the link and without losing it.
  vornel_test::runTask(state.handleDeepLink(nullptr));
  EXPECT_TRUE(handled.empty());
  initialized = true;
  // Being initialized is not enough, the app must also be in the foreground.
  foreground = false;
  vornel_test::runTask(state.handleDeepLink(nullptr));
  EXPECT_TRUE(handled.empty());
  foreground = true;
  vornel_test::runTask(state.handleDeepLink(nullptr));
  // The second call finds the slot empty, so the handler has still run once.
  vornel_test::runTask(state.handleDeepLink(nullptr));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].inviteCode, QString("INV-SECRET"));
  EXPECT_FALSE(state.pendingDeepLink);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("INV-SECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("TOK"), std::string::npos) << line;
  }
}

TEST_F(AppLinksStateTest, LaterLinksReplaceThePendingOneAndABrokenOneIsNotRetried) {
  AppLinksService service(std::nullopt);
  state.setupAppLinks(service);
  EXPECT_FALSE(state.pendingDeepLink);
  emit service.linkReceived("com.vornel://qex/settings");
  // Both links arrive before the app is ready, and the slot holds one, so "settings" is never
  // handled.
  emit service.linkReceived("com.vornel://qex/broken");
  // No bus was opened under this connection name, so the object works without a desktop
  // notification service.
  LocalNotification notifications{QDBusConnection(QStringLiteral("vornel-test-no-bus"))};
  state.setupNotificationHandlers(notifications);
  initialized = true;
  vornel_test::runTask(state.handleDeepLink(nullptr));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].page, QString("broken"));
  // The slot is empty although the handler threw, so a further call would not run the broken link
  // again.
  EXPECT_FALSE(state.pendingDeepLink);

  // With nothing pending, even a payload that is no link fills the slot, with an empty record. The
  // relay tap below then replaces it, and the empty payload after that leaves relay in place.
  notifications.handleNotificationResponse({1, "default", "not a link"});
  ASSERT_TRUE(state.pendingDeepLink);
  EXPECT_FALSE(state.pendingDeepLink->isNotEmpty());

  // A tap that names something replaces the pending link; one that names nothing never pushes
  // out a link still waiting.
  notifications.handleNotificationResponse({2, "default", "com.vornel://qex/relay"});
  ASSERT_TRUE(state.pendingDeepLink);
  EXPECT_EQ(state.pendingDeepLink->page, QString("relay"));
  notifications.handleNotificationResponse({3, "default", ""});
  ASSERT_TRUE(state.pendingDeepLink);
  EXPECT_EQ(state.pendingDeepLink->page, QString("relay"));
}

}  // namespace
