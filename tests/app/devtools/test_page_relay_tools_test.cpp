// The developer page's relay tools over the fake background port: missing prerequisites, the
// debug relay's clone, the partial failures that leave their records behind, the TLS tests'
// connect watch in virtual time and the certificate report's choice of relay and its dialog.
#include "app/devtools/test_page_relay_tools.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/widgetz/modal_host.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/relay/cert_reports.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/relay/test_relay_server.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;

namespace {

using Press = void (TestPageRelayTools::*)();

// A relay of the model: with a TLS mode, also its certificates when `pki` is given.
RelayData rtRelay(int64_t dbid, const std::string& name,
                  std::optional<std::string> tlsMode = std::nullopt,
                  const vornel_test::TestRelayPki* pki = nullptr) {
  // The port and the texts are derived from the arguments, so a test can predict them and tell two
  // relays apart: dbid 3 gives port 19003, which the pool test expects in its log line.
  RelayData relay(dbid, name, "127.0.0.1", 19000 + dbid, "token-" + name, 45, "user-" + name,
                  "alias-" + name);
  // The mode can be set without certificates, which gives the CA-mode relay whose report says
  // "missing" throughout.
  relay.tlsMode = tlsMode;
  if (pki) {
    relay.caCertDer = pki->ca.der;
    relay.serverCertDer = pki->server.der;
    relay.clientCertDer = pki->client.der;
    relay.clientKeyPkcs8 = pki->client.key.pkcs8Der();
  }
  return relay;
}

OrchestratorData rtOrchestrator(int64_t dbid, const std::string& name, int64_t port) {
  return OrchestratorData(dbid, name, std::nullopt, "127.0.0.1", port, "uuid-" + name, false,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          true, vessa::DateTime{0, true});
}

// A press runs until it waits for the worker; the test then answers the pending command by its id
// and pumps events, which lets the run go on to its next command. Timeouts come from moving the
// virtual clock without answering.
class RelayToolsTest : public vornel_test::AppStateFixture {
 public:
  RelayToolsTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // Drops the relays, pools and orchestrators of the snapshot, so a test starts from an empty
    // model and adds exactly what its buttons may choose from.
    state().resetConnectionState();
    page->resize(1000, 800);
  }

  ConnectionStateUI& model() { return state().connectionState; }
  // The tools put the current virtual time into the names they make. A test must therefore build
  // the expected name before the clock moves on from the press.
  std::string ms() const { return std::to_string(clock.nowMs()); }
  static bool alerted(const std::string& line) {
    // Matches a whole alert line. Checks that an alert is absent in any wording search the joined
    // list for a fragment instead.
    return GlobalUIAlert::alertList.contains(QString::fromStdString(line));
  }
  static std::string alerts() { return GlobalUIAlert::alertList.join(" | ").toStdString(); }
  // Takes the latest command of that class, so it must be called after the event pump that lets
  // the run send it; otherwise it would pick up an older command.
  int64_t idOf(const std::string& commandClass) { return commandId(lastCommand(commandClass)); }
  // Moves the clock a second at a time, letting the worker answer in between (its health
  // probe too).
  void advance(std::chrono::milliseconds span) {
    while (span > 0ms) {
      // A span of 16 s becomes 16 steps, and 7 ms a single one. One big jump would give the worker
      // no chance to answer between the seconds.
      const auto step = std::min<std::chrono::milliseconds>(span, 1s);
      clock.advance(step);
      pumpEvents();
      span -= step;
    }
  }

