// Clearing and reloading over a real store on a temporary folder; the message engine's
// outbound queue and out-queue callback are played by the test.
#include "core/proc/clear/app_actions_bg_clear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/channel_state.h"
#include "core/data/msg_box_manager_fixture.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

class AppActionsBGClearTest : public MyVessaTest {
 protected:
  AppActionsBGClearTest() {
    start();
    channel = store->addChannel(*newChannel("Harbour"));
    me = channel->me->uuid;
    actions = makeActions(nullptr);
  }
  // `sentStampOf` plays the message engine's reading of a stored message.
  std::unique_ptr<AppActionsBGClear> makeActions(AppActionsBGClear::SentStampOf sentStampOf) {
    return std::make_unique<AppActionsBGClear>(
        *store,
        [this](int64_t dbid) -> std::shared_ptr<ChannelState> {
          auto it = store->channelDataMap().find(dbid);
          if (it == store->channelDataMap().end()) return nullptr;
          return std::make_shared<ChannelState>(ChannelState{it->second, nullptr});
        },
        [this](const IsoCmd& m) { sent.push_back(m.toMap()); },
        [this](int64_t dbid, MsgData msg) -> QCoro::Task<void> {
          queued.push_back(msg);
          // The engine: a notice without a route stays in the outbound cache.
          if (!relayOnline)
            store->storeMsgOut(dbid, 0, {1}, RecordTime::toMillis(msg.timestamp()), 0,
                               msg.userUuid(), true);
          if (outQueueCallback) outQueueCallback();  // its processing round ends
          co_return;
        },
        [this](std::function<void()> callback) {
          if (!refuseCallback || !callback) outQueueCallback = std::move(callback);
        },
        clock, std::move(sentStampOf));
  }
  ~AppActionsBGClearTest() override {
    actions.reset();
    vornel_test::endWaitsLeftOn(clock);
  }

  // 120 messages, 3 reaction records, 2 attachment records with 4 files, ratchet states of
  // this user and a peer, 2 queued outgoing and 1 pending incoming message, 5 unread.
  void fill() {
    const int64_t dbid = channel->dbid;
    for (int i = 0; i < 120; ++i)
      ASSERT_TRUE(
          vornel_test::runTask(store->msgBoxManager().storeMessage(dbid, {uint8_t(i)}, i, "peer")));
    for (int64_t ts : {1000, 2000, 3000})
      store->reactionsStore().procReaction(dbid, channel->reactionsBoxCuid, ts, "+1", "peer");
    for (int64_t key : {1000, 2000})
      store->attachmentsStore().storeAttachments(dbid, channel->attachmentsBoxCuid, key,
                                                 std::make_shared<MsgDataAttachments>());
    for (const char* id : {"f1", "f2", "t1", "t2"})
      store->attachmentFileManager().writeEncryptedFile(dbid, id, {1, 2, 3});
    for (const std::string& sender : {me, std::string("peer")})
      store->ratchetStateManager().save(std::make_shared<RatchetState>(
          vessa::Bytes(32, 1), vessa::Bytes(32, 2), channel->uuid, sender));
    store->storeMsgOut(dbid, 0, {9}, 11, 1, me, true);
    store->storeMsgOut(dbid, 0, {9}, 12, 2, me, true);
    store->storePendingMsg(dbid, 7, 8, 0, {5}, std::nullopt, std::nullopt, 3, "peer");
    auto updated = channel->copyWith();
    updated->newMsgCount = 5;
    store->storeChannel(*updated);
  }

  bool hasState(const std::string& sender) {
    return store->ratchetStateManager().load(channel->uuid, sender) != nullptr;
  }
  ClearChannelMessagesResult clear(bool notifyMembers, int64_t id = 1) {
    std::vector<vessa::Map> replies;
    vornel_test::runTask(actions->clearChannelMessagesCmd(
        ClearChannelMessagesCmd(id, channel->dbid, notifyMembers), [&](const IsoCmd& m) {
          replies.push_back(m.toMap());
          sent.push_back(m.toMap());
        }));
    EXPECT_EQ(replies.size(), 1u);
    return ClearChannelMessagesResult::fromMap(replies.at(0));
  }
  std::vector<UIClearChannelMessagesCmd> notices() const {
    std::vector<UIClearChannelMessagesCmd> out;
    for (const auto& m : sent)
      if (m.find(vessa::Value("isoCmd"))->asText() == "UIClearChannelMessagesCmd")
        out.push_back(UIClearChannelMessagesCmd::fromMap(m));
    return out;
  }

