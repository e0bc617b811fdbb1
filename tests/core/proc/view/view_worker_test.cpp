// Paging, viewing and the age purge through the real worker program, over messages stored
// encrypted on a channel without encryption layers (the worker reads them back itself).
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "core/proc/harness/bg_worker_store_fixture.h"

namespace {

// 24 × 60 × 60 × 1000 ms. Messages dated three of these back are past both lifetimes used below,
// one day and two.
constexpr int64_t kDayMs = 86'400'000;

// Each test fills the store through withStore() first, starts the worker afterwards and then talks
// to it by commands and replies matched by id. fill() ties a message's text to its serial, which
// lets serialsOf() check what the worker read back.
class ViewWorkerTest : public vornel_test::BgWorkerStoreTest {
 protected:
  static int64_t addChannel(MyVessa& store, const std::string& name,
                            std::optional<int64_t> lifetimeDays = std::nullopt) {
    auto c = ChannelData::blank({.name = name});
    // With 0 as the first argument the channel has no encryption layers; its messages still pass
    // through encrypt() in fill().
    c->zaq = std::make_shared<ZAQData>(0, 1);
    c->msgLifecycleDays = lifetimeDays;
    return store.addChannel(*c)->dbid;
  }
  // Stores `n` text messages dated `firstMs` + i seconds, encrypted as the engine stores them.
  static void fill(MyVessa& store, int64_t dbid, int n, int64_t firstMs) {
    ProcBgMsgCryptoContext contexts(store, store.ratchetStateManager());
    const CryptoContext context =
        vornel_test::runTask(contexts.buildMessageCryptoContext(dbid, false)).cryptoContext;
    CryptoZaq crypto;
    for (int i = 0; i < n; ++i) {
      // Each text names the serial it is stored under.
      const int64_t serial = store.getOrCreateMsgBoxManagerData(dbid)->nextIndex;
      MsgData msg("m" + std::to_string(serial), MsgType::text, "peer",
                  MsgDataOptions{.timestamp = RecordTime::localFromMillis(firstMs + i * 1000)});
      auto bytes = vornel_test::runTask(crypto.encrypt(msg.toMap(), context));
      // A failed ASSERT returns from fill() only, so the calling test goes on with a partly filled
      // channel.
      ASSERT_TRUE(vornel_test::runTask(store.msgBoxManager().storeMessage(dbid, bytes, 1, "peer")));
    }
  }

  std::vector<int64_t> serialsOf(const char* reply, int64_t id) {
    auto m = worker->awaitMessage(reply, id);
    EXPECT_TRUE(m) << reply << " " << id;
    std::vector<int64_t> out;
    // A missing reply has already failed the test above; the empty list also ends the paging loop,
    // which would otherwise keep asking.
    if (!m) return out;
    for (const auto& msg : m->find(vessa::Value("msgList"))->asList()) {
      const auto ui = MsgDataUI::fromMap(msg.asMap());
      EXPECT_EQ(ui.msgData.content(), "m" + std::to_string(*ui.msgData.ingestOrderLocal()));
      out.push_back(*ui.msgData.ingestOrderLocal());
    }
    return out;
  }
  // Both ends are included: down(4, 3) is {4, 3}. A high below low gives an empty list.
  static std::vector<int64_t> down(int64_t high, int64_t low) {
    std::vector<int64_t> out;
    for (int64_t s = high; s >= low; --s) out.push_back(s);
    return out;
  }
};

TEST_F(ViewWorkerTest, PagesOfFiveThousandMessagesReachTheFirstWithoutGapsOrRepeats) {
  constexpr int kCount = 5000;
  int64_t dbid = -1;
  withStore([&](MyVessa& store) {
    dbid = addChannel(store, "Harbour");
    fill(store, dbid, kCount, QDateTime::currentMSecsSinceEpoch() - kCount * 1000);
  });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));

  int64_t id = 1;
  worker->send(GetRecentMessagesCmd(id, dbid, 50));
  // Command and wait share one id, and the increment comes with the wait, so the next command gets
  // a fresh one.
  std::vector<int64_t> seen = serialsOf("GetRecentMessagesResult", id++);
  // Fifty are asked for, but the reply is expected to stop at twenty: serials 4999 down to 4980.
  ASSERT_EQ(seen, down(kCount - 1, kCount - 20));
  // The cursor of every command is stale; the worker's own one decides.
  for (;;) {
    worker->send(GetPrevMessagesCmd(id, dbid, 250, kCount - 1));
    const auto page = serialsOf("GetPrevMessagesResult", id++);
    if (page.empty()) break;
    seen.insert(seen.end(), page.begin(), page.end());
  }
  // One comparison of the whole sequence catches a gap, a repeat and a wrong order alike, within a
  // page or where two pages meet.
  EXPECT_EQ(seen, down(kCount - 1, 0));

  // After a reload, an older page without a cursor starts below a window of its own size.
  worker->send(ReloadChannelMessagesCmd(id, dbid));
  EXPECT_TRUE(successOf("ReloadChannelMessagesResult", id++));
  GetPrevMessagesCmd noCursor(id, dbid, 30, 0);
  // Zero would be a real serial, the first message, so the cursor has to be removed rather than
  // zeroed. With a size of 30 the window 4999 to 4970 is skipped and the page runs from 4969 to
  // 4940.
  noCursor.ingestOrderLocal.reset();
  worker->send(noCursor);
  EXPECT_EQ(serialsOf("GetPrevMessagesResult", id++), down(kCount - 31, kCount - 60));
}

