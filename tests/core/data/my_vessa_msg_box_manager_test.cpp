/*
 * Runs the per-channel message store on real box files with an in-memory index, and checks
 * returned values, the index record and the keys on disk against each other. Serials count up from
 * 0, and serial s belongs to box s / 1000: a slot in the archive list, or the active box for the
 * newest ones. The recent read sets a paging cursor from which the older pages walk down. Most
 * tests finish one task before starting the next; those about ordering start several calls first,
 * and the last two hold a purge at a gate to see what other operations do meanwhile.
 */
#include "core/data/my_vessa_msg_box_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/core/data/msg_box_manager_fixture.h"

namespace vornel_test {
namespace {

using MsgBoxManager = MsgBoxManagerTest;

TEST_F(MsgBoxManager, FirstStoreMakesTheIndexAndTakesSerialZero) {
  EXPECT_EQ(store(), 0);
  const auto& idx = indexOf();
  EXPECT_EQ(idx.nextIndex, 1);
  EXPECT_EQ(idx.totalMsgs, 1);
  EXPECT_TRUE(idx.archives.empty());
  // `written` holds a copy made at write time, so this shows that the record was stored again
  // after the serial was taken, and not just changed in the shared object.
  EXPECT_EQ(index.written.at(kChannel)->nextIndex, 1);
  EXPECT_EQ(keysOfBox(idx.active), std::vector<int64_t>{0});

  auto msgs = vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 1));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]->data, (vessa::Bytes{1, 2, 3}));
  EXPECT_EQ(msgs[0]->sender, "u1");
  EXPECT_EQ(msgs[0]->counter, 1);
}

// Archive k holds exactly the serials 1000k .. 1000k + 999, whatever was deleted from the
// active box before it was archived.
TEST_F(MsgBoxManager, RotatesWhenTheSerialReachesTheNextThousand) {
  // These take serials 0 to 999 and fill the first box without rotating; the store that takes
  // serial 1000 is the one that rotates.
  storeN(1000);
  EXPECT_TRUE(indexOf().archives.empty());
  // The deletions leave 997 entries in the box. A rotation that counted entries instead of serials
  // would put serial 1000 in this box too.
  for (int64_t s : {10, 500, 999})
    EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, s)));

  const std::string firstActive = indexOf().active;
  EXPECT_EQ(store(), 1000);
  ASSERT_EQ(indexOf().archives.size(), 1u);
  EXPECT_EQ(indexOf().archives[0], firstActive);
  EXPECT_EQ(index.written.at(kChannel)->archives, indexOf().archives);
  EXPECT_NE(indexOf().active, firstActive);
  EXPECT_EQ(keysOfBox(indexOf().active), std::vector<int64_t>{1000});
  auto archived = keysOfBox(firstActive);
  EXPECT_EQ(archived.size(), 997u);
  EXPECT_EQ(archived.front(), 0);
  // The last key is 998 because 999 was deleted while the box was still active.
  EXPECT_EQ(archived.back(), 998);
  EXPECT_TRUE(logged("[MBM] For channel: 7 Archived box " + firstActive + " -> new active: "));

  storeN(999);  // serials 1001..1999 stay in the second box
  EXPECT_EQ(indexOf().archives.size(), 1u);
  EXPECT_EQ(store(), 2000);
  EXPECT_EQ(indexOf().archives.size(), 2u);

  // Serials are found where the layout puts them.
  EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, 1999)));
  EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, 998)));
  // 999 belongs to the first archive as well, but was deleted before the rotation, so a second
  // delete is refused.
  EXPECT_FALSE(vornel_test::runTask(manager->deleteMessage(kChannel, 999)));

  auto diag = vornel_test::runTask(manager->diagBoxReadback(kChannel));
  // Serials 0 to 2000 make 2001 handed out; five were deleted, which leaves 1996. By box that is
  // 1000 - 4 = 996, 1000 - 1 = 999, and 1 in the active box.
  EXPECT_EQ(diag.missingSampleFirst20, (std::vector<int64_t>{10, 500, 998, 999, 1999}));
  EXPECT_EQ(diag.missingSerialsCount, 5);
  EXPECT_EQ(diag.msgIndex, 2001);
  EXPECT_EQ(diag.totalMessages, 1996);
  EXPECT_EQ(diag.boxReadbackTotal, 1996);
  ASSERT_EQ(diag.perBox.size(), 3u);
  EXPECT_EQ(diag.perBox[0], (BoxReadbackEntry{firstActive, 996}));
  EXPECT_EQ(diag.perBox[1].length, 999);
  EXPECT_EQ(diag.perBox[2], (BoxReadbackEntry{indexOf().active, 1}));
}

