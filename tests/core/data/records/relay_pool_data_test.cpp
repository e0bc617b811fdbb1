/*
 * Checks relay pool records in four areas: setting up a relay mode after an import, editing
 * membership, the binary stored form, and the map and text forms. multiPool() and ultraPool()
 * build the pools that most tests start from. initRelayMode() works on the pool's mode data and,
 * in multi mode, also on the relays handed in by pointer, so both are examined after the call.
 * Stored-form tests compare written bytes with a hand-built golden body or feed such a body to the
 * reader. Captured log lines count as results too.
 */
#include "core/data/records/relay_pool_data.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/data/records/relay_records_fixture.h"
#include "core/qlog_capture.h"

namespace {

using relay_records::contains;
using relay_records::date;
using relay_records::intList;
using relay_records::relay;
using Ids = std::vector<int64_t>;
using Relays = std::vector<std::shared_ptr<RelayData>>;

// Counting, rather than just searching, lets a test state that a message was logged exactly once
// or not at all.
size_t linesWith(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const auto& l : lines) n += contains(l, part);
  return n;
}

// Without an argument the pool has no mode data at all. An empty list is a different state: mode
// data exists and holds a priority id list with nothing in it.
RelayPoolData multiPool(std::optional<Ids> priorityIds = std::nullopt) {
  RelayPoolData p(3, "pool", RelayMode::multi, std::string("pooluuid"));
  if (priorityIds) {
    p.relayModeData = RelayPoolModeData();
    p.relayModeData->relayPriorityIdList = priorityIds;
  }
  return p;
}

// The rotation lists and the member list are set independently, so a test can name rotation relays
// that are not members. The orchestrator dbid is fixed at 11, and the sizes and periods keep their
// defaults.
RelayPoolData ultraPool(std::optional<int64_t> active, Ids warm, Ids expiring, Ids members) {
  RelayPoolData p(4, "ultra", RelayMode::orchUltra, std::string("ultrauuid"));
  OrchUltraModeData u(11);
  u.activeRelayDbid = active;
  u.nextRelayDbids = std::move(warm);
  u.expiringRelayDbids = std::move(expiring);
  p.relayModeData = RelayPoolModeData();
  p.relayModeData->orchUltra = u;
  p.relayDbIdList = std::move(members);
  return p;
}

// Members are constructed in declaration order, so the log capture exists before the registry
// registers its adapters.
class RelayPoolDataTest : public ::testing::Test {
 protected:
  vornel_test::QlogCapture log_;
  relay_records::Registry reg_;
};