  void connect(int64_t relayDbid) {
    // A status the worker sends on its own, not the answer to a command, so it is delivered
    // without a command id.
    RelayConnectionStateResult online{IsoBlank{}};
    online.relayDbid = relayDbid;
    online.state = RelayConnectionStatus::connected;
    worker().deliver(online);
  }
  // Answers the pending AddRelayPoolCmd: a pool with `dbid`, or none when negative.
  void answerPool(int64_t dbid) {
    // The answer is the very pool the tools asked for, with its dbid filled in, so the model ends
    // up holding the name and mode that were sent.
    const auto cmd = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd"));
    std::optional<vessa::Map> made;
    // A refusal carries neither a success flag nor a pool map, and both depend on the same sign
    // test.
    if (dbid >= 0)
      made = RelayPoolUI(std::make_shared<RelayPoolData>(cmd.pool->copyWith({.dbid = dbid})), false)
                 .toMap();
    worker().reply(AddRelayPoolResult(cmd.id, dbid >= 0, made));
    // Resumes the waiting run, so on return its next command, if there is one, has been sent.
    pumpEvents();
  }
  // A TLS run up to its connect watch: its pool, the provisioned `relay` attached to it, and a
  // test channel.
  void provisionThrough(int64_t poolDbid, const RelayData& relay, int64_t channelDbid) {
    // The four answers must come in this order, as the run sends a command after it has the
    // previous answer. Attaching the relay to the pool is a step of its own between provisioning
    // and the channel.
    answerPool(poolDbid);
    worker().reply(OrchProvisionRelayResult(idOf("OrchProvisionRelayCmd"), relay.dbid,
                                            relay.toMap(), std::nullopt));
    // Without this pump the AddRelayToPoolCmd would not be there yet when its id is looked up.
    pumpEvents();
    worker().reply(AddRelayToPoolResult(idOf("AddRelayToPoolCmd"), true));
    pumpEvents();
    worker().reply(AddChannelResult(idOf("AddChannelCmd"), channelDbid));
    pumpEvents();
  }
  // Clicks a button of the open dialog; false when there is none.
  bool clickDialog(const QString& button) {
    // Works on the first open overlay and looks the button up by its object name.
    const auto open = ModalHost::open(page->window());
    auto* found =
        open.isEmpty() ? nullptr : open.front()->content()->findChild<QAbstractButton*>(button);
    if (found) found->click();
    pumpEvents();
    // The click may have closed the dialog and deleted the button, so the pointer is compared here
    // but no longer followed.
    return found != nullptr;
  }
  // The open dialogs' report texts.
  QStringList dialogTexts() {
    // Empty when no dialog is open, so the same call checks that a report is shown, that it is the
    // sole one, and that it has closed.
    QStringList texts;
    for (ModalOverlay* overlay : ModalHost::open(page->window()))
      if (auto* text = overlay->content()->findChild<QLabel*>(QStringLiteral("CertReportText")))
        texts << text->text();
    return texts;
  }

  std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
  // Owned by the page as its Qt parent: page.reset() deletes the tools too and leaves this pointer
  // dangling. The page must be declared first, as it is needed here.
  TestPageRelayTools* tools = new TestPageRelayTools(page.get());
};