TEST_F(MsgBoxManager, BackToBackStoresTakeConsecutiveSerialsAndAFailureBlocksNothing) {
  // Makes the first index lookup throw. That call answers with no serial and uses none up, so the
  // two calls queued after it still get 0 and 1.
  index.failGets = 1;
  auto failing = manager->storeMessage(kChannel, {1}, {}, {});
  auto first = manager->storeMessage(kChannel, {2}, {}, {});
  auto second = manager->storeMessage(kChannel, {3}, {}, {});
  EXPECT_EQ(vornel_test::runTask(std::move(failing)), std::nullopt);
  EXPECT_EQ(vornel_test::runTask(std::move(first)), 0);
  EXPECT_EQ(vornel_test::runTask(std::move(second)), 1);
  EXPECT_TRUE(logged("[MBM] Error storing encrypted message: index box unavailable"));
  auto msgs = vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 5));
  ASSERT_EQ(msgs.size(), 2u);
  // Range reads answer newest first, so the later store comes at the front.
  EXPECT_EQ(msgs[0]->data, vessa::Bytes{3});
  EXPECT_EQ(msgs[1]->data, vessa::Bytes{2});
}

TEST_F(MsgBoxManager, DeleteRefusesUnknownAndRepeatedSerials) {
  storeN(5);
  // With five messages the valid serials are 0 to 4: -1 lies below them, 5 is the next one to be
  // given out, and 99 is far past it.
  for (int64_t serial : {-1, 5, 99}) {
    EXPECT_FALSE(vornel_test::runTask(manager->deleteMessage(kChannel, serial))) << serial;
    EXPECT_TRUE(logged("[MBM] Invalid serial " + std::to_string(serial) +
                       " for channel 7 (msgIndex: 5 total: 5)"));
  }
  EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, 2)));
  // Serial 2 is still within the valid range, so this refusal comes from the box lookup and has
  // its own log text.
  EXPECT_FALSE(vornel_test::runTask(manager->deleteMessage(kChannel, 2)));
  EXPECT_TRUE(logged("[MBM] Message with serial 2 not found in box " + indexOf().active));
  EXPECT_EQ(indexOf().totalMsgs, 4);
  // A delete lowers the total but not the next serial, so the number of a deleted message is not
  // given out again.
  EXPECT_EQ(indexOf().nextIndex, 5);
  EXPECT_EQ(index.written.at(kChannel)->totalMsgs, 4);
  EXPECT_EQ(keysOfBox(indexOf().active), (std::vector<int64_t>{0, 1, 3, 4}));
}

// Reads the recent window and then every older page until an empty one; answers them all.
std::vector<std::vector<int64_t>> pageThrough(MyVessaMsgBoxManager& manager, int64_t channel) {
  // The recent read has to come first: it sets the cursor anew, so a walk that an earlier caller
  // finished does not affect this one.
  std::vector<std::vector<int64_t>> pages{
      serialsOf(vornel_test::runTask(manager.getRecentMsgsEnc(channel, 20)))};
  while (true) {
    auto page = serialsOf(vornel_test::runTask(manager.getPrevMsgsEnc(channel, 20)));
    // An empty page is the end mark. A short page is kept, and one more read follows it.
    if (page.empty()) break;
    pages.push_back(page);
  }
  return pages;
}

