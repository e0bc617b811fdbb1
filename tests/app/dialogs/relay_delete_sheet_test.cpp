// The relay delete sheet: which pools it offers, its texts (plurals, the empty case), the
// options' ticking rules, and the deletion run over the fake background port (chat spaces, then
// pools, then disconnect and remove of a connected relay, each awaited), a false answer passed
// over, and a throw that stops the run with the sheet left open.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_delete_sheet_w.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using vornel_test::pumpEvents;
using vornel_test::rtsPool;
using vornel_test::rtsRelay;

namespace {

class RelayDeleteSheetTest : public vornel_test::AppStateFixture {
 public:
  RelayDeleteSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    auto& model = state().connectionState;
    // Relay 5 is the only relay of pools 10 ("Alpha") and 11 ("Beta"), and one of two in pool
    // 12; relay 7 the only one of pool 13 ("Delta", one chat space); relay 8 of pool 14 (none).
    model.setChannelStates({channel(30, 10), channel(20, 10), channel(40, 12), channel(50, 13)});
    model.addRelayPool(rtsPool(10, "Alpha", {}));
    model.addRelayPool(rtsPool(11, "Beta", {}));
    model.addRelayPool(rtsPool(12, "Gamma", {}));
    model.addRelayPool(rtsPool(13, "Delta", {}));
    model.addRelayPool(rtsPool(14, "Empty", {}));
    model.addRelayToPools(rtsRelay(5, "r5")->relayData->copyWith(), {10, 11, 12});
    model.addRelayToPools(rtsRelay(6, "r6")->relayData->copyWith(), {12});
    model.addRelayToPools(rtsRelay(7, "r7")->relayData->copyWith(), {13});
    model.addRelayToPools(rtsRelay(8, "r8")->relayData->copyWith(), {14});
    model.getRelayById(5)->connState = RelayConnectionStatus::connected;
  }
  static ChannelStateUIPtr channel(int64_t dbid, int64_t pool) {
    auto c = vornel_test::astChannel(dbid, "c" + std::to_string(dbid));
    c->relayPoolID = pool;
    return c;
  }
  std::unique_ptr<RelayDeleteSheetW> sheet(int64_t relayDbid,
                                           RelayDeleteActions actions = RelayDeleteActions::app()) {
    return std::make_unique<RelayDeleteSheetW>(
        state().connectionState.getRelayById(relayDbid), [this] { ++closes; }, std::move(actions));
  }
  static bool isDeletionCommand(const vessa::Map& m) {
    static const std::set<std::string> kinds{"RemoveChannelCmd", "RemoveRelayPoolCmd",
                                             "DisconnectRelayCmd", "RemoveRelayCmd"};
    return kinds.count(m.find(vessa::Value(IsoCmd::kClassKey))->asText()) > 0;
  }
  // The worker's messages of the deletion, in the order they were sent.
  std::vector<std::string> deletionCommands() {
    pumpEvents();
    std::vector<std::string> out;
    for (const auto& m : worker().sent) {
      const std::string name = m.find(vessa::Value(IsoCmd::kClassKey))->asText();
      if (name == "RemoveChannelCmd")
        out.push_back("channel " + std::to_string(RemoveChannelCmd::fromMap(m).channelDbid));
      else if (name == "RemoveRelayPoolCmd")
        out.push_back("pool " + std::to_string(RemoveRelayPoolCmd::fromMap(m).poolDbid));
      else if (name == "DisconnectRelayCmd")
        out.push_back("disconnect " + std::to_string(DisconnectRelayCmd::fromMap(m).relayDbid));
      else if (name == "RemoveRelayCmd")
        out.push_back("remove " + std::to_string(RemoveRelayCmd::fromMap(m).relayDbid));
    }
    return out;
  }
  // The id to answer: that of the last deletion request. Other requests of the application (its
  // timers run in real time) can come after it in a loaded run.
  int64_t lastId() {
    const auto& sent = worker().sent;
    const auto last = std::find_if(sent.rbegin(), sent.rend(), isDeletionCommand);
    EXPECT_NE(last, sent.rend());
    return last == sent.rend() ? -1 : commandId(*last);
  }

  // Every request sent, by class, for a failure's message.
  std::string sentKinds() {
    std::string out;
    for (const auto& m : worker().sent)
      out += m.find(vessa::Value(IsoCmd::kClassKey))->asText() + " ";
    return out;
  }

  int closes = 0;
};

