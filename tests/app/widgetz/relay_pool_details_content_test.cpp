// The pool details: the timing texts of Ultra cards and orchestrator relays (a table on the
// virtual clock), the relays list order (name order without a priority list, a stale or empty
// priority list), unknown relays, the online test that ignores the pool's own flag, the Ultra
// groups as the view shows them, and the popup without a pool.
#include "app/widgetz/relay_pool_details_content.h"

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_dropdown.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using namespace std::chrono_literals;
using vornel_test::rtsAt;
using vornel_test::rtsOrchData;
using vornel_test::rtsPool;
using vornel_test::rtsRelay;

namespace {

// Fixture with a started app state whose connection model the tests fill with relays and pools.
// The views and helper functions read that model at the time they are built or called, so a test
// changes the model or the pool first and then builds a new view. Times are set relative to the
// fixture's virtual clock, which makes the expected texts exact.
class RelayPoolDetailsTest : public vornel_test::AppStateFixture {
 public:
  RelayPoolDetailsTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  }
  ConnectionStateUI& model() { return state().connectionState; }
  // Returns the model's own relay, not the one built here. Tests rely on that: orchestrator data
  // or a status set through the pointer is what the views then show.
  std::shared_ptr<RelayStateUI> relay(int64_t dbid, const std::string& name) {
    return model().addRelayOnly(*rtsRelay(dbid, name)->relayData);
  }
};

TEST_F(RelayPoolDetailsTest, TimingTextsFollowTheFirstRuleThatApplies) {
  struct Case {
    const char* what;
    // Never both true in the table. Active is one set of rules, expiring another, and neither of
    // them means a warm relay.
    bool active, expiring;
    // Fills in only the times a case is about; the others stay unset, which is how the
    // fall-through rules are reached.
    std::function<void(RelayOrchData&)> set;
    QString expected;
  };
  const auto at = [&](std::chrono::milliseconds offset) { return rtsAt(clock, offset); };
  const QString reservedDate = fmtExpiryDate(relayQDateTime(at(72h)), clock);
  const QString readyDate = fmtExpiryDate(relayQDateTime(at(48h)), clock);
  // Rotation is due 24 h before the advertised end. An end 23 h ahead is already past that point,
  // so "Rotating soon"; one 50 h 10 min ahead leaves 26 h 10 min, shown as "1d 2h". Parts below
  // the smallest unit shown are cut, not rounded: 5 h 59 min reads "5h".
  const std::vector<Case> cases{
      {"active, rotation time passed", true, false,
       [&](RelayOrchData& o) { o.advertisedUntil = at(23h); }, "Rotating soon"},
      {"active, rotation ahead (cut toward zero)", true, false,
       [&](RelayOrchData& o) { o.advertisedUntil = at(24h + 26h + 10min); }, "rotates in 1d 2h"},
      {"active without an advertised end", true, false,
       [&](RelayOrchData& o) { o.reservedUntil = at(72h); }, ""},
      {"expired 30 hours ago", false, true, [&](RelayOrchData& o) { o.certExpiresAt = at(-30h); },
       "expired 1d 6h ago"},
      {"expires within the day", false, true,
       [&](RelayOrchData& o) { o.certExpiresAt = at(5h + 59min); }, "expires in 5h"},
      {"expiring without a certificate end falls through", false, true,
       [&](RelayOrchData& o) { o.advertisedUntil = at(48h); }, "ready until " + readyDate},
      {"warm and reserved", false, false,
       [&](RelayOrchData& o) {
         // Both times are set, and the reserved one wins although the advertised one comes sooner.
         o.reservedUntil = at(72h);
         o.advertisedUntil = at(48h);
       },
       "reserved until " + reservedDate},
      {"warm, advertised only", false, false,
       [&](RelayOrchData& o) { o.advertisedUntil = at(48h); }, "ready until " + readyDate},
      {"warm without times", false, false, [](RelayOrchData&) {}, ""},
  };
  int64_t dbid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new relay for each case, so no time from an earlier case is left behind.
    auto r = rtsRelay(++dbid, "u");
    c.set(rtsOrchData(*r, 1, "running", "ultra"));
    EXPECT_EQ(relayPoolUltraTimingText(*r, c.active, c.expiring, 1, clock), c.expected);
  }

  // Orchestrator relays of other pools: reserved, else advertised, else certificate end.
  RelayOrchData orch(1, "o", "standard");
  // No time is set yet, so there is no hint. The steps below add one field at a time to the same
  // object, and each new field must outrank those already there.
  EXPECT_EQ(relayPoolAvailabilityHint(orch, clock), QString());
  orch.certExpiresAt = at(-2h - 30min);
  EXPECT_EQ(relayPoolAvailabilityHint(orch, clock), QStringLiteral("Grace ended 2h ago"));
  // The certificate end is still in the past, but an advertised time takes precedence: 26 h 10 min
  // reads "1d 2h".
  orch.advertisedUntil = at(26h + 10min);
  EXPECT_EQ(relayPoolAvailabilityHint(orch, clock), QStringLiteral("Available for 1d 2h"));
  // A reserved time decides even when it has passed and the advertised one is still ahead: 30 h
  // ago reads "1d 6h".
  orch.reservedUntil = at(-30h);
  EXPECT_EQ(relayPoolAvailabilityHint(orch, clock), QStringLiteral("Grace ended 1d 6h ago"));
}

