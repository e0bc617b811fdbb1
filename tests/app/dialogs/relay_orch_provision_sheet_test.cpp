// The provisioning sheet over the fake background port: the orchestrator preselected only when
// exactly one exists (read-only and disabled ones listed too), the defaults sent (class
// "standard", a blank name as none, no pool), the name's 128-character rule, a pool and class
// chosen, the refusals that keep it open, and an answer that arrives after it has gone.
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_orch_provision_sheet_w.h"
#include "app/input/input_text.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using vornel_test::pumpEvents;
using vornel_test::rtsOrch;
using vornel_test::rtsPool;

namespace {

// Holds two empty pools and no orchestrator. Each test adds the orchestrators it needs before
// opening a sheet, because the preselection depends on how many there are.
class RelayOrchProvisionSheetTest : public vornel_test::AppStateFixture {
 public:
  RelayOrchProvisionSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    model().addRelayPool(rtsPool(10, "Home", {}));
    model().addRelayPool(rtsPool(11, "Work", {}));
  }
  ConnectionStateUI& model() { return state().connectionState; }
  // The callbacks count and collect into the fixture. By default the sheet uses the app's own
  // actions, whose requests reach the fake worker; a test can pass others to force a failure that
  // the worker cannot produce.
  std::unique_ptr<RelayOrchProvisionSheetW> open(
      RelayOrchProvisionActions actions = RelayOrchProvisionActions::app()) {
    return std::make_unique<RelayOrchProvisionSheetW>(
        [this] { ++closes; },
        [this](std::shared_ptr<RelayStateUI> relay) { created.push_back(relay); },
        std::move(actions));
  }
  static QComboBox* choice(QWidget& sheet, const char* name) {
    return sheet.findChild<QComboBox*>(QString::fromLatin1(name));
  }
  // Answers the last provisioning request with relay `dbid`, or with a refusal for -1 that
  // says `why`.
  void answer(int64_t dbid, std::optional<std::string> why = std::string("no room")) {
    // Reads the latest provisioning request and replies under its id, so it must be called after
    // the sheet has sent one.
    const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
    if (dbid < 0) {
      // A refusal carries -1, no relay record and, if given, the reason; a success below carries
      // the new id with the record and no reason.
      worker().reply(OrchProvisionRelayResult(cmd.id, -1, std::nullopt, std::move(why)));
      return;
    }
    RelayData made(dbid, "standard-abcdef01", "127.0.0.1", 19772, "", 60, "user", std::nullopt);
    worker().reply(OrchProvisionRelayResult(cmd.id, dbid, made.toMap(), std::nullopt));
  }
  int provisions() { return worker().countOf("OrchProvisionRelayCmd"); }

  int closes = 0;
  // Filled by the sheet's second callback. Together with `closes` it shows whether a finished run
  // still reached its sheet.
  std::vector<std::shared_ptr<RelayStateUI>> created;
};

// Opens a new sheet with none, one and then two orchestrators in the model, since the preselection
// is checked on a newly opened sheet.
TEST_F(RelayOrchProvisionSheetTest, TheOnlyOrchestratorIsPreselected) {
  {
    auto none = open();
    EXPECT_FALSE(none->orchestrator());
    auto* box = choice(*none, "ProvisionOrchestratorChoice");
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->placeholderText(), QStringLiteral("Select Orchestrator"));
    // With no orchestrator chosen the attempt ends in an alert before any request goes out.
    none->onProvisionSync();
    pumpEvents();
    EXPECT_EQ(GlobalUIAlert::alertList.last(),
              QStringLiteral("[ERR ] Please select an orchestrator"));
    EXPECT_EQ(provisions(), 0);
  }
  // Read-only: listed, and chosen as the only one.
  model().addOrchestrator(*rtsOrch(4, "zeta", std::nullopt, true, true));
  {
    auto one = open();
    ASSERT_TRUE(one->orchestrator());
    EXPECT_EQ(one->orchestrator()->dbid, 4);
    EXPECT_EQ(choice(*one, "ProvisionOrchestratorChoice")->currentText(), QStringLiteral("zeta"));
  }
  model().addOrchestrator(*rtsOrch(5, "Alpha", std::nullopt, false));
  auto two = open();
  // With two to choose from, the sheet leaves the decision to the user.
  EXPECT_FALSE(two->orchestrator());
  auto* box = choice(*two, "ProvisionOrchestratorChoice");
  // Alpha was added last and has the higher id, so its first place comes from sorting by name.
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), QStringLiteral("Alpha"));  // disabled, listed, in name order
  EXPECT_EQ(box->currentIndex(), -1);
  auto* pools = choice(*two, "ProvisionPoolChoice");
  EXPECT_EQ(pools->currentIndex(), -1);
  EXPECT_EQ(pools->placeholderText(), QStringLiteral("Select Relay Pool (optional)"));
  EXPECT_EQ(choice(*two, "ProvisionClassChoice")->currentText(), QStringLiteral("Standard"));
}

