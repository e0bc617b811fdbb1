/*
 * Checks the state a channel view works on: its conversion from and to the maps that
 * UISnapshotMaps builds, its small derived values and text form, and the order of its messages.
 * The map tests start from one complete record and change a single key at a time, so a failure
 * points at that key. The order tests start from a bare channel and tell messages apart by their
 * timestamps. There a message is added, gets an ingest order if it brought none, and shows up in a
 * list sorted by falling order. While a deferral is open it waits in a buffer instead, and the
 * last close merges it.
 */
#include "core/bloc/channel_state_ui.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/data/records/channel_data.h"
#include "core/data/records/record_errors.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/actions/ui_snapshot_maps.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using vornel_test::QlogCapture;

// A message at `ms` milliseconds since the epoch.
MsgDataUIPtr msgAt(int64_t ms, std::optional<int64_t> ingest = std::nullopt, bool me = false,
                   std::string user = "u1", MsgType type = MsgType::text) {
  // DateTime counts microseconds, hence the factor 1000. Tests later recognise the message by
  // `ms`, so each message in a channel needs its own value. Without `ingest` the channel has to
  // stamp an order itself.
  return std::make_shared<MsgDataUI>(
      MsgData("x", type, std::move(user),
              MsgDataOptions{.timestamp = vessa::DateTime{ms * 1000, false},
                             .ingestOrderLocal = ingest}),
      me);
}

// Its own member has the uuid "me-uuid" and there are no others, so a message from msgAt's default
// user "u1" has no member to link to.
std::shared_ptr<ChannelStateUI> newChannel() {
  return std::make_shared<ChannelStateUI>(7, "chan-uuid", "Chan",
                                          std::make_shared<SomebodyStateUI>("me-uuid", "Me"),
                                          SomebodyStateUIMap{}, 3, ChannelStateUI::Options{});
}

// Reduces a list to its timestamps in list order, so that one comparison checks both which
// messages are there and how they are sorted.
std::vector<int64_t> keys(const MsgDataUIList& list) {
  std::vector<int64_t> out;
  for (const auto& m : list) out.push_back(m->msgData.timestampMillis());
  return out;
}

