// The add-relay sheet: the connection test against a test relay (right and wrong token, a knock
// the relay holds past the 5 s deadline on the virtual clock, a closed port), which sends the
// background nothing; the input rules and the record the add sends (trimmed host, the relay
// user id of the opening, with or without a pool); a refused add; the modal closing itself.
#include <gtest/gtest.h>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_add_w.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/relay/grpc_service.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"
#include "tests/relay/test_relay_server.h"

using namespace std::chrono_literals;

namespace {

// The relay is started with this token, so a row that sends it passes authentication and its
// outcome depends on the connection alone.
const char* const kRatToken = "add-relay-token-0123";

class RelayAddTest : public vornel_test::AppStateFixture {
 public:
  RelayAddTest() { runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false))); }

  // Each call is a new opening with its own relay user id. The callback only counts, so the sheet
  // object stays alive and can be inspected after it has asked to close.
  std::unique_ptr<RelayAddW> sheet() {
    return std::make_unique<RelayAddW>([this] { ++closes; });
  }
  // Values go straight into the form as text, which lets a case hold input such as "000123"
  // exactly as typed.
  static void fill(RelayAddW& w, const QString& name, const QString& host, const QString& port,
                   const QString& token) {
    w.form().setValue(RelayAddW::kName, name);
    w.form().setValue(RelayAddW::kHost, host);
    w.form().setValue(RelayAddW::kPort, port);
    w.form().setValue(RelayAddW::kToken, token);
  }
  // Runs the task, moving the virtual clock a little whenever it waits.
  template <typename T>
  void finish(const T& run) {
    // Real network work gets up to 100 ms per round, and the virtual clock moves only if the run
    // is still waiting. The 100 rounds allow at most 20 s of virtual time, so a stuck run fails
    // instead of hanging.
    for (int i = 0; i < 100 && !run->ended(); ++i) {
      vornel_test::spinUntil([&] { return run->ended(); }, 100ms);
      if (!run->ended()) clock.advance(200ms);
    }
    ASSERT_TRUE(run->ended());
  }

  // Port 0 lets the system pick a free port, so tests must ask relay.port() for the real one.
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kRatToken}};
  int closes = 0;
};

TEST_F(RelayAddTest, ConnectionTestTable) {
  // Start-up has already sent commands, so the check at the end compares with this count and not
  // with zero.
  const size_t commandsBefore = worker().sent.size();
  struct Case {
    const char* what;
    QString token;
    bool hold = false;
    bool closePort = false;
    QString alert;
  };
  // The closed-port row must stay last: it stops the shared relay, and nothing starts it again.
  const std::vector<Case> cases{
      {"right token", QString::fromLatin1(kRatToken), false, false,
       "[OK  ] Relay connection successful!"},
      {"wrong token", QStringLiteral("not-the-token-42"), false, false,
       "[ERR ] authentication error, check auth token"},
      {"knock held by the relay", QString::fromLatin1(kRatToken), true, false,
       "[ERR ] connection error, check host/port"},
      {"closed port", QString::fromLatin1(kRatToken), false, true,
       "[ERR ] connection error, check host/port"},
  };
  // Read once while the relay is running, since the last row still needs the number after the
  // stop.
  const QString port = QString::number(relay.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.hold) relay.service().script().hold(vornel_test::RelayMethod::KnockKnock);
    if (c.closePort) relay.stop();
    auto w = sheet();
    fill(*w, QStringLiteral("Relay One"), QStringLiteral("127.0.0.1"), port, c.token);
    // Earlier rows have called the same relay, so the wait below looks for a rise above this
    // count, not for any knock at all.
    const int knocks = relay.service().callCount(vornel_test::RelayMethod::KnockKnock);
    auto run = vornel_test::startTask(w->buttonPressedTestRelay());
    EXPECT_TRUE(w->isTesting());
    if (c.hold) {
      // The clock may move only once the knock is at the relay; advanced sooner, the time could
      // pass before the call's deadline was set.
      ASSERT_TRUE(vornel_test::spinUntil([&] {
        return relay.service().callCount(vornel_test::RelayMethod::KnockKnock) > knocks;
      }));
      // The condition is never true, so this simply runs the event loop for 50 ms of real time, in
      // which a run that does not wait would end.
      vornel_test::spinUntil([] { return false; }, 50ms);
      EXPECT_FALSE(run->ended());  // the knock waits for its deadline
      clock.advance(GrpcService::kCallDeadline);
    }
    finish(run);
    EXPECT_EQ(GlobalUIAlert::alertList.last(), c.alert);
    EXPECT_FALSE(w->isTesting());
    EXPECT_EQ(closes, 0);
    // The hold belongs to the shared relay and not to the row, so it is lifted before the next row
    // uses or stops that relay.
    if (c.hold) relay.service().script().release(vornel_test::RelayMethod::KnockKnock);
  }
  // Lets any command still queued reach the worker before the count is compared.
  vornel_test::pumpEvents();
  EXPECT_EQ(worker().sent.size(), commandsBefore);
  EXPECT_TRUE(state().connectionState.relayStates().empty());
}