TEST_F(RelayOrchProvisionSheetTest, DefaultsSendStandardNoNameAndNoPool) {
  model().addOrchestrator(*rtsOrch(4, "Harbour", std::nullopt));
  auto sheet = open();
  // A name made of spaces is trimmed to nothing and sent as an empty alias, not refused.
  sheet->form().setValue(0, QStringLiteral("   "));
  auto run = vornel_test::startTask(sheet->onProvision());
  // The task runs up to its first wait before `startTask` returns, so the busy state and the
  // request can be checked without pumping events.
  EXPECT_TRUE(sheet->busy());
  for (const char* name :
       {"ProvisionOrchestratorChoice", "ProvisionClassChoice", "ProvisionPoolChoice"})
    EXPECT_FALSE(choice(*sheet, name)->isEnabled()) << name;
  sheet->selectPool(model().getRelayPool(10));  // ignored while busy
  // A choice changed during the request would no longer match what was sent, so the selection
  // stays empty.
  EXPECT_FALSE(sheet->pool());
  const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  EXPECT_EQ(cmd.orchestratorDbid, 4);
  EXPECT_EQ(cmd.relayClass, "standard");
  EXPECT_EQ(cmd.alias, "");  // the worker names it
  answer(30);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[OK  ] Relay provisioned successfully"));
  EXPECT_EQ(closes, 1);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created.front()->relayData->dbid, 30);
  // No pool was chosen, so the provisioning answer is the last step and no attach request follows.
  EXPECT_EQ(worker().countOf("AddRelayToPoolCmd"), 0);
  // The relay goes into the model even though it belongs to no pool; the loop below confirms that
  // neither pool took it.
  EXPECT_TRUE(model().relayStateOffMap().contains(30));
  for (const auto& pool : model().relayPools())
    EXPECT_TRUE(pool->relayPoolData->relayDbIdList.empty());
}