// Fills the optional fields too, since the tests on missing and null keys need each key to be
// present at the start. The tags hold "Starred" with a capital, which isStarred must still
// recognise.
std::shared_ptr<ChannelData> fullChannelRecord() {
  auto c = ChannelData::blank({.isAdmin = true,
                               .name = "Garden",
                               .notifyEnable = true,
                               .relayPoolDbid = 5,
                               .tags = "Starred, x"});
  c->dbid = 11;
  c->alias = "my garden";
  c->newMsgCount = 4;
  c->me = std::make_shared<SomebodyData>(1, "me-id", "Me", "Myself");
  // "p-b" stands before "p-a" on purpose: a conversion that sorted the members by uuid would turn
  // them round and be noticed.
  c->others = {std::make_shared<SomebodyData>(2, "p-b", "Bea"),
               std::make_shared<SomebodyData>(3, "p-a", std::nullopt, "Al")};
  c->lastSeenDate = vessa::DateTime{1'700'000'000'123'000, false};
  c->isReadOnly = true;
  c->media = std::make_shared<MediaSettingsData>(1, false);
  c->msgLifecycleDays = 30;
  return c;
}

// The pool's id 5 is the relayPoolDbid of fullChannelRecord, so the two fit together in one
// channel map. The second argument comes back as isConnected.
vessa::Map poolMap() {
  RelayPoolData pool(5, "Pool", RelayMode::mirror, "pool-uuid");
  pool.relayDbIdList = {1, 2};
  return UISnapshotMaps::relayPoolUI(pool, true);
}

vessa::Map relayMap() {
  RelayData relay(9, "R1", "127.0.0.1", 19760, "tok", 60, "user-cuid", "alias");
  return UISnapshotMaps::relayStateUI(relay, RelayConnectionStatus::error_connect, "boom");
}

TEST(ChannelStateUITest, EveryClassRoundTripsFromTheBackgroundMapForms) {
  const auto record = fullChannelRecord();
  const vessa::Map map = UISnapshotMaps::channelStateUI(*record, 42, poolMap());
  const auto channel = ChannelStateUI::fromMap(map);
  // Equal maps show that nothing is lost on the way, but two fields mixed up in both directions
  // would still compare equal. The checks on single members below rule that out.
  EXPECT_EQ(channel->toMap(), map);
  EXPECT_EQ(channel->dbid, 11);
  // The alias goes before the record's name "Garden".
  EXPECT_EQ(channel->name(), "my garden");
  EXPECT_EQ(channel->totalMsgCount, 42);
  EXPECT_EQ(channel->me->alias2, "Myself");
  ASSERT_EQ(channel->othersMap.size(), 2u);
  EXPECT_EQ(channel->othersMap.begin()->first, "p-b");  // the record's order
  EXPECT_EQ(channel->othersMap.find("p-a")->alias2, "Al");
  EXPECT_EQ(channel->lastSeenDate->micros, 1'700'000'000'123'000);
  ASSERT_TRUE(channel->relayPoolUI);
  EXPECT_TRUE(channel->relayPoolUI->isConnected);
  EXPECT_EQ(channel->relayPoolUI->relayPoolData->relayDbIdList, (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(channel->media);
  EXPECT_TRUE(channel->isStarred());

  EXPECT_EQ(SomebodyStateUI::fromMap(UISnapshotMaps::somebodyStateUI(*record->me))->toMap(),
            UISnapshotMaps::somebodyStateUI(*record->me));
  const auto relay = RelayStateUI::fromMap(relayMap());
  EXPECT_EQ(relay->toMap(), relayMap());
  EXPECT_EQ(relay->connState, RelayConnectionStatus::error_connect);
  EXPECT_EQ(relay->lastError, "boom");
  EXPECT_EQ(RelayPoolUI::fromMap(poolMap())->toMap(), poolMap());

  // The record-side constructor agrees with the map form.
  const auto direct = ChannelStateUI::fromChannelData(*record);
  // The record has neither the message total nor the pool's view. The map builder was handed both
  // separately, so they are filled in here before the two forms can be equal.
  direct->totalMsgCount = 42;
  direct->relayPoolUI = RelayPoolUI::fromMap(poolMap());
  EXPECT_EQ(direct->toMap(), map);
}

TEST(ChannelStateUITest, ChannelMapDefaultsForMissingAndNullKeys) {
  const vessa::Map full = UISnapshotMaps::channelStateUI(*fullChannelRecord(), 42, poolMap());
  using Check = std::function<void(const ChannelStateUI&)>;
  // For these keys a missing entry and a null one must lead to the same default. Each check looks
  // only at the member its own key fills.
  const std::vector<std::pair<const char*, Check>> optionalKeys = {
      {"dbid", [](const auto& c) { EXPECT_EQ(c.dbid, 0); }},
      {"uuid", [](const auto& c) { EXPECT_EQ(c.uuid, ""); }},
      {"name", [](const auto& c) { EXPECT_EQ(c.channelName, ChannelStateUI::kMissingName); }},
      {"newMsgCount", [](const auto& c) { EXPECT_EQ(c.newMsgCount, 0); }},
      {"totalMsgCount", [](const auto& c) { EXPECT_EQ(c.totalMsgCount, 0); }},
      {"relayPoolID", [](const auto& c) { EXPECT_EQ(c.relayPoolID, 0); }},
      {"othersMap", [](const auto& c) { EXPECT_TRUE(c.othersMap.empty()); }},
      {"alias", [](const auto& c) { EXPECT_FALSE(c.alias); }},
      {"notifyAlias", [](const auto& c) { EXPECT_FALSE(c.notifyAlias); }},
      {"tags", [](const auto& c) { EXPECT_FALSE(c.tags); }},
      {"lastSeenDate", [](const auto& c) { EXPECT_FALSE(c.lastSeenDate); }},
      {"isReadOnly", [](const auto& c) { EXPECT_FALSE(c.isReadOnly); }},
      {"zaq", [](const auto& c) { EXPECT_FALSE(c.zaq); }},
      {"media", [](const auto& c) { EXPECT_FALSE(c.media); }},
      {"msgLifecycleDays", [](const auto& c) { EXPECT_FALSE(c.msgLifecycleDays); }},
      {"relayPoolUI", [](const auto& c) { EXPECT_FALSE(c.relayPoolUI); }},
  };
  for (const auto& [key, check] : optionalKeys) {
    SCOPED_TRACE(key);
    vessa::Map missing = full;
    missing.erase(vessa::Value(key));
    // The channel is a temporary that lives to the end of this statement, so a check must not keep
    // the reference it is given.
    check(*ChannelStateUI::fromMap(missing));
    vessa::Map null = full;
    null.set(key, vessa::Value());
    check(*ChannelStateUI::fromMap(null));
  }
  // These keys have no default: both a missing entry and a null one are refused.
  for (const char* key :
       {"me", "creationDate", "notifyAllowed", "notifyEnabled", "shareEnabled", "isAdmin"}) {
    SCOPED_TRACE(key);
    vessa::Map missing = full;
    missing.erase(vessa::Value(key));
    EXPECT_THROW(ChannelStateUI::fromMap(missing), RecordTypeError);
    vessa::Map null = full;
    null.set(key, vessa::Value());
    EXPECT_THROW(ChannelStateUI::fromMap(null), RecordTypeError);
  }
  // A default covers absence only, not a value of the wrong kind. A channel without "tags" is
  // accepted, for example, but one whose "tags" is the number 3 is refused.
  const std::vector<std::pair<const char*, vessa::Value>> wrongKinds = {
      {"dbid", "1"},       {"isAdmin", 1}, {"creationDate", "x"}, {"tags", 3}, {"me", "x"},
      {"othersMap", true}, {"zaq", 5},     {"relayPoolUI", "p"}};
  for (const auto& [key, value] : wrongKinds) {
    SCOPED_TRACE(key);
    vessa::Map bad = full;
    bad.set(key, value);
    EXPECT_THROW(ChannelStateUI::fromMap(bad), RecordTypeError);
  }
  // Media is the exception to the rule above: a value that is no map counts as no media and does
  // not throw.
  vessa::Map mediaNotAMap = full;
  mediaNotAMap.set("media", "not a map");
  EXPECT_FALSE(ChannelStateUI::fromMap(mediaNotAMap)->media);
  vessa::Map farFuture = full;
  // The kind is right here and only the range is wrong, by a single millisecond, so the error is
  // RecordFormatError and not RecordTypeError.
  farFuture.set("creationDate", RecordTime::kMaxMillis + 1);
  EXPECT_THROW(ChannelStateUI::fromMap(farFuture), RecordFormatError);
}

TEST(ChannelStateUITest, MemberRelayAndPoolMapDefaultsAndErrors) {
  // A member without a uuid is not refused but gets a fixed marker text, whereas a uuid of the
  // wrong kind throws.
  auto member = SomebodyStateUI::fromMap({{"alias", vessa::Value()}});
  EXPECT_EQ(member->uuid, "ERR: check user_state_UI:20 UserStateUI.fromMap()");
  EXPECT_FALSE(member->alias);
  EXPECT_THROW(SomebodyStateUI::fromMap({{"uuid", 1}}), RecordTypeError);

  vessa::Map relay = relayMap();
  relay.erase(vessa::Value("connState"));
  relay.erase(vessa::Value("lastError"));
  const auto r = RelayStateUI::fromMap(relay);
  EXPECT_EQ(r->connState, RelayConnectionStatus::disconnected);
  EXPECT_EQ(r->lastError, "");
  // An integer that stands for no status is refused with the same error as a text.
  for (const vessa::Value& bad : {vessa::Value(11), vessa::Value(-1), vessa::Value("connected")}) {
    vessa::Map m = relayMap();
    m.set("connState", bad);
    EXPECT_THROW(RelayStateUI::fromMap(m), RecordTypeError);
  }
  EXPECT_THROW(RelayStateUI::fromMap({{"connState", 4}}), RecordTypeError);  // no relayData

  // In place: the record, status and error change; the channels stay; a refused map changes
  // nothing.
  r->channels.push_back(newChannel());
  r->updateFromMap(relayMap());
  EXPECT_EQ(r->connState, RelayConnectionStatus::error_connect);
  EXPECT_EQ(r->channels.size(), 1u);
  vessa::Map refused = relayMap();
  refused.set("connState", 4);
  // The bad value sits beside a new connState, so an update has to read and check all values
  // before it stores the first. Otherwise the status could change although the call throws.
  refused.set("lastError", 7);
  EXPECT_THROW(r->updateFromMap(refused), RecordTypeError);
  EXPECT_EQ(r->connState, RelayConnectionStatus::error_connect);

  vessa::Map pool = poolMap();
  pool.erase(vessa::Value("isConnected"));
  const auto p = RelayPoolUI::fromMap(pool);
  EXPECT_FALSE(p->isConnected);
  p->updateFromMap(poolMap());
  EXPECT_TRUE(p->isConnected);
  // The connection flag may be missing, as above, but the pool's own data may not.
  EXPECT_THROW(RelayPoolUI::fromMap({{"isConnected", true}}), RecordTypeError);
}

TEST(ChannelStateUITest, ConstructorDefaultsAndSmallViews) {
  auto c = newChannel();
  // The default is a fixed moment and not the current time, which is why it can be compared
  // exactly.
  EXPECT_EQ(c->creationDate, (vessa::DateTime{1'764'892'800'000'000, true}));
  EXPECT_EQ(c->style.data.texts,
            (std::vector<std::string>{"bro!!!", "bro!", "bro.", "broooohu", "braa", "bro", "brozzz",
                                      "broooho", "braah!", "brooh!!!", "b-ro...", "bbbrrroo"}));
  EXPECT_FALSE(c->style.data.flag);
  EXPECT_TRUE(c->hasMoreMessages);

  // Trimming only decides whether the alias counts as blank. Three spaces fall back to the channel
  // name, while " Home " is returned with its spaces.
  c->alias = "   ";
  EXPECT_EQ(c->name(), "Chan");
  c->alias = " Home ";
  EXPECT_EQ(c->name(), " Home ");

  // Tags are split at commas, trimmed and compared without regard to case, and the whole tag must
  // match: "a, STARRED ,b" counts, "starredX" does not.
  const std::vector<std::pair<std::optional<std::string>, bool>> starred = {
      {std::nullopt, false}, {" Starred ", true}, {"starredX", false}, {"a, STARRED ,b", true},
      {"star red", false},   {"", false},         {"x,starred", true}};
  for (const auto& [tags, want] : starred) {
    c->tags = tags;
    EXPECT_EQ(c->isStarred(), want) << tags.value_or("<none>");
  }

  // An empty id is ignored, so transfers without an id cannot end up sharing one entry.
  c->updateAttachmentTransferProgress("", 1, 2, 1, "empty id", true);
  EXPECT_FALSE(c->getAttachmentTransferProgress(""));
  EXPECT_FALSE(c->getAttachmentTransferProgress(std::nullopt));
  c->updateAttachmentTransferProgress("t1", 1, 10, 1, "up", true);
  // Leaves out the last argument, which must keep the direction noted by the first call and not
  // reset it to a default.
  c->updateAttachmentTransferProgress("t1", 5, 10, 1, "up");
  ASSERT_TRUE(c->getAttachmentTransferProgress("t1"));
  EXPECT_EQ(c->getAttachmentTransferProgress("t1")->transferred, 5);
  EXPECT_TRUE(c->getAttachmentTransferProgress("t1")->isDownload);  // kept from before
  c->clearAttachmentTransferProgress("t1");
  EXPECT_FALSE(c->getAttachmentTransferProgress("t1"));

  EXPECT_FALSE(c->hasBeenViewed());
  EXPECT_TRUE(c->shareInvites().empty());
  EXPECT_EQ(c->toString().find("chan-uuid"), std::string::npos);
}

// The text form goes into log lines and the developer page's dump: names, aliases and member
// uuids only as fingerprints.
TEST(ChannelStateUITest, TextFormShowsNamesAliasesAndMembersOnlyAsFingerprints) {
  auto me = std::make_shared<SomebodyStateUI>("member-uuid-7", "Quayside Ann");
  ChannelStateUI c(4, "chan-uuid", "Harbour Lights", me, SomebodyStateUIMap{}, 1,
                   ChannelStateUI::Options{.alias = "Dockside"});
  const std::string text = c.toString();
  // The channel's uuid is only required to be absent. The other four must also appear as
  // fingerprints, the name included, although the alias hides it in name().
  for (const char* clear : {"chan-uuid", "Harbour Lights", "Dockside", "Quayside Ann", "member-uuid-7"})
    EXPECT_EQ(text.find(clear), std::string::npos) << clear;
  for (const char* shown : {"Harbour Lights", "Dockside", "Quayside Ann", "member-uuid-7"})
    EXPECT_NE(text.find(secretFingerprint(shown)), std::string::npos) << shown;
}

TEST(ChannelStateUITest, AvatarHuesGiveTheirColours) {
  // Worked example: the largest channel is 0.85 * 255 = 216.75, rounded to 217 (0xD9), and the
  // smallest is 119 (0x77). At hue 30 green lies halfway between them, at 168 (0xA8). At hue 359
  // blue is one sixtieth of the way up, 119.2 + 1.6 = 120.8, which gives 121 (0x79).
  const std::vector<std::pair<int, uint32_t>> table = {
      {0, 0xFFD97777},   {30, 0xFFD9A877},  {60, 0xFFD9D977}, {120, 0xFF77D977},
      {200, 0xFF77B8D9}, {300, 0xFFD977D9}, {359, 0xFFD97779}};
  for (const auto& [hue, argb] : table) EXPECT_EQ(SomebodyStateUI::hsvToArgb(hue), argb) << hue;
  // Drawn colours are of this family: full alpha, value 0.85 (the largest channel 0xD9).
  for (int i = 0; i < 20; ++i) {
    // Taken as unsigned, so that the shift by 24 leaves the alpha byte alone, without copies of a
    // sign bit.
    const auto v = static_cast<uint32_t>(SomebodyStateUI::generateAvatarColorValue());
    EXPECT_EQ(v >> 24, 0xFFu);
    EXPECT_EQ(std::max({(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF}), 0xD9u);
  }
}

TEST(ChannelStateUITest, MembersAreSharedAndLinkedIntoTheirMessages) {
  QlogCapture log;
  auto c = newChannel();
  auto theirs = msgAt(1, 1, false, "p1");
  auto mine = msgAt(2, 2, true, "me-uuid");
  c->addMessage(theirs);
  c->addMessage(mine);
  // The message was added before its sender was known, so adding the member has to go through the
  // messages already held and link them.
  const auto p1 = c->updateOrAddSomebody("p1", "Pia");
  EXPECT_EQ(theirs->sender, p1);
  EXPECT_EQ(theirs->alias(), "Pia");
  c->updateSomebody("p1", "Pina");
  EXPECT_EQ(theirs->alias(), "Pina");  // the same object
  // The own member must not appear among the others as well, so the call hands back `me` and logs
  // that it skipped.
  EXPECT_EQ(c->updateOrAddSomebody("me-uuid", "x"), c->me);
  EXPECT_TRUE(log.contains("[CSUI] updateOrAddSomebody() skipping — uuid matches me: me-uuid"));
  c->updateSomebody("nobody", "x");
  EXPECT_TRUE(log.contains("[CSUI] updateSomebody() user not found: nobody"));
  // This is a new object with the same uuid. Messages linked to the old one must be pointed at it,
  // or they would go on showing "Me".
  c->setMe(std::make_shared<SomebodyStateUI>("me-uuid", "Me2"));
  EXPECT_EQ(mine->sender, c->me);
  EXPECT_EQ(mine->alias(), "Me2");
  EXPECT_EQ(msgAt(3)->alias(), "u1");  // no sender: the user uuid
}

// --- order and deferral ---

TEST(ChannelStateUIOrderTest, IngestOrderRulesAndTiesKeepQueueOrder) {
  auto c = newChannel();
  c->addAllMessages({msgAt(10, 5), msgAt(11, 5), msgAt(12, 3)});
  // Equal ingest order: the one nearer the front of the queue (the earlier in the page).
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{10, 11, 12}));
  // Without an ingest order (or with a negative one): localSequence + 1, so first.
  c->addMessage(msgAt(13));
  // The orders given so far reach 5, so message 13 is stamped 6. The -4 is not used, and message
  // 14 is stamped 7.
  c->addMessage(msgAt(14, -4));
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{14, 13, 10, 11, 12}));
  EXPECT_EQ(c->localSequence, 7);
  EXPECT_EQ(c->messages()[0]->msgData.ingestOrderLocal(), 7);
  // An older message with a larger given order raises the sequence and sorts first.
  c->addMessage(msgAt(1, 50));
  EXPECT_EQ(c->localSequence, 50);
  EXPECT_EQ(keys(c->messages()).front(), 1);
}

TEST(ChannelStateUIOrderTest, APageMessageWithoutOrderSortsWhereThePageHasIt) {
  // The newest page as the worker gives it after a restart: an own send that never went (no
  // stored order) first, then the stored messages, newest first.
  auto c = newChannel();
  // The page's largest order has to be known before 300 is stamped. It then gets 12 + 1 = 13 and
  // stays first; stamped on its own from a fresh sequence it would get 1 and sort last.
  c->addAllMessages({msgAt(300), msgAt(200, 12), msgAt(100, 11)});
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{300, 200, 100}));
  EXPECT_EQ(c->messages()[0]->msgData.ingestOrderLocal(), 13);
}

TEST(ChannelStateUIOrderTest, PendingOwnMessagesComeFirstUntilTheirSendSettles) {
  auto c = newChannel();
  c->addAllMessages({msgAt(100, 10), msgAt(101, 9)});
  auto pendingOld = msgAt(50, 1, true, "me-uuid");
  auto pendingNew = msgAt(60, 2, true, "me-uuid");
  // Set before the message is added. A message counts as pending while it is neither sent nor
  // failed, and among pending ones the larger order still comes first.
  pendingOld->isSent = false;
  pendingNew->isSent = false;
  c->addMessage(pendingOld);
  c->addMessage(pendingNew);
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{60, 50, 100, 101}));
  // Once sent, 60 is placed by its order 2 like any other message, so it drops behind 100 (order
  // 10) and 101 (order 9).
  c->setMessageSendState(pendingNew, true, false);
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{50, 100, 101, 60}));
  c->setMessageSendState(pendingOld, false, true);  // failed: no longer pending
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{100, 101, 60, 50}));
}