  VirtualClock clock;
  std::shared_ptr<ChannelData> channel;
  std::string me;
  std::unique_ptr<AppActionsBGClear> actions;
  std::vector<vessa::Map> sent;
  std::vector<MsgData> queued;
  std::function<void()> outQueueCallback;
  bool relayOnline = true;
  bool refuseCallback = false;
};

TEST_F(AppActionsBGClearTest, ALocalClearCountsAndEmptiesEverythingButKeepsRatchetStates) {
  fill();
  const auto result = clear(false);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.resetUnreadCount);
  const std::vector<int64_t> counts = {result.deletedMessages,       result.deletedReactions,
                                       result.deletedAttachmentMeta, result.deletedAttachmentFiles,
                                       result.deletedRatchetStates,  result.deletedQueuedOutgoing,
                                       result.deletedPendingIncoming};
  EXPECT_EQ(counts, (std::vector<int64_t>{120, 3, 2, 4, 0, 2, 1}));
  EXPECT_TRUE(queued.empty());

  // The notification goes out before the reply, with the same counts and no clearing member.
  ASSERT_EQ(sent.size(), 2u);
  const auto notice = notices().at(0);
  EXPECT_EQ(sent[1].find(vessa::Value("isoCmd"))->asText(), "ClearChannelMessagesResult");
  EXPECT_FALSE(notice.clearedByUuid);
  EXPECT_EQ(notice.deletedMessages, 120);
  EXPECT_EQ(notice.deletedAttachmentFiles, 4);

  // Peers still rely on these.
  EXPECT_TRUE(hasState(me));
  EXPECT_TRUE(hasState("peer"));

  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(fs::path(dir) / (channel->reactionsBoxCuid + ".vessa")));
  EXPECT_FALSE(fs::exists(fs::path(dir) / (channel->attachmentsBoxCuid + ".vessa")));
  EXPECT_EQ(store->attachmentFileManager().getChannelFileCount(channel->dbid), 0);

  restart();
  EXPECT_EQ(store->getOrCreateMsgBoxManagerData(channel->dbid)->totalMsgs, 0);
  EXPECT_EQ(store->channelDataMap().at(channel->dbid)->newMsgCount, 0);
  EXPECT_TRUE(store->msgDataOutMap().count(channel->dbid) == 0 ||
              store->msgDataOutMap().at(channel->dbid).empty());
  EXPECT_TRUE(store->getAllPendingMsgs(channel->dbid).empty());
  // The boxes come back under the same names with the next reaction.
  EXPECT_TRUE(
      store->reactionsStore().procReaction(channel->dbid, channel->reactionsBoxCuid, 1, "+1", "x"));
  EXPECT_EQ(store->reactionsStore().getEntryCount(channel->dbid, channel->reactionsBoxCuid), 1);
}

TEST_F(AppActionsBGClearTest, ClearingAgainSucceedsWithNothingCountedAndAnUnknownChannelFails) {
  fill();
  clear(false);
  const auto again = clear(false, 2);
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.deletedMessages + again.deletedReactions + again.deletedAttachmentMeta +
                again.deletedAttachmentFiles + again.deletedQueuedOutgoing +
                again.deletedPendingIncoming,
            0);

  sent.clear();
  auto missing = vornel_test::runTask(actions->clearChannelMessages(channel->dbid + 9));
  EXPECT_FALSE(missing.success);
  EXPECT_FALSE(missing.resetUnreadCount);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(logged("[AABG] clearChannelMessages() channel not found: " +
                     std::to_string(channel->dbid + 9)));
}

TEST_F(AppActionsBGClearTest, AClearForEveryoneSendsItsNoticeAndRestartsOnlyTheOwnChain) {
  fill();
  const auto result = clear(true);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].type(), MsgType::clear_messages);
  EXPECT_EQ(queued[0].content(), "");
  EXPECT_EQ(queued[0].userUuid(), me);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.deletedRatchetStates, 1);
  EXPECT_FALSE(hasState(me));
  EXPECT_TRUE(hasState("peer"));
  EXPECT_EQ(notices().at(0).clearedByUuid, std::optional<std::string>(me));
  EXPECT_FALSE(outQueueCallback);  // removed after the flush
}