TEST_F(RelayDeleteSheetTest, TextsAndOptionRules) {
  // In no pool alone: nothing to offer.
  auto alone = sheet(6);
  EXPECT_TRUE(alone->affectedPools().empty());
  EXPECT_EQ(alone->poolsSubtitle(), QStringLiteral("No single-relay pools will become empty."));
  EXPECT_FALSE(alone->findChild<QCheckBox*>(QStringLiteral("DeletePoolsOption"))->isEnabled());
  alone->setDeletePools(true);
  EXPECT_FALSE(alone->deletePools());
  EXPECT_FALSE(alone->channelsOptionShown());

  // The only relay of two pools: plural, both names quoted, "those relay pools".
  auto two = sheet(5);
  EXPECT_EQ(two->affectedPools().size(), 2u);
  EXPECT_EQ(two->poolsTitle(), QStringLiteral("Delete relay pools that will be empty"));
  EXPECT_EQ(two->poolsSubtitle(), QStringLiteral("\"Alpha\", \"Beta\""));
  EXPECT_EQ(two->channelsTitle(), QStringLiteral("Delete channels with those relay pools"));
  EXPECT_FALSE(two->channelsOptionShown());
  two->setDeletePools(true);
  EXPECT_TRUE(two->channelsOptionShown());
  EXPECT_TRUE(two->findChild<QCheckBox*>(QStringLiteral("DeleteChannelsOption")));
  EXPECT_EQ(two->channelsSubtitle(),
            QStringLiteral("Permanently removes 2 channels from this device"));
  // Ticking channels, unticking pools, ticking pools again: channels are unticked.
  two->setDeleteChannels(true);
  two->setDeletePools(false);
  EXPECT_FALSE(two->deleteChannels());
  EXPECT_FALSE(two->channelsOptionShown());
  two->setDeletePools(true);
  EXPECT_FALSE(two->deleteChannels());
  // The count follows the model at every redraw; the pools are those of the opening.
  auto channels = state().connectionState.channelStates();
  channels.push_back(channel(60, 11));
  state().connectionState.setChannelStates(channels);
  EXPECT_EQ(two->channelCount(), 3);
  state().connectionState.addRelayPool(rtsPool(15, "Later", {5}));
  EXPECT_EQ(two->affectedPools().size(), 2u);

  // One pool with one chat space: singular everywhere.
  auto one = sheet(7);
  EXPECT_EQ(one->poolsTitle(), QStringLiteral("Delete relay pool that will be empty"));
  EXPECT_EQ(one->channelsTitle(), QStringLiteral("Delete channels with that relay pool"));
  one->setDeletePools(true);
  EXPECT_EQ(one->channelsSubtitle(),
            QStringLiteral("Permanently removes 1 channel from this device"));

  // An affected pool without chat spaces never shows the channels option.
  auto empty = sheet(8);
  empty->setDeletePools(true);
  EXPECT_TRUE(empty->deletePools());
  EXPECT_FALSE(empty->channelsOptionShown());
}

TEST_F(RelayDeleteSheetTest, DeletesChatSpacesThenPoolsThenTheRelayOneAtATime) {
  auto s = sheet(5);
  s->setDeletePools(true);
  s->setDeleteChannels(true);
  auto run = vornel_test::startTask(s->handleDelete());
  EXPECT_TRUE(s->busy());
  // Each request waits for the answer to the one before; a false answer is passed over.
  const std::vector<std::pair<std::string, bool>> steps{
      {"channel 20", false}, {"channel 30", true},   {"pool 10", true},
      {"pool 11", false},    {"disconnect 5", true},
  };
  // An answer resumes the run from the event loop: each next request is waited for.
  std::vector<std::string> expected;
  const auto sent = [&] {
    vornel_test::spinUntil([&] { return deletionCommands() == expected; });
    return deletionCommands();
  };
  for (const auto& [step, answer] : steps) {
    expected.push_back(step);
    ASSERT_EQ(sent(), expected);
    const int64_t id = lastId();
    if (step.rfind("channel", 0) == 0) worker().reply(RemoveChannelResult(id, answer));
    if (step.rfind("pool", 0) == 0) worker().reply(RemoveRelayPoolResult(id, answer));
    if (step.rfind("disconnect", 0) == 0) worker().reply(DisconnectRelayResult(id, answer));
  }
  expected.push_back("remove 5");
  ASSERT_EQ(sent(), expected);
  EXPECT_EQ(closes, 0);
  worker().reply(RemoveRelayResult(lastId(), true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[OK  ] Relay deleted"));
  EXPECT_FALSE(state().connectionState.getRelayById(5));
  EXPECT_FALSE(state().connectionState.getChannelByDbid(30));
  EXPECT_TRUE(state().connectionState.getChannelByDbid(20));  // its delete was refused
}

TEST_F(RelayDeleteSheetTest, ARelayThatStaysClosesTheSheetWithAnError) {
  auto s = sheet(8);  // not connected: no disconnect
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_EQ(deletionCommands(), std::vector<std::string>{"remove 8"});
  worker().reply(RemoveRelayResult(lastId(), false));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); })) << sentKinds();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Failed to delete relay"));
}