TEST_F(RelayPoolDataTest, InitRelayModeMultiScenarios) {
  // wantPriorityIds and wantDbids describe the same order, once in priority ids and once in local
  // dbids. wantRelayPriorityIds follows the order of relays instead, one entry per relay.
  struct Case {
    const char* name;
    std::optional<Ids> priorityIds;
    Relays relays;
    Ids wantPriorityIds;
    // Empty when no dbid order is expected, as for relays whose dbid is still -1.
    std::optional<Ids> wantDbids;
    std::vector<int64_t> wantRelayPriorityIds;
    bool staleWarning;
  };
  // In the second case the order {9, 7} finds id 9 on relay 22 and id 7 on relay 21, giving dbids
  // {22, 21}. In the third, no relay carries id 8, so the whole list is discarded and rebuilt from
  // the relays as passed: ids {7, 9}, dbids {21, 22}.
  std::vector<Case> cases{
      {"unnumbered relays take their positions", std::nullopt,
       {relay(-1), relay(-1), relay(-1)}, {0, 1, 2}, std::nullopt, {0, 1, 2}, false},
      {"shared order mapped onto new dbids", Ids{9, 7},
       {relay(21, 7), relay(22, 9)}, {9, 7}, Ids{22, 21}, {7, 9}, false},
      {"stale list rebuilt in relay order", Ids{9, 8},
       {relay(21, 7), relay(22, 9)}, {7, 9}, Ids{21, 22}, {7, 9}, true},
      {"numbered relays without priority ids use their dbids", Ids{},
       {relay(5), relay(6)}, {5, 6}, Ids{5, 6}, {5, 6}, false},
  };
  for (auto& c : cases) {
    // One capture spans the whole loop, so lines left from an earlier case would spoil the exact
    // counts below.
    Qlog::clearLogList();
    RelayPoolData p = multiPool(c.priorityIds);
    p.initRelayMode(c.relays);
    ASSERT_TRUE(p.relayModeData) << c.name;
    EXPECT_EQ(p.relayModeData->relayPriorityIdList, c.wantPriorityIds) << c.name;
    EXPECT_EQ(p.relayModeData->relayDbIdPriorityList, c.wantDbids) << c.name;
    // The relays are shared pointers, so priority ids assigned during initRelayMode() are visible
    // through the case's own list.
    for (size_t i = 0; i < c.relays.size(); ++i)
      EXPECT_EQ(c.relays[i]->priorityId, c.wantRelayPriorityIds[i]) << c.name;
    auto lines = log_.lines();
    EXPECT_EQ(linesWith(lines, "[RPD] Priority ID list contains stale entries, rebuilding"),
              c.staleWarning ? 1u : 0u)
        << c.name;
    EXPECT_EQ(linesWith(lines, "[RPD] _relayModeMulti() relays: " +
                                   std::to_string(c.relays.size())),
              1u);
  }
}

TEST_F(RelayPoolDataTest, InitRelayModeMultiLogsPriorityIdsWithoutRelay) {
  // Two relays share priority id 1: the later one wins the lookup and id 3 has no relay.
  RelayPoolData p = multiPool(Ids{1, 2});
  Relays relays{relay(10, 1), relay(11, 1), relay(12, 2)};
  p.initRelayMode(relays);
  // Relay 10 gets no place in the dbid order: id 1 resolves to 11 and id 2 to 12.
  EXPECT_EQ(p.relayModeData->relayDbIdPriorityList, (Ids{11, 12}));
  // A count of zero shows that the shared list was used as it came and no sequential one was built
  // in its place.
  EXPECT_EQ(linesWith(log_.lines(), "[RPD] Building sequential priority ID list from"), 0u);
}

// Single and mirror pools need no order, so initRelayMode() drops the mode data and assigns no
// priority id. Split, backup and random end in an exception.
TEST_F(RelayPoolDataTest, InitRelayModeSingleAndMirrorClearAndReservedModesFail) {
  for (RelayMode mode : {RelayMode::single, RelayMode::mirror}) {
    RelayPoolData p = multiPool(Ids{1});
    p.relayMode = mode;
    auto r = relay(1);
    p.initRelayMode({r});
    EXPECT_FALSE(p.relayModeData) << relayModeToString(mode);
    EXPECT_FALSE(r->priorityId) << relayModeToString(mode);
  }

  for (RelayMode mode : {RelayMode::split, RelayMode::backup, RelayMode::random}) {
    RelayPoolData p = multiPool(Ids{1});
    p.relayMode = mode;
    try {
      p.initRelayMode({relay(1)});
      // Reached only if initRelayMode() returns normally; without it a missing exception would go
      // unnoticed.
      ADD_FAILURE() << relayModeToString(mode);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "RelayPoolData.initRelayMode: relay mode " +
                                           relayModeToString(mode) + " not implemented yet");
      if (mode == RelayMode::backup) {
        // The check above builds its expected text with relayModeToString(). Spelling one message
        // out in full keeps an error in that function from hiding on both sides.
        EXPECT_STREQ(e.what(),
                     "RelayPoolData.initRelayMode: relay mode RelayMode.backup not implemented "
                     "yet");
      }
    }
    // The mode data is already gone when the exception arrives, so a failed call does not leave
    // the pool unchanged.
    EXPECT_FALSE(p.relayModeData);
  }
}

