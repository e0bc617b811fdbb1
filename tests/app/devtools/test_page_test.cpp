// The developer page over the fake background port: every button's commands, alerts and log
// lines, the runs that finish after the page has gone, developer mode, the message check, the
// invite dialogs' log lines, the confirmed reset and the page embedded in the multi-column page.
#include "app/devtools/test_page.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <functional>
#include <map>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/connection_state_ui.h"
#include "app/devtools/relay_simulator_ui.h"
#include "app/devtools/test_attachment_progress_page.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/pagez/crypto_benchmark_page.h"
#include "app/pagez/crypto_self_test_page.h"
#include "app/pagez/log_viewer_page.h"
#include "app/mixins/alert_capable_mixin.h"
#include <QtWidgets/QListView>
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/navigator.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Stamps `order` into both the timestamp and the local ingest order, so a larger order is a newer
// message. The base is in milliseconds and is scaled by 1000 for DateTime: order 2 gives
// 1'700'000'000'002 ms times 1000. `me` picks the sender as well as the own-message flag.
MsgDataUIPtr tptMessage(int64_t order, const std::string& content, bool me = true) {
  MsgDataOptions options;
  options.timestamp = vessa::DateTime{(1'700'000'000'000 + order) * 1000, false};
  options.ingestOrderLocal = order;
  auto message = std::make_shared<MsgDataUI>(
      MsgData(content, MsgType::text, me ? "me-c1" : "peer", options), me);
  return message;
}

// Fixture that opens the developer page through its named route on a Navigator driven by the fake
// clock. Animations and delayed runs move only when a test advances that clock, so tests can stop
// 1 ms before a deadline. The worker, the app state, the clock and the main log recorder come from
// the base fixture.
class TestPageTest : public vornel_test::AppStateFixture {
 public:
  TestPageTest() {
    // Set before any widget is built, so that animation controllers falling back to the default
    // clock use the fake one. The destructor puts null back, because the clock dies with the
    // fixture while this setting is static.
    AnimationController::setDefaultClock(&clock);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // Channel 3 is added to those the snapshot brings. The print, reaction and alias tests look it
    // up, and no channel 4 is added, which is what makes "alias-d" report a channel that is not
    // found.
    auto channels = model().channelStates();
    channels.push_back(vornel_test::astChannel(3, "c3"));
    model().setChannelStates(channels);
    // Records the exit code instead of ending the test process. The lambda holds `this`, so it has
    // to be cleared before the fixture is gone.
    AppActionsUI::exitApp = [this](int code) { exits.push_back(code); };
    window.resize(480, 900);
    // The window is the parent, yet the destructor deletes the navigator itself; Qt then takes it
    // off the window's child list, so it is not deleted twice.
    nav = new Navigator(&window, &clock);
    nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
    nav->resize(480, 900);
    window.show();
    // The health check's probes would interleave with the long runs' virtual time.
    state().proc->pauseHealthCheck();
    // A page under the developer page, as the splash page is in the app.
    nav->push(Route::instant([] { return new QWidget; }, {QStringLiteral("/under"), {}}));
    // The task's result is whatever the route is popped with. The handle is a member, so it is
    // still held after the constructor has returned.
    opening = startTask(nav->pushNamed(QStringLiteral("/TestPage")));
    settle();
    // Read only after settle(), once the route is the current one. A failed cast leaves null,
    // which press() and closePage() assert against.
    page = qobject_cast<TestPage*>(nav->current()->page());
  }
  // Order matters: the pages go first, while the clock and the exit hook still work, then the
  // events they queued are drained, and only then are the static hooks cleared.
  ~TestPageTest() override {
    delete nav;
    pumpEvents();
    AppActionsUI::exitApp = nullptr;
    AnimationController::setDefaultClock(nullptr);
  }