TEST_F(RelayToolsTest, MissingPrerequisitesShowTheirErrorAndCreateNothing) {
  // The model is empty, so the buttons fail at their first lookup, before a command goes out.
  const struct {
    Press press;
    std::string alert;
    std::string log;  // "": none
  } cases[] = {
      {&TestPageRelayTools::buttonDebugAddRelay,
       "[ERR ] Add one relay first so + relay can clone its connection settings.", ""},
      {&TestPageRelayTools::buttonDebugAddRelayPool,
       "[ERR ] Add one relay first so + rp can clone its connection settings.",
       "[TEST] + rp aborted: no relay template available"},
      {&TestPageRelayTools::buttonDebugAddUltraPool,
       "[ERR ] Add an orchestrator first so +ultra can provision relays.",
       "[TEST] +ultra aborted: no orchestrators available"},
      {&TestPageRelayTools::buttonTestStandardRelayTls,
       "[ERR ] Add an orchestrator first so std-tls can provision a relay.",
       "[TEST] std-tls aborted: no orchestrators available"},
      {&TestPageRelayTools::buttonTestExtendedRelayTls,
       "[ERR ] Add an orchestrator first so ext-tls can provision a relay.",
       "[TEST] ext-tls aborted: no orchestrators available"},
      {&TestPageRelayTools::buttonViewExtendedRelayTlsCerts,
       "[ERR ] No CA-mode relay found. Run ext-tls first.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    (tools->*c.press)();
    pumpEvents();
    EXPECT_TRUE(alerted(c.alert)) << alerts();
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
  // Counted once after the six presses, so a command sent by one of them in spite of its error is
  // caught whichever button it was.
  for (const char* command : {"AddRelayOnlyCmd", "AddRelayPoolCmd", "AddRelayAddPoolsCmd",
                              "OrchProvisionRelayCmd", "AddChannelCmd", "OrchUltraReconcileCmd"})
    EXPECT_EQ(worker().countOf(command), 0) << command;
  EXPECT_TRUE(ModalHost::open(page->window()).isEmpty());
  EXPECT_FALSE(tools->extendedTlsRelayDbid());
}

TEST_F(RelayToolsTest, DebugRelayClonesTheFirstConnectedRelayWithoutItsIdentity) {
  const vornel_test::TestRelayPki pki = vornel_test::makeRelayPki(false);
  // Comes first both by name and by order of adding, and is not connected, so the clone can take
  // Zulu's settings for just one reason: its connection.
  model().addRelayOnly(rtRelay(1, "Alpha"));
  RelayData zulu = rtRelay(2, "Zulu", "ca", &pki);
  // The fields set from here on are those a clone has to treat differently: relay id,
  // orchestrator, priority and last connection are dropped, while the notify flags and the admin
  // certificate are kept.
  zulu.relayId = "relay-zulu";
  zulu.orch = RelayOrchData(4, "orch-zulu", "standard");
  zulu.priorityId = 17;
  zulu.lastConnected = vessa::DateTime{1'700'000'000'000'000, true};
  zulu.notifySupported = true;
  zulu.notifyEnabled = true;
  zulu.adminClientCertDer = pki.server.der;
  model().addRelayOnly(zulu);
  connect(2);  // connected relays come first, whatever their names

  tools->buttonDebugAddRelay();
  const std::string name = "Debug Relay " + ms();
  // Read without pumping events: the command is sent within the press itself.
  const auto cmd = AddRelayOnlyCmd::fromMap(lastCommand("AddRelayOnlyCmd"));
  const RelayData sent = RelayData::fromMap(cmd.relay);
  // The relay is not stored yet; the worker assigns its dbid, here 40, in the answer.
  EXPECT_EQ(sent.dbid, -1);
  EXPECT_EQ(sent.name, name);
  EXPECT_EQ(sent.host, zulu.host);
  EXPECT_EQ(sent.port, zulu.port);
  EXPECT_EQ(sent.authToken, zulu.authToken);
  EXPECT_EQ(sent.timeout, 45);
  EXPECT_EQ(sent.tlsMode, zulu.tlsMode);
  EXPECT_EQ(sent.caCertDer, zulu.caCertDer);
  EXPECT_EQ(sent.serverCertDer, zulu.serverCertDer);
  EXPECT_EQ(sent.clientCertDer, zulu.clientCertDer);
  EXPECT_EQ(sent.clientKeyPkcs8, zulu.clientKeyPkcs8);
  EXPECT_EQ(sent.adminClientCertDer, zulu.adminClientCertDer);
  EXPECT_TRUE(sent.notifySupported && sent.notifyEnabled);
  EXPECT_FALSE(sent.alias);
  EXPECT_FALSE(sent.relayId);
  EXPECT_FALSE(sent.orch);
  EXPECT_FALSE(sent.priorityId);
  EXPECT_FALSE(sent.lastConnected);
  // A copy must not share the template's user id, and leaving it blank would not do either, so
  // both are checked.
  EXPECT_FALSE(sent.userCUID.empty());
  EXPECT_NE(sent.userCUID, zulu.userCUID);

  worker().reply(AddRelayOnlyResult(cmd.id, 40));
  pumpEvents();
  EXPECT_TRUE(alerted("[OK  ] Created relay \"" + name + "\"")) << alerts();
  // The relay enters the model under the dbid from the answer, not under the -1 it was sent with.
  ASSERT_TRUE(model().getRelayById(40));

  // Refused, and not answered in time: each press is its own run with its own name.
  clock.advance(7ms);
  tools->buttonDebugAddRelay();
  EXPECT_EQ(RelayData::fromMap(AddRelayOnlyCmd::fromMap(lastCommand("AddRelayOnlyCmd")).relay).name,
            "Debug Relay " + ms());
  // A negative dbid is the worker's refusal.
  worker().reply(AddRelayOnlyResult(idOf("AddRelayOnlyCmd"), -1));
  pumpEvents();
  EXPECT_TRUE(alerted("[ERR ] Failed to create debug relay")) << alerts();
  tools->buttonDebugAddRelay();
  pumpEvents();
  // No answer is given, so the 16 s limit runs out in virtual time and the run ends with its
  // exception text.
  advance(TestPageRelayTools::kAskLimit);
  pumpEvents();
  EXPECT_TRUE(alerted("[ERR ] Error creating debug relay: Timed out after 16000 ms")) << alerts();
}

TEST_F(RelayToolsTest, DebugRelayPoolKeepsWhatWasCreatedBeforeAFailure) {
  model().addRelayOnly(rtRelay(3, "Template"));
  // The value late means that the command stays unanswered until its time limit has passed.
  enum class Answer { yes, no, late };
  // The refused pool has to come first: its log line expects currentPoolCount=0, and later cases
  // leave their pools in the model.
  const struct {
    const char* what;
    Answer pool, relay;
    std::string alert;
    std::string log;  // with <pool>, <relay> and <dbid> filled in below
  } cases[] = {
      {"pool refused", Answer::no, Answer::no, "[ERR ] Failed to create debug relay pool",
       "[TEST] + rp failed: addRelayPool() returned null for pool=<pool>, currentPoolCount=0"},
      {"relay refused", Answer::yes, Answer::no,
       "[ERR ] Created relay pool but failed to attach a relay to it.",
       "[TEST] + rp failed: relay created from template but addRelayAddToPools() returned null "
       "for poolDbid=<dbid>, relay=<relay>"},
      {"pool late", Answer::late, Answer::no,
       "[ERR ] Error creating debug relay pool: Timed out after 16000 ms",
       "[TEST] + rp exception: Timed out after 16000 ms"},
      {"both made", Answer::yes, Answer::yes,
       "[OK  ] Created relay pool \"<pool>\" with relay \"<relay>\"",
       "[TEST] + rp relay attached: relay=<relay>, dbid=90, poolDbid=<dbid>"},
  };
  // Counts up with each case, also when no pool was made: the second case uses 51 and the last one
  // 53.
  int64_t dbid = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves the time so that names differ from case to case. Alerts and log lines pile up over the
    // loop, and an equal name could be matched by an older line.
    clock.advance(1ms);
    const std::string pool = "Debug Relay Pool " + ms();
    const std::string relay = "Debug Pool Relay " + ms();
    // Fills in the names once they are known. A placeholder is replaced until none is left, so the
    // values must not contain one themselves. The dbid is read at the time of the call, before the
    // increment at the end of the loop.
    const auto fill = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"<pool>", pool},
                                       {"<relay>", relay},
                                       {"<dbid>", std::to_string(dbid)}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, key.size(), value);
      return text;
    };
    // Taken before the press, as earlier cases have already raised the count.
    const int attaches = worker().countOf("AddRelayAddPoolsCmd");
    tools->buttonDebugAddRelayPool();
    EXPECT_TRUE(log.contains("[TEST] + rp starting: pool=" + pool +
                             ", mode=single, templateRelay=Template@127.0.0.1:19003"));
    const auto sentPool = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd")).pool;
    EXPECT_EQ(sentPool->name, pool);
    EXPECT_EQ(sentPool->relayMode, RelayMode::single);
    if (c.pool == Answer::late) {
      // The pool request times out, so the run ends before it could attach a relay.
      advance(TestPageRelayTools::kAskLimit);
      pumpEvents();
    } else {
      answerPool(c.pool == Answer::yes ? dbid : -1);
    }
    if (c.pool == Answer::yes) {
      const auto attach = AddRelayAddPoolsCmd::fromMap(lastCommand("AddRelayAddPoolsCmd"));
      EXPECT_EQ(attach.poolDbids, std::vector<int64_t>{dbid});
      EXPECT_EQ(RelayData::fromMap(attach.relay).name, relay);
      // 90 is the dbid of the new relay, which the success line reports next to the pool's; -1
      // refuses it and leaves the pool without a relay.
      worker().reply(AddRelayAddPoolsResult(attach.id, c.relay == Answer::yes ? 90 : -1));
      pumpEvents();
      // No roll-back: the pool stays whatever came after it.
      EXPECT_TRUE(model().getRelayPool(dbid));
      EXPECT_TRUE(log.contains("[TEST] + rp pool created: name=" + pool +
                               ", dbid=" + std::to_string(dbid)));
    } else {
      // Without a pool there is nothing to attach to, so no such command may follow.
      EXPECT_EQ(worker().countOf("AddRelayAddPoolsCmd"), attaches);
    }
    EXPECT_TRUE(alerted(fill(c.alert))) << alerts();
    EXPECT_TRUE(log.contains(fill(c.log)));
    ++dbid;
  }
}