TEST_F(RelayPoolDataTest, InitRelayModeRemapsUltraRotationState) {
  // The shared state names relays by the sharer's dbids, which the imported relays carry as
  // priority ids. Active 5 becomes 31, warm {6, 8} becomes {32} and expiring {5, 9} becomes {31};
  // ids 8 and 9 match no relay, so they are dropped with a log line each.
  RelayPoolData p = ultraPool(5, {6, 8}, {5, 9}, {});
  p.initRelayMode({relay(31, 5), relay(32, 6)});
  const OrchUltraModeData& u = *p.relayModeData->orchUltra;
  EXPECT_EQ(u.activeRelayDbid, 31);
  EXPECT_EQ(u.nextRelayDbids, (Ids{32}));
  EXPECT_EQ(u.expiringRelayDbids, (Ids{31}));
  // Only relay dbids are translated; the orchestrator's dbid passes through untouched.
  EXPECT_EQ(u.orchestratorDbid, 11);
  auto lines = log_.lines();
  EXPECT_EQ(linesWith(lines, "[RPD] orchUltra relay dbid 8 not found during import remap"), 1u);
  EXPECT_EQ(linesWith(lines, "[RPD] orchUltra relay dbid 9 not found during import remap"), 1u);

  // An active relay without a match is cleared, since 7 would otherwise be read as a local dbid.
  // The warm list is still translated, from 5 to 40.
  RelayPoolData lost = ultraPool(7, {5}, {}, {});
  lost.initRelayMode({relay(40, 5)});
  EXPECT_FALSE(lost.relayModeData->orchUltra->activeRelayDbid);
  EXPECT_EQ(lost.relayModeData->orchUltra->nextRelayDbids, (Ids{40}));

  // Nothing to map onto: the state stays as shared.
  RelayPoolData empty = ultraPool(5, {6}, {}, {});
  empty.initRelayMode({});
  EXPECT_EQ(empty.relayModeData->orchUltra->activeRelayDbid, 5);
}

