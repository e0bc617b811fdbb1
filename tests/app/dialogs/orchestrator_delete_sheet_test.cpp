// The orchestrator delete sheet over the fake background port: its texts and plurals for 0, 1
// and 3 provisioned relays, the run with the box ticked (the relays in name order one at a time,
// a refusal passed over, then the record; relays of other orchestrators and hand-added ones
// untouched), the run without it, a refused record, and a throw that leaves it open.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_delete_sheet_w.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::rtsOrch;
using vornel_test::rtsOrchData;
using vornel_test::rtsRelay;

namespace {

// Tests start handleDelete() as a task, wait until the expected command shows in worker().sent,
// then reply with that command's id so the task can go on. The sheet's close callback does nothing
// but raise `closes`, so a test tells "closed" from "left open" by that count.
class OrchestratorDeleteSheetTest : public vornel_test::AppStateFixture {
 public:
  OrchestratorDeleteSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    auto& model = state().connectionState;
    // Dbid 3 ends up with three relays, 4 with one and 5 with none, which gives the plural test
    // its three cases.
    model.addOrchestrator(*rtsOrch(3, "Harbour", std::nullopt));
    model.addOrchestrator(*rtsOrch(4, "Other", std::nullopt));
    model.addOrchestrator(*rtsOrch(5, "Idle", std::nullopt));
    // Harbour made three relays (added out of name order), Other one; "manual" was added by hand.
    addRelay(21, "c-made", 3);
    addRelay(22, "a-made", 3);
    addRelay(23, "b-made", 3);
    addRelay(24, "solo", 4);
    addRelay(25, "manual", std::nullopt);
  }
  // Without `orch` the relay gets no orchestrator data, which is how a hand-added relay looks to
  // the sheet.
  void addRelay(int64_t dbid, const std::string& name, std::optional<int64_t> orch) {
    auto relay = rtsRelay(dbid, name);
    if (orch) rtsOrchData(*relay, *orch, "running");
    state().connectionState.addRelayOnly(*relay->relayData);
  }
  // The orchestrator must already be in the model: an unknown dbid would leave `record` null when
  // it is dereferenced below. The default actions send their commands to the worker; a test can
  // pass its own to do without it.
  std::unique_ptr<OrchestratorDeleteSheetW> sheet(
      int64_t orch, OrchestratorDeleteActions actions = OrchestratorDeleteActions::app()) {
    std::shared_ptr<OrchestratorData> record;
    for (const auto& o : state().connectionState.orchestrators())
      if (o->dbid == orch) record = o;
    return std::make_unique<OrchestratorDeleteSheetW>(
        *record, [this] { ++closes; }, std::move(actions));
  }
  // What was sent to the worker, in order: "relay <dbid>" or "orch <dbid>".
  std::vector<std::string> deletions() {
    // Pending events run first, so work queued by the last reply can send its command before the
    // list is read.
    pumpEvents();
    std::vector<std::string> out;
    // This walks the whole history since the fixture was made, so the result grows through a test
    // and is compared as a whole. Commands of other kinds are skipped.
    for (const auto& m : worker().sent) {
      const std::string name = m.find(vessa::Value(IsoCmd::kClassKey))->asText();
      if (name == "RemoveRelayCmd")
        out.push_back("relay " + std::to_string(RemoveRelayCmd::fromMap(m).relayDbid));
      else if (name == "OrchDeleteCmd")
        out.push_back("orch " + std::to_string(OrchDeleteCmd::fromMap(m).orchestratorDbid));
    }
    return out;
  }
  // The id of the newest command of whatever kind, so call it while the deletion to be answered is
  // still the last thing sent. It needs at least one command.
  int64_t lastId() { return commandId(worker().sent.back()); }
  static QString textOf(const QWidget& w, const char* name) {
    const auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }

  int closes = 0;
};