TEST(ChannelStateUIOrderTest, CompareFallsBackToClockThenUuidInUtf16Order) {
  const auto m = [](std::optional<int64_t> lc, std::string user,
                    std::optional<int64_t> ingest = std::nullopt) {
    return MsgData("x", MsgType::text, std::move(user),
                   MsgDataOptions{.logicalClock = lc, .ingestOrderLocal = ingest});
  };
  // A negative result puts the first argument nearer the front. 9 beats 2 here although the clock
  // says the opposite (1 against 5).
  EXPECT_LT(compareMessagesByOrder(m(1, "a", 9), m(5, "b", 2)), 0);  // ingest order wins
  // If one side has no clock the comparison ends in a tie; it does not go on to the uuids, which
  // differ here.
  EXPECT_EQ(compareMessagesByOrder(m(std::nullopt, "a"), m(5, "b")), 0);
  EXPECT_LT(compareMessagesByOrder(m(6, "a"), m(5, "b")), 0);
  // With equal clocks the greater uuid comes first, so "a" goes behind "b".
  EXPECT_GT(compareMessagesByOrder(m(5, "a"), m(5, "b")), 0);
  // U+FF5E against U+1F600: greater in UTF-16 code units (0xFF5E > 0xD83D), smaller in UTF-8
  // bytes.
  EXPECT_LT(compareMessagesByOrder(m(5, "\uFF5E"), m(5, "\U0001F600")), 0);
  EXPECT_EQ(compareMessagesByOrder(m(5, "a"), m(5, "a")), 0);
}