// Joining the pages in order lets one comparison catch a serial lost or repeated at a page edge.
std::vector<int64_t> flatten(const std::vector<std::vector<int64_t>>& pages) {
  std::vector<int64_t> out;
  for (const auto& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MsgBoxManager, PagesOfTwentyOverFiftyMessages) {
  storeN(50);
  // Without a paging state the walk starts below the newest page.
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 20))),
            descending(29, 10));
  // With no cursor the walk started at 50 - 20 = 30, as if 49 to 30 had already been shown, and it
  // logs that it had to do so.
  EXPECT_TRUE(logged("getPrevMsgsEnc() called before pagination init for channel 7"));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 20))),
            descending(9, 0));
  EXPECT_TRUE(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 20)).empty());

  auto pages = pageThrough(*manager, kChannel);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], descending(49, 30));
  EXPECT_EQ(pages[1], descending(29, 10));
  EXPECT_EQ(pages[2], descending(9, 0));

  // A cursor seeded from the UI's oldest serial.
  vornel_test::runTask(manager->resetPagination(kChannel));
  // With the state gone, the serial passed to the next call becomes the start. It is exclusive: 35
  // gives 34 down to 15, and the oldest serial returned is the new cursor.
  EXPECT_FALSE(manager->pagingState(kChannel).has_value());
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 20, 35))),
            descending(34, 15));
  EXPECT_EQ(manager->pagingState(kChannel)->cursorSerial, 15);
}

TEST_F(MsgBoxManager, PagingSkipsDeletedMessages) {
  storeN(50);
  std::vector<int64_t> expected;
  for (int64_t s = 49; s >= 0; --s)
    if (s != 45 && s != 30 && s != 29 && s != 5) expected.push_back(s);
  for (int64_t s : {45, 30, 29, 5})
    ASSERT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, s)));

  // A page counts messages found, not serials passed. The first runs from 49 to 27 to collect 20,
  // the second from 26 to 7, and the last holds the six that remain.
  auto pages = pageThrough(*manager, kChannel);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 20u);
  EXPECT_EQ(pages[1].size(), 20u);
  EXPECT_EQ(flatten(pages), expected);
}

// After the purge empties the first archive, the later serials stay where they were.
TEST_F(MsgBoxManager, PagingAndDeletingAfterAnArchiveWasPurged) {
  // Gives two full archives, 0 to 999 and 1000 to 1999, and an active box with 2000 to 2049.
  storeN(2050);
  auto expiredBelow1000 =
      [](int64_t, std::shared_ptr<MsgDataEnc> m) -> QCoro::Task<std::optional<vessa::DateTime>> {
    // Serials below 1000 are dated near 1'000'000'000'000 and the others near 3'000'000'000'000,
    // on either side of the cutoff of 2'000'000'000'000.
    co_return vessa::DateTime{(m->serial < 1000 ? 1'000'000 : 3'000'000) * 1'000'000LL + m->serial};
  };
  auto result = vornel_test::runTask(manager->purgeMessagesOlderThan(
      kChannel, vessa::DateTime{2'000'000'000'000LL}, expiredBelow1000));
  EXPECT_EQ(result.deleted, 1000);
  // The purged archive keeps its slot. If the slot were removed, serial 1500 would still be looked
  // up at position 1500 / 1000 = 1, which would no longer be its box.
  ASSERT_EQ(indexOf().archives.size(), 2u);
  EXPECT_EQ(indexOf().archives[0], "");
  EXPECT_EQ(index.written.at(kChannel)->archives[0], "");
  EXPECT_EQ(indexOf().totalMsgs, 1050);

  EXPECT_EQ(flatten(pageThrough(*manager, kChannel)), descending(2049, 1000));
  EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, 1500)));
  // 500 is below the next serial, so it passes the range check and is refused at the purged slot.
  EXPECT_FALSE(vornel_test::runTask(manager->deleteMessage(kChannel, 500)));
  EXPECT_TRUE(logged("[MBM] Message with serial 500 not found in box (purged archive 0)"));

  auto recent = serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20)));
  EXPECT_EQ(recent, descending(2049, 2030));
  auto diag = vornel_test::runTask(manager->diagBoxReadback(kChannel));
  EXPECT_EQ(diag.perBox[0], (BoxReadbackEntry{"(purged archive 0)", 0}));
  // The 1000 purged serials and the deleted 1500.
  EXPECT_EQ(diag.missingSerialsCount, 1001);
}