TEST_F(RelayPoolDetailsTest, RowsFollowThePriorityListReducedToMembersThenNames) {
  // Names run against the ids, so name order (2, 3, 1) cannot be mistaken for id order. Relay 9 is
  // never added and stays unknown to the model.
  relay(1, "zulu");
  relay(2, "alpha");
  relay(3, "mike");
  struct Case {
    const char* what;
    std::optional<std::vector<int64_t>> priority;
    std::vector<int64_t> expected;
  };
  // In the third case, 7 is no member and is dropped, and the second 1 is ignored, which leaves 1,
  // 3. The members not listed follow by name: 9, which is unknown and sorts first, then 2,
  // "alpha".
  const std::vector<Case> cases{
      {"no priority list: by name, unknown first", std::nullopt, {9, 2, 3, 1}},
      {"empty priority list counts as none", std::vector<int64_t>{}, {9, 2, 3, 1}},
      {"stale entries dropped, duplicates once, the rest by name",
       std::vector<int64_t>{1, 7, 1, 3},
       {1, 3, 9, 2}},
      {"complete", std::vector<int64_t>{3, 9, 1, 2}, {3, 9, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayPoolData pool(5, "p", RelayMode::backup);
    pool.relayDbIdList = {1, 2, 3, 9};
    // Without a list the mode data itself stays unset; the empty list comes inside existing mode
    // data. Both must end in name order.
    if (c.priority) {
      pool.relayModeData = RelayPoolModeData();
      pool.relayModeData->relayDbIdPriorityList = c.priority;
    }
    EXPECT_EQ(relayPoolDetailsOrder(pool, model()), c.expected);
  }

  // The view: its rows in that order, the unknown dbid as "Relay 9 not found".
  auto pool = rtsPool(5, "p", {1, 2, 3, 9}, RelayMode::backup);
  RelayPoolDetailsContent view(pool, &clock);
  const QStringList texts = view.texts();
  // The count covers all members, including the one the model does not know.
  EXPECT_TRUE(texts.contains(QStringLiteral("Relays (4)")));
  const auto index = [&](const QString& t) { return texts.indexOf(t); };
  EXPECT_LT(index(QStringLiteral("Relay 9 not found")), index(QStringLiteral("alpha")));
  EXPECT_LT(index(QStringLiteral("alpha")), index(QStringLiteral("mike")));
  EXPECT_LT(index(QStringLiteral("mike")), index(QStringLiteral("zulu")));
  EXPECT_FALSE(texts.contains(QStringLiteral("List is ordered by priority")));
  // The note is hidden until toggled. The texts are read again afterwards because the earlier list
  // is a copy from before.
  view.togglePriorityNote();
  EXPECT_TRUE(view.texts().contains(QStringLiteral("List is ordered by priority")));
  // None of these relays has orchestrator data, so the rotation section is left out.
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("RelayPoolOrchRotation")));
}