TEST_F(ViewWorkerTest, LifetimesPurgeAtStartUpAndOnChangeAndViewingResetsUnreadCounts) {
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  int64_t aged = -1, kept = -1, other = -1;
  withStore([&](MyVessa& store) {
    aged = addChannel(store, "Aged", 1);
    kept = addChannel(store, "Kept");
    other = addChannel(store, "Other");
    for (int64_t dbid : {aged, kept}) {
      // Serials 0 to 2 are three days old and 3 to 4 one minute old, so a purge by either lifetime
      // removes exactly the first three.
      fill(store, dbid, 3, now - 3 * kDayMs);
      fill(store, dbid, 2, now - 60'000);
    }
    for (int64_t dbid : {aged, kept, other}) {
      auto c = store.channelDataMap().at(dbid)->copyWith();
      c->newMsgCount = 5;
      store.storeChannel(*c);
    }
  });
  worker->start();
  // The total is 3 and not 6 because "Kept" has no lifetime yet. Waiting for this line also puts
  // the start-up purge before the commands that follow.
  ASSERT_TRUE(worker->awaitLogLine("[AABG] purgeAllExpiredMessages() total purged: 3 messages"));

  worker->send(UpdateChannelLifecycleCmd(1, kept, 2));
  auto reply = worker->awaitMessage("UpdateChannelLifecycleResult", 1);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(UpdateChannelLifecycleResult::fromMap(*reply).success);
  EXPECT_EQ(UpdateChannelLifecycleResult::fromMap(*reply).deletedCount, 3);
  for (int64_t dbid : {aged, kept}) {
    worker->send(GetRecentMessagesCmd(10 + dbid, dbid, 20));
    // The survivors keep their serials; a purge does not renumber them from 0.
    EXPECT_EQ(serialsOf("GetRecentMessagesResult", 10 + dbid), down(4, 3));
  }

  // Only the channels shown reset their unread counts; the count is stored.
  worker->send(SetActiveViewingChannelsCmd(2, {aged}, true));
  EXPECT_TRUE(successOf("SetActiveViewingChannelsResult", 2));
  worker->send(ViewChannelCmd(3, kept, std::nullopt));
  EXPECT_TRUE(successOf("ViewChannelResult", 3));
  // The worker is stopped before the store is opened again, so the counts below come from what it
  // had stored.
  worker->kill();

  withStore([&](MyVessa& store) {
    EXPECT_EQ(store.channelDataMap().at(aged)->newMsgCount, 0);
    EXPECT_EQ(store.channelDataMap().at(kept)->newMsgCount, 0);
    EXPECT_EQ(store.channelDataMap().at(other)->newMsgCount, 5);
    EXPECT_EQ(store.channelDataMap().at(kept)->msgLifecycleDays, 2);
  });
}

}  // namespace