  ConnectionStateUI& model() { return state().connectionState; }
  // The first pump lets queued route changes start their transition, the advance carries it to its
  // end, and the second pump delivers what follows. It moves the clock by kStandardTransition,
  // which tests with exact deadlines must take into account.
  void settle() {
    pumpEvents();
    clock.advance(Route::kStandardTransition);
    pumpEvents();
  }
  // Clicks the nth button of that label.
  void press(const QString& label, int nth = 0) {
    // A failed ASSERT or FAIL in here ends this helper only; the calling test carries on after a
    // failed press.
    ASSERT_TRUE(page);
    int seen = 0;
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
      // The short circuit makes `seen` count only buttons with the right label. For nth 2 the
      // first two matches raise it to 1 and 2 and are skipped, and the third is clicked.
      if (button->text() != label || seen++ != nth) continue;
      button->click();
      pumpEvents();
      return;
    }
    FAIL() << "no button " << label.toStdString() << " #" << nth;
  }
  // Closes the page (its route leaves the navigator and the widget goes).
  void closePage() {
    ASSERT_TRUE(nav->maybePop());
    settle();
    // Processing events does not by itself run deleteLater() deletions, so they are flushed by
    // hand. Without this the guarded pointer below could still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(page);
  }
  // Names of the DebugCmd commands sent from index `from` on, oldest first. The index counts
  // DebugCmd entries only, so a baseline must be taken from the same filtered list and not from
  // everything sent.
  std::vector<std::string> debugCommands(size_t from = 0) {
    std::vector<std::string> names;
    const auto sent = worker().commandsOf("DebugCmd");
    for (size_t i = from; i < sent.size(); ++i) {
      const vessa::Map& params = sent[i].find(vessa::Value("params"))->asMap();
      names.push_back(params.find(vessa::Value("command"))->asText());
    }
    return names;
  }
  std::vector<std::string> linesSince(size_t from) {
    const auto all = log.lines();
    // The clamp gives an empty tail when the log has become shorter than the remembered size,
    // where the plain offset would run past the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  // The alert history as plain strings (readable when a comparison fails).
  static std::vector<std::string> alerts() {
    std::vector<std::string> out;
    for (const QString& a : GlobalUIAlert::alertList) out.push_back(a.toStdString());
    return out;
  }
  static std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& a : list) out.push_back(a.toStdString());
    return out;
  }
  static bool holds(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // Searches every widget of the application, since a dialog need not be a child of the page. The
  // visibility check matters when the same dialog is opened several times: a hidden button with
  // the same text from an earlier one is passed over.
  QAbstractButton* dialogButton(const QString& text) {
    for (QWidget* w : QApplication::allWidgets()) {
      auto* button = qobject_cast<QAbstractButton*>(w);
      if (button && button->text() == text && button->isVisible()) return button;
    }
    return nullptr;
  }

  QWidget window;
  Navigator* nav = nullptr;
  std::shared_ptr<vornel_test::Started<std::optional<QVariant>>> opening;
  // Guarded pointer: it turns null when the widget is destroyed, which is how closePage() proves
  // that the page is really gone.
  QPointer<TestPage> page;
  std::vector<int> exits;
  // A second recorder, hooked into the AppActionsUI log. The "[AAUI]" lines are looked up here,
  // while the "[TEST]" lines are looked up in `log`.
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
};

// One table of the buttons whose whole effect is commands, alerts and log lines (with nothing
// open, no relay connected and no chat space of dbid 4).
TEST_F(TestPageTest, EveryButtonSendsShowsAndLogsWhatItShould) {
  // `commands` and `alerts` must match exactly and in order. `logs` holds parts that must each
  // occur somewhere in the new lines; when it is empty, no new line may contain "[TEST]".
  struct Case {
    const char* label;
    int nth;
    std::vector<std::string> commands;
    QStringList alerts;
    std::vector<std::string> logs;
  };
  // Shared by "notify" and "alert-all", which must show the same list. The last two literals join
  // into one string, so there are five alerts and not six.
  const QStringList sampleAlerts = {
      "[WARN] This is a warning alert", "[INFO] This is an info alert",
      "[ERR ] This is an error alert", "[OK  ] This is a success alert",
      "[OK  ] This is a success alert. This is a success alert. This is a success alert. This is "
      "a success alert"};
  const std::vector<Case> cases = {
      {"seed", 0, {"seed"}, {"[WARN] Seeded DB for Test"}, {}},
      {"printBG", 0, {"myselfdata", "log_channels"}, {}, {"[TEST] print BG"}},
      {"p-rpool", 0, {"log_relay_pools"}, {}, {"[TEST] print relay pools"}},
      {"p-relays", 0, {"log_relays"}, {}, {"[TEST] print relays"}},
      {"p-chans", 0, {"log_channels"}, {}, {"[TEST] print channels"}},
      {"send-a", 0, {"test_send_alias_response"}, {}, {"[TEST] send alias response message"}},
      {"fix",
       0,
       {"fix_channel_dbid_counter"},
       {},
       {"[TEST] fixing channel id counter after prev bug messed it up"}},
      {"others", 0, {}, {}, {"[TEST] show others"}},
      {"alert-1", 0, {}, {"[OK  ] Alert system OK ✓"}, {}},
      {"notify", 0, {}, sampleAlerts, {"[TEST] showing global alerts"}},
      {"alert-all", 0, {}, sampleAlerts, {"[TEST] showing global alerts"}},
      {"FCM refresh",
       0,
       {},
       {"[WARN] Forcing FCM token refresh...", "[ERR ] FCM refresh failed!"},
       {"[TEST] FCM Force Refresh - starting...", "[TEST] FCM refresh failed - no token returned"}},
      {"1001",
       0,
       {},
       {"[ERR ] Open a channel first, then run message burst"},
       {"[TEST] button24() send 1001 messages...(null)"}},
      {"+lifecycle", 0, {}, {"[ERR ] Open a channel first, then run lifecycle injection"}, {}},
      {"verify purge", 0, {}, {"[ERR ] Open a channel first, then run purge verification"}, {}},
      {"msg-queue", 0, {}, {"[ERR ] Navigate into a chat channel before testing"}, {}},
      {"msg-fail", 0, {}, {"[ERR ] Navigate into a chat channel before testing"}, {}},
      {"sync-sp", 0, {}, {"[ERR ] Connect to at least one relay first"}, {}},
      {"alias-d",
       0,
       {},
       {},
       {"[TEST] check all messages", "[TEST] button6() channel not found:  channelDbid: 4"}},
      {"me", 0, {}, {}, {"[TEST] show me", "[TEST] MyselfData{user: ", "[TEST] JSON:\n{"}},
      {"print",
       0,
       {},
       {},
       {"[TEST] print all relay pools", "[TEST] print all relays", "[TEST] print all channels",
        "[TEST] channel: ChannelStateUI{dbid: 3"}},
      {"show chd", 0, {}, {}, {"[TEST] button17 pressed... fcmToken: null"}},
      {"check msg", 0, {}, {}, {}},
  };
  std::vector<Case> all = cases;
  for (int nth = 0; nth < 7; ++nth) all.push_back({"???", nth, {}, {}, {}});
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.label) + " #" + std::to_string(c.nth));
    // Baselines taken just before the press, so each case is judged on its own effects although
    // the worker and the log keep growing through the loop.
    const size_t debugBefore = worker().commandsOf("DebugCmd").size();
    const size_t sentBefore = worker().sent.size();
    const size_t logBefore = log.lines().size();
    // The alert history is static and would otherwise carry over from the case before, breaking
    // the exact comparison.
    GlobalUIAlert::alertList.clear();
    press(QString::fromUtf8(c.label), c.nth);
    EXPECT_EQ(debugCommands(debugBefore), c.commands);
    // Compares the growth of all traffic with the number of expected debug commands. For "printBG"
    // the total must rise by exactly 2, so an extra command of another kind fails here even though
    // debugCommands() cannot see it.
    EXPECT_EQ(worker().sent.size() - sentBefore, c.commands.size()) << "nothing else is sent";
    EXPECT_EQ(alerts(), texts(c.alerts));
    const auto lines = linesSince(logBefore);
    for (const std::string& part : c.logs) EXPECT_TRUE(holds(lines, part)) << part;
    if (c.logs.empty()) EXPECT_FALSE(holds(lines, "[TEST]"));
  }
  // The bursts' simulator was never touched by the refused "1001".
  EXPECT_TRUE(state().relaySimulator->channels().empty());
}

