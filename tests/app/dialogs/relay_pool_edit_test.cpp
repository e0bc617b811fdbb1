// The pool editor: the exact record each save sends (create and edit, every mode, order changed
// or not, Ultra with and without rotation state), the start order of an edit against a stale
// priority list, the drop move, the stepper bounds, the orchestrator choice, and the refusals.
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/input/input_text.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using vornel_test::rtsPool;
using vornel_test::rtsRelay;
using Dbids = std::vector<int64_t>;

namespace {

// The editor runs against three fake actions that note what they were given and finish at once, so
// a save needs no reply from a worker. Tests steer the outcome with answer and throwNext, then
// read sent, reconciles and closes.
class RelayPoolEditTest : public vornel_test::AppStateFixture {
 public:
  RelayPoolEditTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // Only relays 1, 2 and 3 are in the model. The 9 used in some pools further down stands for no
    // relay known here.
    for (int64_t dbid : {1, 2, 3})
      state().connectionState.addRelayOnly(*rtsRelay(dbid, "r" + std::to_string(dbid))->relayData);
    // Has three outcomes: a throw, an empty pointer for a refusal, or the new pool. The record is
    // noted before any of them, so sent also holds saves that failed, and the throw is tried
    // before answer is looked at.
    actions.addRelayPool = [this](RelayPoolData pool) -> QCoro::Task<std::shared_ptr<RelayPoolUI>> {
      sent.push_back(pool);
      if (throwNext) throw std::runtime_error("store is closed");
      if (!answer) co_return std::shared_ptr<RelayPoolUI>();
      // The id goes on a copy, so the record in sent keeps the id the editor gave it. The 40 is
      // what a reconcile after a create has to name.
      auto made = std::make_shared<RelayPoolData>(pool);
      made->dbid = 40;
      co_return std::make_shared<RelayPoolUI>(made, false);
    };
    // Follows answer only; throwNext has no effect on an update.
    actions.updateRelayPool = [this](RelayPoolData pool) -> QCoro::Task<bool> {
      sent.push_back(pool);
      co_return answer;
    };
    actions.triggerOrchUltraReconcile = [this](int64_t dbid) { reconciles.push_back(dbid); };
  }
  // The close callback writes to this fixture, so the editor must not outlive it. A null pool goes
  // with edit set to false.
  std::unique_ptr<RelayPoolEditW> editor(std::shared_ptr<RelayPoolUI> pool, bool edit) {
    return std::make_unique<RelayPoolEditW>(
        std::move(pool), edit, [this] { ++closes; }, actions);
  }
  // Waits for the whole save, whether it sends, is refused or throws. The ASSERT leaves only this
  // helper, not the calling test, so callers still check sent or the alert themselves.
  void save(RelayPoolEditW& w) {
    auto run = vornel_test::startTask(w.buttonPressedSave());
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  }
  // The policy numbers 3, 2 and 10 differ from the 5, 1 and 48 a new pool starts with, so a save
  // that fell back to the starting values would show up in the comparison.
  static std::shared_ptr<RelayPoolUI> ultraPool(bool withRotation) {
    auto pool = rtsPool(7, "Ultra", {1, 2}, RelayMode::orchUltra);
    OrchUltraModeData ultra(4);
    ultra.targetPoolSize = 3;
    ultra.rotationLeadDays = 2;
    ultra.destroyGracePeriodHours = 10;
    if (withRotation) {
      // The rotation state is not editable through the form. It is filled here so that a save
      // which drops any of it fails.
      ultra.activeRelayDbid = 1;
      ultra.nextRelayDbids = {2};
      ultra.expiringRelayDbids = {9};
      ultra.lastRotationAt = vessa::DateTime{1'700'000'000'000'000, true};
    }
    // The optional mode data has to be given a value first, as the next line writes through it.
    pool->relayPoolData->relayModeData = RelayPoolModeData();
    pool->relayPoolData->relayModeData->orchUltra = ultra;
    return pool;
  }

  RelayPoolEditActions actions;
  // Grows over all saves of a test; a test that saves in a loop clears it for each round.
  std::vector<RelayPoolData> sent;
  std::vector<int64_t> reconciles;
  // False makes both the create and the update report a refusal.
  bool answer = true;
  bool throwNext = false;
  int closes = 0;
};

TEST_F(RelayPoolEditTest, EachSaveSendsTheExactRecord) {
  state().connectionState.addOrchestrator(*vornel_test::rtsOrch(4, "Orkney", std::nullopt));
  state().connectionState.addOrchestrator(*vornel_test::rtsOrch(5, "Bergen", std::nullopt));
  // The pool is a factory rather than a pool, so each case builds its own and no edit leaks into
  // the next. The expected record is built from a copy of the stored pool, or from null on a
  // create.
  struct Case {
    const char* what;
    std::function<std::shared_ptr<RelayPoolUI>()> pool;  // none: create
    std::function<void(RelayPoolEditW&)> act;
    std::function<RelayPoolData(const RelayPoolData* stored)> expected;
    bool reconcile = false;
  };
  const auto modeWith = [](std::optional<Dbids> priority, std::optional<Dbids> priorityIds = {}) {
    RelayPoolModeData m;
    m.relayDbIdPriorityList = std::move(priority);
    m.relayPriorityIdList = std::move(priorityIds);
    return m;
  };
  // The inner lambda copies what it uses, because it is called long after the arguments of this
  // call are gone.
  const auto withPriority = [&](Dbids members, std::optional<Dbids> priority,
                                std::optional<Dbids> priorityIds = {}) {
    return [=] {
      auto pool = rtsPool(7, "Old name", members, RelayMode::backup);
      pool->relayPoolData->relayModeData = modeWith(priority, priorityIds);
      return pool;
    };
  };
  const std::vector<Case> cases{
      {"create single: both lists as picked", nullptr,
       [](RelayPoolEditW& w) {
         // Relay 2 is added twice; the second time changes nothing, so the order is {2, 1}.
         w.addRelayToPool(2);
         w.addRelayToPool(1);
         w.addRelayToPool(2);
       },
       [&](const RelayPoolData*) {
         RelayPoolData p(-1, "New pool", RelayMode::single);
         p.relayDbIdList = {2, 1};
         // The priority list is written in single mode too, with the same order as the member
         // list.
         p.relayModeData = modeWith(Dbids{2, 1});
         return p;
       }},
      {"create Ultra: no relays, the policy, a reconcile", nullptr,
       [](RelayPoolEditW& w) {
         // This relay is picked before the switch to Ultra and must not be in the saved record,
         // whose member list stays empty.
         w.addRelayToPool(1);
         w.selectMode(RelayMode::orchUltra);
         w.selectOrchestrator(5);
         w.stepUltra(RelayPoolEditW::UltraField::poolSize, +1);
         w.stepUltra(RelayPoolEditW::UltraField::leadDays, +1);
         w.stepUltra(RelayPoolEditW::UltraField::graceHours, -1);
       },
       [&](const RelayPoolData*) {
         RelayPoolData p(-1, "New pool", RelayMode::orchUltra);
         // One step each from the starting values: 5 + 1 = 6, 1 + 1 = 2 and 48 - 1 = 47.
         OrchUltraModeData u(5);
         u.targetPoolSize = 6;
         u.rotationLeadDays = 2;
         u.destroyGracePeriodHours = 47;
         p.relayModeData = RelayPoolModeData();
         p.relayModeData->orchUltra = u;
         return p;
       },
       true},
      {"edit, order as stored, mode changed: mode data kept", withPriority({1, 2}, Dbids{2, 1}),
       [](RelayPoolEditW& w) { w.selectMode(RelayMode::mirror); },
       [&](const RelayPoolData* s) {
         // The editor opens in priority order, {2, 1}, and that becomes the member list in place
         // of {1, 2}. As the order was not changed, the mode data is left exactly as stored.
         return s->copyWith(
             {.name = "New pool", .relayMode = RelayMode::mirror, .relayDbIdList = Dbids{2, 1}});
       }},
      {"edit without a priority list, order as stored",
       [] {
         return rtsPool(7, "Old", {1, 2});
       },
       [](RelayPoolEditW&) {},
       [&](const RelayPoolData* s) {
         // With no priority list the members give the order, and the save must not add mode data
         // that was not there.
         return s->copyWith({.name = "New pool", .relayMode = RelayMode::single});
       }},
      {"edit, order changed by a drop: priority ids kept",
       withPriority({1, 2, 3}, Dbids{1, 2, 3}, Dbids{11, 12, 13}),
       [](RelayPoolEditW& w) { w.dropRelay(0, 3); },
       [&](const RelayPoolData* s) {
         // Relay 1 goes from position 0 to the gap after the last row, 3, which gives {2, 3, 1}.
         // Both relay lists follow, while the separate priority id list stays as it was.
         return s->copyWith({.name = "New pool",
                             .relayMode = RelayMode::backup,
                             .relayDbIdList = Dbids{2, 3, 1},
                             .relayModeData = modeWith(Dbids{2, 3, 1}, Dbids{11, 12, 13})});
       }},
      {"edit, empty priority list: gets the member list", withPriority({1, 2}, Dbids{}),
       [](RelayPoolEditW&) {},
       [&](const RelayPoolData* s) {
         // An empty list is not the same as none: {} differs from the opening order {1, 2}, so it
         // counts as changed and is filled.
         return s->copyWith({.name = "New pool",
                             .relayMode = RelayMode::backup,
                             .relayDbIdList = Dbids{1, 2},
                             .relayModeData = modeWith(Dbids{1, 2})});
       }},
      {"edit, every relay removed", withPriority({1, 2}, Dbids{1, 2}),
       [](RelayPoolEditW& w) {
         // An edit may leave a pool without relays. Both lists are then saved as empty, not left
         // out, or the stored {1, 2} would survive the copy.
         w.removeRelayFromPool(1);
         w.removeRelayFromPool(2);
       },
       [&](const RelayPoolData* s) {
         return s->copyWith({.name = "New pool",
                             .relayMode = RelayMode::backup,
                             .relayDbIdList = Dbids{},
                             .relayModeData = modeWith(Dbids{})});
       }},
      {"edit Ultra with rotation state: kept, the policy taken", [&] { return ultraPool(true); },
       [](RelayPoolEditW& w) {
         w.selectOrchestrator(5);
         w.stepUltra(RelayPoolEditW::UltraField::poolSize, -1);
       },
       [&](const RelayPoolData* s) {
         RelayPoolModeData m;
         // Starts from the stored Ultra data and changes only what was edited: orchestrator 4
         // becomes 5 and the pool size 3 - 1 = 2. The rotation state, lead days and grace hours
         // pass through.
         m.orchUltra = s->relayModeData->orchUltra;
         m.orchUltra->orchestratorDbid = 5;
         m.orchUltra->targetPoolSize = 2;
         return s->copyWith({.name = "New pool",
                             .relayMode = RelayMode::orchUltra,
                             .relayDbIdList = Dbids{1, 2},
                             .relayModeData = m});
       }},
      {"edit a multi pool into Ultra: fresh policy, relays kept",
       [] {
         return rtsPool(7, "Old", {3, 1}, RelayMode::multi);
       },
       [](RelayPoolEditW& w) {
         w.selectMode(RelayMode::orchUltra);
         w.selectOrchestrator(4);
       },
       [&](const RelayPoolData* s) {
         RelayPoolModeData m;
         // No Ultra data was stored, so the policy is the one a bare OrchUltraModeData(4) has.
         // Unlike a create, an edit keeps the relays {3, 1}.
         m.orchUltra = OrchUltraModeData(4);
         return s->copyWith({.name = "New pool",
                             .relayMode = RelayMode::orchUltra,
                             .relayDbIdList = Dbids{3, 1},
                             .relayModeData = m});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture lives for the whole table, so the records of the case before have to go first.
    sent.clear();
    reconciles.clear();
    closes = 0;
    const auto pool = c.pool ? c.pool() : nullptr;
    const RelayPoolData* stored = pool ? pool->relayPoolData.get() : nullptr;
    // A copy taken before the editor gets the pool. They share one object, so without the copy a
    // change made in place would also change the expected record and go unseen.
    const std::optional<RelayPoolData> before = stored ? std::optional(*stored) : std::nullopt;
    auto w = editor(pool, pool != nullptr);
    // The spaces test the trimming: every expected record has "New pool" without them.
    w->form().setValue(0, QStringLiteral("  New pool "));
    c.act(*w);
    save(*w);
    ASSERT_EQ(sent.size(), 1u);
    RelayPoolData expected = c.expected(before ? &*before : nullptr);
    // The uuid of a new pool is not known beforehand, so it is taken from the sent record and left
    // out of the comparison in effect.
    if (!pool) expected.uuid = sent[0].uuid;
    // Comparing the maps covers each field the record writes out, so an unwanted change in a field
    // no case names fails too.
    EXPECT_EQ(sent[0].toMap(), expected.toMap()) << sent[0].toString() << "\n"
                                                 << expected.toString();
    // The reconcile names 40, the id given by the add, and comes only after creating an Ultra
    // pool; the Ultra edits expect none.
    EXPECT_EQ(reconciles, c.reconcile ? Dbids{40} : Dbids{});
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(GlobalUIAlert::alertList.last(),
              pool ? QStringLiteral("[OK  ] Relay pool updated successfully")
                   : QStringLiteral("[OK  ] Relay pool created successfully"));
  }
}

TEST_F(RelayPoolEditTest, AStalePriorityListOpensReducedAndARenameWritesBothLists) {
  auto pool = rtsPool(7, "Old", {1, 2, 3}, RelayMode::backup);
  pool->relayPoolData->relayModeData = RelayPoolModeData();
  // Walked from the left: 2 and 1 stay, 9 is not a member and goes, the second 2 is a repeat and
  // goes. Member 3 is missing from the list and is put at the end, giving {2, 1, 3}.
  pool->relayPoolData->relayModeData->relayDbIdPriorityList = Dbids{2, 1, 9, 2};
  EXPECT_EQ(relayPoolEditStartOrder(*pool->relayPoolData), (Dbids{2, 1, 3}));
  auto w = editor(pool, true);
  EXPECT_EQ(w->relayDbIds(), (Dbids{2, 1, 3}));
  // Nothing was moved, yet the order counts as changed, because it is compared with the stored {2,
  // 1, 9, 2}. That is why a plain rename repairs both lists.
  EXPECT_TRUE(w->relayOrderChanged());
  w->form().setValue(0, QStringLiteral("Renamed"));
  save(*w);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].relayDbIdList, (Dbids{2, 1, 3}));
  EXPECT_EQ(sent[0].relayModeData->relayDbIdPriorityList, (Dbids{2, 1, 3}));
  // A create starts empty whatever pool it was handed.
  EXPECT_TRUE(editor(pool, false)->relayDbIds().empty());
}

TEST_F(RelayPoolEditTest, MoveRelayAndStepperBounds) {
  const Dbids list{10, 20, 30, 40};
  struct Move {
    int from, to;
    Dbids expected;
  };
  // The target is a gap counted before the item is taken out. For 0 -> 2, 10 leaves and the gap
  // before 30 becomes position 1, giving {20, 10, 30, 40}. The gaps on either side of an item, 1
  // -> 1 and 1 -> 2, leave it in place, and so does a source outside the list, 4 or -1.
  for (const Move& m : std::vector<Move>{{0, 2, {20, 10, 30, 40}},
                                         {0, 4, {20, 30, 40, 10}},
                                         {3, 0, {40, 10, 20, 30}},
                                         {2, 1, {10, 30, 20, 40}},
                                         {1, 1, {10, 20, 30, 40}},
                                         {1, 2, {10, 20, 30, 40}},
                                         {4, 0, {10, 20, 30, 40}},
                                         {-1, 0, {10, 20, 30, 40}}})
    EXPECT_EQ(moveRelay(list, m.from, m.to), m.expected) << m.from << " -> " << m.to;

  auto w = editor(nullptr, false);
  using F = RelayPoolEditW::UltraField;
  struct Bound {
    F field;
    int64_t start, minimum, maximum;
  };
  for (const Bound& b : std::vector<Bound>{
           {F::poolSize, 5, 2, 20}, {F::leadDays, 1, 1, 30}, {F::graceHours, 48, 1, 720}}) {
    EXPECT_EQ(w->ultraValue(b.field), b.start);
    // The widest range is 1 to 720, or 719 steps, so 800 always run into the bound and also show
    // that stepping past it does nothing.
    for (int i = 0; i < 800; ++i) w->stepUltra(b.field, -1);
    EXPECT_EQ(w->ultraValue(b.field), b.minimum);
    for (int i = 0; i < 800; ++i) w->stepUltra(b.field, +1);
    EXPECT_EQ(w->ultraValue(b.field), b.maximum);
  }
}

TEST_F(RelayPoolEditTest, RefusalsSendNothing) {
  // A name too short stays at the input.
  auto shortName = editor(nullptr, false);
  // With a relay in the pool, the name is the only thing left to refuse.
  shortName->addRelayToPool(1);
  // Four characters as typed but two after trimming, which is below the minimum of 3.
  shortName->form().setValue(0, QStringLiteral(" ab "));
  save(*shortName);
  auto* input = shortName->findChild<InputTextLen*>();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->shownError(), QStringLiteral("Input must be at least 3 characters long"));

