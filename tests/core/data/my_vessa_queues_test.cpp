// The outgoing and pending message queues and the message-box index of the store facade.
#include <gtest/gtest.h>

#include "core/data/my_vessa_fixture.h"

namespace {

// Keeps the list's own order and does not sort, so comparing the result checks queue order as well
// as content. Each entry is dereferenced, so the list must hold no null.
std::vector<int64_t> serialsOf(const MyVessa::MsgOutList& list) {
  std::vector<int64_t> out;
  for (const auto& e : list) out.push_back(e->serial);
  return out;
}

}  // namespace

TEST_F(MyVessaTest, OutgoingEntriesTakeConsecutiveSerials) {
  start();
  auto a = store->storeMsgOut(1, 0, {1}, 1000, 1, "me", true);
  auto b = store->storeMsgOut(1, 0, {2}, 2000, 2, "me", false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->serial, a->serial + 1);
  EXPECT_EQ(serialsOf(store->msgDataOutMap().at(1)), (std::vector<int64_t>{a->serial, b->serial}));
  // Comparing shared pointers compares addresses: the queue must hold the very object
  // storeMsgOut() returned, and an equal copy would fail.
  EXPECT_EQ(store->msgDataOutMap().at(1)[1], b);
  restart();
  // The stored counter holds the next serial to hand out, hence one past the last entry, and it
  // has to survive the restart together with the queue.
  EXPECT_EQ(store->appSettingsData()->msgOutSerial, b->serial + 1);
  ASSERT_EQ(store->msgDataOutMap().at(1).size(), 2u);
  EXPECT_FALSE(store->msgDataOutMap().at(1)[1]->storedLocally);
}

TEST_F(MyVessaTest, QueueReplaceUpdateAndDelete) {
  start();
  for (int i = 0; i < 3; ++i) store->storeMsgOut(1, 0, {1}, 1000 + i, 0, "me", true);
  store->storeMsgOut(2, 0, {1}, 5000, 0, "me", true);
  auto middle = store->msgDataOutMap().at(1)[1];

  // Re-queued with a serial already queued: replaced in place.
  auto retry = std::make_shared<MsgDataOutCache>(middle->serial, 1, 1, vessa::Bytes{9}, 1001);
  store->addMsgOutToQueue(retry);
  ASSERT_EQ(store->msgDataOutMap().at(1).size(), 3u);
  // This checks object identity again: the queue now holds the caller's retry object, still in the
  // middle position.
  EXPECT_EQ(store->msgDataOutMap().at(1)[1], retry);
  EXPECT_EQ(serialsOf(store->msgDataOutMap().at(1)), (std::vector<int64_t>{0, 1, 2}));

  // An update of an entry that is not queued reaches only the box, until the next load.
  store->updateMsgOut(std::make_shared<MsgDataOutCache>(40, 3, 0, vessa::Bytes{4}, 7000));
  // Uses count() because at() would throw for a channel that has no queue.
  EXPECT_FALSE(store->msgDataOutMap().count(3));

  store->deleteMsgOut(*store->msgDataOutMap().at(1)[0]);
  EXPECT_EQ(serialsOf(store->msgDataOutMap().at(1)), (std::vector<int64_t>{1, 2}));
  // The return value is the number of entries removed. Serial 0 is already gone, so 2 of the
  // original 3 are left; the channel's key then leaves the map, and a repeated call returns 0.
  EXPECT_EQ(store->deleteMsgOutForChannel(1), 2);
  EXPECT_FALSE(store->msgDataOutMap().count(1));
  EXPECT_EQ(store->deleteMsgOutForChannel(1), 0);

  restart();
  EXPECT_FALSE(store->msgDataOutMap().count(1));
  EXPECT_EQ(store->msgDataOutMap().at(2).size(), 1u);
  ASSERT_EQ(store->msgDataOutMap().at(3).size(), 1u);
  EXPECT_EQ(store->msgDataOutMap().at(3)[0]->serial, 40);

  // A serial already in the box (written under a counter that did not reach the disk) is
  // never handed out again: the next entry goes past the largest one.
  int64_t next = store->appSettingsData()->msgOutSerial;
  // Puts a record under the very serial the counter would hand out next. storeMsgOut() must then
  // skip both this one and 40, which gives 41.
  store->updateMsgOut(std::make_shared<MsgDataOutCache>(next, 3, 0, vessa::Bytes{5}, 8000));
  EXPECT_EQ(store->storeMsgOut(3, 0, {6}, 9000, 0, "me", true)->serial, 41);
  restart();
  // After loading, the queue is in ascending serial order, not in the order of writing: 40 was
  // written before the entry numbered next.
  EXPECT_EQ(serialsOf(store->msgDataOutMap().at(3)), (std::vector<int64_t>{next, 40, 41}));
}