TEST_F(OrchestratorDeleteSheetTest, TextsAndPluralsByRelayCount) {
  struct Case {
    int64_t orch;
    std::vector<std::string> relays;
    QString title, subtitle;
  };
  const std::vector<Case> cases{
      {5,
       {},
       "Also remove provisioned relays",
       "No relays from this orchestrator found on this device."},
      {4, {"solo"}, "Also remove provisioned relay", "Removes 1 relay from this device"},
      {3,
       {"a-made", "b-made", "c-made"},
       "Also remove provisioned relays",
       "Removes 3 relays from this device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orch);
    auto s = sheet(c.orch);
    std::vector<std::string> names;
    // The order counts too: Harbour's relays were added as c, a, b and must come back as a, b, c.
    for (const auto& relay : s->provisionedRelays()) names.push_back(relay->relayData->name);
    EXPECT_EQ(names, c.relays);
    EXPECT_EQ(textOf(*s, "AlsoRemoveRelaysTitle"), c.title);
    EXPECT_EQ(textOf(*s, "AlsoRemoveRelaysSubtitle"), c.subtitle);
    auto* box = s->findChild<QCheckBox*>(QStringLiteral("AlsoRemoveRelays"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->isEnabled(), !c.relays.empty());
    EXPECT_FALSE(box->isChecked());

    // Ticking: the second note shows, only when there is something to remove.
    box->click();
    // Qt ignores click() on a disabled button, so with no relays the box stays off and the second
    // note must stay absent.
    pumpEvents();
    EXPECT_EQ(s->alsoRemoveRelays(), !c.relays.empty());
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("OrchestratorDeleteRelaysNote")) != nullptr,
              !c.relays.empty());
    EXPECT_EQ(textOf(*s, "OrchestratorDeleteNoteText"),
              QStringLiteral("The orchestrator record will be removed from this device only. "
                             "Relays on the server are not affected."));
  }
}

TEST_F(OrchestratorDeleteSheetTest, TickedRemovesItsRelaysInNameOrderThenTheRecord) {
  vornel_test::RtsAlerts alerts;
  auto s = sheet(3);
  // A relay of Harbour added after the sheet opened is not removed.
  addRelay(26, "0-late", 3);
  // "0-late" sorts ahead of "a-made", so a relay list read at delete time would begin with relay
  // 26 and fail the first step below.
  s->setAlsoRemoveRelays(true);
  auto run = vornel_test::startTask(s->handleDelete());
  EXPECT_TRUE(s->busy());
  // Grows by one step per round and is compared with the full history. A run that sent its
  // deletions all at once would show three entries where the first round expects just "relay 22".
  std::vector<std::string> expected;
  // Name order turned into dbids: a-made is 22, b-made 23, c-made 21. The refusal sits in the
  // middle so that relay 21 proves the run goes on after it.
  const std::vector<std::pair<std::string, bool>> steps{
      {"relay 22", true}, {"relay 23", false}, {"relay 21", true}};
  for (const auto& [step, answer] : steps) {
    expected.push_back(step);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return deletions() == expected; }))
        << testing::PrintToString(deletions());
    worker().reply(RemoveRelayResult(lastId(), answer));
  }
  expected.push_back("orch 3");
  ASSERT_TRUE(vornel_test::spinUntil([&] { return deletions() == expected; }));
  // The relays are done but the record's answer is still due, so the sheet must not have closed
  // yet.
  EXPECT_EQ(closes, 0);
  worker().reply(OrchDeleteResult(lastId(), true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(closes, 1);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown.back().text, QStringLiteral("Orchestrator deleted"));
  EXPECT_EQ(alerts.shown.back().duration, 2s);

  auto& model = state().connectionState;
  // Three orchestrators at the start, less Harbour.
  EXPECT_TRUE(model.orchestrators().size() == 2);
  EXPECT_FALSE(model.getRelayById(22));
  EXPECT_FALSE(model.getRelayById(21));
  EXPECT_TRUE(model.getRelayById(23)) << "refused, so kept";
  // 24 belongs to orchestrator 4, 25 to none, and 26 is Harbour's but came after the sheet was
  // built.
  for (int64_t kept : {24, 25, 26}) EXPECT_TRUE(model.getRelayById(kept)) << kept;
}

TEST_F(OrchestratorDeleteSheetTest, UntickedOnlyTheRecordGoesAndARefusalCloses) {
  vornel_test::RtsAlerts alerts;
  auto s = sheet(3);
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !deletions().empty(); }));
  EXPECT_EQ(deletions(), std::vector<std::string>{"orch 3"});
  worker().reply(OrchDeleteResult(lastId(), false));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  // A refusal is an ordinary answer and closes the sheet with an error alert, unlike a throw,
  // which keeps it open.
  EXPECT_EQ(closes, 1);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown.back().text, QStringLiteral("Failed to delete orchestrator"));
  EXPECT_EQ(alerts.shown.back().duration, 3s);
  auto& model = state().connectionState;
  EXPECT_EQ(model.orchestrators().size(), 3u);
  for (int64_t kept : {21, 22, 23}) {
    ASSERT_TRUE(model.getRelayById(kept));
    // The relays still point at orchestrator 3, so a refused record leaves their link intact.
    EXPECT_EQ(model.getRelayById(kept)->relayData->orch->orchestratorDbid, 3);
  }
}

