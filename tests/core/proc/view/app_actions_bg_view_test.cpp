// Paging, viewing state and the age purge over a real store on a temporary folder. The
// stored "ciphertext" is the message's JSON, read back by a test decrypter (undecodable bytes
// become the engine's placeholder); time is virtual.
#include "core/proc/view/app_actions_bg_view.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bloc/channel_state.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"

namespace {

// Tests the view actions over a store with three channels, with the outside world replaced by
// callbacks: channel lookup, the list of channels, a sink for notices, a decrypter and a reader of
// timestamps. Messages are stored as plain JSON, so a page goes from stored bytes through the
// decrypter to display messages, and a purge learns a message's age from the same JSON. The clock
// moves when a test advances it, which makes exact age limits testable. What the actions or the
// handlers send ends up in `sent`, where the tests count notices.
constexpr int64_t kDayMs = 86'400'000;

class AppActionsBGViewTest : public MyVessaTest {
 protected:
  AppActionsBGViewTest() {
    start();
    // The dbids are taken from the store and not assumed, since the first-run seed already holds a
    // channel with dbid 0.
    first = store->addChannel(*newChannel("Harbour"))->dbid;
    second = store->addChannel(*newChannel("Quay"))->dbid;
    third = store->addChannel(*newChannel("Pier"))->dbid;
    actions = std::make_unique<AppActionsBGView>(
        *store, [this](int64_t dbid) { return stateOf(dbid); },
        [this] {
          std::vector<std::shared_ptr<ChannelState>> all;
          // Built from the store's map on each call, so the start-up purge sees lifetimes set
          // after the actions were made.
          for (const auto& [dbid, c] : store->channelDataMap()) all.push_back(stateOf(dbid));
          return all;
        },
        [this](const IsoCmd& m) { sent.push_back(m.toMap()); },
        [this](int64_t, MsgEncList stored) -> QCoro::Task<std::vector<MsgData>> {
          // With no delay set the decrypter runs through without waiting. When there is one, it
          // sleeps until the clock is advanced, and the actions may be destroyed meanwhile; after
          // this line the body uses just its parameter and locals, never a capture of the lambda.
          if (decryptDelay.count() > 0) co_await clock.sleep(decryptDelay);
          std::vector<MsgData> out;
          for (const auto& m : stored) {
            try {
              // The serial is not in the stored JSON, so it is added here; serials() reads it back
              // to check the order of a page.
              out.push_back(MsgData::fromMap(EncDecJson::parseObject(m->data))
                                .withOrderingMetadata(m->serial));
            } catch (const std::exception&) {
              // An unreadable message still takes its place in the page, with its own serial and
              // sender, so one bad record does not fail the page or leave a gap.
              out.push_back(MsgData("Message could not be decrypted", MsgType::decrypt_error,
                                    m->sender.value_or("system"))
                                .withOrderingMetadata(m->serial));
            }
          }
          co_return out;
        },
        [](int64_t, std::shared_ptr<MsgDataEnc> m) -> QCoro::Task<std::optional<vessa::DateTime>> {
          try {
            co_return MsgData::fromMap(EncDecJson::parseObject(m->data)).timestamp();
          } catch (const std::exception&) {
            // Without a readable time there is no age to judge the message by, so none is given.
            co_return std::nullopt;
          }
        },
        clock);
  }
  // Members are destroyed in reverse order of declaration, so `sent` would go before `actions`,
  // whose callback writes into it. Dropping the actions here, while the clock, the store and
  // `sent` still exist, avoids that.
  ~AppActionsBGViewTest() override { actions.reset(); }

  std::shared_ptr<ChannelState> stateOf(int64_t dbid) {
    auto it = store->channelDataMap().find(dbid);
    if (it == store->channelDataMap().end()) return nullptr;
    return std::make_shared<ChannelState>(ChannelState{it->second, nullptr});
  }
  std::shared_ptr<ChannelData> channel(int64_t dbid) { return store->channelDataMap().at(dbid); }