// The "print" dump names chat spaces and members as the invite dump does: by fingerprints.
TEST_F(TestPageTest, PrintDumpShowsChatSpacesAndMembersOnlyAsFingerprints) {
  const ChannelStateUIPtr channel = model().getChannelByDbid(3);
  ASSERT_TRUE(channel);
  // The channel is shared with the model, so these changes are what the dump reads. Each value is
  // distinctive enough to be searched for in the whole log.
  channel->channelName = "Lantern Harbour";
  channel->alias = "Quayside";
  channel->me = std::make_shared<SomebodyStateUI>("own-member-uuid-77", "Anna Pier");
  const size_t before = log.lines().size();
  press(QStringLiteral("print"));
  const auto lines = linesSince(before);
  for (const char* value : {"Lantern Harbour", "Quayside", "own-member-uuid-77", "Anna Pier"}) {
    EXPECT_FALSE(holds(lines, value)) << value;
    // The fingerprint has to be present too; otherwise a dump that simply left the field out would
    // pass the check above.
    EXPECT_TRUE(holds(lines, secretFingerprint(value))) << value;
  }
}

TEST_F(TestPageTest, PageButtonsOpenTheirPages) {
  // Pairs a button with a test of what it opened. The two log viewers are told apart by route
  // name, the other pages by their widget type.
  const std::vector<std::pair<const char*, std::function<bool(QWidget*)>>> cases = {
      {"log", [this](QWidget*) { return nav->current()->settings().name == "/LogViewerPage"; }},
      {"event log",
       [this](QWidget*) { return nav->current()->settings().name == "/EventsViewerPage"; }},
      {"wolfssl", [](QWidget* p) { return qobject_cast<CryptoSelfTestPage*>(p) != nullptr; }},
      {"benchmark", [](QWidget* p) { return qobject_cast<CryptoBenchmarkPage*>(p) != nullptr; }},
      {"attach-p",
       [](QWidget* p) { return qobject_cast<TestAttachmentProgressPage*>(p) != nullptr; }},
  };
  for (const auto& [label, shows] : cases) {
    SCOPED_TRACE(label);
    press(QString::fromUtf8(label));
    settle();
    EXPECT_TRUE(shows(nav->current()->page()));
    ASSERT_TRUE(nav->maybePop());
    settle();
    // The same page instance must come back, so opening a page on top neither rebuilds nor
    // replaces the developer page.
    EXPECT_EQ(nav->current()->page(), page.data());
  }

  // The invite confirmation page for the first chat space; leaving it says so.
  press(QStringLiteral("invite-d2"));
  settle();
  auto* confirmation = qobject_cast<InviteConfirmationPage*>(nav->current()->page());
  ASSERT_NE(confirmation, nullptr);
  GlobalUIAlert::alertList.clear();
  // Popping without a value stands for the user leaving by going back; the result is then logged
  // as null instead of as a choice.
  ASSERT_TRUE(nav->maybePop());
  settle();
  EXPECT_EQ(alerts(), texts(QStringList{"[INFO] User went back without action"}));
  EXPECT_TRUE(log.contains("[TEST] InviteConfirmationPage result: null"));

  // "Back" stays on the page.
  press(QStringLiteral("Back"));
  EXPECT_EQ(nav->current()->page(), page.data());
}