TEST_F(RelayAddTest, InputRulesAndTheRecordTheAddSends) {
  struct Case {
    const char* what;
    QString name, host, port, token;
    bool accepted;
  };
  const QString token12 = QStringLiteral("abcdefghijkl");
  // The rows sit on both sides of each limit: names of 2 and 3, tokens of 11 and 12, ports 65535
  // and 65536. "000123" would be 123 as a number, so its refusal comes from the six digits and not
  // from the range.
  const std::vector<Case> cases{
      {"name of 2", "ab", "10.0.0.1", "7000", token12, false},
      {"name of 3", "abc", "10.0.0.1", "7000", token12, true},
      {"token of 11", "abc", "10.0.0.1", "7000", QStringLiteral("abcdefghijk"), false},
      {"port 65535", "abc", "10.0.0.1", "65535", token12, true},
      {"port 65536", "abc", "10.0.0.1", "65536", token12, false},
      {"port of six digits", "abc", "10.0.0.1", "000123", token12, false},
      {"host with a trailing space", "abc", "relay.example.org ", "7000", token12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = worker().countOf("AddRelayOnlyCmd");
    auto w = sheet();
    fill(*w, c.name, c.host, c.port, c.token);
    auto run = vornel_test::startTask(w->buttonPressedAddRelay());
    vornel_test::pumpEvents();
    if (!c.accepted) {
      // A refused input ends the run with no reply from the worker; an accepted one stays pending
      // until the reply below.
      ASSERT_TRUE(run->ended());
      EXPECT_EQ(worker().countOf("AddRelayOnlyCmd"), before);
      EXPECT_FALSE(w->isAdding());
      continue;
    }
    ASSERT_EQ(worker().countOf("AddRelayOnlyCmd"), before + 1);
    const auto cmd = AddRelayOnlyCmd::fromMap(lastCommand("AddRelayOnlyCmd"));
    const RelayData sent = RelayData::fromMap(cmd.relay);
    // The record has no database id yet, so it carries -1; the reply supplies the id, here 60.
    EXPECT_EQ(sent.dbid, -1);
    EXPECT_EQ(sent.name, c.name.toStdString());
    // Only the host is expected trimmed: "relay.example.org " is sent without its trailing space.
    EXPECT_EQ(sent.host, c.host.trimmed().toStdString());
    EXPECT_EQ(sent.port, c.port.toLongLong());
    EXPECT_EQ(sent.authToken, c.token.toStdString());
    EXPECT_EQ(sent.timeout, 0);
    EXPECT_EQ(sent.userCUID, w->rcuid());
    EXPECT_FALSE(sent.tlsMode);
    // The reply carries the id of the command it answers, which is how the waiting run is matched
    // with it.
    worker().reply(AddRelayOnlyResult(commandId(lastCommand("AddRelayOnlyCmd")), 60));
    finish(run);
  }
}

TEST_F(RelayAddTest, APoolTheTestAndTheAddShareTheRelayUserId) {
  state().connectionState.addRelayPool(vornel_test::rtsPool(12, "Harbour", {}));
  auto w = sheet();
  // Kept as a copy, to compare with the test record, both adds and a later opening.
  const std::string rcuid = w->rcuid();
  fill(*w, QStringLiteral("Relay One"), QStringLiteral("127.0.0.1"), QString::number(relay.port()),
       QString::fromLatin1(kRatToken));
  EXPECT_EQ(w->relayRecord().userCUID, rcuid);
  finish(vornel_test::startTask(w->buttonPressedTestRelay()));
  // With a pool selected the add goes out as AddRelayAddPoolsCmd, which carries the pool ids,
  // instead of AddRelayOnlyCmd.
  w->selectPool(state().connectionState.getRelayPool(12));

  // A refused add: the sheet stays with its inputs.
  auto refused = vornel_test::startTask(w->buttonPressedAddRelay());
  const auto first = AddRelayAddPoolsCmd::fromMap(lastCommand("AddRelayAddPoolsCmd"));
  EXPECT_EQ(first.poolDbids, std::vector<int64_t>{12});
  EXPECT_EQ(RelayData::fromMap(first.relay).userCUID, rcuid);
  // A relay id of -1 in the reply means the add failed; the second attempt gets 61 and succeeds.
  worker().reply(AddRelayAddPoolsResult(commandId(lastCommand("AddRelayAddPoolsCmd")), -1));
  finish(refused);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Failed to add relay"));
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(w->isAdding());
  EXPECT_EQ(w->form().getValue(RelayAddW::kName), QStringLiteral("Relay One"));

  // Pressed again without refilling the form, so this also shows that the refused add left the
  // sheet usable.
  auto added = vornel_test::startTask(w->buttonPressedAddRelay());
  const auto second = AddRelayAddPoolsCmd::fromMap(lastCommand("AddRelayAddPoolsCmd"));
  EXPECT_EQ(RelayData::fromMap(second.relay).userCUID, rcuid);
  worker().reply(AddRelayAddPoolsResult(commandId(lastCommand("AddRelayAddPoolsCmd")), 61));
  finish(added);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[OK  ] Relay added successfully"));
  EXPECT_EQ(closes, 1);
  // Only 61 is listed: the refused attempt left nothing behind in the pool.
  EXPECT_EQ(state().connectionState.getRelayPool(12)->relayPoolData->relayDbIdList,
            std::vector<int64_t>{61});

  // A new opening, a new relay user id.
  EXPECT_NE(sheet()->rcuid(), rcuid);
}

TEST_F(RelayAddTest, AsAModalASuccessfulAddClosesItsOwnRoute) {
  QWidget window;
  window.resize(600, 800);
  window.show();
  auto shown = vornel_test::startTask(RelayAddW::show(&window));
  RelayAddW* w = nullptr;
  // show() builds its own sheet, so it has to be found inside the window; the condition stores the
  // pointer and is true once it is not null.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return (w = window.findChild<RelayAddW*>()); }));
  fill(*w, QStringLiteral("Relay One"), QStringLiteral("10.0.0.1"), QStringLiteral("7000"),
       QStringLiteral("abcdefghijkl"));
  auto run = vornel_test::startTask(w->buttonPressedAddRelay());
  worker().reply(AddRelayOnlyResult(commandId(lastCommand("AddRelayOnlyCmd")), 62));
  finish(run);
  // The task of show() ends when the modal closes, so w must not be used from here on.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); }));
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
}

}  // namespace