  // Stores `n` text messages from `sender`, the i-th stamped `firstMs` + i seconds; serials
  // follow.
  void fill(int64_t dbid, int n, int64_t firstMs, const std::string& sender = "peer") {
    // In an empty channel the i-th message gets serial i, so 95 messages have the serials 0 to 94,
    // with the highest the newest.
    for (int i = 0; i < n; ++i) storeMsg(dbid, "m" + std::to_string(i), firstMs + i * 1000, sender);
  }
  void storeMsg(int64_t dbid, const std::string& text, int64_t ms,
                const std::string& sender = "peer") {
    // The time goes into the message body, because that is where the page and the purge look for
    // it. The text, sender and time can thus be chosen freely, while the serial follows the order
    // of storing.
    MsgData msg(text, MsgType::text, sender,
                MsgDataOptions{.timestamp = RecordTime::localFromMillis(ms)});
    ASSERT_TRUE(vornel_test::runTask(store->msgBoxManager().storeMessage(
        dbid, EncDecJson::toJsonBytes(msg.toMap()), 1, sender)));
  }
  void setLifetime(int64_t dbid, std::optional<int64_t> days) {
    // The change is made on a copy and goes through storeChannel(), so it reaches the disk and a
    // reopened store has it too.
    auto updated = channel(dbid)->copyWith();
    updated->msgLifecycleDays = days;
    store->storeChannel(*updated);
  }
  void setUnread(int64_t dbid, int64_t count) {
    auto updated = channel(dbid)->copyWith();
    updated->newMsgCount = count;
    store->storeChannel(*updated);
  }
  int64_t total(int64_t dbid) { return store->getOrCreateMsgBoxManagerData(dbid)->totalMsgs; }

  static std::vector<int64_t> serials(const std::vector<MsgDataUI>& page) {
    std::vector<int64_t> out;
    // A message without a serial becomes -1, which matches no expected list and so shows up as a
    // failure.
    for (const auto& m : page) out.push_back(m.msgData.ingestOrderLocal().value_or(-1));
    return out;
  }
  // Serials from `high` down to `low`.
  static std::vector<int64_t> down(int64_t high, int64_t low) {
    std::vector<int64_t> out;
    // Both ends are included: down(94, 75) has 20 values. It gives an empty list when `high` is
    // below `low`.
    for (int64_t s = high; s >= low; --s) out.push_back(s);
    return out;
  }
  std::vector<MsgDataUI> recent(int64_t dbid) {
    return vornel_test::runTask(actions->getChannelRecentMsgs(dbid));
  }
  std::vector<MsgDataUI> prev(int64_t dbid, int64_t limit, std::optional<int64_t> cursor = {}) {
    return vornel_test::runTask(actions->getChannelPrevMsgs(dbid, limit, cursor));
  }
  // Runs any of the command handlers to its end and returns the messages that handler sent. They
  // are also added to `sent`, where the actions' own callback writes too, so clearNotices() counts
  // notices from both ways in one list.
  template <typename Cmd>
  std::vector<vessa::Map> handle(
      QCoro::Task<void> (AppActionsBGView::*method)(const Cmd&, AppActionsBGView::Send),
      const Cmd& cmd) {
    std::vector<vessa::Map> out;
    vornel_test::runTask((actions.get()->*method)(cmd, [&](const IsoCmd& m) {
      out.push_back(m.toMap());
      sent.push_back(m.toMap());
    }));
    return out;
  }
  std::vector<int64_t> clearNotices() const {
    std::vector<int64_t> out;
    for (const auto& m : sent)
      if (m.find(vessa::Value("isoCmd"))->asText() == "UIClearChannelMessagesCmd")
        out.push_back(UIClearChannelMessagesCmd::fromMap(m).channelDbid);
    return out;
  }