TEST_F(RelayPoolDetailsTest, OnlineOnlyThroughAConnectedMemberWhateverThePoolFlagSays) {
  relay(1, "a");
  relay(2, "b");
  auto pool = rtsPool(5, "p", {1, 2});
  // Stays true to the end of the test, so each "offline" below is reached against the pool's own
  // flag.
  pool->isConnected = true;
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // Builds a new view on every call, so the colour reflects the model as it is then. The colour is
  // read from a property on the label and copied out before the view goes.
  const auto antenna = [&] {
    RelayPoolDetailsContent view(pool, &clock);
    return view.findChild<QLabel*>(QStringLiteral("pool-mode-antenna"))
        ->property("iconColor")
        .value<QColor>();
  };
  EXPECT_FALSE(isRelayPoolOnline(*pool->relayPoolData, model()));
  EXPECT_EQ(antenna(), cs.onSurfaceVariant);
  EXPECT_FALSE(RelayPoolDetailsDropdown(pool, QStringLiteral("Pool")).isOnline());
  // One connected member out of two is enough. The function, the antenna and the dropdown have to
  // agree both before and after this change.
  model().getRelayById(2)->connState = RelayConnectionStatus::connected;
  EXPECT_TRUE(isRelayPoolOnline(*pool->relayPoolData, model()));
  EXPECT_EQ(antenna(), cs.primary);
  EXPECT_TRUE(RelayPoolDetailsDropdown(pool, QStringLiteral("Pool")).isOnline());
  // Relay 2 is still connected but no longer a member, so it does not count.
  pool->relayPoolData->relayDbIdList.clear();
  EXPECT_FALSE(isRelayPoolOnline(*pool->relayPoolData, model()));
}

TEST_F(RelayPoolDetailsTest, UltraGroupsCardsAndColours) {
  auto active = relay(1, "act");
  rtsOrchData(*active, 1, "running", "ultra").advertisedUntil = rtsAt(clock, 23h);
  auto old = relay(3, "old");
  rtsOrchData(*old, 1, "running", "ultra").certExpiresAt = rtsAt(clock, -30h);
  auto pool = rtsPool(5, "ultra", {1, 3}, RelayMode::orchUltra);
  OrchUltraModeData ultra(1);
  // The active relay takes one place of the target, so 5 is shown as "4 warm".
  ultra.targetPoolSize = 5;
  ultra.activeRelayDbid = 1;
  // 8 is not in the model. It still counts in "Expiring (2)" and gets a card reading "Relay not
  // found".
  ultra.expiringRelayDbids = {3, 8};
  // The mode data has to exist before the Ultra part can be stored in it.
  pool->relayPoolData->relayModeData = RelayPoolModeData();
  pool->relayPoolData->relayModeData->orchUltra = ultra;

  RelayPoolDetailsContent view(pool, &clock);
  const QStringList texts = view.texts();
  // The only members are the active relay 1 and the expiring relay 3, so the warm queue is empty
  // and says so.
  for (const char* shown :
       {"Ultra - Ephemeral relay mode", "Ultra Rotation", "target: 4 warm", "Active", "act",
        "running", " · Rotating soon", "Warm Queue (0)", "Warm queue empty", "Expiring (2)", "old",
        " · expired 1d 6h ago", "Relay not found"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
  // An Ultra pool shows its groups in place of the ordinary relay list.
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("RelayPoolRelaysList")));
  // An expiring card is in the error colour though its relay is running.
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // Cards are found by the relay's id at the end of their object name.
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("pool-ultra-card_3"))
                ->property("stateColor")
                .value<QColor>(),
            cs.error);
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("pool-ultra-card_1"))
                ->property("stateColor")
                .value<QColor>(),
            QColor(0xFF4CAF50u));

  // The target shown is the one the scheduler keeps: a size beyond the largest pool reads as it.
  pool->relayPoolData->relayModeData->orchUltra->targetPoolSize = 50;
  // 19 warm plus the active one: the size of 50 is cut to 20 before the active relay is taken off.
  EXPECT_TRUE(
      RelayPoolDetailsContent(pool, &clock).texts().contains(QStringLiteral("target: 19 warm")));

  // Without expiring relays there is no expiring group; without rotation state one line.
  pool->relayPoolData->relayModeData->orchUltra->expiringRelayDbids.clear();
  // The texts are joined so that the search finds the word in any of them, whatever count follows
  // it.
  EXPECT_FALSE(RelayPoolDetailsContent(pool, &clock).texts().join('|').contains("Expiring"));
  // The pool's mode is still Ultra; only its data is gone.
  pool->relayPoolData->relayModeData.reset();
  EXPECT_TRUE(RelayPoolDetailsContent(pool, &clock)
                  .texts()
                  .contains(QStringLiteral("Ultra rotation not configured")));
}