TEST_F(OrchestratorDeleteSheetTest, AThrowLeavesTheSheetOpen) {
  // Both actions are replaced, so this test needs no replies from the worker.
  OrchestratorDeleteActions actions;
  std::vector<int64_t> removed;
  actions.deleteRelay = [&removed](std::shared_ptr<RelayStateUI> relay) -> QCoro::Task<bool> {
    removed.push_back(relay->relayData->dbid);
    co_return true;
  };
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception therefore travels through the task to whoever awaits it, not straight out of the
  // call.
  actions.deleteOrchestrator = [](int64_t) -> QCoro::Task<bool> {
    throw std::runtime_error("store is closed");
    co_return true;
  };
  auto s = sheet(4, actions);
  s->setAlsoRemoveRelays(true);
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  // The relay was deleted before the record's deletion threw, and that step is not undone.
  EXPECT_EQ(removed, std::vector<int64_t>{24});
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(s->busy());
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Error deleting orchestrator"));
  EXPECT_TRUE(log.contains("[OrchestratorDeleteSheetW] Error: store is closed"));
  // Usable again: Cancel closes it.
  s->handleCancel();
  EXPECT_EQ(closes, 1);
}

// Ultra relay pools that use the orchestrator are named in the sheet, and "Delete" asks first:
// "Cancel" deletes nothing and leaves the sheet usable, "Delete" goes on. A pool that merely
// keeps Ultra settings in another mode, and an unused orchestrator, ask nothing.
TEST_F(OrchestratorDeleteSheetTest, UltraPoolsThatUseItAreNamedAndTheDeleteAsks) {
  auto& model = state().connectionState;
  // Stores Ultra settings whatever the mode is, so "Was ultra" names orchestrator 5 while running
  // in multi mode.
  const auto ultraPool = [&](int64_t dbid, const std::string& name, RelayMode mode,
                             int64_t orch) {
    auto pool = vornel_test::rtsPool(dbid, name, {}, mode);
    pool->relayPoolData->relayModeData = RelayPoolModeData();
    pool->relayPoolData->relayModeData->orchUltra = OrchUltraModeData(orch);
    model.addRelayPool(pool);
  };
  ultraPool(60, "Tide", RelayMode::orchUltra, 5);
  ultraPool(61, "Ebb", RelayMode::orchUltra, 5);
  ultraPool(62, "Was ultra", RelayMode::multi, 5);
  ultraPool(63, "Elsewhere", RelayMode::orchUltra, 4);

  QWidget window;
  window.resize(420, 800);
  auto unused = sheet(3);
  EXPECT_TRUE(unused->ultraPools().empty());
  EXPECT_FALSE(unused->findChild<QLabel*>(QStringLiteral("OrchestratorDeletePoolsNote")));

  auto s = sheet(5);
  // The question is looked up among the overlays of `window`, so the sheet has to live inside that
  // window before handleDelete() runs.
  s->setParent(&window);
  window.show();
  // The names are sorted, "Ebb" before "Tide", although Tide was added first. "Was ultra" is left
  // out for its mode and "Elsewhere" because it uses orchestrator 4.
  const QString used = QStringLiteral(
      "The Ultra relay pools \"Ebb\", \"Tide\" use this orchestrator. Their relays stop "
      "rotating until you choose another orchestrator for them.");
  EXPECT_EQ(textOf(*s, "OrchestratorDeletePoolsNote"), used);
  // value(0) gives null when no overlay is open, so the test fails on its assertion and not on a
  // bad index.
  const auto question = [&]() -> ModalOverlay* {
    pumpEvents();
    return ModalHost::open(&window).value(0);
  };
  // Cancel comes first and both rounds use the same sheet, so the Delete round also proves that a
  // cancelled run leaves it usable.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Delete" : "Cancel");
    auto run = vornel_test::startTask(s->handleDelete());
    ModalOverlay* asked = question();
    ASSERT_TRUE(asked);
    QStringList texts;
    for (auto* l : asked->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(used)) << texts.join("|").toStdString();
    asked->findChild<QAbstractButton*>(QString::fromLatin1(yes ? "DialogYes" : "DialogNo"))->click();
    if (!yes) {
      ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
      // Nothing was sent in the cancelled round, which is also why the next round can expect "orch
      // 5" as the entire history.
      EXPECT_TRUE(deletions().empty());
      EXPECT_FALSE(s->busy());
      EXPECT_EQ(closes, 0);
      continue;
    }
    ASSERT_TRUE(vornel_test::spinUntil([&] { return !deletions().empty(); }));
    EXPECT_EQ(deletions(), std::vector<std::string>{"orch 5"});
    worker().reply(OrchDeleteResult(lastId(), true));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(closes, 1);
  }
  s.release();  // the window owns it now
}

}  // namespace