TEST_F(TestPageTest, BurstsSendIntoTheirChannelsAfterThePageHasGone) {
  // Channel 1 is the one marked as viewed, and the loop expects every send to go to it, although
  // the simulator is handed all of the model's channels.
  model().getChannelByDbid(1)->isViewed = true;
  press(QStringLiteral("+msg 11"));
  EXPECT_EQ(state().relaySimulator->channels(), model().channelStates());
  // Closed before the first send has been answered, so the remaining messages can come only from a
  // run that does not depend on the page.
  closePage();
  for (int i = 1; i <= 11; ++i) {
    // Waits for exactly i commands. A burst that sent ahead without waiting could pass that
    // number, and the wait would then fail.
    ASSERT_TRUE(spinUntil([&] { return worker().countOf("SendMsgCmd") == i; })) << i;
    const auto cmd = worker().commandsOf("SendMsgCmd").back();
    const auto data = SendMsgData::fromMap(cmd.find(vessa::Value("data"))->asMap());
    EXPECT_EQ(data.channelDbid, 1);
    EXPECT_EQ(data.msgData().content(), RelaySimulatorUI::burstText(i));
    // The reply carries the id of the command just read. Only after it has been delivered does the
    // clock move by the burst pause, which brings the next message.
    worker().reply(SendMsgResult(commandId(cmd), true, std::nullopt, std::nullopt, false));
    pumpEvents();
    clock.advance(RelaySimulatorUI::kBurstPause);
  }
  pumpEvents();
  // The eleventh message has been answered and its pause has passed, so a twelfth would have had
  // its chance to appear.
  EXPECT_EQ(worker().countOf("SendMsgCmd"), 11);
}

TEST_F(TestPageTest, TheLongBurstGoesIntoTheOpenChannelOnly) {
  // The open channel is the target. With none set the same button only shows an alert, as the
  // button table expects.
  state().currentChannel = model().getChannelByDbid(2);
  press(QStringLiteral("1001"));
  EXPECT_EQ(state().relaySimulator->channels(),
            std::vector<ChannelStateUIPtr>{model().getChannelByDbid(2)});
  EXPECT_TRUE(log.contains("[TEST] button24() send 1001 messages...(" + secretFingerprint("chat c2") +
                           ")"));
  ASSERT_TRUE(spinUntil([&] { return worker().countOf("SendMsgCmd") == 1; }));
  const auto data = SendMsgData::fromMap(
      worker().commandsOf("SendMsgCmd").back().find(vessa::Value("data"))->asMap());
  EXPECT_EQ(data.channelDbid, 2);
}

TEST_F(TestPageTest, RelaySyncSimulationEndsAfterThePageIsClosed) {
  // Two relays with a gap between their ids, so counts derived from the dbid can be told from
  // counts by position. The expected values are dbid plus 42: 47 for relay 5 and 49 for relay 7.
  for (int64_t dbid : {5, 7}) {
    model().addRelayToPools(
        RelayData(dbid, "relay" + std::to_string(dbid), "127.0.0.1", 19760, "token", 60, "u"), {});
  }
  press(QStringLiteral("sync-sp"));
  EXPECT_EQ(state().relaySyncCounts, (std::map<int64_t, int64_t>{{5, 47}, {7, 49}}));
  EXPECT_TRUE(aauiLog.find("[AAUI] procRelaySyncStart()  relayDbid: 5, totalMsgCount: 47"));
  closePage();  // takes the route's transition
  // closePage() has already moved the clock by one transition, so subtracting it puts the total at
  // 4999 ms since the press. The next 1 ms completes the 5 s.
  clock.advance(4999ms - Route::kStandardTransition);
  pumpEvents();
  EXPECT_EQ(state().relaySyncCounts.size(), 2u);
  clock.advance(1ms);
  pumpEvents();
  EXPECT_TRUE(state().relaySyncCounts.empty());
  EXPECT_TRUE(aauiLog.find("[AAUI] procRelaySyncDone()  relayDbid: 7"));
  // The history is not cleared before the press, so this exact comparison also needs the set-up to
  // have raised no alert.
  EXPECT_EQ(alerts(), texts((QStringList{"[INFO] Simulating relay sync (5s)...",
                                                   "[OK  ] Relay sync simulation complete"})));
}