TEST_F(AppActionsBGClearTest, ANoticeThatFoundNoRelayIsDeletedWithTheQueueAndTheStatesStay) {
  fill();
  relayOnline = false;
  const auto result = clear(true);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(result.deletedQueuedOutgoing, 3);  // the notice among them
  EXPECT_EQ(result.deletedRatchetStates, 0);
  EXPECT_TRUE(hasState(me));
}

TEST_F(AppActionsBGClearTest, AFlushThatNeverEndsWaitsItsLimitThenClearsKeepingTheStates) {
  fill();
  refuseCallback = true;  // another command holds the engine's callback
  std::vector<vessa::Map> replies;
  // The command outlives the suspended handler, as the worker's dispatch keeps it.
  const ClearChannelMessagesCmd cmd(4, channel->dbid, true);
  auto task =
      actions->clearChannelMessagesCmd(cmd, [&](const IsoCmd& m) { replies.push_back(m.toMap()); });
  clock.advance(AppActionsBGClear::kFlushLimit - std::chrono::milliseconds(1));
  EXPECT_TRUE(replies.empty());
  clock.advance(std::chrono::milliseconds(1));
  vornel_test::runTask(std::move(task));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(logged("[PBGi] Clear messages flush timeout"));
  const auto result = ClearChannelMessagesResult::fromMap(replies[0]);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.deletedRatchetStates, 0);
  EXPECT_TRUE(hasState(me));
}

TEST_F(AppActionsBGClearTest, ActionsGoneWhileAClearWaitsForItsFlushEndItClosed) {
  fill();
  refuseCallback = true;
  std::vector<vessa::Map> replies;
  const ClearChannelMessagesCmd cmd(7, channel->dbid, true);
  auto task =
      actions->clearChannelMessagesCmd(cmd, [&](const IsoCmd& m) { replies.push_back(m.toMap()); });
  actions.reset();  // a reset of the worker while the notice is still leaving
  clock.advance(AppActionsBGClear::kFlushLimit);
  EXPECT_THROW(vornel_test::runTask(std::move(task)), TaskScopeClosed);
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(hasState(me)) << "nothing was cleared";
}