TEST_F(RelayPoolDetailsTest, RegularPoolShowsItsOrchestratorRelaysAsDefaultThenGrace) {
  // Registered so that the section can show the orchestrator's name and address for id 4.
  model().addOrchestrator(*vornel_test::rtsOrch(4, "Orkney", std::nullopt));
  relay(1, "plain");
  auto first = relay(2, "fresh");
  rtsOrchData(*first, 4, "running");
  auto second = relay(3, "older");
  rtsOrchData(*second, 4, "running");
  auto pool = rtsPool(5, "p", {1, 2, 3}, RelayMode::backup);
  pool->relayPoolData->relayModeData = RelayPoolModeData();
  // Relay 1 has no orchestrator data and gets no role. Without it the order is 3, 2, so relay 3 is
  // the default and relay 2 the one in grace, against both id and name order.
  pool->relayPoolData->relayModeData->relayDbIdPriorityList = std::vector<int64_t>{3, 1, 2};
  RelayPoolDetailsContent view(pool, &clock);
  const QStringList texts = view.texts();
  EXPECT_TRUE(texts.contains(QStringLiteral("Relay Rotation")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Orkney · 127.0.0.1:19763")));
  const auto roles = view.findChildren<QLabel*>(QStringLiteral("pool-orch-role"));
  // Two labels for three members; the size is asserted before they are indexed.
  ASSERT_EQ(roles.size(), 2);
  EXPECT_EQ(roles[0]->text(), QStringLiteral("Default"));  // relay 3 comes first by priority
  EXPECT_EQ(roles[1]->text(), QStringLiteral("Grace"));
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("pool-orch-card_3")));
}

TEST_F(RelayPoolDetailsTest, PopupTitleAndTheNoPoolNote) {
  int closes = 0;
  // A null pool is a valid input: the popup then shows a note and a close button instead of the
  // details.
  RelayPoolDetailsPopupContent none(nullptr, [&] { ++closes; });
  EXPECT_EQ(none.title(), QStringLiteral("No relay pool"));
  EXPECT_TRUE(none.findChild<QWidget*>(QStringLiteral("pool-popup-none")));
  QStringList texts;
  for (auto* l : none.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(
      texts.contains(QStringLiteral("This channel no longer has a relay pool. It remains "
                                    "available in read-only mode only.")));
  // click() runs the connected handler before it returns, so the counter can be checked at once.
  none.findChild<QAbstractButton*>(QStringLiteral("pool-popup-close"))->click();
  EXPECT_EQ(closes, 1);

  // A pool without members is not the same as no pool: it keeps its name as the title and still
  // gets the details view. The close callback may be empty.
  RelayPoolDetailsPopupContent some(rtsPool(5, "Harbour", {}), nullptr);
  EXPECT_EQ(some.title(), QStringLiteral("Harbour"));
  EXPECT_TRUE(some.findChild<RelayPoolDetailsContent*>());
}

}  // namespace
