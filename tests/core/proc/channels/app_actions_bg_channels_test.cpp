// Channel management over the background actions with a real store, a readable fake message
// crypto and virtual time: adding a channel (live on its pool, the user's own, its ratchet
// state), updating it (cipher settings refused), removing it with its notices and their
// flushes, an orphan's removal, and the actions going while a remove waits.
#include "core/proc/channels/app_actions_bg_channels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::runAdvancing;
using vornel_test::runTask;

// Records the message types it was given to encrypt, in order.
class RecordingCrypto : public vornel_test::FakeMsgCrypto {
 public:
  // Notes each message's type as it arrives, then lets the fake do the encryption. The type is
  // read first because the message is moved into the base call, after which its contents can't be
  // relied on.
  QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) override {
    types.push_back(message.find(vessa::Value("type"))->asText());
    co_return co_await FakeMsgCrypto::encrypt(std::move(message), std::move(context));
  }
  std::vector<std::string> types;
};

// Seeds a store on disk and runs the background actions over it. Harbour sits on a relay pool,
// while the orphan has none and so takes the path without a pool.
class AppActionsBGChannelsTest : public MyVessaTest {
 protected:
  // Works in two phases: the records are written and the store is stopped, and only then does
  // create() start the actions, which load what was left in the directory. A record added after
  // stop() would not reach them this way.
  AppActionsBGChannelsTest() {
    start();
    dropFirstRunSeed();
    // A pool without relays: nothing dials out, sends find no route and stay queued.
    pool = store->addRelayPool(RelayPoolData::blank("pool"))->dbid;
    // The link between a channel and its pool is kept on both sides. Harbour names the pool before
    // it is added, but the pool can list harbour only once addChannel() has given it a dbid, so
    // the pool is stored a second time.
    auto harbourRecord = newChannel("Harbour");
    harbourRecord->relayPoolDbid = pool;
    harbour = store->addChannel(*harbourRecord)->dbid;
    auto poolRecord = store->relayPoolDataMap().at(pool);
    poolRecord->channelDbIdList.push_back(harbour);
    store->storeRelayPool(poolRecord);
    orphan = store->addChannel(*newChannel("Orphan"))->dbid;
    stop();
    actions = runTask(AppActionsBG::create(
        dir, [this](const IsoCmd& m) { sent.push_back(m.toMap()); },
        vornel_test::inProcessActionsOptions(keys, clock, crypto)));
  }
  // The actions go while the members their callback writes to still exist: sent is declared after
  // actions, so default destruction would take it first. Waits left on the clock are ended once
  // nothing in the actions can start more.
  ~AppActionsBGChannelsTest() override {
    actions.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  AppActionsBGChannels& channels() { return *actions->channelActions; }
  MyVessa& live() { return *actions->myVessa; }
  std::vector<int64_t> myChannels() { return live().appSettingsData()->myself->channelDbIdList; }
  // Counts the ratchet states kept under a channel's uuid, not its dbid, so it still works after
  // the channel is removed.
  int64_t ratchets(const std::string& uuid) {
    return runTask(actions->procMsg->getChannelRatchetStateCount(uuid));
  }

  VirtualClock clock;
  std::shared_ptr<RecordingCrypto> crypto = std::make_shared<RecordingCrypto>();
  int64_t pool = -1;
  int64_t harbour = -1;
  int64_t orphan = -1;
  std::unique_ptr<AppActionsBG> actions;
  std::vector<vessa::Map> sent;
  std::vector<vessa::Map> replies;
  // Gathers the answers to single commands, apart from the messages the actions send through their
  // own callback into sent.
  AppActionsBGChannels::Send reply = [this](const IsoCmd& m) { replies.push_back(m.toMap()); };
};

TEST_F(AppActionsBGChannelsTest, AddMakesTheChannelLiveOnItsPoolOwnedAndWithItsRatchet) {
  auto record = newChannel("Quay");
  record->relayPoolDbid = pool;
  runAdvancing(channels().addChannelCmd(AddChannelCmd::fromObject(*record), reply), clock);
  ASSERT_EQ(replies.size(), 1u);
  // A failed add gives -1, so the range check below has to stop the test before at() is called
  // with that dbid.
  const int64_t dbid = AddChannelResult::fromMap(replies[0]).channelDbid;
  ASSERT_GE(dbid, 0);
  EXPECT_EQ(live().channelDataMap().at(dbid)->uuid, record->uuid);
  auto state = actions->connState->channelState(dbid);
  ASSERT_TRUE(state);
  auto poolState = actions->connState->relayPoolState(pool);
  EXPECT_EQ(state->relayPoolState, poolState);
  // Two states: harbour from the fixture and the channel just added.
  EXPECT_EQ(poolState->channelStates.size(), 2u);
  EXPECT_EQ(live().relayPoolDataMap().at(pool)->channelDbIdList,
            (std::vector<int64_t>{harbour, dbid}));
  EXPECT_EQ(myChannels().back(), dbid);
  EXPECT_EQ(ratchets(record->uuid), 1);

  // A pool that is not live: -1 and nothing stored.
  const size_t before = live().channelDataMap().size();
  // Calls addChannel() directly rather than through the command, so the -1 can be seen as its
  // return value.
  auto stray = newChannel("Stray");
  stray->relayPoolDbid = 77;
  EXPECT_EQ(runAdvancing(channels().addChannel(*stray), clock), -1);
  EXPECT_EQ(live().channelDataMap().size(), before);
  EXPECT_TRUE(logged("[AABG] addChannel() failed, relay pool not found: 77"));
}

TEST_F(AppActionsBGChannelsTest, UpdateRefusesCipherSettingsAndStoresTheOtherChanges) {
  // This is the live record, taken before the update. The checks below read it again, so they also
  // show that the update changes it in place.
  auto channel = actions->connState->channelState(harbour)->channelData;
  auto zaq = channel->zaq;
  auto other = newChannel("Other");
  vessa::Map changes;
  changes.set("name", std::string("Harbour 2"));
  changes.set("isReadOnly", true);
  // A refused key does not fail the whole update: the command still reports success and applies
  // name and isReadOnly.
  changes.set("zaq", other->zaq->toMap());
  runAdvancing(channels().updateChannelCmd(UpdateChannelCmd(5, harbour, changes), reply), clock);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(UpdateChannelResult::fromMap(replies[0]).success);
  EXPECT_EQ(channel->name, "Harbour 2");
  EXPECT_TRUE(channel->isReadOnly);
  EXPECT_EQ(channel->zaq, zaq);

  EXPECT_FALSE(runAdvancing(channels().updateChannel(999, changes), clock));
  EXPECT_TRUE(logged("[AABG] updateChannel() failed, channel not found: 999"));
}

TEST_F(AppActionsBGChannelsTest, RemoveTellsMembersLeaveThenDeletedThenDeletesEverywhere) {
  auto channel = actions->connState->channelState(harbour)->channelData;
  const std::string uuid = channel->uuid;
  // Gives harbour a ratchet state to lose, so that the count of 0 at the end shows a deletion.
  runAdvancing(actions->procMsg->initializeChannelRatchet(channel->zaq, uuid), clock);
  auto user = live().userSettingsData()->copyWith();
  // The orphan stays in the lists as a control: removal must take out harbour's dbid and leave its
  // neighbour.
  user->staredChannelIds = {harbour, orphan};
  user->topChannelIds = {harbour};
  live().storeUserSettings(user);
  live().appSettingsData()->myself->channelDbIdList = {harbour, orphan};

  runAdvancing(channels().removeChannelCmd(RemoveChannelCmd(6, harbour, true, true), reply), clock);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(RemoveChannelResult::fromMap(replies[0]).success);
  // Both notices have to be encrypted before the delete, which takes the channel's ratchet state
  // with it.
  EXPECT_EQ(crypto->types, (std::vector<std::string>{"leave", "deleted"}));
  EXPECT_FALSE(logged("flush timeout"));
  EXPECT_FALSE(actions->connState->channelState(harbour));
  EXPECT_FALSE(live().channelDataMap().count(harbour));
  EXPECT_TRUE(actions->connState->relayPoolState(pool)->channelStates.empty());
  EXPECT_TRUE(live().relayPoolDataMap().at(pool)->channelDbIdList.empty());
  EXPECT_EQ(live().userSettingsData()->staredChannelIds, std::vector<int64_t>{orphan});
  EXPECT_TRUE(live().userSettingsData()->topChannelIds.empty());
  EXPECT_EQ(myChannels(), std::vector<int64_t>{orphan});
  EXPECT_EQ(ratchets(uuid), 0);
  // Both notices found no relay; their queued copies went with the channel.
  EXPECT_FALSE(live().msgDataOutMap().count(harbour));
}

TEST_F(AppActionsBGChannelsTest, RemovingAnUnknownChannelSendsNothingAndWaitsOutItsFlush) {
  // No notice is queued for an unknown channel, so nothing ends the flush early and the virtual
  // clock has to run past its whole limit.
  runAdvancing(channels().removeChannelCmd(RemoveChannelCmd(7, 999, false, true), reply), clock,
               100ms);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(RemoveChannelResult::fromMap(replies[0]).success);
  EXPECT_TRUE(crypto->types.empty());
  EXPECT_TRUE(logged("[AABG] sendLeaveNotification() channel not found: 999"));
  EXPECT_TRUE(logged("[PBGi] Leave notification flush timeout"));
  EXPECT_TRUE(logged("[AABG] deleteChannel() failed, channel not found: 999"));
}

TEST_F(AppActionsBGChannelsTest, AnOrphanIsRemovedWithoutPoolWarning) {
  EXPECT_TRUE(runAdvancing(channels().deleteChannel(orphan), clock));
  EXPECT_FALSE(live().channelDataMap().count(orphan));
  EXPECT_FALSE(logged("continuing without relay pool"));
  // Deleting for everyone falls back to the local delete when the pool is gone.
  EXPECT_FALSE(runAdvancing(channels().deleteChannelIncludRelay(orphan), clock));
}

TEST_F(AppActionsBGChannelsTest, ClosingWhileARemoveWaitsForItsFlushEndsTheRemoveQuietly) {
  auto running = vornel_test::startTask(
      channels().removeChannelCmd(RemoveChannelCmd(8, 999, false, true), reply));
  // One second is short of the flush limit, so the remove is still suspended in its wait when the
  // actions are destroyed.
  clock.advance(1s);
  actions.reset();
  // The wait runs out on its own time; the remove then ends at its scope without touching
  // the destroyed actions and without a reply.
  vornel_test::spinUntil([&] {
    // The clock belongs to the fixture and outlives the actions, so the pending wait can still run
    // out on it.
    clock.advance(100ms);
    return running->ended();
  });
  EXPECT_TRUE(running->ended());
  // The reply callback is still valid here, so an empty list means the remove itself stopped
  // before answering.
  EXPECT_TRUE(replies.empty());
}

TEST(SyncMyselfChannelDbidMembership, AddsOnceAndRemovesEveryCopy) {
  struct Case {
    std::vector<int64_t> list;
    // An empty optional skips that half of the call.
    std::optional<int64_t> add, remove;
    std::vector<int64_t> after;
    bool changed;
  };
  const std::vector<Case> cases = {
      {{1, 2}, 3, std::nullopt, {1, 2, 3}, true},
      {{1, 2}, 2, std::nullopt, {1, 2}, false},
      {{1, 2, 1}, std::nullopt, 1, {2}, true},
      {{2}, std::nullopt, 5, {2}, false},
      {{1, 2}, 1, 1, {2, 1}, true},
  };
  for (const auto& c : cases) {
    auto myself = MyselfData::blank();
    myself->channelDbIdList = c.list;
    // Removal comes before adding. In the last case {1, 2} loses 1 to become {2}, then gets it
    // back at the end as {2, 1}; adding first would find 1 present and the removal would leave
    // {2}. The result is true only when the list was altered.
    EXPECT_EQ(AppActionsBGChannels::syncMyselfChannelDbidMembership(*myself, c.add, c.remove),
              c.changed);
    EXPECT_EQ(myself->channelDbIdList, c.after);
  }
}

}  // namespace