  // Declared before `actions`, so it outlives them: they keep using it for times and waits.
  VirtualClock clock;
  int64_t first = -1, second = -1, third = -1;
  std::chrono::milliseconds decryptDelay{0};
  std::unique_ptr<AppActionsBGView> actions;
  std::vector<vessa::Map> sent;
};

// ---- pages ----

TEST_F(AppActionsBGViewTest, PagesWalkToTheFirstMessageWithoutGapsOrRepeatsAndTheStoreCursorWins) {
  // Spaced a second apart from 100 seconds ago, the last of the 95 is 6 seconds old, so none lies
  // in the future.
  fill(first, 95, clock.nowMs() - 100'000);
  // The UI's count is not read: the newest page has 20.
  auto replies =
      handle(&AppActionsBGView::getRecentMessagesCmd, GetRecentMessagesCmd(1, first, 50));
  ASSERT_EQ(replies.size(), 1u);
  const auto newest = GetRecentMessagesResult::fromMap(replies[0]).msgListObjects();
  EXPECT_EQ(serials(newest), down(94, 75));

  // Older pages continue below the store's cursor; the command's cursor (here far off) is
  // not read once the store has one.
  std::vector<int64_t> seen = serials(newest);
  // 75 messages are left below the newest page, so pages of 30 bring 74 to 45, 44 to 15 and then
  // 14 to 0, and the fourth is empty and ends the loop. Had the command's cursor of 90 been used,
  // the page would start at 89 and repeat serials already seen.
  for (int64_t id = 2;; ++id) {
    replies = handle(&AppActionsBGView::getNextMessagesCmd, GetPrevMessagesCmd(id, first, 30, 90));
    ASSERT_EQ(replies.size(), 1u);
    const auto page = serials(GetPrevMessagesResult::fromMap(replies[0]).msgListObjects());
    if (page.empty()) break;
    seen.insert(seen.end(), page.begin(), page.end());
  }
  EXPECT_EQ(seen, down(94, 0));

  // After a reload the next older page starts again below a fresh newest page.
  vornel_test::runTask(store->msgBoxManager().resetPagination(first));
  // The reset forgets how far back the paging had gone. Reading the newest page puts the cursor at
  // 75, so the next five are 74 to 70.
  EXPECT_EQ(serials(recent(first)), down(94, 75));
  EXPECT_EQ(serials(prev(first, 5)), down(74, 70));
}

TEST_F(AppActionsBGViewTest, AnOlderPageWithoutPagingStateStartsBelowAWindowOrAtTheGivenCursor) {
  // Serials 0 to 99. A first older page of 30 skips 99 to 70, which the newest page would show,
  // and gives 69 to 40.
  fill(first, 100, clock.nowMs() - 200'000);
  // No cursor and no newest page: the page below the newest `limit`.
  EXPECT_EQ(serials(prev(first, 30)), down(69, 40));
  // A cursor seeds a channel without paging state.
  vornel_test::runTask(store->msgBoxManager().resetPagination(first));
  // The cursor itself is not part of the page: below 10 come 9, 8, 7 and 6.
  EXPECT_EQ(serials(prev(first, 4, 10)), down(9, 6));
  // The channel now has a cursor at 6, so the given 50 is not used. Six messages are left, fewer
  // than the ten asked for, and the next page is empty.
  EXPECT_EQ(serials(prev(first, 10, 50)), down(5, 0));
  EXPECT_TRUE(prev(first, 10).empty());
}

TEST_F(AppActionsBGViewTest, EmptyOrUnknownChannelsGiveEmptyPages) {
  EXPECT_TRUE(recent(first).empty());
  EXPECT_TRUE(prev(first, 20).empty());
  // No channel has this dbid. The answer is an empty page and a log line, not an exception, for
  // both kinds of page.
  EXPECT_TRUE(recent(77).empty());
  EXPECT_TRUE(prev(77, 20, 5).empty());
  EXPECT_TRUE(logged("[AABG] getChannelRecentMsgs() channel not found: 77"));
  EXPECT_TRUE(logged("[AABG] getChannelPrevMsgs() channel not found: 77"));
}

TEST_F(AppActionsBGViewTest, DisplayMessagesMarkOwnOnesCarryPlaceholdersAndSkipInvalidOnes) {
  const std::string me = channel(first)->me->uuid;
  const int64_t base = clock.nowMs() - 50'000;
  storeMsg(first, "from peer", base + 1);
  storeMsg(first, "mine", base + 2, me);
  // A single 0xff byte is not JSON, so the decrypter gives its placeholder. It is stored last and
  // therefore comes first in the page.
  ASSERT_TRUE(vornel_test::runTask(
      store->msgBoxManager().storeMessage(first, vessa::Bytes{0xff}, 3, "peer")));
  const auto page = recent(first);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].msgData.type(), MsgType::decrypt_error);
  EXPECT_FALSE(page[0].me);
  EXPECT_TRUE(page[1].me);
  EXPECT_EQ(page[1].msgData.content(), "mine");
  EXPECT_FALSE(page[2].me);

  // A placeholder kind and a blank sender are left out, the rest stays; the log shows the
  // skipped content's length, never its text.
  std::vector<MsgData> decrypted = {
      MsgData("secret words", MsgType::dummy, "peer"), MsgData("kept", MsgType::text, "peer"),
      MsgData("more secret words", MsgType::text, "  \t"), MsgData("mine", MsgType::text, me)};
  // Called directly with messages that were never stored, because storing could not produce this
  // mix in one step. The own message is marked by comparing its sender with the channel's own
  // uuid.
  const auto shown = actions->procMsgs(*stateOf(first), decrypted);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].msgData.content(), "kept");
  EXPECT_TRUE(shown[1].me);
  EXPECT_TRUE(logged("skipping invalid message type=dummy userUuid=\"peer\""));
  // "secret words" has 12 characters and "more secret words" has 17, so the two lengths tell the
  // skipped messages apart.
  EXPECT_TRUE(logged("contentLength=12"));
  EXPECT_TRUE(logged("contentLength=17"));
  // The longer text contains the shorter one, so this one check covers both skipped messages.
  EXPECT_FALSE(logged("secret words"));
}