TEST_F(RelayDeleteSheetTest, AThrowStopsTheRunAndLeavesTheSheetOpen) {
  std::vector<std::string> calls;
  RelayDeleteActions actions;
  actions.deleteChannel = [&](int64_t dbid) -> QCoro::Task<bool> {
    calls.push_back("channel " + std::to_string(dbid));
    co_return true;
  };
  actions.deleteRelayPool = [&](std::shared_ptr<RelayPoolUI> pool) -> QCoro::Task<bool> {
    calls.push_back("pool " + std::to_string(pool->relayPoolData->dbid));
    throw std::runtime_error("store is closed");
    co_return true;
  };
  actions.deleteRelay = [&](std::shared_ptr<RelayStateUI>) -> QCoro::Task<bool> {
    calls.push_back("relay");
    co_return true;
  };
  auto s = sheet(5, actions);
  s->setDeletePools(true);
  s->setDeleteChannels(true);
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"channel 20", "channel 30", "pool 10"}));
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(s->busy());
  EXPECT_TRUE(s->deletePools());
  EXPECT_TRUE(s->deleteChannels());
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[ERR ] Error deleting relay: store is closed"));
  EXPECT_TRUE(log.contains("[RelayDeleteSheetW] Error: store is closed"));
}

// The model's notices (up to every 300 ms while background work runs) update the rows in place:
// a press that spans one is not cut off, and the relay's status and the chat-space count follow
// the model without a rebuild.
TEST_F(RelayDeleteSheetTest, NoticesUpdateTheRowsInPlace) {
  auto s = sheet(5);
  s->resize(400, 600);
  s->QWidget::show();
  pumpEvents();
  const auto notice = [&] {
    state().appStateNotify.notify();
    pumpEvents();
  };
  QPointer<QCheckBox> pools = s->findChild<QCheckBox*>(QStringLiteral("DeletePoolsOption"));
  ASSERT_TRUE(pools);
  QTest::mousePress(pools, Qt::LeftButton, {}, pools->rect().center());
  notice();
  ASSERT_TRUE(pools);
  EXPECT_TRUE(pools->isVisible());
  QTest::mouseRelease(pools, Qt::LeftButton, {}, pools->rect().center());
  pumpEvents();
  EXPECT_TRUE(s->deletePools());
  // The event loop's part: the content the tick replaced goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The tick (the user's own change) drew the sheet anew; notices keep its rows.
  QPointer<QWidget> channels = s->findChild<QCheckBox*>(QStringLiteral("DeleteChannelsOption"));
  QPointer<QLabel> subtitle = s->findChild<QLabel*>(QStringLiteral("DeleteChannelsOptionSubtitle"));
  QPointer<QLabel> antenna = s->findChild<QLabel*>(QStringLiteral("RelayDeleteAntenna"));
  ASSERT_TRUE(channels && subtitle && antenna);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  EXPECT_EQ(antenna->property("iconColor").value<QColor>(), cs.error);
  auto all = state().connectionState.channelStates();
  all.push_back(channel(60, 11));
  state().connectionState.setChannelStates(all);
  state().connectionState.getRelayById(5)->connState = RelayConnectionStatus::disconnected;
  notice();
  ASSERT_TRUE(channels && subtitle && antenna);
  EXPECT_EQ(subtitle->text(), QStringLiteral("Permanently removes 3 channels from this device"));
  EXPECT_EQ(antenna->property("iconColor").value<QColor>(), cs.onSurfaceVariant);

  // A pool without chat spaces: the channels option appears in place once one joins it.
  auto lone = sheet(8);
  lone->QWidget::show();
  lone->setDeletePools(true);
  pumpEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QPointer<QWidget> row = lone->findChild<QCheckBox*>(QStringLiteral("DeleteChannelsOption"));
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isVisibleTo(lone.get()));
  all.push_back(channel(70, 14));
  state().connectionState.setChannelStates(all);
  notice();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->isVisibleTo(lone.get()));
}

}  // namespace
