// The rows of the relay page's four lists: the "Online" / "Offline" headings (also for rows
// built out of order), pool rows with an unknown relay and the ultra status line in virtual
// time, and the orchestrator card: online test, badges, menu, relay groups and times.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/notify/named_row_values.h"
#include "app/notify/relay_list_notifiers.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/orchestrator_card.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "tests/app/widgetz/kit_test_support.h"
#include "tests/app/widgetz/relay_test_support.h"

using namespace std::chrono_literals;
using vornel_test::rtsAt;
using vornel_test::rtsOrch;
using vornel_test::rtsOrchData;
using vornel_test::rtsPool;
using vornel_test::rtsRelay;

namespace {

using S = RelayConnectionStatus;

// Fixture for the relay page's rows. The relay model is one process-wide instance, so relays that
// one test adds would show up in the next unless it is emptied on both sides of every test.
class RelayListRowsTest : public KitWindowTest {
 protected:
  // The base is set up first and torn down last, so both resets of the model run while the base's
  // set-up is in place.
  void SetUp() override {
    KitWindowTest::SetUp();
    model().reset();
  }
  void TearDown() override {
    model().reset();
    KitWindowTest::TearDown();
  }
  static ConnectionStateUI& model() { return ConnectionStateUI::instance(); }
  // Collects the texts of the labels below w that have this object name, at any depth. A null name
  // matches every label, which the test of the empty orchestrator card relies on.
  static QStringList labelTexts(QWidget* w, const QString& name) {
    QStringList out;
    for (auto* label : w->findChildren<QLabel*>(name)) out << label->text();
    return out;
  }
  NamedRowValues values;
};

TEST_F(RelayListRowsTest, OnlineAndOfflineHeadingsFollowFromTheIndex) {
  // Relays get ids from 1 upwards and names from r0, so a row's index is always one less than its
  // relay's id.
  const auto list = [](std::vector<S> statuses) {
    RelayStateUIList out;
    for (size_t i = 0; i < statuses.size(); ++i)
      out.push_back(rtsRelay(static_cast<int64_t>(i + 1), "r" + std::to_string(i), statuses[i]));
    return out;
  };
  // A heading belongs to the first row of its group only. In "three and two", rows 0 to 2 are
  // connected and rows 3 and 4 are not, so just rows 0 and 3 carry one. The statuses reserved and
  // error_connect both count as offline.
  const struct {
    const char* what;
    std::vector<S> statuses;
    std::vector<QString> headings;  // "" = none
  } cases[] = {
      {"none connected", {S::disconnected, S::reserved}, {"Offline", ""}},
      {"only connected", {S::connected, S::connected}, {"Online", ""}},
      {"three and two",
       {S::connected, S::connected, S::connected, S::error_connect, S::disconnected},
       {"Online", "", "", "Offline", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto notify = std::make_shared<RelayOnlineNotify>(list(c.statuses));
    // Built from the end backwards, as a list scrolled upwards would.
    for (size_t i = c.statuses.size(); i-- > 0;) {
      // The row is built without a parent, so the unique_ptr owns it and deletes it before the
      // next index is built.
      std::unique_ptr<QWidget> row(notify->genWidget(nullptr, i, values, c.statuses.size()));
      const QStringList headings = labelTexts(row.get(), QStringLiteral("RelayListHeading"));
      // value(0) gives an empty string when the row has no heading label, so the "" cases need no
      // branch of their own.
      EXPECT_EQ(headings.value(0), c.headings[i]) << "row " << i;
      EXPECT_LE(headings.size(), 1);
      // The heading computed from the list alone must agree with the one the widget shows; nothing
      // is remembered from rows built earlier.
      EXPECT_EQ(RelayOnlineNotify::headingAt(notify->llist, i).value_or(QString()), c.headings[i]);
    }
  }
}

TEST_F(RelayListRowsTest, PoolRowsShowKnownRelaysAndTheUltraLine) {
  model().addRelayToPools(rtsRelay(1, "active")->relayData->copyWith(), {});
  // Borrowed from the model, which keeps the relay alive. The status function below receives only
  // the pool and the clock, so changes made through this relay reach it by way of the model.
  auto* active = model().getRelayById(1).get();
  RelayOrchData& orch = rtsOrchData(*active, 3, "running");
  // Relay 99 is never added to the model, which makes it the unknown member of this pool.
  auto pool = rtsPool(10, "Ultra pool", {1, 99}, RelayMode::orchUltra);
  OrchUltraModeData ultra(3);
  ultra.activeRelayDbid = 1;
  ultra.nextRelayDbids = {4, 5};
  RelayPoolModeData modeData;
  modeData.orchUltra = ultra;
  pool->relayPoolData->relayModeData = modeData;
  // The countdown runs to the advertised end minus the lead days. 3 days 5 h 30 min less 1 day
  // leaves 2 days 5 h 30 min, shown as "~2d 5h"; 44 h 10 min less 24 h leaves 20 h 10 min, shown
  // as "~20h". With 12 h left the rotation point is already 12 h in the past. Without an active
  // relay or an advertised time there is nothing to count, hence the dash.
  const struct {
    const char* what;
    std::optional<std::chrono::milliseconds> until;
    int64_t lead;
    bool hasActive;
    QString countdown;
  } cases[] = {
      {"3 days 5 hours, lead 1", 3 * 24h + 5h + 30min, 1, true, "~2d 5h"},
      {"20 hours to the rotation point", 24h + 20h + 10min, 1, true, "~20h"},
      {"rotation point passed", 12h, 1, true, "Rotating soon"},
      {"no active relay", 12h, 1, false, "—"},
      {"no advertised time", std::nullopt, 1, true, "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orch.advertisedUntil = c.until ? std::optional(rtsAt(clock, *c.until)) : std::nullopt;
    // The pool holds its own copy of the mode data, so the cases must edit that one; changing the
    // local ultra here would have no effect.
    auto& u = *pool->relayPoolData->relayModeData->orchUltra;
    u.rotationLeadDays = c.lead;
    u.activeRelayDbid = c.hasActive ? std::optional<int64_t>(1) : std::nullopt;
    const auto status = relayUltraStatus(*pool->relayPoolData, clock);
    // Stops the test before an empty status is dereferenced.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->countdown, c.countdown);
  }
  // The row: one card for the known relay, an empty slot for dbid 99, "warm: 2" and no
  // expiring part.
  auto notify = std::make_shared<RelayPoolNotify>(RelayPoolUIList{pool});
  // The row has to count in the fixture's virtual time, so the clock is set before the row is
  // built. The pool still has the state of the last case: relay 1 active and no advertised time.
  notify->clock = &clock;
  std::unique_ptr<QWidget> row(notify->genWidget(nullptr, 0, values, 1));
  EXPECT_EQ(row->findChildren<RelayCard2W*>().size(), 1);
  EXPECT_EQ(row->findChildren<QWidget*>(QStringLiteral("RelayPoolUnknownRelay")).size(), 1);
  // The number is the count of nextRelayDbids, here 4 and 5. Neither relay is in the model, so ids
  // are counted, not known relays.
  EXPECT_EQ(labelTexts(row.get(), QStringLiteral("UltraWarm")), QStringList{"warm: 2"});
  EXPECT_TRUE(labelTexts(row.get(), QStringLiteral("UltraExpiring")).isEmpty());
  EXPECT_EQ(row->findChildren<QLabel*>(QStringLiteral("UltraBadge")).size(), 1);
  // A pool without ultra data has no line at all.
  EXPECT_FALSE(relayUltraStatus(*rtsPool(11, "plain", {1})->relayPoolData, clock));
}

TEST_F(RelayListRowsTest, ATilesFlagSurvivesTheRowBeingBuiltAgain) {
  model().addRelayToPools(rtsRelay(1, "r1")->relayData->copyWith(), {});
  auto notify = std::make_shared<RelayABCNotify>(model().relayStatesAB());
  int rebuilt = 0;
  // The comparison adds 1 or 0, so only a rowChanged for row 0 is counted and other notifications
  // are ignored.
  notify->addListener([&](const ListChange& change) {
    rebuilt += change.kind == ListChange::Kind::rowChanged && change.index == 0;
  });
  std::unique_ptr<QWidget> row(notify->genWidget(nullptr, 0, values, 1));
  auto* card = row->findChild<RelayCard2W*>();
  card->resize(300, 100);  // vertical
  EXPECT_FALSE(card->isExpanded());
  // The flag is stored in the notifier under a row key and a tile key; for this list the row's own
  // key serves as both.
  notify->setExpanded(notify->rowKey(0), notify->rowKey(0), true);
  EXPECT_EQ(rebuilt, 1);
  // A new card for the same row, while the first still exists. It can only be expanded because the
  // notifier kept the flag, as nothing is carried from card to card.
  std::unique_ptr<QWidget> again(notify->genWidget(nullptr, 0, values, 1));
  EXPECT_TRUE(again->findChild<RelayCard2W*>()->isExpanded());
}

TEST_F(RelayListRowsTest, OrchestratorCardOnlineTestBadgesAndMenu) {
  const Theme& t = ThemeFactory::current();
  // 59 and 61 minutes lie on either side of the one-hour limit. An inactive orchestrator is
  // offline however recently it was seen, while a read-only one can still be online.
  const struct {
    const char* what;
    std::chrono::minutes seen;
    bool active, readOnly;
    bool online;
  } cases[] = {
      {"59 minutes, active", 59min, true, false, true},
      {"61 minutes, active", 61min, true, false, false},
      {"59 minutes, inactive", 59min, false, false, false},
      {"read only", 1min, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The offset is negative, so the orchestrator was last seen that long before the virtual now.
    auto orch = rtsOrch(7, "Harbour", rtsAt(clock, -c.seen), c.active, c.readOnly);
    EXPECT_EQ(OrchestratorCard::isOnline(*orch, clock), c.online);
    OrchestratorCard card(orch, {}, clock);
    const auto* icon = card.findChild<QLabel*>(QStringLiteral("OrchestratorIcon"));
    EXPECT_EQ(icon->property("iconColor").value<QColor>(),
              c.online ? t.scheme.primary : t.scheme.onSurfaceVariant);
    EXPECT_EQ(card.findChildren<QLabel*>(QStringLiteral("OrchestratorDisabled")).size(),
              c.active ? 0 : 1);
    EXPECT_EQ(card.findChildren<QLabel*>(QStringLiteral("ReadOnlyBadge")).size(),
              c.readOnly ? 1 : 0);
    QStringList menu;
    for (const auto& item : card.menuItems()) menu << item.label;
    // Read-only takes away just the entry that would create a relay; editing and deleting stay.
    EXPECT_EQ(menu, c.readOnly ? QStringList({"View", "Edit", "Delete"})
                               : QStringList({"View", "Edit", "New Relay", "Delete"}));
  }
  // The menu hands the orchestrator to the page's callbacks; a missing one does nothing.
  auto orch = rtsOrch(7, "Harbour", std::nullopt);
  std::shared_ptr<OrchestratorData> viewed;
  OrchestratorCard card(orch, {[&](const auto& o) { viewed = o; }, nullptr, nullptr, nullptr},
                        clock);
  // Taps every entry, although only the first callback is set.
  for (const auto& item : card.menuItems()) item.onTap();
  // Shared pointers are compared, so the callback must receive this very object and not an equal
  // copy.
  EXPECT_EQ(viewed, orch);
}

TEST_F(RelayListRowsTest, OrchestratorRelayGroupsAndTimes) {
  const Theme& t = ThemeFactory::current();
  auto orch = rtsOrch(7, "Harbour", std::nullopt);
  {
    OrchestratorCard empty(orch, {}, clock);
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("OrchestratorRelayCount"))->text(),
              QStringLiteral("Relays: 0"));
    empty.toggleExpanded();
    EXPECT_TRUE(empty.isExpanded());
    EXPECT_TRUE(labelTexts(&empty, QString())
                    .contains(QStringLiteral("No relays assigned to this orchestrator yet.")));
  }
  // Covers the three groups: one running relay, two that count as reserved, and two that fall to
  // "Other" because their state is absent or has no group of its own.
  const struct {
    int64_t dbid;
    std::optional<std::string> state;
  } relays[] = {
      {1, "running"}, {2, "provisioning"}, {3, "reserved"}, {4, std::nullopt}, {5, "stopped"}};
  for (const auto& r : relays) {
    model().addRelayToPools(rtsRelay(r.dbid, "r" + std::to_string(r.dbid))->relayData->copyWith(),
                            {});
    // Assigns the relay to orchestrator 7. This has to come before reservedUntil is set below,
    // which writes into the orch data made here.
    rtsOrchData(*model().getRelayById(r.dbid), 7, r.state);
  }
  // 26 h 5 min ago is shown as "1d 2h": the largest two units are kept and the minutes dropped.
  model().getRelayById(3)->relayData->orch->reservedUntil = rtsAt(clock, -(26h + 5min));
  // Relay 9 belongs to orchestrator 8, so it must stay out of the five relays, the groups and the
  // count on the card.
  model().addRelayToPools(rtsRelay(9, "other orch")->relayData->copyWith(), {});
  rtsOrchData(*model().getRelayById(9), 8, "running");

  const auto mine = OrchestratorCard::relaysForOrch(7);
  EXPECT_EQ(mine.size(), 5u);
  const auto groups = OrchestratorCard::relayGroups(mine);
  // The groups are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].label, QStringLiteral("Running"));
  EXPECT_EQ(groups[1].label, QStringLiteral("Reserved"));
  EXPECT_EQ(groups[2].label, QStringLiteral("Other"));
  EXPECT_EQ(groups[1].relays.size(), 2u);  // provisioning and reserved
  EXPECT_EQ(groups[2].relays.size(), 2u);  // no state and "stopped"
  const auto& provisioning = *model().getRelayById(2);
  EXPECT_EQ(OrchestratorCard::stateLabel(provisioning), QStringLiteral("provisioning"));
  EXPECT_EQ(OrchestratorCard::stateColor(provisioning), t.scheme.primary);
  EXPECT_EQ(OrchestratorCard::stateLabel(*model().getRelayById(4)), QStringLiteral("unknown"));
  EXPECT_EQ(OrchestratorCard::relayTimeText(*model().getRelayById(3), clock),
            QStringLiteral("expired 1d 2h ago"));
  // Relay 1 is running and was given no times, so its text is empty.
  EXPECT_EQ(OrchestratorCard::relayTimeText(*model().getRelayById(1), clock), QString());

  OrchestratorCard card(orch, {}, clock);
  EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("OrchestratorRelayCount"))->text(),
            QStringLiteral("Relays: 5"));
  card.toggleExpanded();
  // The headings carry the sizes of the groups, and 1 + 2 + 2 gives the five relays of the count
  // label.
  EXPECT_EQ(labelTexts(&card, QStringLiteral("OrchestratorGroupHeading")),
            (QStringList{"Running (1)", "Reserved (2)", "Other (2)"}));
  // The card puts a separator in front of the text that relayTimeText returns.
  EXPECT_TRUE(labelTexts(&card, QStringLiteral("OrchestratorRelayTime"))
                  .contains(QStringLiteral(" · expired 1d 2h ago")));
}

}  // namespace