  // A new non-Ultra pool needs a relay; an existing one does not.
  auto empty = editor(nullptr, false);
  // A valid name, so that the check for relays is reached.
  empty->form().setValue(0, QStringLiteral("Pool"));
  save(*empty);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Add a relay to the pool"));

  // Ultra without an orchestrator: the first one shows, the frame is in the error colour.
  state().connectionState.addOrchestrator(*vornel_test::rtsOrch(5, "Bergen", std::nullopt));
  state().connectionState.addOrchestrator(*vornel_test::rtsOrch(4, "Alta", std::nullopt));
  auto ultra = editor(nullptr, false);
  ultra->form().setValue(0, QStringLiteral("Pool"));
  ultra->selectMode(RelayMode::orchUltra);
  auto* choice = ultra->findChild<QComboBox*>(QStringLiteral("UltraOrchChoice"));
  ASSERT_TRUE(choice);
  // The entry shown is not the first one added, and showing it does not choose it: the frame stays
  // in the error colour and the save is refused.
  EXPECT_EQ(choice->currentText(), QStringLiteral("Alta"));
  EXPECT_TRUE(ultra->findChild<QWidget*>(QStringLiteral("UltraOrchFrame"))
                  ->property("errorFrame")
                  .toBool());
  EXPECT_TRUE(ultra->findChild<QLabel*>(QStringLiteral("UltraSelectNote")));
  save(*ultra);
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[ERR ] Select an orchestrator for Ultra mode"));
  // Covers all three refused saves above.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(closes, 0);
  // Picking the entry shown chooses it.
  emit choice->activated(0);
  vornel_test::pumpEvents();
  // Entry 0 was already the current one, so its index does not change; the choice has to be taken
  // from the activation.
  EXPECT_EQ(ultra->selectedOrchestratorDbid(), std::optional<int64_t>(4));
  // The frame is looked up again after the events have run, rather than kept from before the
  // choice.
  EXPECT_FALSE(ultra->findChild<QWidget*>(QStringLiteral("UltraOrchFrame"))
                   ->property("errorFrame")
                   .toBool());
}