TEST_F(TestPageTest, BackgroundActivitySimulationNamesRelaysAndRunsItsFourPhases) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> connected;  // dbid, alias
    std::vector<QString> names;
  };
  // Names follow the order in which relays were added, not their dbid. A blank alias falls back to
  // "Relay" and the dbid, so dbid 9 gives "Relay 9"; " Beta " is trimmed, and the fourth relay is
  // left out. Missing places are filled by position: with only "Alpha" connected, the second and
  // third become "Relay 2" and "Relay 3".
  const std::vector<Case> cases = {
      {"none connected", {}, {"Relay 1", "Relay 2", "Relay 3"}},
      {"one aliased", {{4, "Alpha"}}, {"Alpha", "Relay 2", "Relay 3"}},
      {"blank alias and four relays",
       {{9, "  "}, {2, " Beta "}, {6, "Gamma"}, {8, "Delta"}},
       {"Relay 9", "Beta", "Gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the relays of the case before; "Alpha" would otherwise take the first place in the
    // last case.
    state().resetConnectionState();
    for (const auto& [dbid, alias] : c.connected) {
      model().addRelayToPools(RelayData(dbid, "r", "127.0.0.1", 19760, "token", 60, "u", alias),
                              {});
    }
    GlobalUIAlert::alertList.clear();
    {
      // A page of its own that is gone before the run ends.
      TestPage shortLived;
      // Called directly on a page that is never shown. The page is destroyed at the end of this
      // block with all later phases still to come, so they have to run from state that outlives
      // it.
      shortLived.buttonTestBgActivitySpinner();
    }
    pumpEvents();
    const auto& [A, B, C] = std::tie(c.names[0], c.names[1], c.names[2]);
    EXPECT_TRUE(state().bgActivityState.isVisible);
    EXPECT_EQ(state().bgActivityState.summary, "Relays processing inbound work (1/4)");
    EXPECT_EQ(
        state().bgActivityState.details,
        (std::vector<QString>{A + ": pulling cached messages", B + ": decrypting inbound queue"}));
    clock.advance(5s);
    pumpEvents();
    EXPECT_EQ(state().bgActivityState.details,
              (std::vector<QString>{A + ": applying message batch 1/4",
                                    B + ": indexing attachment metadata",
                                    C + ": verifying sequence continuity"}));
    // Each phase lasts 5 s. The clock goes from 5 s to 15 s in one step, passing through phase 3
    // without checking it, and lands on phase 4 of 4.
    clock.advance(10s);
    pumpEvents();
    EXPECT_EQ(state().bgActivityState.summary, "Relays processing inbound work (4/4)");
    EXPECT_EQ(state().bgActivityState.details,
              (std::vector<QString>{B + ": finalizing background updates",
                                    C + ": acking processed messages"}));
    // Reaches 20 s, where the activity must be hidden and also emptied, so that no stale detail
    // lines show up the next time.
    clock.advance(5s);
    pumpEvents();
    EXPECT_FALSE(state().bgActivityState.isVisible);
    EXPECT_EQ(state().bgActivityState.summary, "No background work");
    EXPECT_TRUE(state().bgActivityState.details.empty());
    EXPECT_EQ(alerts(), texts((QStringList{"[INFO] Simulating BG relay activity (20s)...",
                           "[OK  ] 20-second BG relay activity simulation complete"})));
  }
}

TEST_F(TestPageTest, DeveloperModePressedTwiceRestoresTheThreeFlags) {
  // A reference, so the later reads see changes made in place, while the two flags below are
  // copied to keep their starting values.
  auto& settings = *state().settingsState.userSettings;
  const bool relayAlerts = settings.showRelayAlerts;
  const bool totals = settings.showRelayTotalCount;
  // Developer mode off, and the two relay settings with it.
  state().settingsState.isDeveloperMode = false;
  // All three flags must start as false; only then does the first press mean true and the second
  // one lead back to the start.
  ASSERT_FALSE(relayAlerts);
  ASSERT_FALSE(totals);
  for (bool v : {true, false}) {
    SCOPED_TRACE(v);
    GlobalUIAlert::alertList.clear();
    press(QStringLiteral("dev mode"));
    const vessa::Map mode = lastCommand("SetDeveloperModeCmd");
    EXPECT_EQ(mode.find(vessa::Value("enabled"))->asBool(), v);
    // Checked before the reply: the flag in the app state changes at once and does not wait for
    // the worker.
    EXPECT_EQ(state().settingsState.isDeveloperMode, v);
    worker().reply(SetDeveloperModeResult(commandId(mode), true));
    pumpEvents();
    // Read after the mode command has been answered. In the second round a store left over from
    // the first would still carry true, so the value checks below would catch a missing command.
    const vessa::Map store = lastCommand("StoreUserSettingsCmd");
    const vessa::Map& changed = store.find(vessa::Value("settings"))->asMap();
    // Only the two changed settings are sent, not the whole settings map.
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed.find(vessa::Value("showRelayAlerts"))->asBool(), v);
    EXPECT_EQ(changed.find(vessa::Value("showRelayTotalCount"))->asBool(), v);
    EXPECT_EQ(settings.showRelayAlerts, v);
    EXPECT_EQ(settings.showRelayTotalCount, v);
    worker().reply(StoreUserSettingsResult(commandId(store), true));
    pumpEvents();
    EXPECT_EQ(alerts(), std::vector<std::string>{std::string("[INFO] Developer mode set to ") +
                                                   (v ? "true" : "false")});
    EXPECT_TRUE(log.contains(std::string("[TEST] set developer mode: ") + (v ? "true" : "false")));
  }
  EXPECT_FALSE(state().settingsState.isDeveloperMode);
  EXPECT_EQ(settings.showRelayAlerts, relayAlerts);
  EXPECT_EQ(settings.showRelayTotalCount, totals);
}