TEST_F(AppActionsBGViewTest, ReactionsAreFoundByTheMillisecondKey) {
  const std::string box = channel(first)->reactionsBoxCuid;
  // The extra 123 milliseconds would be lost if a time were cut to whole seconds on its way to the
  // key, and the reactions would then miss their message.
  const int64_t t1 = clock.nowMs() - 10'000 + 123;  // not a whole second
  const int64_t t2 = t1 + 1'000;
  storeMsg(first, "a", t1);
  storeMsg(first, "b", t2);
  // Two users give the same reaction to the message stamped t1; they are kept under one key in the
  // order they reacted.
  store->reactionsStore().procReaction(first, box, t1, "+1", "peer");
  store->reactionsStore().procReaction(first, box, t1, "+1", "other");
  // Keyed by whole seconds, as some readers assume: must not attach to "b".
  store->reactionsStore().procReaction(first, box, t2 / 1000, "x", "peer");
  const auto page = recent(first);
  ASSERT_EQ(page.size(), 2u);
  // "b" was stored last, so it leads the page; its reaction went in under a key of whole seconds
  // and must not be found.
  EXPECT_EQ(page[0].msgData.content(), "b");
  EXPECT_FALSE(page[0].reactions);
  ASSERT_TRUE(page[1].reactions);
  EXPECT_EQ(reactionUsers(*page[1].reactions, "+1"), (std::vector<std::string>{"peer", "other"}));
}

// ---- viewing state ----

TEST_F(AppActionsBGViewTest, ActiveSetChangesResetOnlyTheUnreadCountsOfNewlyShownChannels) {
  for (int64_t dbid : {first, second, third}) setUnread(dbid, 4);
  auto active = [&](vessa::IntSet set, int64_t id) {
    auto replies = handle(&AppActionsBGView::setActiveViewingChannelsCmd,
                          SetActiveViewingChannelsCmd(id, set, false));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(SetActiveViewingChannelsResult::fromMap(replies[0]).success);
  };
  // Showing the first two channels sets their counts to 0. They are then set to 3, so the next
  // change shows which channels it resets.
  active({first, second}, 1);
  setUnread(first, 3);
  setUnread(second, 3);
  // `second` stays active and is not newly shown, so it keeps its 3. `first` drops out and keeps
  // its 3 as well. `third` is new in the set and goes from 4 to 0.
  active({second, third, 99}, 2);  // 99 has no channel: warned, still active
  EXPECT_EQ(channel(first)->newMsgCount, 3);
  EXPECT_EQ(channel(second)->newMsgCount, 3);
  EXPECT_EQ(channel(third)->newMsgCount, 0);
  // The active set is replaced as a whole, while the viewed channels add up over the calls. 99 is
  // in the active set but not among the viewed ones, because it has no channel.
  EXPECT_EQ(actions->activeViewingChannels(), (std::set<int64_t>{second, third, 99}));
  EXPECT_EQ(actions->viewedChannels(),
            (std::map<int64_t, bool>{{first, true}, {second, true}, {third, true}}));
  EXPECT_TRUE(logged("[AABG] setActiveViewingChannels() channel not found: 99"));
  restart();  // the counts were stored
  EXPECT_EQ(channel(third)->newMsgCount, 0);
  EXPECT_EQ(channel(first)->newMsgCount, 3);
}