TEST(ChannelStateUIOrderTest, DeferralKeepsTheVisibleListAndMergesOnTheLastClose) {
  QlogCapture log;
  auto c = newChannel();
  c->addAllMessages({msgAt(100), msgAt(90)});
  const auto before = keys(c->messages());
  // Deferrals nest: two opens need two closes, and only the second close merges.
  c->deferDirty(true);
  c->deferDirty(true);
  c->addMessage(msgAt(200));
  c->addAllMessages({msgAt(50)});
  EXPECT_EQ(keys(c->messages()), before);
  EXPECT_EQ(c->messagesLength(), 2u);
  EXPECT_TRUE(c->removeMessageByTimestamp(50));  // only a buffered message has it
  c->addAllMessages({msgAt(40)});
  c->deferDirty(false);
  EXPECT_TRUE(c->isDeferDirty());
  EXPECT_EQ(keys(c->messages()), before);  // nothing merged yet
  c->deferDirty(false);
  EXPECT_FALSE(c->isDeferDirty());
  // The queue keeps places, not the sorted order: the single message 200 went to the front and the
  // page with 40 to the back. Sorting by the stamped orders shows only in messages().
  EXPECT_EQ(keys(c->messageQueue), (std::vector<int64_t>{200, 100, 90, 40}));
  // Stamped in arrival order: 100 -> 1, 90 -> 2, 200 -> 3, (50 -> 4), 40 -> 5.
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{40, 200, 90, 100}));
  c->deferDirty(false);
  EXPECT_TRUE(log.contains("[CSUI] deferDirty(false) called without matching deferDirty(true)"));
  EXPECT_FALSE(c->isDeferDirty());
}