TEST_F(TestPageTest, SentStateTestsRestoreTheNewestOwnMessageAfterThePageHasGone) {
  // `alreadyFailed` is the state before the button is used, `failedMeanwhile` the failed flag
  // expected during the three seconds.
  struct Case {
    const char* label;
    bool alreadyFailed;
    bool failedMeanwhile;
    const char* info;
  };
  // The second case starts from a failed message and still ends as sent, so the end state is fixed
  // and not a copy of the earlier one. The third shows that the queued state clears an existing
  // failure.
  const Case cases[] = {
      {"msg-fail", false, true, "[INFO] Message set to failed (3s)..."},
      {"msg-fail", true, true, "[INFO] Message set to failed (3s)..."},
      {"msg-queue", true, false, "[INFO] Message set to queued (3s)..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.alreadyFailed ? " on a failed message" : ""));
    auto channel = vornel_test::astChannel(1, "c1");
    const MsgDataUIPtr older = tptMessage(1, "older own");
    const MsgDataUIPtr mine = tptMessage(2, "newest own");
    const MsgDataUIPtr theirs = tptMessage(3, "theirs", false);
    // Newest first. The newest message of all is the peer's, so the test must pass over it, pick
    // `mine`, and leave the older own message alone.
    channel->addAllMessages({theirs, mine, older});
    // The arguments are sent, then failed: a fresh message gets true and false, an already failed
    // one false and true.
    channel->setMessageSendState(mine, !c.alreadyFailed, c.alreadyFailed);
    state().currentChannel = channel;
    GlobalUIAlert::alertList.clear();
    const size_t sent = worker().sent.size();
    {
      TestPage shortLived;
      if (std::string(c.label) == "msg-fail") {
        shortLived.buttonTestMsgFailed();
      } else {
        shortLived.buttonTestMsgQueued();
      }
    }
    pumpEvents();
    EXPECT_FALSE(mine->isSent);
    EXPECT_EQ(mine->sendFailed, c.failedMeanwhile);
    EXPECT_TRUE(older->isSent);
    // Stops 1 ms before the 3 s are up, so a message restored too early is caught; the next
    // millisecond must restore it.
    clock.advance(2999ms);
    pumpEvents();
    EXPECT_FALSE(mine->isSent);
    clock.advance(1ms);
    pumpEvents();
    EXPECT_TRUE(mine->isSent);
    EXPECT_FALSE(mine->sendFailed);
    EXPECT_EQ(alerts(), texts((QStringList{QString::fromUtf8(c.info), "[OK  ] Message restored to sent"})));
    EXPECT_EQ(worker().sent.size(), sent) << "nothing goes to the worker";
  }

  // Without an own message there is nothing to show.
  auto channel = vornel_test::astChannel(1, "c1");
  channel->addAllMessages({tptMessage(1, "theirs", false)});
  state().currentChannel = channel;
  GlobalUIAlert::alertList.clear();
  press(QStringLiteral("msg-fail"));
  EXPECT_EQ(alerts(), texts(QStringList{"[ERR ] Send a message in this channel first — need at least one of your "
                        "own messages"}));
}

TEST_F(TestPageTest, MessageCheckReportsTheFirstNumberThatIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> newestFirst;
    std::optional<int> failedAt;
  };
  // The check counts down from 1001. With a burst of 11 the newest number is 11, so 1001 is
  // already missing. In `gap`, 1001 to 997 match and then #7 stands where 996 is expected. `full`
  // runs from 1001 to 299, which is 703 messages without a gap, and reports no failure.
  std::vector<std::string> burstOf11, gap, full;
  for (int i = 11; i >= 1; --i) burstOf11.push_back("Burst message #" + std::to_string(i));
  for (int i = 1001; i >= 997; --i) gap.push_back("Burst message #" + std::to_string(i));
  gap.push_back("Burst message #7");
  for (int i = 1001; i >= 299; --i) full.push_back("Burst message #" + std::to_string(i));
  const std::vector<Case> cases = {
      {"after a burst of 11", burstOf11, 1001},
      {"a gap after 997", gap, 996},
      {"the newest 703 in order", full, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().resetConnectionState();
    auto channel = vornel_test::astChannel(4, "c4");
    std::vector<MsgDataUIPtr> messages;
    // Starts at the list size and falls by one for each message, so the first text is the newest.
    // The six texts of `gap` get the orders 6 down to 1.
    int64_t order = static_cast<int64_t>(c.newestFirst.size());
    for (const std::string& text : c.newestFirst) messages.push_back(tptMessage(order--, text));
    channel->addAllMessages(messages);
    // Replaces the whole channel list with channel 4, the dbid that "alias-d" looks up; that is
    // also why the log speaks of one channel to check.
    model().setChannelStates({channel});
    const size_t before = log.lines().size();
    press(QStringLiteral("alias-d"));
    // Leaves the check up to 5 s of virtual time before its COMPLETE line is looked for.
    clock.advance(5s);
    pumpEvents();
    const auto lines = linesSince(before);
    EXPECT_TRUE(holds(lines, "[TEST] 1 num messages to check: " +
                                 std::to_string(c.newestFirst.size()) + "  " +
                                 secretFingerprint("chat c4")));
    if (c.failedAt) {
      EXPECT_TRUE(holds(lines, "[TEST] button6() message integrity check FAILED for msgSeq: " +
                                   std::to_string(*c.failedAt)));
    } else {
      EXPECT_FALSE(holds(lines, "FAILED"));
    }
    EXPECT_TRUE(holds(lines, "[TEST] message integrity check COMPLETE for channel: " +
                                secretFingerprint("chat c4")));
    // The message's own text stays out of the log.
    EXPECT_FALSE(holds(lines, "Burst message #7"));
  }
}

TEST_F(TestPageTest, ReactionAndAliasNotificationsReachChannelThree) {
  const ChannelStateUIPtr channel = model().getChannelByDbid(3);
  const MsgDataUIPtr target = std::make_shared<MsgDataUI>(
      MsgData("hi", MsgType::text, "me-c3",
              MsgDataOptions{.timestamp = vessa::DateTime{clock.nowMs() * 1000, false}}),
      true);
  channel->addAllMessages({target});
  press(QStringLiteral("send-r"));
  // Asserted first, because the loop dereferences the reactions.
  ASSERT_TRUE(target->reactions);
  std::vector<std::string> emojis;
  for (const auto& [emoji, users] : *target->reactions) {
    emojis.push_back(emoji);
    EXPECT_EQ(users, std::vector<std::string>{"h3kqe7wma1rjd9vb5xtn0ys2"});
  }
  // Iteration order is part of the comparison; the three are listed in ascending order of their
  // UTF-8 bytes.
  EXPECT_EQ(emojis, (std::vector<std::string>{"💋", "💕", "💯"}));

  press(QStringLiteral("UI alias"));
  for (const auto& [uuid, alias] :
       std::vector<std::pair<std::string, std::string>>{{"some-uuid-1234", "big new alias"},
                                                        {"some-uuid-1235", "ooff art ted"},
                                                        {"some-uuid-1236", "the last alias"}}) {
    // The members are looked up by uuid, so each alias must have reached its own entry and not
    // just any member.
    const auto member = channel->othersMap.find(uuid);
    ASSERT_TRUE(member) << uuid;
    EXPECT_EQ(member->alias, alias);
  }
}

TEST_F(TestPageTest, InviteDialogsLogTheirResultsWithFingerprintsOnly) {
  auto shared = ChannelData::blank({.name = "Harbour"});
  press(QStringLiteral("invite-d1"));
  for (const char* code :
       {"3a9d07e6-51bc-4f82-9e40-c7b1d25f6a14", "3a9d07e6-51bc-4f82-9e40-c7b1d25f6a13"}) {
    SCOPED_TRACE(code);
    // Looks at the newest request only and waits until it carries this code. The second code is
    // asked for after the first dialog has been answered and settled, so the loop has to go in
    // this order.
    ASSERT_TRUE(spinUntil([&] {
      const auto asked = worker().commandsOf("GetSharedChannelCmd");
      return !asked.empty() && GetSharedChannelCmd::fromMap(asked.back()).inviteCode == code;
    }));
    const auto cmd =
        GetSharedChannelCmd::fromMap(worker().commandsOf("GetSharedChannelCmd").back());
    worker().reply(
        GetSharedChannelResult(cmd.id, SharePkgResult::success, std::nullopt, shared->toMap()));
    pumpEvents();
    EXPECT_TRUE(log.contains("[WTF] invite " + secretFingerprint(code) +
                             " SharePkgResult: SharePkgResult.success"));
    settle();
  }
  // Waited for because the new channel is logged only some time after the last reply.
  ASSERT_TRUE(spinUntil([&] { return log.contains("[TEST] New ChannelStateUI: "); }));
  EXPECT_TRUE(log.contains("[TEST] Invite Loading Dialog Result: InviteLoadingResult.success"));
  EXPECT_TRUE(log.contains("[TEST] SharePkgResult: SharePkgResult.success"));
  for (const std::string& secret :
       {std::string("3a9d07e6-51bc-4f82-9e40-c7b1d25f6a14"),
        std::string("3a9d07e6-51bc-4f82-9e40-c7b1d25f6a13"), shared->uuid}) {
    EXPECT_FALSE(log.contains(secret)) << secret;
  }
}

TEST_F(TestPageTest, ResetAsksFirstAndExitsOnlyAfterTheWorkerWiped) {
  // A marker value: the last check of this test reads it back to show that the wipe leaves these
  // preferences alone.
  AppInitPrefs::instance().setTotalUnreadCount(5);
  GlobalUIAlert::alertList.clear();
  // "Keep" changes nothing.
  press(QStringLiteral("reset app"));
  QAbstractButton* keep = dialogButton(QStringLiteral("Keep"));
  ASSERT_NE(keep, nullptr);
  keep->click();
  settle();
  // Opening the dialog and declining must send nothing at all to the worker.
  EXPECT_EQ(worker().countOf("ResetAppCmd"), 0);
  EXPECT_TRUE(log.contains("[TEST] reset app"));

  // A refused wipe reports and keeps the app running.
  press(QStringLiteral("reset app"));
  QAbstractButton* del = dialogButton(QStringLiteral("Delete"));
  ASSERT_NE(del, nullptr);
  del->click();
  settle();
  worker().reply(ResetAppResult(commandId(lastCommand("ResetAppCmd")), false));
  pumpEvents();
  // Twice the 5 s wait that a successful wipe uses, so an exit that was wrongly scheduled would
  // show up in `exits`.
  clock.advance(10s);
  pumpEvents();
  EXPECT_EQ(alerts(), texts(QStringList{"[ERR ] App reset failed"}));
  EXPECT_TRUE(exits.empty());

  // A wipe warns, waits 5 s and exits; the preferences stay.
  GlobalUIAlert::alertList.clear();
  press(QStringLiteral("reset app"));
  del = dialogButton(QStringLiteral("Delete"));
  ASSERT_NE(del, nullptr);
  del->click();
  settle();
  worker().reply(ResetAppResult(commandId(lastCommand("ResetAppCmd")), true));
  pumpEvents();
  EXPECT_EQ(alerts(), texts(QStringList{"[WARN] App reset successfully, Terminating App NOW!"}));
  // The dialog's settle() ran before the reply, so its transition does not count towards the wait
  // and the full 5 s are measured from here.
  clock.advance(4999ms);
  pumpEvents();
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  pumpEvents();
  EXPECT_EQ(exits, std::vector<int>{0});
  // The background port has been let go of by the time the exit has been asked for.
  EXPECT_FALSE(state().proc);
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 5);
}