TEST_F(RelayToolsTest, UltraPoolIsBoundToTheFirstOrchestratorAndSurvivesAFailedReconcile) {
  model().addOrchestrator(rtOrchestrator(8, "zeta", 7100));
  model().addOrchestrator(rtOrchestrator(9, "", 7000));  // first by name, named by its address
  // The order is fixed by the expected log lines: they hold the pool dbids 60, 61 and 62, which
  // the loop hands out from 60 upwards.
  const struct {
    const char* what;
    bool poolMade;
    std::optional<ProcOkError> reconcile;  // none: not answered in time
    std::string alert;
    std::string log;
  } cases[] = {
      {"no error text", true, ProcOkError{false, std::nullopt},
       "[WARN] Ultra pool created, but reconcile failed: unknown error",
       "[TEST] +ultra reconcile failed: poolDbid=60, error=unknown error"},
      {"error text", true, ProcOkError{false, std::string("no capacity")},
       "[WARN] Ultra pool created, but reconcile failed: no capacity",
       "[TEST] +ultra reconcile failed: poolDbid=61, error=no capacity"},
      {"reconciled", true, ProcOkError{true, std::nullopt},
       "[OK  ] Created ultra relay pool \"<pool>\" and triggered reconcile",
       "[TEST] +ultra reconcile OK: poolDbid=62"},
      {"reconcile late", true, std::nullopt,
       "[ERR ] Error creating debug ultra relay pool: Timed out after 20000 ms",
       "[TEST] +ultra exception: Timed out after 20000 ms"},
      {"pool refused", false, std::nullopt, "[ERR ] Failed to create debug ultra relay pool",
       "[TEST] +ultra failed: addRelayPool() returned null for pool=<pool>, orchDbid=9"},
  };
  int64_t dbid = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.advance(1ms);
    const std::string pool = "Debug Ultra Pool " + ms();
    const auto fill = [&](std::string text) {
      // The placeholder occurs at most once in these texts, so a single replacement is enough;
      // texts without it pass unchanged.
      const size_t at = text.find("<pool>");
      if (at != std::string::npos) text.replace(at, 6, pool);
      return text;
    };
    const int reconciles = worker().countOf("OrchUltraReconcileCmd");
    tools->buttonDebugAddUltraPool();
    EXPECT_TRUE(
        log.contains("[TEST] +ultra starting: pool=" + pool + ", orchDbid=9, orch=127.0.0.1:7000"));
    const auto sent = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd")).pool;
    EXPECT_EQ(sent->name, pool);
    EXPECT_EQ(sent->relayMode, RelayMode::orchUltra);
    // The mode data is optional on both levels, so the test ends here rather than reading through
    // an empty one below.
    ASSERT_TRUE(sent->relayModeData && sent->relayModeData->orchUltra);
    const OrchUltraModeData& ultra = *sent->relayModeData->orchUltra;
    EXPECT_EQ(ultra.orchestratorDbid, 9);
    // The tools fix these three values themselves; nothing in the test supplies them.
    EXPECT_EQ(ultra.destroyGracePeriodHours, 48);
    EXPECT_EQ(ultra.targetPoolSize, 5);
    EXPECT_EQ(ultra.rotationLeadDays, 1);
    answerPool(c.poolMade ? dbid : -1);
    if (c.poolMade) {
      const auto cmd = OrchUltraReconcileCmd::fromMap(lastCommand("OrchUltraReconcileCmd"));
      EXPECT_EQ(cmd.poolDbid, dbid);
      if (c.reconcile) {
        worker().reply(OrchUltraReconcileResult(cmd.id, c.reconcile->ok, c.reconcile->error));
      } else {
        // The limit for a reconcile is 20 s, longer than the 16 s of the plain requests, so it has
        // its own constant and its own number in the alert.
        advance(TestPageRelayTools::kReconcileLimit);
      }
      pumpEvents();
      // Holds for a failed, a late and a successful reconcile alike: the pool is stored before the
      // reconcile starts and is not taken back.
      EXPECT_TRUE(model().getRelayPool(dbid));
    } else {
      EXPECT_EQ(worker().countOf("OrchUltraReconcileCmd"), reconciles);
    }
    EXPECT_TRUE(alerted(fill(c.alert))) << alerts();
    EXPECT_TRUE(log.contains(fill(c.log)));
    ++dbid;
  }
}