// Reconciling makes the priority list hold each member once. In the first case {3, 9, 3, 1} loses
// 9, which is no member, and the second 3, then gains the missing member 2 at the end, giving {3,
// 1, 2}.
TEST_F(RelayPoolDataTest, ReconcileDbIdPriorityList) {
  struct Case {
    Ids members;
    // No list and an empty list behave differently: the former stays absent and reports no change,
    // the latter is filled from the members.
    std::optional<Ids> priority;
    bool changed;
    std::optional<Ids> after;
  } cases[] = {
      {{1, 2, 3}, Ids{3, 9, 3, 1}, true, Ids{3, 1, 2}},
      {{1, 2, 3}, Ids{3, 1, 2}, false, Ids{3, 1, 2}},
      {{1, 2}, Ids{}, true, Ids{1, 2}},
      {{}, Ids{4}, true, Ids{}},
      {{1, 2}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    RelayPoolData p = multiPool();
    p.relayDbIdList = c.members;
    p.relayModeData = RelayPoolModeData();
    p.relayModeData->relayDbIdPriorityList = c.priority;
    EXPECT_EQ(p.reconcileDbIdPriorityList(), c.changed);
    EXPECT_EQ(p.relayModeData->relayDbIdPriorityList, c.after);
    EXPECT_FALSE(p.reconcileDbIdPriorityList());  // settled
  }
  // Without mode data there is no list to bring in line, so the result is false even though the
  // pool has a member.
  RelayPoolData noModeData = multiPool();
  noModeData.relayDbIdList = {1};
  EXPECT_FALSE(noModeData.reconcileDbIdPriorityList());
}

TEST_F(RelayPoolDataTest, ShareRelayDbids) {
  // The order is active, warm, expiring, then the remaining members, each dbid once: 4, then 5,
  // then 3, and from the members only 6 is left.
  EXPECT_EQ(ultraPool(4, {5}, {3}, {3, 4, 5, 6}).shareRelayDbids(), (Ids{4, 5, 3, 6}));
  // With no active relay the warm list leads. The repeated 5 is taken once and is skipped again
  // among the members.
  EXPECT_EQ(ultraPool(std::nullopt, {5, 5}, {}, {6, 5}).shareRelayDbids(), (Ids{5, 6}));
  RelayPoolData multi = multiPool();
  // Outside ultra mode the member list is returned as it stands, including the repeated 2.
  multi.relayDbIdList = {2, 1, 2};
  EXPECT_EQ(multi.shareRelayDbids(), (Ids{2, 1, 2}));
}

// The return value tells whether anything changed, in the member list or in the priority list.
TEST_F(RelayPoolDataTest, AddRelay) {
  RelayPoolData single = RelayPoolData::blank("s");
  EXPECT_TRUE(single.addRelay(1));
  EXPECT_FALSE(single.addRelay(1));
  EXPECT_FALSE(single.relayModeData);

  RelayPoolData multi = multiPool();
  EXPECT_TRUE(multi.addRelay(1));  // creates the mode data
  ASSERT_TRUE(multi.relayModeData);
  EXPECT_EQ(multi.relayModeData->relayDbIdPriorityList, (Ids{1}));
  // addRelay() maintains the dbid order only; the list of priority ids is not created for it.
  EXPECT_FALSE(multi.relayModeData->relayPriorityIdList);
  EXPECT_FALSE(multi.addRelay(1));  // a member already in the priority list

  multi.relayDbIdList.push_back(2);  // a member missing from the priority list
  // Here the call returns true because the priority list was repaired, while the member list does
  // not receive a second 2.
  EXPECT_TRUE(multi.addRelay(2));
  EXPECT_EQ(multi.relayModeData->relayDbIdPriorityList, (Ids{1, 2}));
  EXPECT_EQ(multi.relayDbIdList, (Ids{1, 2}));
}

TEST_F(RelayPoolDataTest, RemoveRelayAndChannel) {
  RelayPoolData p = multiPool(Ids{7, 30, 5});
  p.relayDbIdList = {5, 6, 5};
  p.relayModeData->relayDbIdPriorityList = Ids{6, 5};
  p.channelDbIdList = {1, 2, 1};
  // The second argument is the relay's priority id, for when it differs from the dbid. This call
  // takes 6 out of both dbid lists and 30 out of the priority ids; the next one passes no priority
  // id, so 5 is removed from all three lists by its dbid.
  p.removeRelay(6, 30);
  p.removeRelay(5);
  EXPECT_TRUE(p.relayDbIdList.empty());
  // The emptied list stays present as an empty list and does not become an absent one.
  EXPECT_EQ(p.relayModeData->relayDbIdPriorityList, Ids{});
  EXPECT_EQ(p.relayModeData->relayPriorityIdList, (Ids{7}));
  p.removeChannel(1);
  EXPECT_EQ(p.channelDbIdList, (Ids{2}));
}

// A sanitized pool keeps what a receiver can use: the uuid, the mode, the priority ids and the
// rotation state. The dbid, the member and channel lists and the dbid order are local, so they are
// reset, and the name is replaced by another non-empty one.
TEST_F(RelayPoolDataTest, SanitizeKeepsIdentityAndSharedOrderOnly) {
  RelayPoolData p = ultraPool(4, {5}, {}, {4, 5});
  p.name = "Team relays";
  p.channelDbIdList = {9};
  p.relayModeData->relayDbIdPriorityList = Ids{4, 5};
  p.relayModeData->relayPriorityIdList = Ids{40, 50};
  RelayPoolData s = RelayPoolData::sanitize(p);
  EXPECT_EQ(s.dbid, -1);
  EXPECT_NE(s.name, p.name);
  EXPECT_FALSE(s.name.empty());
  EXPECT_EQ(s.uuid, p.uuid);
  EXPECT_EQ(s.relayMode, RelayMode::orchUltra);
  EXPECT_TRUE(s.relayDbIdList.empty() && s.channelDbIdList.empty());
  ASSERT_TRUE(s.relayModeData);
  EXPECT_FALSE(s.relayModeData->relayDbIdPriorityList);
  EXPECT_EQ(s.relayModeData->relayPriorityIdList, (Ids{40, 50}));
  // The rotation state still holds the sharer's dbids; initRelayMode() on the imported pool
  // translates them.
  EXPECT_EQ(s.relayModeData->orchUltra->toMap(), p.relayModeData->orchUltra->toMap());
  EXPECT_FALSE(RelayPoolData::sanitize(multiPool()).relayModeData);
}

TEST_F(RelayPoolDataTest, StoredFormNestsModeAndModeData) {
  RelayPoolData p = ultraPool(4, {5}, {}, {4, 5});
  p.channelDbIdList = {2};
  p.relayModeData->relayPriorityIdList = Ids{40};
  // DateTime counts microseconds while the stored date is in milliseconds, which is why 3'000'000
  // here appears as 3000 in the body below.
  p.relayModeData->orchUltra->lastRotationAt = vessa::DateTime{3'000'000, true};

  golden::Body b;
  b.record(5, 7).field(0).integer(4).field(1).text("ultra").field(2).text("ultrauuid");
  b.field(3).byte(6 + 32).byte(6);  // RelayMode, one byte: orchUltra
  intList(b.field(4), {4, 5});
  intList(b.field(5), {2});
  // Optional values that are unset are written as null instead of being left out, so the field
  // count stays the same whatever is set.
  b.field(6).record(13, 3).field(0).null();
  intList(b.field(1), {40});
  // Fields 1 to 3 are the default target size 5, lead of 1 day and grace period of 48 hours. The
  // active relay follows in field 4, ahead of the warm and expiring lists.
  b.field(2).record(28, 9)
      .field(0).integer(11)
      .field(1).integer(5)
      .field(2).integer(1)
      .field(3).integer(48)
      .field(4).integer(4);
  intList(b.field(5), {5});
  intList(b.field(6), {});
  date(b.field(7), 3000, true).field(8).null();
  EXPECT_EQ(golden::write(reg_.registry, std::make_shared<RelayPoolData>(p)), b.out);
  EXPECT_EQ(golden::readRecord<RelayPoolData>(reg_.registry, b.out)->toMap(), p.toMap());
}

TEST_F(RelayPoolDataTest, StoredPoolMissingIndicesTakesDefaults) {
  golden::Body b;
  // Only dbid and name are stored. The uuid is then a newly made one of 24 characters, which is
  // why just its length can be checked.
  b.record(5, 2).field(0).integer(2).field(1).text("p");
  auto p = golden::readRecord<RelayPoolData>(reg_.registry, b.out);
  EXPECT_EQ(p->relayMode, RelayMode::single);
  EXPECT_EQ(p->uuid.size(), 24u);
  EXPECT_TRUE(p->relayDbIdList.empty() && p->channelDbIdList.empty());
  EXPECT_FALSE(p->relayModeData);

  golden::Body badMode;
  // There are seven modes, at positions 0 to 6, so 9 names none of them. The reader falls back to
  // single instead of failing.
  badMode.record(5, 3).field(0).integer(2).field(1).text("p").field(3).byte(6 + 32).byte(9);
  EXPECT_EQ(golden::readRecord<RelayPoolData>(reg_.registry, badMode.out)->relayMode,
            RelayMode::single);

  golden::Body noName;
  noName.record(5, 1).field(0).integer(2);
  EXPECT_THROW(golden::readRecord<RelayPoolData>(reg_.registry, noName.out), RecordTypeError);

  golden::Body emptyUltra;
  emptyUltra.record(28, 1).field(0).integer(6);
  auto u = golden::readRecord<OrchUltraModeData>(reg_.registry, emptyUltra.out);
  EXPECT_EQ(std::tie(u->targetPoolSize, u->rotationLeadDays, u->destroyGracePeriodHours),
            std::make_tuple(int64_t{5}, int64_t{1}, int64_t{48}));
  EXPECT_FALSE(u->activeRelayDbid || u->lastRotationAt || u->lastReplenishAt);

  golden::Body emptyModeData;
  emptyModeData.record(13, 0);
  auto md = golden::readRecord<RelayPoolModeData>(reg_.registry, emptyModeData.out);
  EXPECT_FALSE(md->relayDbIdPriorityList || md->relayPriorityIdList || md->orchUltra);

  golden::Body noOrch;
  // The orchestrator dbid has no default, so a body with just the target size is rejected.
  noOrch.record(28, 1).field(1).integer(6);
  EXPECT_THROW(golden::readRecord<OrchUltraModeData>(reg_.registry, noOrch.out),
               RecordTypeError);
}

TEST_F(RelayPoolDataTest, MapFormDefaultsAndFailures) {
  RelayPoolData p = ultraPool(4, {5}, {6}, {4, 5, 6});
  vessa::Map m = p.toMap();
  EXPECT_EQ(*m.find("relayMode"), vessa::Value("orchUltra"));
  EXPECT_EQ(RelayPoolData::fromMap(m).toMap(), m);

  // The map form is more lenient than the stored form: a missing name becomes empty text here,
  // whereas reading a stored pool without one throws.
  RelayPoolData empty = RelayPoolData::fromMap(vessa::Map{});
  EXPECT_EQ(empty.dbid, -1);
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.uuid.size(), 24u);
  EXPECT_EQ(empty.relayMode, RelayMode::single);
  EXPECT_FALSE(empty.relayModeData);

  // Each case replaces one key of a good map, so the failure can come only from that key. Mode
  // names are case-sensitive, a mode's number is not accepted, and 1.0 does not pass as an
  // integer. The empty orchUltra map fails for lack of an orchestrator dbid.
  struct Case {
    const char* key;
    vessa::Value value;
  } bad[] = {{"relayMode", "Multi"},
             {"relayMode", 2},
             {"relayDbIdList", vessa::List{1, "2"}},
             {"channelDbIdList", vessa::List{1.0}},
             {"dbid", "3"},
             {"relayModeData", vessa::Map{{"orchUltra", vessa::Map{}}}},
             {"relayModeData", vessa::Map{{"relayPriorityIdList", vessa::List{"x"}}}}};
  for (const auto& c : bad) {
    vessa::Map broken = m;
    broken.set(c.key, c.value);
    EXPECT_ANY_THROW(RelayPoolData::fromMap(broken)) << c.key << " " << c.value.toString();
  }
  vessa::Map ultra{{"orchestratorDbid", 3}, {"lastRotationAt", "2025-02-23T00:00:00Z"}};
  OrchUltraModeData u = OrchUltraModeData::fromMap(ultra);
  EXPECT_EQ(std::tie(u.targetPoolSize, u.rotationLeadDays, u.destroyGracePeriodHours),
            std::make_tuple(int64_t{5}, int64_t{1}, int64_t{48}));
  // The parsed text is expected in microseconds, hence the millisecond value times 1000; the Z in
  // the text sets the UTC flag.
  EXPECT_EQ(u.lastRotationAt, (vessa::DateTime{1740268800000LL * 1000, true}));
  EXPECT_TRUE(u.nextRelayDbids.empty());
}