TEST_F(AppActionsBGViewTest, ViewingAChannelMakesItTheOnlyActiveOneAndMinusOneLeavesTheList) {
  setUnread(second, 6);
  const vessa::DateTime seen = RecordTime::localFromMillis(clock.nowMs() - 5'000);
  EXPECT_TRUE(actions->viewChannel(second, seen));
  EXPECT_EQ(actions->activeViewingChannels(), (std::set<int64_t>{second}));
  EXPECT_EQ(channel(second)->newMsgCount, 0);
  EXPECT_EQ(channel(second)->lastSeenDate, seen);
  // No date given: the channel is shown again, but its last seen date is not wiped.
  EXPECT_TRUE(actions->viewChannel(second, std::nullopt));
  EXPECT_EQ(channel(second)->lastSeenDate, seen) << "none keeps the last one";

  // A channel that does not exist still replaces the active one and returns true; the log alone
  // tells that it was not found.
  EXPECT_TRUE(actions->viewChannel(55, std::nullopt));
  EXPECT_EQ(actions->activeViewingChannels(), (std::set<int64_t>{55}));
  EXPECT_TRUE(logged("[AABG] viewChannel() channel not found: 55"));

  // -1 stands for no channel: it empties the active set and is not looked up as a dbid. `second`
  // stays among the viewed ones, and 55 never got there.
  EXPECT_TRUE(actions->viewChannel(-1, std::nullopt));
  EXPECT_TRUE(actions->activeViewingChannels().empty());
  EXPECT_EQ(actions->viewedChannels(), (std::map<int64_t, bool>{{second, true}}));
}

// ---- age purge ----

TEST_F(AppActionsBGViewTest, APurgeDeletesWhatIsExactlyADayOldAndKeepsTheRest) {
  const int64_t now = clock.nowMs();
  storeMsg(second, "old", now - 3 * kDayMs);
  storeMsg(second, "exactly a day", now - kDayMs);
  // One second inside the limit now, so advancing the clock by a second later puts it exactly on
  // the limit.
  storeMsg(second, "a second younger", now - kDayMs + 1'000);
  storeMsg(second, "fresh", now - 10);
  const std::string box = channel(second)->reactionsBoxCuid;
  // Keyed to the time of "old", which the purge deletes, to show that the reaction stays behind.
  store->reactionsStore().procReaction(second, box, now - 3 * kDayMs, "+1", "peer");
  setUnread(second, 2);

  EXPECT_EQ(vornel_test::runTask(actions->purgeExpiredMessages(second)), 0) << "no lifetime";
  setLifetime(second, 1);
  // With one day the limit is now minus 86,400,000 ms, and a message stamped exactly at the limit
  // goes too: "old" and "exactly a day" make 2.
  EXPECT_EQ(vornel_test::runTask(actions->purgeExpiredMessages(second)), 2);
  std::vector<std::string> left;
  for (const auto& m : recent(second)) left.push_back(m.msgData.content());
  EXPECT_EQ(left, (std::vector<std::string>{"fresh", "a second younger"}));
  // Two purges have run but there is one notice: the one that found no lifetime and deleted
  // nothing sent none.
  EXPECT_EQ(clearNotices(), (std::vector<int64_t>{second}));
  // Reactions and the unread count are not the purge's.
  EXPECT_EQ(store->reactionsStore().getEntryCount(second, box), 1);
  EXPECT_EQ(channel(second)->newMsgCount, 2);

  clock.advance(std::chrono::seconds(1));
  // The limit has moved on by a second and reaches "a second younger", while "fresh" stays.
  EXPECT_EQ(vornel_test::runTask(actions->purgeExpiredMessages(second)), 1);
  // -1 tells an unknown channel from a purge that had nothing to delete, which gives 0.
  EXPECT_EQ(vornel_test::runTask(actions->purgeExpiredMessages(404)), -1);
  EXPECT_TRUE(logged("[AABG] purgeExpiredMessages() channel not found: 404"));
}

TEST_F(AppActionsBGViewTest, ViewingAnyChannelPurgesItsExpiredMessagesTheFirstOneToo) {
  // The first channel of a store (here the first-run seed's) has dbid 0.
  ASSERT_TRUE(store->channelDataMap().contains(0));
  for (int64_t dbid : {int64_t(0), second}) {
    storeMsg(dbid, "old", clock.nowMs() - 2 * kDayMs);
    storeMsg(dbid, "new", clock.nowMs());
    setLifetime(dbid, 1);
  }
  for (int64_t dbid : {int64_t(0), second}) {
    // Emptied for each channel, so the notices counted below belong to this round.
    sent.clear();
    auto replies = handle(&AppActionsBGView::viewChannelCmd, ViewChannelCmd(3, dbid, {}));
    ASSERT_GE(replies.size(), 1u);
    EXPECT_TRUE(ViewChannelResult::fromMap(replies[0]).success);
    // Counts what the store holds, so the old message is really deleted and not just left out of
    // the page.
    EXPECT_EQ(total(dbid), 1) << dbid;
    // One notice from the purge, one from the handler.
    EXPECT_EQ(clearNotices(), (std::vector<int64_t>{dbid, dbid}));
  }
  EXPECT_TRUE(logged("[PBGi] Channel 0 lifecycle purge: 1 messages removed"));
}

TEST_F(AppActionsBGViewTest, TheLifetimeCommandStoresTheLifetimeAndPurgesByIt) {
  const int64_t now = clock.nowMs();
  // The extra millisecond puts each message just past its age in days, so the one-day-old message
  // is already expired under a lifetime of 1.
  for (int64_t age : {40, 10, 5, 1}) storeMsg(first, "m", now - age * kDayMs - 1);
  struct Case {
    std::optional<int64_t> days;
    int64_t deleted;
  };
  // None and 0 switch expiry off; a lifetime longer than time itself deletes nothing.
  const Case cases[] = {{std::nullopt, 0}, {0, 0}, {std::numeric_limits<int64_t>::max(), 0},
                        {30, 1},           {7, 1}, {1, 2}};
  int64_t id = 10;
  // The cases share one channel, so each deletes what the earlier ones left. 30 days takes the
  // message of 40 days, 7 takes the one of 10, and 1 takes those of 5 and 1, which is 2. The
  // largest possible number of days must not overflow when turned into milliseconds, or it could
  // delete messages.
  for (const auto& c : cases) {
    auto replies = handle(&AppActionsBGView::updateChannelLifecycleCmd,
                          UpdateChannelLifecycleCmd(id++, first, c.days));
    ASSERT_EQ(replies.size(), 1u);
    const auto result = UpdateChannelLifecycleResult::fromMap(replies[0]);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.deletedCount, c.deleted) << c.days.value_or(-1);
    // The value is kept as given, so none and 0 stay different in the record although both switch
    // expiry off.
    EXPECT_EQ(channel(first)->msgLifecycleDays, c.days);
  }
  EXPECT_EQ(total(first), 0);
  restart();
  EXPECT_EQ(channel(first)->msgLifecycleDays, 1);

  auto replies =
      handle(&AppActionsBGView::updateChannelLifecycleCmd, UpdateChannelLifecycleCmd(99, 404, 3));
  ASSERT_EQ(replies.size(), 1u);
  const auto result = UpdateChannelLifecycleResult::fromMap(replies[0]);
  EXPECT_FALSE(result.success);
  // The answer says 0 deleted for an unknown channel, not the -1 that purgeExpiredMessages()
  // returns.
  EXPECT_EQ(result.deletedCount, 0);
}

TEST_F(AppActionsBGViewTest, TheStartUpPurgeVisitsEveryChannelWithALifetime) {
  // The three messages in each channel are stamped up to two seconds after this, still well past a
  // lifetime of 2 days.
  const int64_t old = clock.nowMs() - 3 * kDayMs;
  for (int64_t dbid : {first, second, third}) fill(dbid, 3, old);
  setLifetime(first, 2);
  setLifetime(third, 1);
  // A lifetime of 0 means no expiry, so these three messages stay and the total is 3 + 3 = 6.
  setLifetime(second, 0);
  vornel_test::runTask(actions->purgeAllExpiredMessages());
  EXPECT_EQ(total(first), 0);
  EXPECT_EQ(total(second), 3);
  EXPECT_EQ(total(third), 0);
  EXPECT_TRUE(logged("[AABG] purgeAllExpiredMessages() total purged: 6 messages"));
}

TEST_F(AppActionsBGViewTest, ActionsGoneWhileAPageIsDecryptedEndItClosed) {
  fill(first, 5, clock.nowMs() - 10'000);
  // The delay makes the page stop inside the decrypter, which gives the test a moment to destroy
  // the actions halfway.
  decryptDelay = std::chrono::milliseconds(100);
  // The task starts running at once and waits at the decrypter's sleep; it is kept here and
  // finished after the actions are gone.
  auto task = actions->getChannelRecentMsgs(first);
  actions.reset();
  // Wakes the sleeping decrypter. The page that waited for it must then end with TaskScopeClosed
  // and not go on with actions that no longer exist.
  clock.advance(decryptDelay);
  EXPECT_THROW(vornel_test::runTask(std::move(task)), TaskScopeClosed);
}

}  // namespace