TEST_F(RelayToolsTest, TlsTestStopsAtTheFailingStepAndKeepsWhatItMade) {
  model().addOrchestrator(rtOrchestrator(5, "Harbour orch", 7000));
  // Names the step at which the run is stopped; the steps before it are answered with success. The
  // two provision values differ in a refusal and a missing answer.
  enum class Fail { pool, provisionNone, provisionLate, channel };
  const struct {
    Fail fail;
    std::string alert;
    std::string log;
  } cases[] = {
      {Fail::pool, "[ERR ] std-tls: failed to create relay pool",
       "[TEST] std-tls failed: addRelayPool() returned null"},
      {Fail::provisionNone, "[ERR ] std-tls: orchestrator did not provision a standard relay",
       "[TEST] std-tls failed: provisionOrchRelay() returned null"},
      {Fail::provisionLate,
       "[ERR ] std-tls: exception provisioning relay: Timed out after 30000 ms",
       "[TEST] std-tls exception provisioning relay: Timed out after 30000 ms"},
      {Fail::channel, "[ERR ] std-tls: failed to create test channel",
       "[TEST] std-tls failed: addChannel() returned null"},
  };
  int64_t dbid = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    clock.advance(1ms);
    // The pool and the provisioned relay's alias share this one name, as the checks below show.
    const std::string name = "std-tls-test-" + ms();
    const int provisions = worker().countOf("OrchProvisionRelayCmd");
    const int channels = worker().countOf("AddChannelCmd");
    tools->buttonTestStandardRelayTls();
    EXPECT_TRUE(log.contains("[TEST] std-tls starting: relayClass=standard orch=Harbour orch"));
    EXPECT_EQ(AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd")).pool->name, name);
    answerPool(c.fail == Fail::pool ? -1 : dbid);
    if (c.fail != Fail::pool) {
      const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
      EXPECT_EQ(cmd.orchestratorDbid, 5);
      EXPECT_EQ(cmd.relayClass, "standard");
      EXPECT_EQ(cmd.alias, name);
      if (c.fail == Fail::provisionLate) {
        // Provisioning has the longest limit of the tools' requests, 30 s.
        advance(TestPageRelayTools::kProvisionLimit);
      } else if (c.fail == Fail::provisionNone) {
        // The worker's reason "full" is passed along, but the alert stays with its fixed wording.
        worker().reply(OrchProvisionRelayResult(cmd.id, -1, std::nullopt, std::string("full")));
      } else {
        // The offset keeps relay and pool dbids apart: the channel case has pool 73 and relay 173,
        // so mixing them up would fail a lookup.
        worker().reply(OrchProvisionRelayResult(
            cmd.id, dbid + 100, rtRelay(dbid + 100, name, "ca").toMap(), std::nullopt));
        pumpEvents();
        worker().reply(AddRelayToPoolResult(idOf("AddRelayToPoolCmd"), true));
        pumpEvents();
        worker().reply(AddChannelResult(idOf("AddChannelCmd"), -1));
      }
      pumpEvents();
      EXPECT_TRUE(model().getRelayPool(dbid));  // never rolled back
    } else {
      EXPECT_EQ(worker().countOf("OrchProvisionRelayCmd"), provisions);
    }
    if (c.fail == Fail::channel) {
      // The relay provisioned before the channel was refused stays in the model, like its pool.
      EXPECT_TRUE(model().getRelayById(dbid + 100));
    } else {
      // A run that failed earlier must not go on to create a channel.
      EXPECT_EQ(worker().countOf("AddChannelCmd"), channels);
    }
    EXPECT_TRUE(alerted(c.alert)) << alerts();
    EXPECT_TRUE(log.contains(c.log));
    // Searches the alerts of the cases so far, so none of them may have reached the connect watch.
    EXPECT_FALSE(GlobalUIAlert::alertList.join("|").contains("waiting for relay"));
    ++dbid;
  }
}

