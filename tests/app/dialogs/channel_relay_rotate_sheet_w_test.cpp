// The relay rotation sheet: which relay it names as the current default (priority list, else the
// pool's relay list; with or without its orchestrator), the grace it sends and the alerts of the
// outcomes, the real action's answer for a chat space without a pool, and an action that throws.
#include "app/dialogs/channel_relay_rotate_sheet_w.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <stdexcept>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::startTask;

// Puts a chat space into a small model of relays, opens the rotation sheet on it and reads back
// what the sheet picked and did. The model is rebuilt for each sheet, and the sheet gets either no
// rotate action, which leaves it with its own, or a lambda that records the grace and fixes the
// outcome. handleRotate is a coroutine, so a test starts it with startTask and spins the event
// loop until it has ended before looking at the alerts, the rotating flag and the close count. The
// alert list is static and has to be cleared between runs inside one test.
constexpr int64_t kCrstPool = 10;
// Shared by the relays' orchestrator data and the orchestrator record, which is how a relay leads
// to the name "Dock orchestrator".
constexpr int64_t kCrstOrch = 3;

RelayData crstRelay(int64_t dbid, bool orch) {
  RelayData relay(dbid, "relay" + std::to_string(dbid), "10.0.0." + std::to_string(dbid),
                  19000 + dbid, "token", 60, "user");
  // A relay left without this data is one the sheet must pass over when it looks for the default.
  if (orch) relay.orch = RelayOrchData(kCrstOrch, "orch-" + std::to_string(dbid), "standard");
  return relay;
}

class ChannelRelayRotateSheetTest : public vornel_test::AppStateFixture {
 protected:
  ChannelRelayRotateSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    window.resize(440, 700);
    window.show();
  }
  ConnectionStateUI& model() { return state().connectionState; }
  // A fresh model: one pool of relays (dbid, made by the orchestrator) in order, a priority list,
  // the orchestrator when asked, and a chat space in the pool.
  std::shared_ptr<ChannelStateUI> poolWith(const std::vector<std::pair<int64_t, bool>>& relays,
                                           std::optional<std::vector<int64_t>> priority,
                                           bool withOrchestrator) {
    // Pool 10 and orchestrator 3 are added again on each call, so whatever an earlier call left
    // has to go first.
    state().resetConnectionState();
    model().addRelayPool(std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(kCrstPool, "Harbour pool", RelayMode::multi), false));
    // The order given here becomes the pool's order, which the fallback to the relay list depends
    // on.
    for (const auto& [dbid, orch] : relays)
      model().addRelayToPools(crstRelay(dbid, orch), {kCrstPool});
    // No list leaves the pool's mode data untouched, while an empty list sets mode data that names
    // no relay. Both must end in the same fallback.
    if (priority) {
      RelayPoolModeData modeData;
      modeData.relayDbIdPriorityList = priority;
      model().getRelayPool(kCrstPool)->relayPoolData->relayModeData = modeData;
    }
    // Left out, the relays still carry orchestrator id 3, but no record answers to it.
    if (withOrchestrator)
      model().addOrchestrator(OrchestratorData(kCrstOrch, "Dock orchestrator", std::nullopt,
                                               "127.0.0.1", 9000, "o-uuid", false, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, true, vessa::DateTime{0, true}));
    ChannelStateUI::Options options;
    options.isAdmin = true;
    auto channel = std::make_shared<ChannelStateUI>(40, "c40", "harbour",
                                                    std::make_shared<SomebodyStateUI>("me"),
                                                    SomebodyStateUIMap{}, kCrstPool, options);
    // The constructor is given just the pool's id, so the pointer to the pool is set by hand.
    channel->relayPoolUI = model().getRelayPool(kCrstPool);
    return channel;
  }
  // The sheet is a child of the window, but the tests delete it themselves so that the next one
  // opens alone. Closing merely counts, so a sheet can still be examined afterwards.
  ChannelRelayRotateSheetW* open(std::shared_ptr<ChannelStateUI> channel,
                                 ChannelRelayRotateSheetW::Rotate rotate = nullptr) {
    auto* sheet = new ChannelRelayRotateSheetW(
        std::move(channel), [this] { ++closed; }, std::move(rotate), &window);
    sheet->QWidget::show();
    return sheet;
  }

  QWidget window;
  int closed = 0;
};