TEST(ChannelStateUIOrderTest, ARemovalDuringADeferralShowsOnceItCloses) {
  auto c = newChannel();
  c->addAllMessages({msgAt(100), msgAt(90)});
  // Reads the list before the deferral opens, which fixes what has to stay visible during it: 90
  // (stamped 2) before 100 (stamped 1).
  ASSERT_EQ(c->messages().size(), 2u);
  c->deferDirty(true);
  EXPECT_TRUE(c->removeMessageByTimestamp(90));
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{90, 100}));  // kept while deferred
  c->deferDirty(false);
  // Nothing was buffered, yet the removed message must not linger in the list.
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{100}));
}

TEST(ChannelStateUIOrderTest, LookupsByKeyFloorBefore1970AndSearchTheBuffers) {
  auto c = newChannel();
  // -1500 microseconds are -1.5 ms. The key is rounded down to -2; plain integer division would
  // give -1 and miss the message.
  auto early = std::make_shared<MsgDataUI>(
      MsgData("x", MsgType::text, "u", MsgDataOptions{.timestamp = vessa::DateTime{-1500, false}}));
  c->addMessage(early);
  EXPECT_EQ(c->findMessageByAttachmentKey(-2), early);
  EXPECT_FALSE(c->findMessageByAttachmentKey(-1));
  c->deferDirty(true);
  auto buffered = msgAt(500);
  c->addMessage(buffered);
  EXPECT_EQ(c->findMessageByAttachmentKey(500), buffered);
  // Reaches a message that is still in the buffer, and the larger order lifts the channel's
  // sequence as it does for a visible one.
  EXPECT_TRUE(c->updateMessageIngestOrderByAttachmentKey(500, 90));
  EXPECT_EQ(c->localSequence, 90);
  EXPECT_FALSE(c->updateMessageIngestOrderByAttachmentKey(501, 1));
  EXPECT_FALSE(c->removeMessageByTimestamp(501));
  c->deferDirty(false);
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{500, -2}));
  // Also sets the sequence back to 0, so orders from the cleared messages do not carry over to the
  // next ones.
  c->clearMessages();
  EXPECT_TRUE(c->messages().empty());
  EXPECT_EQ(c->localSequence, 0);
}