TEST_F(MsgBoxManager, RangeReadEdgeCases) {
  // The read itself creates the channel's index record; without one, `indexOf` on the next line
  // would throw.
  EXPECT_TRUE(vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 5)).empty());
  EXPECT_FALSE(root->isBoxOpen(indexOf().active));  // an empty channel opens no box

  storeN(3);
  EXPECT_TRUE(vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 0)).empty());
  EXPECT_TRUE(vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, -4)).empty());
  // Asking for more than the channel holds gives what there is.
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 10))),
            descending(2, 0));
}

TEST_F(MsgBoxManager, RecentWindowOfAnEmptyChannelLeavesACursorlessState) {
  EXPECT_TRUE(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20)).empty());
  auto state = manager->pagingState(kChannel);
  // A state without a cursor differs from no state: it records that the channel was read and found
  // empty, and the older page is then empty too.
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->cursorSerial.has_value());
  EXPECT_TRUE(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 20)).empty());
}

// The newest messages come from the newest boxes: an old archive that cannot be read does
// not disturb the recent window, while a read that needs it reports it and goes on.
TEST_F(MsgBoxManager, RecentWindowReadsOnlyTheBoxesItNeeds) {
  storeN(2050);
  const std::string oldest = indexOf().archives[0];
  ASSERT_TRUE(boxFileExists(oldest));
  std::filesystem::path file = std::filesystem::path(dir) / (oldest + ".vessa");
  // A directory in the file's place makes the open fail. With the file merely removed, the open
  // could start an empty box and the test would see no error.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // opening it now fails

  // The active box holds 2000 to 2049, enough for all 20, so no archive is needed.
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(2049, 2030));
  EXPECT_FALSE(logged("Error accessing box"));

  auto all = vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 2050));
  // The 50 active messages and the 1000 of the second archive; the range read skips the box it
  // could not open.
  EXPECT_EQ(all.size(), 1050u);
  EXPECT_TRUE(logged("[MBM] Error accessing box " + oldest));

  // The page walk passes the error on.
  EXPECT_THROW(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 2000)), std::exception);
  // Below the window's cursor of 2030, just 1030 serials lie above the broken archive, so a
  // request for 2000 had to open it. Here the error is logged and also thrown.
  EXPECT_TRUE(logged("[MBM] Error getting next messages: "));
}

TEST_F(MsgBoxManager, DeleteOneChannelDataStartsTheChannelAgain) {
  storeN(1001);
  // The active box holds serial 1000 alone, so the other 19 come from the archive, which opens it.
  vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20));
  // A copy is taken because the deletion gives the channel a new index state, and the old box
  // names are needed afterwards.
  const auto old = *indexOf().copyWith();
  ASSERT_TRUE(root->isBoxOpen(old.archives[0]));  // the window reached into it
  EXPECT_TRUE(vornel_test::runTask(manager->deleteOneChannelData(kChannel)));
  EXPECT_FALSE(root->isBoxOpen(old.archives[0]));
  EXPECT_FALSE(boxFileExists(old.active));
  EXPECT_FALSE(boxFileExists(old.archives[0]));
  EXPECT_FALSE(manager->pagingState(kChannel).has_value());
  const auto& fresh = *index.written.at(kChannel);
  EXPECT_EQ(fresh.nextIndex, 0);
  EXPECT_EQ(fresh.totalMsgs, 0);
  EXPECT_TRUE(fresh.archives.empty());
  EXPECT_NE(fresh.active, old.active);

  EXPECT_EQ(store(), 0);
  EXPECT_EQ(keysOfBox(indexOf().active), std::vector<int64_t>{0});
  EXPECT_TRUE(logged("[MBM] Deleted all data for channel 7"));
}