// With pool order 7, 9 the list 9, 7 must win and give relay9. With an empty list and 7, 9, 11 in
// the pool, 7 is skipped because no orchestrator made it, and 9 comes before 11. Without the
// orchestrator's record relay7 is still found, but its summary shrinks to the address.
TEST_F(ChannelRelayRotateSheetTest, TheCurrentDefaultRelay) {
  using Relays = std::vector<std::pair<int64_t, bool>>;
  const struct {
    const char* name;
    Relays relays;
    std::optional<std::vector<int64_t>> priority;
    bool withOrchestrator;
    const char* relayName;  // "": none found
    const char* summary;
  } cases[] = {
      {"the priority list decides",
       {{7, true}, {9, true}},
       std::vector<int64_t>{9, 7},
       true,
       "relay9",
       "Dock orchestrator \u00B7 10.0.0.9:19009"},
      {"an empty priority list: the relay list",
       {{7, false}, {9, true}, {11, true}},
       std::vector<int64_t>{},
       true,
       "relay9",
       "Dock orchestrator \u00B7 10.0.0.9:19009"},
      {"the orchestrator is missing", {{7, true}}, std::nullopt, false, "relay7", "10.0.0.7:19007"},
      {"no orchestrator relay", {{7, false}}, std::nullopt, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sheet = open(poolWith(c.relays, c.priority, c.withOrchestrator));
    const auto relay = sheet->currentRelay();
    // A missing relay is compared as an empty name, so the same check serves the case that finds
    // none.
    EXPECT_EQ(relay ? relay->relayData->name : std::string(), c.relayName);
    EXPECT_EQ(sheet->relaySummary(), QString::fromUtf8(c.summary));
    auto* none = sheet->findChild<QLabel*>(QStringLiteral("rotate-no-relay"));
    // The label may be absent or merely hidden; either counts as not shown.
    EXPECT_EQ(none != nullptr && none->isVisibleTo(sheet), *c.relayName == '\0');
    if (relay) {
      EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("rotate-relay-summary"))->text(),
                QString::fromUtf8(c.summary));
    }
    delete sheet;
  }
}

TEST_F(ChannelRelayRotateSheetTest, RotateSendsTheChosenGraceAndNamesItInTheAlert) {
  EXPECT_EQ(ChannelRelayRotateSheetW::graceText(24h), QStringLiteral("1 days"));
  // 36 hours is not a whole number of days, so it stays in hours.
  EXPECT_EQ(ChannelRelayRotateSheetW::graceText(36h), QStringLiteral("36 hours"));
  // The first round keeps the grace the sheet opens with, 2 days or 172800000 ms; the second picks
  // 7 × 86400000 = 604800000 ms.
  for (const bool seven : {false, true}) {
    closed = 0;
    GlobalUIAlert::alertList.clear();
    std::optional<std::chrono::milliseconds> asked;
    auto* sheet = open(poolWith({{7, true}}, std::nullopt, true),
                       [&](std::shared_ptr<ChannelStateUI>,
                           std::chrono::milliseconds grace) -> QCoro::Task<RelayRotationResult> {
                         asked = grace;
                         co_return RelayRotationResult::success(grace);
                       });
    if (seven) sheet->setSelectedGrace(ChannelRelayRotateSheetW::kSevenDays);
    auto run = startTask(sheet->handleRotate());
    // The lambda's captures live in its closure and not in the coroutine's frame, so the sheet
    // that was handed the closure must not be deleted before the run has ended.
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(asked, seven ? 604800000ms : 172800000ms);
    const QString tail = seven ? QStringLiteral("7 days.") : QStringLiteral("2 days.");
    // Comparing the whole list also shows that no second alert was raised.
    EXPECT_EQ(GlobalUIAlert::alertList,
              QStringList{"[OK  ] Relay rotated. Previous relay remains available for " + tail});
    EXPECT_EQ(closed, 1);
    delete sheet;
  }
}

TEST_F(ChannelRelayRotateSheetTest, FailuresKeepTheSheetOpen) {
  // A chat space without a pool: nothing found, and the action's own answer.
  auto channel = poolWith({{7, true}}, std::nullopt, true);
  // Both ways to the pool are cut: the pointer is null and no pool in the model has the id 999.
  channel->relayPoolUI = nullptr;
  channel->relayPoolID = 999;
  // No rotate action is passed, so the answer below comes from the sheet's own one.
  auto* sheet = open(channel);
  EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("rotate-no-relay")), nullptr);
  auto run = startTask(sheet->handleRotate());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList, QStringList{"[ERR ] Relay pool unavailable"});
  EXPECT_FALSE(sheet->isRotating());
  EXPECT_EQ(closed, 0);
  delete sheet;

  // A failure without a message, then an action that throws: no alert at all.
  const struct {
    const char* name;
    bool throws;
    QStringList alerts;
  } cases[] = {{"no message", false, {"[ERR ] Relay rotation failed"}}, {"throws", true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalUIAlert::alertList.clear();
    sheet = open(poolWith({{7, true}}, std::nullopt, true),
                 [&](std::shared_ptr<ChannelStateUI>,
                     std::chrono::milliseconds) -> QCoro::Task<RelayRotationResult> {
                   // The co_return below makes this lambda a coroutine, so the exception is kept
                   // in the task and surfaces where handleRotate awaits it, not at the call.
                   if (c.throws) throw std::runtime_error("boom");
                   // The empty message makes the sheet fall back to its own text, "Relay rotation
                   // failed".
                   co_return RelayRotationResult::failure("");
                 });
    run = startTask(sheet->handleRotate());
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(GlobalUIAlert::alertList, c.alerts);
    EXPECT_FALSE(sheet->isRotating());
    EXPECT_EQ(closed, 0);
    delete sheet;
  }
}

}  // namespace