TEST(ChannelStateUIOrderTest, IncomingMessagesAreInsertedAndJournalled) {
  auto c = newChannel();
  c->addAllMessages({msgAt(100, 10), msgAt(90, 5)});
  // Called for its effect: it brings the list up to date, so the revision taken next stands for
  // exactly 100, 90.
  c->messages();
  const uint64_t rev = c->listRevision();
  auto late = msgAt(95, 7);  // arrives now, ordered between the two
  c->addMessage(late);
  c->addMessage(msgAt(200));
  const auto insertions = c->insertionsSince(rev);
  ASSERT_TRUE(insertions);
  // The entries come in the order they happened, each index valid at its own moment. 95 (order 7)
  // goes to index 1 between 100 and 90; then 200, stamped 11, goes to index 0 and pushes it to
  // index 2. They must be replayed in this order to reach the list below.
  ASSERT_EQ(insertions->size(), 2u);
  EXPECT_EQ((*insertions)[0].index, 1u);
  EXPECT_EQ((*insertions)[0].message, late);
  EXPECT_EQ((*insertions)[1].index, 0u);
  EXPECT_EQ(keys(c->messages()), (std::vector<int64_t>{200, 100, 95, 90}));
  // A change that is no insertion ends what the journal can tell.
  c->removeMessageByTimestamp(95);
  // No value means that insertions alone no longer lead from `rev` to the present list. An empty
  // list of insertions, as for the current revision below, means that nothing has changed.
  EXPECT_FALSE(c->insertionsSince(rev));
  EXPECT_TRUE(c->insertionsSince(c->listRevision()));
  EXPECT_TRUE(c->insertionsSince(c->listRevision())->empty());
}

}  // namespace