// Suspending closes the active box and the archives kept open; both open again on next use.
TEST_F(MsgBoxManager, ClosedBoxesOpenAgainOnNextUse) {
  storeN(1010);
  // The active box holds 1000 to 1009, so a window of 20 takes its other ten, 999 to 990, from
  // this archive.
  const std::string archive = indexOf().archives.at(0);
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(1009, 990));
  EXPECT_TRUE(root->isBoxOpen(archive));
  manager->closeAllBoxes();
  EXPECT_FALSE(root->isBoxOpen(indexOf().active));
  EXPECT_FALSE(root->isBoxOpen(archive));
  // Closing the boxes leaves the index as it was, so the serials go on from 1010.
  EXPECT_EQ(store(), 1010);
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(1010, 991));
}

// A channel keeps its most recently used archives open, at most two; the older ones close.
TEST_F(MsgBoxManager, RecentArchivesStayOpenWithinTheChannelLimit) {
  storeN(3010);
  const auto archives = indexOf().archives;
  // Asks the root by name and opens nothing, so checking does not change which archives count as
  // recently used.
  auto openArchives = [&] {
    std::vector<bool> open;
    for (const auto& name : archives) open.push_back(root->isBoxOpen(name));
    return open;
  };
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(3009, 2990));
  // The window needs ten messages from the newest archive. The two older ones are closed, so
  // rotation does not leave archived boxes open.
  EXPECT_EQ(openArchives(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 1500))),
            descending(2989, 1490));
  EXPECT_EQ(openArchives(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getPrevMsgsEnc(kChannel, 1500))),
            descending(1489, 0));
  // This page reads 1489 to 1000 from the middle archive and then 999 to 0 from the oldest. The
  // newest was used longest ago and closes to stay within two.
  EXPECT_EQ(openArchives(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(3009, 2990));
  // The last page used the middle archive before the oldest one, so the middle one makes room for
  // the newest.
  EXPECT_EQ(openArchives(), (std::vector<bool>{true, false, true}));
}

// A delete through an archive kept open is what later reads and the file show.
TEST_F(MsgBoxManager, DeletesThroughAnOpenArchiveReachReadsAndTheFile) {
  storeN(1010);
  const std::string archive = indexOf().archives.at(0);
  vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20));
  ASSERT_TRUE(root->isBoxOpen(archive));
  EXPECT_TRUE(vornel_test::runTask(manager->deleteMessage(kChannel, 995)));
  EXPECT_FALSE(vornel_test::runTask(manager->deleteMessage(kChannel, 995)));

  // 1009 to 996 are 14 messages, so six more, 994 to 989, fill the window past the deleted 995.
  std::vector<int64_t> expected = descending(1009, 996);
  for (int64_t s : descending(994, 989)) expected.push_back(s);
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))), expected);
  // Closed first so that the keys below are read from the file and not through the box the manager
  // had open.
  manager->closeAllBoxes();
  auto keys = keysOfBox(archive);
  EXPECT_EQ(keys.size(), 999u);
  EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), 995));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))), expected);
}