TEST_F(RelayToolsTest, ExtendedTlsWatchesTheRelayConnectSecondBySecond) {
  model().addOrchestrator(rtOrchestrator(5, "Harbour orch", 7000));
  tools->buttonTestExtendedRelayTls();
  // The clock has not moved since the press, so ms() still gives the time the tools used in their
  // names.
  RelayData made = rtRelay(31, "ext-tls-test-" + ms(), "ca");
  made.relayId = "relay-31";
  provisionThrough(71, made, 91);

  const auto channel = AddChannelCmd::fromMap(lastCommand("AddChannelCmd")).channelObject();
  EXPECT_EQ(channel->name, "ext-tls-chan-" + ms());
  EXPECT_TRUE(channel->isAdmin);
  EXPECT_FALSE(channel->notifyEnable || channel->notifyEnabledUser || channel->shareEnabled);
  EXPECT_EQ(channel->relayPoolDbid, 71);
  // Remembered once provisioned, before the relay has connected, so the certificate report can be
  // used for a relay that fails to connect.
  EXPECT_EQ(tools->extendedTlsRelayDbid(), std::optional<int64_t>(31));
  EXPECT_TRUE(log.contains("[TEST] ext-tls relay provisioned: name=" + made.name +
                           " dbid=31 relayClass=extended relayId=relay-31 tlsMode=ca"));
  EXPECT_TRUE(log.contains("[TEST] ext-tls local certificate material\nrelay: " + made.name));
  // A chat-space name reaches the log as its fingerprint.
  EXPECT_TRUE(log.contains("[TEST] ext-tls channel created: name=" +
                           secretFingerprint("ext-tls-chan-" + ms()) + " dbid=91"));
  EXPECT_TRUE(alerted("[INFO] ext-tls: waiting for relay to connect (up to 20s)...")) << alerts();

  // The relay connects right after the second wait. The watch looks when a wait ends, so it
  // notices the connection at the third and reports 3s, not 2s.
  advance(2s);
  pumpEvents();
  connect(31);
  // The status alone triggers no report; it takes the next wait to read it.
  EXPECT_FALSE(GlobalUIAlert::alertList.join("|").contains("connected after"));
  advance(1s);
  pumpEvents();
  EXPECT_TRUE(alerted("[OK  ] ext-tls: extended relay connected after 3s")) << alerts();
  EXPECT_TRUE(log.contains("[TEST] ext-tls CONNECTED after 3s: relayDbid=31 relayClass=extended"));
}

