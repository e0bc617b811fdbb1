// The pool delete sheet over the fake background port: its counts and plurals, the run with
// the box ticked (chat spaces one at a time on this device only, a refusal passed over, then the
// pool) and without (the chat spaces stay read-only without a pool), the relays kept, a throw
// that leaves it open, and the modal closing its own route.
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_delete_sheet_w.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using vornel_test::pumpEvents;
using vornel_test::rtsPool;
using vornel_test::rtsRelay;

namespace {

// Each test starts from the same three pools and plays the background side by hand: a delete puts
// a command in worker().sent, deletions() reads it back, and worker().reply answers it with the id
// from lastId(). The run waits for that answer, so a test can look at the sheet half way through.
class RelayPoolDeleteSheetTest : public vornel_test::AppStateFixture {
 public:
  RelayPoolDeleteSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    auto& model = state().connectionState;
    // Pool 10: relays 5 and 6, chat spaces 30, 20 and 40 (in that model order); pool 11: relay
    // 7 and chat space 50; pool 12: nothing.
    model.setChannelStates({channel(30, 10), channel(20, 10), channel(50, 11), channel(40, 10)});
    model.addRelayPool(rtsPool(10, "Alpha", {}));
    model.addRelayPool(rtsPool(11, "Beta", {}));
    model.addRelayPool(rtsPool(12, "Empty", {}));
    model.addRelayToPools(*rtsRelay(5, "r5")->relayData, {10});
    model.addRelayToPools(*rtsRelay(6, "r6")->relayData, {10});
    model.addRelayToPools(*rtsRelay(7, "r7")->relayData, {11});
  }
  // The link to the pool is by id alone, so a chat space can be made before its pool is in the
  // model, as the constructor does.
  static ChannelStateUIPtr channel(int64_t dbid, int64_t pool) {
    auto c = vornel_test::astChannel(dbid, "c" + std::to_string(dbid));
    c->relayPoolID = pool;
    return c;
  }
  // The close callback writes to this fixture, so a sheet must not outlive it. The default actions
  // send commands to the fake port; a test passes its own when it needs a step to throw.
  std::unique_ptr<RelayPoolDeleteSheetW> sheet(
      int64_t pool, RelayPoolDeleteActions actions = RelayPoolDeleteActions::app()) {
    return std::make_unique<RelayPoolDeleteSheetW>(
        state().connectionState.getRelayPool(pool), [this] { ++closes; }, std::move(actions));
  }
  // Rebuilds the whole list from everything sent since the start of the test, so it grows and is
  // never reset: a second run in the same test is seen as a second entry. Other commands are
  // passed over. Events are pumped first so that queued work gets its chance to send.
  std::vector<std::string> deletions() {
    pumpEvents();
    std::vector<std::string> out;
    for (const auto& m : worker().sent) {
      const std::string name = m.find(vessa::Value(IsoCmd::kClassKey))->asText();
      if (name == "RemoveChannelCmd") {
        const auto cmd = RemoveChannelCmd::fromMap(m);
        // Either flag adds " shared", which no expected list contains, so a delete that reached
        // beyond this device would fail the comparison.
        out.push_back("channel " + std::to_string(cmd.channelDbid) +
                      (cmd.deleteForEveryone || cmd.notifyMembersOnLeave ? " shared" : ""));
      } else if (name == "RemoveRelayPoolCmd") {
        out.push_back("pool " + std::to_string(RemoveRelayPoolCmd::fromMap(m).poolDbid));
      }
    }
    return out;
  }
  // Needs at least one sent command, and takes the last one of any kind. Call it only once the
  // awaited deletion has been seen, or the reply would carry another command's id.
  int64_t lastId() { return commandId(worker().sent.back()); }

  // Counts over all sheets of one test, not for each sheet.
  int closes = 0;
};

TEST_F(RelayPoolDeleteSheetTest, CountsPluralsAndTheOption) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto three = sheet(10);
  EXPECT_EQ(three->relayCountText(), QStringLiteral("2 relays"));
  EXPECT_EQ(three->channelCountText(), QStringLiteral("3 channels"));
  // The ids keep the model's order, 30, 20, 40, and are not sorted; the ticked run deletes in this
  // same order.
  EXPECT_EQ(three->assignedChannelDbids(), (std::vector<int64_t>{30, 20, 40}));
  EXPECT_EQ(three->findChild<QLabel*>(QStringLiteral("DeleteChannelsOptionTitle"))->text(),
            QStringLiteral("Also delete 3 channels assigned to this pool"));
  // The count is in the error colour only when there is something to lose: 3 here has it, 0 for
  // the empty pool below does not.
  EXPECT_EQ(three->findChild<QLabel*>(QStringLiteral("pool-delete-channels"))
                ->property("textColor")
                .value<QColor>(),
            cs.error);

  auto one = sheet(11);
  EXPECT_EQ(one->relayCountText(), QStringLiteral("1 relay"));
  EXPECT_EQ(one->checkboxTitle(), QStringLiteral("Also delete 1 channel assigned to this pool"));

  auto none = sheet(12);
  EXPECT_EQ(none->relayCountText(), QStringLiteral("0 relays"));
  EXPECT_EQ(none->channelCountText(), QStringLiteral("0 channels"));
  // With no chat spaces there is nothing to offer, so the box is not built at all and a note takes
  // its place.
  EXPECT_FALSE(none->findChild<QCheckBox*>(QStringLiteral("DeleteChannelsOption")));
  EXPECT_TRUE(none->findChild<QLabel*>(QStringLiteral("pool-delete-no-channels")));
  EXPECT_NE(none->findChild<QLabel*>(QStringLiteral("pool-delete-channels"))
                ->property("textColor")
                .value<QColor>(),
            cs.error);
}