// While a purge waits for a date, other channels' reads may close every archive the manager
// keeps open; the archive the purge works on is its own and stays open.
TEST_F(MsgBoxManager, APurgeKeepsItsArchiveWhileOtherChannelsReadTheirs) {
  // Two archives per channel and two over all channels, so another channel with two archives can
  // take up the whole allowance.
  manager = newManager({2, 2});
  storeN(1010);
  vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20));
  ASSERT_TRUE(root->isBoxOpen(indexOf().archives.at(0)));

  auto gate = std::make_shared<Gate>();
  auto expiredBelow500 =
      [gate](int64_t,
             std::shared_ptr<MsgDataEnc> m) -> QCoro::Task<std::optional<vessa::DateTime>> {
    // The captured gate lives in the lambda object, not in the coroutine's frame, so that object
    // must outlive a call suspended here.
    co_await gate->wait();
    co_return vessa::DateTime{(m->serial < 500 ? 1'000'000 : 3'000'000) * 1'000'000LL};
  };
  auto purge = manager->purgeMessagesOlderThan(kChannel, vessa::DateTime{2'000'000'000'000LL},
                                               expiredBelow500);
  // The purge has run up to its first date request and waits there, with one date asked for at a
  // time.
  ASSERT_EQ(gate->waiting(), 1u);
  // Channel 8 now has two full archives. Reading it whole opens both, which fills the limit and
  // pushes out the archive the first channel's read had opened.
  storeN(2010, 8);
  EXPECT_EQ(vornel_test::runTask(manager->getMsgsRangeEnc(8, 2010)).size(), 2010u);

  // Resumes the waiting request; later ones find the gate open and do not suspend.
  gate->open();
  EXPECT_EQ(vornel_test::runTask(std::move(purge)).deleted, 500);
  EXPECT_FALSE(logged("[MBM] Error"));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getMsgsRangeEnc(kChannel, 1010))),
            descending(1009, 500));
}

// While the purge waits for a date, the channel's other operations wait their turn and then
// run in call order; other channels are not held up.
TEST_F(MsgBoxManager, OperationsOfAChannelQueueBehindAWaitingPurge) {
  storeN(3);
  storeN(1, 8);
  auto gate = std::make_shared<Gate>();
  auto gated = [gate](int64_t,
                      std::shared_ptr<MsgDataEnc>) -> QCoro::Task<std::optional<vessa::DateTime>> {
    co_await gate->wait();
    co_return vessa::DateTime{4'000'000'000'000'000LL};  // fresh
  };
  auto purge =
      manager->purgeMessagesOlderThan(kChannel, vessa::DateTime{1'000'000'000'000LL}, gated);
  ASSERT_EQ(gate->waiting(), 1u);

  // All five calls are made while the purge waits, and their order is what the results below
  // depend on.
  auto stored = manager->storeMessage(kChannel, {9}, {}, {});
  auto deleted = manager->deleteMessage(kChannel, 0);
  auto recent = manager->getRecentMsgsEnc(kChannel, 20);
  auto reset = manager->deleteOneChannelData(kChannel);
  auto afterReset = manager->storeMessage(kChannel, {10}, {}, {});
  EXPECT_FALSE(stored.isReady());
  EXPECT_FALSE(recent.isReady());
  EXPECT_EQ(store(8), 1);  // another channel is free

  gate->open();
  // Nothing has run the event loop since the gate opened, so the purge and the whole queue behind
  // it finished inside `open`.
  EXPECT_TRUE(purge.isReady());
  EXPECT_TRUE(afterReset.isReady());
  EXPECT_EQ(vornel_test::runTask(std::move(purge)).deleted, 0);
  // Serial 3 follows 0 to 2. The recent read then shows that store and the removal of 0 but not
  // yet the reset, and the final store starts again at 0.
  EXPECT_EQ(vornel_test::runTask(std::move(stored)), 3);
  EXPECT_TRUE(vornel_test::runTask(std::move(deleted)));
  EXPECT_EQ(serialsOf(vornel_test::runTask(std::move(recent))), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_TRUE(vornel_test::runTask(std::move(reset)));
  EXPECT_EQ(vornel_test::runTask(std::move(afterReset)), 0);
}

}  // namespace
}  // namespace vornel_test