TEST_F(AppActionsBGClearTest, AReloadOnlyForgetsThePagingStateAndTellsTheUI) {
  fill();
  const int64_t dbid = channel->dbid;
  vornel_test::runTask(store->getChannelPrevMsgs(dbid, 20));
  ASSERT_TRUE(store->msgBoxManager().pagingState(dbid));

  for (int64_t target : {dbid, dbid + 40}) {
    std::vector<vessa::Map> replies;
    vornel_test::runTask(
        actions->reloadChannelMessagesCmd(ReloadChannelMessagesCmd(6, target),
                                          [&](const IsoCmd& m) { replies.push_back(m.toMap()); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(ReloadChannelMessagesResult::fromMap(replies[0]).success) << target;
    EXPECT_EQ(notices().back().channelDbid, target);
    EXPECT_FALSE(notices().back().clearedByUuid);
    EXPECT_EQ(notices().back().deletedMessages, 0);
  }
  EXPECT_FALSE(store->msgBoxManager().pagingState(dbid));
  EXPECT_EQ(store->getOrCreateMsgBoxManagerData(dbid)->totalMsgs, 120);
}

// A clear for everyone removes only what was sent before it (the rule's cases are in
// clear_mark_test.cpp), with those messages' reactions and attachment records and the outgoing
// messages queued up to it; what was sent after it, and what waits to be taken in, stays. The
// clear is recorded in the channel, past a restart.
TEST_F(AppActionsBGClearTest, AClearWithACutOffRemovesOnlyWhatWasSentBeforeIt) {
  const int64_t dbid = channel->dbid;
  const ClearMark mark{"alice", 10'000, 50};
  struct Stored {
    std::optional<SentStamp> stamp;  // none: it no longer opens
    bool cleared;
  };
  const std::vector<Stored> messages = {
      {SentStamp{"alice", 9'000, 49}, true},
      {SentStamp{"peer", 9'500, 40}, true},
      {std::nullopt, true},
      {SentStamp{"peer", 9'900, 51}, false},  // its sender had seen the clear
      {SentStamp{"alice", 10'200, 52}, false},
  };
  auto stamps = std::make_shared<std::map<int64_t, std::optional<SentStamp>>>();
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& stamp = messages[i].stamp;
    const auto serial = vornel_test::runTask(store->msgBoxManager().storeMessage(
        dbid, {uint8_t(i)}, int64_t(i) + 1, stamp ? stamp->sender : "peer"));
    ASSERT_TRUE(serial);
    (*stamps)[*serial] = stamp;
    if (!stamp) continue;
    store->reactionsStore().procReaction(dbid, channel->reactionsBoxCuid, stamp->timestampMs, "+1",
                                         "peer");
    store->attachmentsStore().storeAttachments(dbid, channel->attachmentsBoxCuid,
                                               stamp->timestampMs,
                                               std::make_shared<MsgDataAttachments>());
  }
  // This side's own queued messages: before another member's clear, at its very time stamp
  // (after it, as the members judge), after it.
  store->storeMsgOut(dbid, 0, {9}, 9'990, 1, me, true);
  store->storeMsgOut(dbid, 1, {9}, 10'000, 2, me, true);
  store->storeMsgOut(dbid, 0, {9}, 10'010, 3, me, true);
  store->storePendingMsg(dbid, 7, 8, 0, {5}, std::nullopt, std::nullopt, 3, "peer");
  actions = makeActions(
      [stamps](int64_t, std::shared_ptr<MsgDataEnc> m) -> QCoro::Task<std::optional<SentStamp>> {
        co_return stamps->at(m->serial);
      });

  const auto result =
      vornel_test::runTask(actions->clearChannelMessages(dbid, std::string("alice"), false, mark));
  EXPECT_TRUE(result.success);
  const std::vector<int64_t> counts = {result.deletedMessages,        result.deletedReactions,
                                       result.deletedAttachmentMeta,  result.deletedQueuedOutgoing,
                                       result.deletedPendingIncoming};
  EXPECT_EQ(counts, (std::vector<int64_t>{3, 2, 2, 1, 0}));
  EXPECT_EQ(notices().at(0).deletedMessages, 3);

  actions.reset();
  restart();
  std::vector<int64_t> kept;
  for (const auto& m : vornel_test::runTask(store->msgBoxManager().getMsgsRangeEnc(dbid, 10)))
    kept.push_back((*stamps)[m->serial]->timestampMs);
  EXPECT_EQ(kept, (std::vector<int64_t>{10'200, 9'900}));
  for (const auto& m : messages) {
    if (!m.stamp) continue;
    const int64_t at = m.stamp->timestampMs;
    EXPECT_EQ(!store->reactionsStore().loadReactions(dbid, channel->reactionsBoxCuid, at),
              m.cleared)
        << at;
    EXPECT_EQ(!store->attachmentsStore().loadAttachments(dbid, channel->attachmentsBoxCuid, at),
              m.cleared)
        << at;
  }
  std::vector<int64_t> queuedLeft;
  for (const auto& entry : store->msgDataOutMap().at(dbid)) queuedLeft.push_back(entry->timestamp);
  std::sort(queuedLeft.begin(), queuedLeft.end());
  EXPECT_EQ(queuedLeft, (std::vector<int64_t>{10'000, 10'010}));
  EXPECT_EQ(store->getAllPendingMsgs(dbid).size(), 1u);
  const auto record = store->channelDataMap().at(dbid);
  EXPECT_TRUE(applied_clears::contains(*record, "alice", 10'000));
  // The other members' removed messages are known by sender and counter (the clearer's
  // counters restart with its clear).
  EXPECT_EQ(record->clearedMessages, (std::vector<std::string>{"peer#2", "peer#3"}));
  EXPECT_EQ(record->newMsgCount, 0);
}

// A clear reads the stored messages before it removes them (their decryptions wait): one
// stored meanwhile is not among them and stays, also when every one it read goes. The clearer's
// counters start again with its clear, so the keys of its reactions applied before go (they
// would pass its next messages off as copies); another member's stay.
TEST_F(AppActionsBGClearTest, AMessageStoredWhileTheClearReadsStaysAndTheClearersOldKeysGo) {
  const int64_t dbid = channel->dbid;
  ASSERT_TRUE(vornel_test::runTask(store->msgBoxManager().storeMessage(dbid, {1}, 1, "alice")));
  store->reactionsStore().noteApplied(dbid, channel->reactionsBoxCuid,
                                      {"counter/alice#2", "counter/peer#2"}, 1);
  auto gate = std::make_shared<vornel_test::Gate>();
  actions = makeActions(
      [gate](int64_t, std::shared_ptr<MsgDataEnc>) -> QCoro::Task<std::optional<SentStamp>> {
        co_await gate->wait();
        co_return SentStamp{"alice", 9'000, 1};
      });
  auto clearing = vornel_test::startTask(
      actions->clearChannelMessages(dbid, std::string("alice"), false, ClearMark{"alice", 10'000, 5}));
  ASSERT_EQ(gate->waiting(), 1u);
  ASSERT_TRUE(vornel_test::runTask(store->msgBoxManager().storeMessage(dbid, {2}, 3, "peer")));
  gate->open();
  ASSERT_TRUE(vornel_test::spinUntil([&] { return clearing->ended(); }));
  ASSERT_TRUE(clearing->value);
  EXPECT_TRUE(clearing->value->success);
  EXPECT_EQ(clearing->value->deletedMessages, 1);
  const auto kept = vornel_test::runTask(store->msgBoxManager().getMsgsRangeEnc(dbid, 10));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->sender, std::optional<std::string>("peer"));
  EXPECT_EQ(store->reactionsStore().appliedKeys(dbid, channel->reactionsBoxCuid, "counter/"),
            std::vector<std::string>{"peer#2"});
}

// The record the connection state holds may lag behind the store's copy, on which the message
// engine counts the logical clock: a clear does not set that clock back (later messages would
// look older than the clear).
TEST_F(AppActionsBGClearTest, AClearDoesNotSetTheLogicalClockBack) {
  auto lagging = std::make_shared<ChannelState>(ChannelState{channel->copyWith(), nullptr});
  auto counted = channel->copyWith();
  counted->maxSeenClock = 9;
  store->storeChannel(*counted);
  AppActionsBGClear clearing(
      *store, [lagging](int64_t) { return lagging; }, nullptr, nullptr, nullptr, clock);
  ASSERT_TRUE(vornel_test::runTask(clearing.clearChannelMessages(channel->dbid)).success);
  EXPECT_EQ(store->channelDataMap().at(channel->dbid)->maxSeenClock, 9);
}

// A channel deleted while the clear waits for its turn at the message store stays deleted:
// the clear does not write its record back.
TEST_F(AppActionsBGClearTest, AChannelDeletedWhileTheClearWaitsIsNotWrittenBack) {
  fill();
  const int64_t dbid = channel->dbid;
  // A purge holds the channel's turn while it waits for a message's date.
  auto gate = std::make_shared<vornel_test::Gate>();
  auto purge = store->msgBoxManager().purgeMessagesOlderThan(
      dbid, vessa::DateTime{1'000'000'000'000LL},
      [gate](int64_t, std::shared_ptr<MsgDataEnc>) -> QCoro::Task<std::optional<vessa::DateTime>> {
        co_await gate->wait();
        co_return vessa::DateTime{4'000'000'000'000'000LL};
      });
  ASSERT_EQ(gate->waiting(), 1u);
  auto clearing = vornel_test::startTask(actions->clearChannelMessages(dbid, std::nullopt, false));
  ASSERT_FALSE(clearing->ended());
  auto deleting = vornel_test::startTask(store->deleteChannel(dbid));
  ASSERT_FALSE(store->channelDataMap().count(dbid));

  gate->open();
  vornel_test::runTask(std::move(purge));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return clearing->ended() && deleting->ended(); }));
  ASSERT_FALSE(clearing->failure);
  EXPECT_FALSE(store->channelDataMap().count(dbid));
  actions.reset();
  restart();
  EXPECT_FALSE(store->channelDataMap().count(dbid)) << "the deleted channel came back";
}

}  // namespace