TEST_F(TestPageTest, TheMultiColumnPageKeepsItsEmbeddedPageAcrossRebuilds) {
  // Built by hand instead of through a route, so the test calls the two start-up steps itself, in
  // this order, before using the page. The unique_ptr destroys it before the window, its parent,
  // goes.
  auto host = std::make_unique<ChatResponsivePage>(&clock, &window);
  host->resize(900, 800);
  host->initState();
  host->didChangeDependencies();
  pumpEvents();
  host->onSettingsNavigate(SettingsNavigationTarget::testPage);
  const int last = host->columnCount() - 1;
  // Guarded, so that the same variable can later show that closing the column destroyed the page.
  QPointer<TestPage> embedded = host->columnContent(last)->findChild<TestPage*>();
  ASSERT_TRUE(embedded);
  state().appStateNotify.notify();  // rebuilds the columns
  pumpEvents();
  // Same address as before the rebuild: the embedded page is kept, and with it whatever state it
  // holds.
  EXPECT_EQ(host->columnContent(last)->findChild<TestPage*>(), embedded.data());
  auto* close = embedded->findChild<QToolButton*>(QStringLiteral("TestPageClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isEnabled());
  close->click();
  pumpEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Closing hands the last column back to the chat view instead of leaving it empty.
  EXPECT_EQ(host->lastColumnView(), LastColumnView::chat);
  EXPECT_FALSE(embedded);

  // The route's page has no close action: its control is disabled.
  auto* routeClose = page->findChild<QToolButton*>(QStringLiteral("TestPageClose"));
  ASSERT_NE(routeClose, nullptr);
  EXPECT_FALSE(routeClose->isEnabled());
}

// In a window wide enough for several columns the developer page lives in the multi-column
// page's last column; its "log" button must show the device log viewer over the whole window,
// and the viewer must stay (not be swapped for the chat page at its first frame).
TEST_F(TestPageTest, TheLogButtonOfAWideWindowShowsTheLogViewer) {
  // Both are resized, as the fixture gave the navigator its own size and the window does not lay
  // it out.
  window.resize(1900, 900);
  nav->resize(1900, 900);
  // The predicate is false for every route, so none of the earlier ones is kept and the
  // multi-column page becomes the only one.
  nav->pushAndRemoveUntil(
      AlertCapableMixin::createInstantPageRoute(
          [this] { return new ChatResponsivePage(&clock); }, QStringLiteral("/chat_responsive")),
      [](const Route&) { return false; });
  settle();
  auto* host = qobject_cast<ChatResponsivePage*>(nav->current()->page());
  ASSERT_TRUE(host);
  host->onSettingsNavigate(SettingsNavigationTarget::testPage);
  pumpEvents();
  auto* embedded = host->columnContent(host->columnCount() - 1)->findChild<TestPage*>();
  ASSERT_TRUE(embedded);
  // Gives the viewer at least one line to show, so the row count at the end cannot be zero just
  // because nothing was logged.
  Qlog::log().info("a line for the viewer");
  QPushButton* logButton = nullptr;
  // press() cannot be used here: it searches the fixture's own page, while this button belongs to
  // the embedded one.
  for (QPushButton* b : embedded->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("log")) logButton = b;
  ASSERT_TRUE(logButton);
  logButton->click();
  // Runs well past the opening transition, in four rounds of a transition plus 300 ms, so that a
  // late replacement of the viewer would have happened before the checks.
  for (int i = 0; i < 4; ++i) {
    settle();
    clock.advance(300ms);
  }
  settle();
  ASSERT_EQ(nav->current()->settings().name, QStringLiteral("/LogViewerPage"));
  auto* viewer = qobject_cast<LogViewerPage*>(nav->current()->page());
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->listView()->isVisible());
  EXPECT_GT(viewer->model()->rowCount(), 0);
}

}  // namespace