// A saved orchestrator that is no longer on this device (it was deleted): the pool says so in
// words, with what to do, never by its number; saving unchanged keeps it.
TEST_F(RelayPoolEditTest, AMissingSavedOrchestratorIsNamedInWordsAndKept) {
  // The order of the rounds matters: the first adds orchestrator 5 and the second removes it, so
  // the second starts with none.
  for (const bool others : {true, false}) {
    SCOPED_TRACE(others ? "another orchestrator exists" : "no orchestrator left");
    if (others) state().connectionState.addOrchestrator(*vornel_test::rtsOrch(5, "Bergen", {}));
    else state().connectionState.removeOrchestrator(5);
    auto pool = ultraPool(false);
    // No orchestrator with this id is ever added, in either round.
    pool->relayPoolData->relayModeData->orchUltra->orchestratorDbid = 77;
    auto w = editor(pool, true);
    auto* choice = w->findChild<QComboBox*>(QStringLiteral("UltraOrchChoice"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentText(), RelayPoolEditW::kMissingOrchestratorEntry);
    auto* note = w->findChild<QLabel*>(QStringLiteral("UltraMissingNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), others ? RelayPoolEditW::kMissingOrchestratorChooseNote
                                   : RelayPoolEditW::kMissingOrchestratorAddNote);
    // Goes through every label in the editor, not just the note, so the bare id cannot turn up
    // elsewhere.
    for (QLabel* l : w->findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("77"));
    EXPECT_TRUE(
        w->findChild<QWidget*>(QStringLiteral("UltraOrchFrame"))->property("errorFrame").toBool());
    // The name the pool already has, so the save carries no real change.
    w->form().setValue(0, QStringLiteral("Ultra"));
    sent.clear();
    save(*w);
    ASSERT_EQ(sent.size(), 1u);
    // The missing id is kept as it is; it is neither cleared nor replaced by 5, even when 5 is
    // there to choose.
    EXPECT_EQ(sent[0].relayModeData->orchUltra->orchestratorDbid, 77);
    EXPECT_TRUE(reconciles.empty());
  }
  // A known orchestrator shows no such note.
  state().connectionState.addOrchestrator(*vornel_test::rtsOrch(4, "Alta", {}));
  // This pool's policy names orchestrator 4, which has just been added.
  auto known = editor(ultraPool(false), true);
  EXPECT_FALSE(known->findChild<QLabel*>(QStringLiteral("UltraMissingNote")));
}

TEST_F(RelayPoolEditTest, FailedAndThrowingSavesLeaveTheSheetOpen) {
  answer = false;
  // The same editor is saved twice in this test, first refused and later throwing, which also
  // shows that it still works after a refusal.
  auto create = editor(nullptr, false);
  create->form().setValue(0, QStringLiteral("Pool"));
  create->addRelayToPool(3);
  save(*create);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Failed to create relay pool"));
  auto update = editor(rtsPool(7, "Old", {1}), true);
  // The stored name "Old" has exactly the 3 characters needed, so the save gets as far as the
  // action.
  save(*update);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Failed to update relay pool"));
  throwNext = true;
  save(*create);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Error saving relay pool"));
  // The alert gives only a general text; the cause is in the log.
  EXPECT_TRUE(log.contains("[RPEAT] Error in save: store is closed"));
  EXPECT_EQ(closes, 0);
  // The saving state must end after a refusal and after a throw, as both editors are still open.
  EXPECT_FALSE(create->isSaving());
  EXPECT_FALSE(update->isSaving());
}

}  // namespace