TEST_F(RelayPoolDataTest, CopiesKeepUuidAndChannels) {
  RelayPoolData p = multiPool(Ids{1});
  p.channelDbIdList = {8};
  RelayPoolData c = p.copyWith({.dbid = 5, .relayMode = RelayMode::single,
                                .relayDbIdList = Ids{1, 2}});
  EXPECT_EQ(c.dbid, 5);
  EXPECT_EQ(c.name, "pool");
  EXPECT_EQ(c.uuid, p.uuid);
  EXPECT_EQ(c.relayMode, RelayMode::single);
  EXPECT_EQ(c.relayDbIdList, (Ids{1, 2}));
  EXPECT_EQ(c.channelDbIdList, (Ids{8}));
  // Copying to single keeps the mode data. Dropping it is the work of initRelayMode(), which
  // copyWith() does not run.
  ASSERT_TRUE(c.relayModeData);
  EXPECT_EQ(c.relayModeData->relayPriorityIdList, (Ids{1}));

  RelayPoolModeData md;
  md.relayDbIdPriorityList = Ids{1};
  md.relayPriorityIdList = Ids{2};
  md.orchUltra = OrchUltraModeData(3);
  RelayPoolModeData kept = md.copyWith({});
  EXPECT_EQ(kept.toMap(), md.toMap());
  // An explicit nullopt clears a field, while a field left out, as in the empty call above, keeps
  // its value. The copy arguments must tell these two apart.
  RelayPoolModeData changed = md.copyWith(
      {.relayDbIdPriorityList = Ids{9}, .relayPriorityIdList = std::nullopt,
       .orchUltra = std::nullopt});
  EXPECT_EQ(changed.relayDbIdPriorityList, (Ids{9}));
  EXPECT_FALSE(changed.relayPriorityIdList || changed.orchUltra);

  OrchUltraModeData u(3);
  u.activeRelayDbid = 4;
  u.targetPoolSize = 9;
  u.lastReplenishAt = vessa::DateTime{1, true};
  OrchUltraModeData uc = u.copyWith({.activeRelayDbid = std::nullopt, .nextRelayDbids = Ids{7}});
  EXPECT_FALSE(uc.activeRelayDbid);
  EXPECT_EQ(uc.nextRelayDbids, (Ids{7}));
  EXPECT_EQ(uc.targetPoolSize, 9);
  EXPECT_EQ(uc.lastReplenishAt, u.lastReplenishAt);
  EXPECT_EQ(u.copyWith({.lastReplenishAt = std::nullopt}).lastReplenishAt, std::nullopt);
}