// The engine keeps entries it took from the queue across a suspend (a resend in flight, the
// retry queue): written back after the resume, they reach the reopened box, and a later start
// reads what was written last.
TEST_F(MyVessaTest, EntriesTakenBeforeASuspendAreWrittenAfterTheResume) {
  start();
  auto inFlight = store->storeMsgOut(1, 0, {1}, 1000, 1, "me", false);
  ASSERT_TRUE(store->storeMsgOut(1, 0, {2}, 2000, 2, "me", false));
  const auto taken = store->takeMsgOutQueue(1);
  ASSERT_EQ(taken.size(), 2u);
  // The shared pointers in inFlight and taken outlive the closing, so both entries can still be
  // written once the boxes are open again.
  store->closeAllBoxes();
  store->resume();

  // The entry was stored with false, so reading true after the restart proves that this later
  // write reached the reopened box.
  inFlight->storedLocally = true;
  store->updateMsgOut(inFlight);
  store->addMsgOutToQueue(taken[1]);
  EXPECT_FALSE(logged("updateMsgOut() error"));
  EXPECT_FALSE(logged("addMsgOutToQueue() error"));
  restart();
  ASSERT_EQ(store->msgDataOutMap().at(1).size(), 2u);
  EXPECT_TRUE(store->msgDataOutMap().at(1)[0]->storedLocally);
  EXPECT_EQ(store->msgDataOutMap().at(1)[1]->timestamp, 2000);
}

TEST_F(MyVessaTest, PendingMessagesByChannel) {
  start();
  EXPECT_TRUE(store->getPendingMsgCountsByChannel().empty());
  // One counter serves both channels: the inserts 2, 1, 2, 2, 1 take serials 0 to 4, so channel 2
  // owns 0, 2 and 3 while channel 1 owns 1 and 4.
  for (int64_t channel : {2, 1, 2, 2, 1})
    store->storePendingMsg(channel, 10, 20, 0, {1, 2}, 5, 100 + channel, 0, "peer");
  auto pending = store->getAllPendingMsgs(2);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0]->serial, 0);
  EXPECT_EQ(pending[1]->serial, 2);
  EXPECT_EQ(pending[2]->serial, 3);
  EXPECT_EQ(pending[0]->relaySequence, 102);
  EXPECT_EQ(store->getPendingMsgCountsByChannel(), (std::map<int64_t, int64_t>{{1, 2}, {2, 3}}));
  // The argument is a serial, not a channel: this removes channel 1's first message and leaves
  // serial 4, the single one counted after the restart.
  store->deletePendingMsg(1);
  EXPECT_EQ(store->deletePendingMsgsForChannel(2), 3);
  EXPECT_EQ(store->deletePendingMsgsForChannel(2), 0);
  restart();
  EXPECT_EQ(store->getPendingMsgCountsByChannel(), (std::map<int64_t, int64_t>{{1, 1}}));
  // Four of the five messages were deleted, yet the counter stays one past serial 4, so deleting
  // does not free numbers.
  EXPECT_EQ(store->appSettingsData()->pendingMsgSerial, 5);
}

TEST_F(MyVessaTest, MessageBoxIndexIsSharedInMemoryAndCopiedToTheBox) {
  start();
  // A direct handle on the index box lets the test tell what was written from what the map in
  // memory holds.
  auto indexBox =
      vessa::Vessa().lazyBox<MsgBoxManagerData>(store->appSettingsData()->msgMetadataFilename);
  auto index = store->getOrCreateMsgBoxManagerData(4);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->nextIndex, 0);
  EXPECT_TRUE(indexBox->containsKey(4));
  int64_t dead = indexBox->deletedEntries();
  EXPECT_EQ(store->getOrCreateMsgBoxManagerData(4), index);
  EXPECT_EQ(indexBox->deletedEntries(), dead) << "the second call writes nothing";

  index->incrementMessageIndex();
  store->storeMsgBoxManagerData(index);
  // Changed after the store call, so the shared object in the map sees it but the box does not. A
  // change has to be stored again to outlast a restart.
  index->archives.push_back("later");
  EXPECT_EQ(store->msgBoxManagerDataMap().at(4)->archives.size(), 1u);
  EXPECT_TRUE(indexBox->get(4)->archives.empty());
  restart();
  EXPECT_EQ(store->msgBoxManagerDataMap().at(4)->nextIndex, 1);
  EXPECT_TRUE(store->msgBoxManagerDataMap().at(4)->archives.empty());
}

TEST_F(MyVessaTest, PageReadsComeFromTheMessageStore) {
  start();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        vornel_test::runTask(store->msgBoxManager().storeMessage(1, {uint8_t(i)}, i, "me")));
  // Pages run newest first: of serials 0 to 4, the first page of three starts at 4.
  auto recent = vornel_test::runTask(store->getChannelRecentMsgs(1, 3));
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0]->serial, 4);
  // Continues below the recent page. Only serials 1 and 0 remain, so two messages come back,
  // starting at 1.
  auto older = vornel_test::runTask(store->getChannelPrevMsgs(1, 3));
  ASSERT_EQ(older.size(), 2u);
  EXPECT_EQ(older[0]->serial, 1);
  EXPECT_EQ(store->msgBoxManagerDataMap().at(1)->totalMsgs, 5);
}