TEST_F(RelayOrchProvisionSheetTest, NameRuleClassAndPool) {
  model().addOrchestrator(*rtsOrch(4, "Harbour", std::nullopt));
  auto sheet = open();
  // Both choices are made before the refused attempt, so the later request also shows that they
  // outlast it.
  sheet->selectRelayClass("extended");
  sheet->selectPool(model().getRelayPool(11));
  EXPECT_EQ(choice(*sheet, "ProvisionPoolChoice")->currentText(), QStringLiteral("Work"));

  // 129 characters: refused at the input, nothing sent.
  sheet->form().setValue(0, QString(129, QLatin1Char('n')));
  // The task is not kept, because the name is refused before anything is sent and there is no
  // answer to wait for.
  vornel_test::startTask(sheet->onProvision());
  pumpEvents();
  EXPECT_EQ(provisions(), 0);
  EXPECT_FALSE(sheet->busy());
  // The error is shown by the input itself, not as an alert, so the test needs the field's
  // concrete type to read it.
  auto* input = dynamic_cast<InputTextBase*>(sheet->form().inputs().value(0));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->shownError(),
            std::optional<QString>(QStringLiteral("Input must be less than 128 characters long")));

  // 128 once trimmed: sent trimmed, with the class and into the pool.
  const QString name(128, QLatin1Char('n'));
  // 131 characters as typed, 128 after trimming. It is accepted, so the limit applies to the
  // trimmed name.
  sheet->form().setValue(0, QStringLiteral("  ") + name + QStringLiteral(" "));
  auto run = vornel_test::startTask(sheet->onProvision());
  const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  EXPECT_EQ(cmd.alias, name.toStdString());
  EXPECT_EQ(cmd.relayClass, "extended");
  // The error from the refused attempt is gone once a valid name has been submitted.
  EXPECT_FALSE(input->shownError());
  answer(31);
  // The attach request can be sent only after the provisioning answer, because it needs the new
  // relay's id, 31.
  const auto attach = AddRelayToPoolCmd::fromMap(lastCommand("AddRelayToPoolCmd"));
  EXPECT_EQ(attach.relayDbid, 31);
  EXPECT_EQ(attach.poolDbid, 11);
  worker().reply(AddRelayToPoolResult(attach.id, true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(closes, 1);
  // Compared as a whole list: the relay is in the pool once and nothing else is.
  EXPECT_EQ(model().getRelayPool(11)->relayPoolData->relayDbIdList, std::vector<int64_t>{31});
}

TEST_F(RelayOrchProvisionSheetTest, FailuresKeepItOpenAndALateAnswerStillSpeaks) {
  model().addOrchestrator(*rtsOrch(4, "Harbour", std::nullopt));
  auto sheet = open();
  sheet->selectPool(model().getRelayPool(10));
  auto refused = vornel_test::startTask(sheet->onProvision());
  answer(-1);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return refused->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[ERR ] Failed to provision relay: no room"));
  EXPECT_EQ(closes, 0);
  // The busy state has to end after a refusal, or the sheet would stay open with its choices
  // disabled.
  EXPECT_FALSE(sheet->busy());
  EXPECT_EQ(sheet->pool(), model().getRelayPool(10));  // choices kept
  EXPECT_TRUE(choice(*sheet, "ProvisionPoolChoice")->isEnabled());

  // The sheet goes while the request runs: the answer still shows its alert.
  auto late = vornel_test::startTask(sheet->onProvision());
  pumpEvents();
  // Destroys the sheet while its task waits for the worker. From here on the task has to finish
  // without using the sheet.
  sheet.reset();
  answer(32);
  // Pool 10 was still chosen when the request went out, so the task goes on to attach the relay
  // even though the sheet is gone.
  worker().reply(AddRelayToPoolResult(commandId(lastCommand("AddRelayToPoolCmd")), true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return late->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[OK  ] Relay provisioned successfully"));
  // The close and created callbacks belong to the sheet, so neither runs for an answer that comes
  // after it was destroyed.
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(created.empty());

  // A thrown error.
  RelayOrchProvisionActions throwing;
  throwing.provisionOrchRelay =
      [](int64_t, std::string, std::optional<std::string>,
         std::optional<int64_t>) -> QCoro::Task<ProvisionedRelayUI> {
    throw std::runtime_error("worker gone");
    // Never reached, but it makes the lambda a coroutine. The exception is then kept in the task
    // and surfaces where the sheet awaits it, not at the call.
    co_return ProvisionedRelayUI{};
  };
  auto again = open(throwing);
  auto thrown = vornel_test::startTask(again->onProvision());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return thrown->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Error provisioning relay"));
  // The alert stays general while the log keeps the exception's text, so the cause can still be
  // found.
  EXPECT_TRUE(log.contains("[ORCHPROV] Error provisioning relay: worker gone"));
  EXPECT_FALSE(again->busy());
  EXPECT_EQ(closes, 0);
}

// A refusal's alert carries the worker's reason as a person reads it: a gRPC failure's cause,
// the worker's own sentence, or nothing more when it gave none.
TEST_F(RelayOrchProvisionSheetTest, TheRefusalSaysWhy) {
  model().addOrchestrator(*rtsOrch(4, "Harbour", std::nullopt));
  auto sheet = open();
  // Each row pairs the worker's reason with the alert expected for it. The first long gRPC text is
  // reduced to its last part, "Connection refused"; the second loses just its code prefix; a
  // sentence without that prefix is kept whole; no reason leaves the bare message without a colon.
  const struct {
    std::optional<std::string> error;
    QString alert;
  } cases[] = {
      {"gRPC Error (code: 14, UNAVAILABLE): failed to connect to all addresses; last error: "
       "UNKNOWN: ipv4:127.0.0.1:19770: Failed to connect to remote host: Connection refused",
       "Failed to provision relay: Connection refused"},
      {"gRPC Error (code: 4, DEADLINE_EXCEEDED): Deadline Exceeded",
       "Failed to provision relay: Deadline Exceeded"},
      {"Orchestrator did not return required TLS certificate material (ca=no, cert=no, key=no). "
       "Relay server may not have PKI enabled.",
       "Failed to provision relay: Orchestrator did not return required TLS certificate material "
       "(ca=no, cert=no, key=no). Relay server may not have PKI enabled."},
      {std::nullopt, "Failed to provision relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert.toStdString());
    // All rows use the same sheet, which works because a refusal leaves it open and ready for
    // another attempt.
    auto refused = vornel_test::startTask(sheet->onProvision());
    // The reason is always passed, since leaving it out would send the default "no room" and not
    // the missing reason of the last row.
    answer(-1, c.error);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return refused->ended(); }));
    EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] ") + c.alert);
  }
}

}  // namespace