TEST_F(RelayPoolDataTest, TextForms) {
  RelayPoolData p = multiPool();
  p.relayDbIdList = {1, 2};
  p.channelDbIdList = {9};
  EXPECT_EQ(p.toString(), "|pool  3  RelayMode.multi  2  1  [1, 2]  [9]  null|");
  // The pool had no mode data, so this creates it with 3 as the only entry. Members 1 and 2 are
  // not added to the priority list here; reconcileDbIdPriorityList() is what appends missing
  // members.
  p.addRelay(3);
  EXPECT_EQ(p.toString(), "|pool  3  RelayMode.multi  3  1  [1, 2, 3]  [9]  [3]|");
  EXPECT_EQ(ultraPool(4, {5, 6}, {}, {}).relayModeData->orchUltra->toString(),
            "OrchUltraModeData{orchId: 11, active: 4, warm: 2, expiring: 0}");
  EXPECT_EQ(OrchUltraModeData(1).toString(),
            "OrchUltraModeData{orchId: 1, active: null, warm: 0, expiring: 0}");
}

// A mode's position is written as a byte in the stored form and its name goes into the map form.
// Reordering or renaming modes would therefore change how saved pools are read.
TEST(RelayModeTest, NamesAndPositionsAreFixed) {
  const std::vector<std::string> names{"single", "mirror", "multi",    "split",
                                       "backup", "random", "orchUltra"};
  for (size_t i = 0; i < names.size(); ++i) {
    auto mode = static_cast<RelayMode>(i);
    EXPECT_EQ(relayModeName(mode), names[i]);
    EXPECT_EQ(relayModeByName(names[i]), mode);
    EXPECT_EQ(relayModeToString(mode), "RelayMode." + names[i]);
  }
  EXPECT_FALSE(relayModeByName("Multi"));
}

}  // namespace