TEST_F(RelayToolsTest, ConnectWatchTimesOutAfterTwentyWaitsAndEndsSilentlyWithThePage) {
  model().addOrchestrator(rtOrchestrator(5, "Harbour orch", 7000));
  tools->buttonTestStandardRelayTls();
  RelayData first = rtRelay(32, "std-tls-test-" + ms(), "ca");
  provisionThrough(72, first, 92);
  // Attached to its pool, the relay is held as online before any status: not connected yet.
  ASSERT_TRUE(model().relayStateOnMap().contains(32));
  // One wait short of the limit of twenty, to pin down that the alert comes neither early nor
  // late.
  advance(19s);
  pumpEvents();
  const std::string timedOut =
      "[ERR ] std-tls: relay did not connect within 20s - check [RLY] TLS logs for diagnosis";
  EXPECT_FALSE(alerted(timedOut));
  advance(1s);
  pumpEvents();
  EXPECT_TRUE(alerted(timedOut)) << alerts();
  EXPECT_TRUE(
      log.contains("[TEST] std-tls TIMEOUT after 20s: relayDbid=32 relayId=(none) "
                   "relayClass=standard tlsMode=ca host=127.0.0.1"));
  // A "std-tls" run never remembers its relay.
  EXPECT_FALSE(tools->extendedTlsRelayDbid());

  // The page goes during the watch: the run ends at its next wait and reports nothing, even
  // when the relay connects afterwards.
  tools->buttonTestExtendedRelayTls();
  provisionThrough(73, rtRelay(33, "ext-tls-test-" + ms(), "ca"), 93);
  // Leaves the watch with most of its waits still to go when the page is deleted.
  advance(5s);
  // Deletes the tools together with the page, so the tools pointer must not be used in the rest of
  // the test.
  page.reset();
  advance(1s);
  connect(33);
  // Longer than the whole 20 s watch, so a run that had survived the page would have reported
  // either the connection or the timeout by now.
  advance(30s);
  pumpEvents();
  EXPECT_FALSE(GlobalUIAlert::alertList.join("|").contains("ext-tls: extended relay connected"));
  EXPECT_FALSE(GlobalUIAlert::alertList.join("|").contains("ext-tls: relay did not connect"));
}