TEST_F(RelayPoolDeleteSheetTest, TickedDeletesChatSpacesOneByOneThenThePool) {
  auto s = sheet(10);
  s->setDeleteChannels(true);
  auto run = vornel_test::startTask(s->handleDelete());
  // Busy is already up before any command has been answered.
  EXPECT_TRUE(s->busy());
  std::vector<std::string> expected;
  // The middle answer is a refusal, to show that the run goes on to 40 and still deletes the pool.
  const std::vector<std::pair<std::string, bool>> steps{
      {"channel 30", true}, {"channel 20", false}, {"channel 40", true}};
  for (const auto& [step, answer] : steps) {
    expected.push_back(step);
    // Comparing the full list proves the order and the waiting together. If 30 and 20 went out at
    // once, the list would already hold two entries while one is expected, and the wait would
    // fail.
    ASSERT_TRUE(vornel_test::spinUntil([&] { return deletions() == expected; }))
        << testing::PrintToString(deletions());
    worker().reply(RemoveChannelResult(lastId(), answer));
  }
  expected.push_back("pool 10");
  ASSERT_TRUE(vornel_test::spinUntil([&] { return deletions() == expected; }));
  // All chat spaces are done, but the sheet stays open until the pool's own answer arrives.
  EXPECT_EQ(closes, 0);
  worker().reply(RemoveRelayPoolResult(lastId(), true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[OK  ] Relay pool deleted"));
  auto& model = state().connectionState;
  EXPECT_FALSE(model.getRelayPool(10));
  EXPECT_FALSE(model.getChannelByDbid(30));
  // The refused one stays, read-only and without a pool; the relays stay.
  ASSERT_TRUE(model.getChannelByDbid(20));
  EXPECT_EQ(model.getChannelByDbid(20)->relayPoolID, -1);
  EXPECT_TRUE(model.getChannelByDbid(20)->isReadOnly);
  EXPECT_TRUE(model.getRelayById(5));
  EXPECT_TRUE(model.getRelayById(6));
}

TEST_F(RelayPoolDeleteSheetTest, UntickedKeepsTheChatSpacesReadOnly) {
  auto s = sheet(11);
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !deletions().empty(); }));
  // The wait above ends at the first deletion of any kind; this checks that it is the pool and
  // that chat space 50 was not sent for deletion.
  EXPECT_EQ(deletions(), std::vector<std::string>{"pool 11"});
  worker().reply(RemoveRelayPoolResult(lastId(), true));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  auto channel = state().connectionState.getChannelByDbid(50);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->relayPoolID, -1);
  EXPECT_FALSE(channel->relayPoolUI);
  EXPECT_TRUE(channel->isReadOnly);
  EXPECT_TRUE(state().connectionState.getRelayById(7));

  // A refused pool delete closes too, with the error.
  auto again = sheet(12);
  auto second = vornel_test::startTask(again->handleDelete());
  // Two entries, because "pool 11" from the first run is still in the list.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return deletions().size() == 2; }));
  worker().reply(RemoveRelayPoolResult(lastId(), false));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return second->ended(); }));
  // One close from each of the two sheets.
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] Failed to delete relay pool"));
}

TEST_F(RelayPoolDeleteSheetTest, AThrowLeavesTheSheetOpen) {
  RelayPoolDeleteActions actions;
  actions.deleteChannel = [](int64_t) -> QCoro::Task<bool> { co_return true; };
  actions.deleteRelayPool = [](std::shared_ptr<RelayPoolUI>) -> QCoro::Task<bool> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself instead of travelling in the task to whoever
    // awaits it.
    throw std::runtime_error("store is closed");
    co_return true;
  };
  auto s = sheet(10, actions);
  auto run = vornel_test::startTask(s->handleDelete());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(closes, 0);
  // Busy must drop after a throw as well, since the sheet is still open and can be used again.
  EXPECT_FALSE(s->busy());
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[ERR ] Error deleting relay pool: store is closed"));
  EXPECT_TRUE(log.contains("[RelayPoolDeleteSheetW] Error: store is closed"));
}

TEST_F(RelayPoolDeleteSheetTest, AsAModalItClosesItsOwnRoute) {
  QWidget window;
  window.resize(600, 800);
  window.show();
  auto shown = vornel_test::startTask(
      RelayPoolDeleteSheetW::show(&window, state().connectionState.getRelayPool(12)));
  // The modal builds its own sheet, so the test has to find it among the window's children once it
  // is up.
  RelayPoolDeleteSheetW* s = nullptr;
  ASSERT_TRUE(vornel_test::spinUntil([&] {
    s = window.findChild<RelayPoolDeleteSheetW*>();
    return s != nullptr;
  }));
  s->handleCancel();
  // The show task ends only when the route is gone, so its end is the proof of closing; the
  // fixture's closes counter is not involved here.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); }));

  auto again = vornel_test::startTask(
      RelayPoolDeleteSheetW::show(&window, state().connectionState.getRelayPool(12)));
  // The pointer is looked up again, as the sheet from the cancelled route must not be used any
  // more.
  ASSERT_TRUE(vornel_test::spinUntil([&] {
    s = window.findChild<RelayPoolDeleteSheetW*>();
    return s != nullptr && !s->busy();
  }));
  auto run = vornel_test::startTask(s->handleDelete());
  // Waiting for any deletion is enough only because the cancel before it sent none.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !deletions().empty(); }));
  worker().reply(RemoveRelayPoolResult(lastId(), true));
  // Both have to end: the delete run, and the show task whose route that run closes.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return again->ended() && run->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[OK  ] Relay pool deleted"));
}

}  // namespace