TEST_F(RelayToolsTest, CertsReportsTheRememberedRelayThenTheNewestCaRelay) {
  // Two separate sets of certificates, so the report shows which client certificate it took.
  const vornel_test::TestRelayPki pki = vornel_test::makeRelayPki(false);
  const vornel_test::TestRelayPki admin = vornel_test::makeRelayPki(true);
  model().addOrchestrator(rtOrchestrator(5, "Harbour orch", 7000));
  model().addRelayOnly(rtRelay(9, "ca-bare", "ca"));
  // Has the higher dbid and real certificates but the wrong mode. Picking it would show that the
  // mode was ignored, as 12 is above 9.
  model().addRelayOnly(rtRelay(12, "self", "self-signed", &pki));
  page->show();

  // Without a remembered relay: the CA-mode relay with the highest dbid, here one without any
  // certificate.
  tools->buttonViewExtendedRelayTlsCerts();
  pumpEvents();
  // The exact text for a relay without certificates: the header, then three blocks, each closed by
  // an empty line, the last one too. It is used again at the end of the test.
  const std::string bare =
      "relay: ca-bare\ndbid: 9\nhost: 127.0.0.1:19009\ntlsMode: ca\nrelayId: (none)\n\n"
      "CA intermediate cert\nstatus: missing\n\n"
      "relay server cert\nstatus: missing\n\n"
      "relay client cert\nstatus: missing\n\n";
  EXPECT_TRUE(log.contains("[TEST] ext-tls cert report:\n" + bare));
  ASSERT_EQ(dialogTexts(), QStringList{QString::fromStdString(bare)});
  ModalOverlay* overlay = ModalHost::open(page->window()).front();
  EXPECT_EQ(overlay->content()->width(), 720);
  ASSERT_TRUE(clickDialog(QStringLiteral("CertReportClose")));
  EXPECT_TRUE(dialogTexts().isEmpty());

  // "ext-tls" remembers its relay (dbid 5, below 9), whose admin certificate is the client
  // block's.
  tools->buttonTestExtendedRelayTls();
  // With dbid 5 against 9, choosing by the highest dbid would give the bare relay again, so this
  // report can come just from the remembered one.
  RelayData provisioned = rtRelay(5, "ext-tls-test-" + ms(), "ca", &pki);
  provisioned.relayId = "relay-5";
  // Set beside the relay's ordinary client certificate, so the report has to prefer one of the
  // two.
  provisioned.adminClientCertDer = admin.client.der;
  provisionThrough(74, provisioned, 94);
  // Lets the connect watch finish after its first wait, so no run is left going while the dialog
  // is tested.
  connect(5);
  advance(1s);
  pumpEvents();
  tools->buttonViewExtendedRelayTlsCerts();
  pumpEvents();
  const QStringList shown = dialogTexts();
  ASSERT_EQ(shown.size(), 1);
  const std::string report = shown.front().toStdString();
  // A search backwards from position 0 can match at the start alone, so this checks how the report
  // begins.
  EXPECT_EQ(report.rfind("relay: " + provisioned.name + "\ndbid: 5\n", 0), 0u) << report;
  EXPECT_NE(report.find("relayId: relay-5\n"), std::string::npos);
  EXPECT_NE(report.find(localCertDetails("CA intermediate cert", pki.ca.der)), std::string::npos);
  EXPECT_NE(report.find(localCertDetails("relay client cert", admin.client.der)),
            std::string::npos);
  // The ordinary client certificate must not appear once an admin one exists, not even next to it.
  EXPECT_EQ(report.find(x509CertificateDetailsFromDer(pki.client.der)), std::string::npos);

  // "Copy" puts the report on the clipboard and closes the dialog.
  ASSERT_TRUE(clickDialog(QStringLiteral("CertReportCopy")));
  // Compared with the text read from the dialog before the click, since the dialog is closed by
  // now.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), report);
  EXPECT_TRUE(alerted("[OK  ] Certificate report copied")) << alerts();
  EXPECT_TRUE(dialogTexts().isEmpty());

  // Once the remembered relay is gone, the newest CA-mode relay again.
  model().procIsoRelayState(IsoRelayState::fromObjects(
      {RelayStateUI(std::make_shared<RelayData>(rtRelay(9, "ca-bare", "ca")),
                    RelayConnectionStatus::disconnected)
           .toMap()},
      {}, {}, {}));
  // The relay state just delivered holds relay 9 alone. The remembered dbid 5 finds nothing any
  // more, and the choice falls back to the highest CA-mode dbid instead of reporting an error.
  tools->buttonViewExtendedRelayTlsCerts();
  pumpEvents();
  EXPECT_EQ(dialogTexts(), QStringList{QString::fromStdString(bare)});
  EXPECT_TRUE(clickDialog(QStringLiteral("CertReportClose")));
}

}  // namespace
