// Invite codes, sealed share packages, the share relay record, de-duplication of an incoming
// package against live state (accepted and declined), and the relay copies a package carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/data/records/share_pkg_data.h"
#include "core/relay/relay_state.h"
#include "core/share/invite_code.h"
#include "core/share/share_pkg_seal.h"
#include "core/share/share_pkg_tools.h"
#include "relay/test_relay_server.h"
#include "tests/core/async/run_task.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
bool holds(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Hands out the record it was given, not a copy. The pool test can thus tell by pointer which of
// two states with equal records was chosen.
class LivePool : public RelayPoolStateAbstract {
 public:
  explicit LivePool(std::shared_ptr<RelayPoolData> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<RelayPoolData> relayPoolRecord() const override { return pool_; }

 private:
  std::shared_ptr<RelayPoolData> pool_;
};

// Shares its record with the test, so a priority id set through this state shows up in the test's
// own pointer. The tests use that to see whether a live relay was touched.
class LiveRelay : public RelayStateAbstract {
 public:
  explicit LiveRelay(std::shared_ptr<RelayData> relay) : relay_(std::move(relay)) {}
  std::shared_ptr<RelayData> relayRecord() const override { return relay_; }

 private:
  std::shared_ptr<RelayData> relay_;
};

// Without a relay id the record can be matched by host and port alone. The token and the timeout
// are the same for all relays and play no part in the matching.
std::shared_ptr<RelayData> relay(int64_t dbid, std::string host, int64_t port,
                                 std::optional<std::string> relayId = std::nullopt) {
  auto r = std::make_shared<RelayData>(dbid, "relay " + std::to_string(dbid), std::move(host), port,
                                       "tok", 60, "user-" + std::to_string(dbid));
  r->relayId = std::move(relayId);
  return r;
}

// A package as a sharer makes it: relays 11, 12 and 13 of the sharer, a multi pool with their
// priority order 13, 11, 12.
std::shared_ptr<SharePkgData> incoming() {
  auto pkg = std::make_shared<SharePkgData>();
  pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::blank("pool", RelayMode::multi));
  pkg->relayPool->uuid = "pool-uuid";
  RelayPoolModeData mode;
  // Differs from the order of the relays below, so a test can see that ids are replaced in place
  // and the priority order is kept.
  mode.relayPriorityIdList = std::vector<int64_t>{13, 11, 12};
  pkg->relayPool->relayModeData = mode;
  // Relay 12 has no relay id, so it can match a local relay by address only. The other two can
  // match either way, depending on what the local relay has.
  for (auto [id, host, port, relayId] :
       {std::tuple{11, "a.example", 5001, std::optional<std::string>("rid-a")},
        std::tuple{12, "b.example", 5002, std::optional<std::string>()},
        std::tuple{13, "c.example", 5003, std::optional<std::string>("rid-c")}}) {
    auto r = std::make_shared<RelayData>(RelayData::sanitize(*relay(id, host, port, relayId)));
    pkg->relays.push_back(r);
  }
  // The same-channel test gives one local channel this uuid.
  pkg->channels = {ChannelData::blank({.name = "Shared", .uuid = "chan-uuid"})};
  return pkg;
}

TEST(InviteCode, FindsTheFirstUuidInAnyText) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const std::string code = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The code comes back in lower case whatever the text had, and the first of two codes wins. One
  // missing dash, a missing digit or a character that isn't hex means no code at all, not a
  // partial one.
  const Case cases[] = {
      {code, code},
      {"  \t" + code + "\n", code},
      {"com.vornel://join?invite=3F2504E0-4F89-41D3-9A0C-0305E82C3301&x=1", code},
      {code + " then 00000000-0000-0000-0000-000000000000", code},
      {"3f2504e0-4f89-41d3-9a0c0305e82c3301", std::nullopt},  // a dash missing
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", std::nullopt},
      {"g f2504e0-4f89-41d3-9a0c-0305e82c33zz", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseInviteCode(c.text).code, c.code) << c.text;
}

TEST(SharePkgSeal, OnlyTheInviteCodeOpensThePackage) {
  const std::string code = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const Bytes plain = bytesOf("{\"channels\":[]}");
  const Bytes sealed = SharePkgSeal::seal(plain, code);
  EXPECT_EQ(SharePkgSeal::open(sealed, code), plain);
  // The code as typed in upper case is the same code.
  EXPECT_EQ(SharePkgSeal::open(sealed, "3F2504E0-4F89-41D3-9A0C-0305E82C3301"), plain);
  // One digit of the code differs. A package that can't be opened gives an empty result and not an
  // exception, and so do the changed and the shortened bytes below.
  EXPECT_FALSE(SharePkgSeal::open(sealed, "3f2504e0-4f89-41d3-9a0c-0305e82c3302"));
  Bytes changed = sealed;
  changed[30] ^= 1;
  EXPECT_FALSE(SharePkgSeal::open(changed, code));
  EXPECT_FALSE(SharePkgSeal::open(Bytes(sealed.begin(), sealed.begin() + 39), code));
  EXPECT_NE(SharePkgSeal::seal(plain, code), sealed);  // a fresh nonce each time

  // Sharer and invitee each derive this id from the code, so it must come out the same on every
  // call. It must also differ from the code, because the relay gets to see it.
  const std::string id = SharePkgSeal::lookupId(code);
  EXPECT_EQ(parseInviteCode(id).code, id);  // a UUID text of its own
  EXPECT_NE(id, code);
  EXPECT_EQ(SharePkgSeal::lookupId(code), id);
  EXPECT_NE(SharePkgSeal::lookupId("3f2504e0-4f89-41d3-9a0c-0305e82c3302"), id);
}

TEST(SharePkgData, GlobalRelayIsAnUnstoredPlaintextRelay) {
  RelayData g = SharePkgData::createGlobalRelay();
  EXPECT_EQ(g.dbid, -1);
  EXPECT_EQ(g.name, "Global Relay Share Channels");
  EXPECT_EQ(g.alias, "Global Relay");
  EXPECT_EQ(g.host, "127.0.0.1");
  EXPECT_EQ(g.port, 19767);
  EXPECT_EQ(g.authToken, "");
  EXPECT_EQ(g.timeout, 5);
  EXPECT_TRUE(g.isActive);
  EXPECT_FALSE(g.notifySupported || g.notifyEnabled);
  EXPECT_FALSE(g.tlsMode || g.serverCertDer || g.caCertDer || g.clientCertDer || g.clientKeyPkcs8 ||
               g.adminClientCertDer || g.adminClientKeyPkcs8);
  // Each call makes a new user id, so two records of the share relay don't share one.
  EXPECT_NE(SharePkgData::createGlobalRelay().userCUID, g.userCUID);
}

TEST(SharePkgTools, SharedRelaysCarryNoAdminIdentity) {
  // Holds a client and an admin identity. Sharing keeps the first and drops the second.
  RelayData both = *relay(4, "h", 1);
  both.clientCertDer = bytesOf("cert");
  both.clientKeyPkcs8 = bytesOf("key");
  both.adminClientCertDer = bytesOf("admin cert");
  both.adminClientKeyPkcs8 = bytesOf("admin key");
  RelayData shared = SharePkgTools::sanitizeRelayForShare(both);
  EXPECT_EQ(shared.clientKeyPkcs8, both.clientKeyPkcs8);
  EXPECT_FALSE(shared.adminClientCertDer || shared.adminClientKeyPkcs8);
  // The sharer's database id travels as the priority id. The invitee's copy gets a database id of
  // its own, and this is what still ties it to the package's priority order.
  EXPECT_EQ(shared.priorityId, 4);

  RelayData adminOnly = both;
  adminOnly.name = "Office relay";
  // The client key stays set, so a missing client certificate alone is enough for the refusal.
  // With the admin identity dropped, the invitee would have no complete identity left for this
  // relay.
  adminOnly.clientCertDer.reset();
  // Written out as try and catch because the message is checked too: it has to name the relay.
  // ADD_FAILURE covers the case that nothing is thrown.
  try {
    SharePkgTools::sanitizeRelayForShare(adminOnly);
    ADD_FAILURE() << "an admin-only relay was shared";
  } catch (const ShareRefusedError& e) {
    EXPECT_TRUE(holds(e.what(), "\"Office relay\"")) << e.what();
  }
  // A token relay without any certificate is shared as it is.
  EXPECT_EQ(SharePkgTools::sanitizeRelayForShare(*relay(5, "h", 1)).authToken, "tok");
}

TEST(SharePkgTools, SameChannelRefusesBeforePoolsAndRelaysAreLookedAt) {
  auto pkg = incoming();
  // Has the relay id of package relay 11, so it would be matched if the relays were compared at
  // all.
  auto local = relay(1, "a.example", 5001, "rid-a");
  auto result = SharePkgTools::dedupSharePkgData(
      {ChannelData::blank({.name = "mine", .uuid = "other"}),
       ChannelData::blank({.name = "mine too", .uuid = "chan-uuid"})},
      *pkg, {}, {std::make_shared<LiveRelay>(local)});
  // The matching channel is the second one in the list, so the search must not stop at the first.
  // With no package data in the result, accept() has nothing to return and changes nothing.
  EXPECT_TRUE(result.sameChannelUuid);
  EXPECT_FALSE(result.pkgData);
  EXPECT_FALSE(SharePkgTools::accept(result));
  EXPECT_FALSE(local->priorityId);
}

TEST(SharePkgTools, ExistingPoolIsReusedUntouched) {
  auto pkg = incoming();
  auto localPool = std::make_shared<RelayPoolData>(RelayPoolData::blank("mine"));
  localPool->uuid = "pool-uuid";
  auto otherPool = std::make_shared<RelayPoolData>(RelayPoolData::blank("other"));
  auto first = std::make_shared<LivePool>(localPool);
  // An equal record with the same uuid in another state, so that comparing pointers shows which of
  // the two was picked.
  auto second = std::make_shared<LivePool>(std::make_shared<RelayPoolData>(*localPool));
  // Would match package relay 11 by relay id. The empty relay states and priority changes below
  // show that relays aren't compared once the pool is known.
  auto local = relay(1, "a.example", 5001, "rid-a");
  auto result = SharePkgTools::dedupSharePkgData(
      {}, *pkg, {std::make_shared<LivePool>(otherPool), first, second},
      {std::make_shared<LiveRelay>(local)});
  ASSERT_FALSE(result.sameChannelUuid);
  ASSERT_TRUE(result.pkgData);
  // The first local pool with that uuid.
  EXPECT_EQ(result.pkgData->relayPoolState, first);
  // Both are the incoming objects themselves. With an existing pool nothing is rewritten, so no
  // copy is made.
  EXPECT_EQ(result.pkgData->relayPool, pkg->relayPool);
  EXPECT_EQ(result.pkgData->relays, pkg->relays);
  EXPECT_TRUE(result.pkgData->relayStates.empty());
  EXPECT_TRUE(result.pkgData->relayPool->relayDbIdList.empty());
  EXPECT_TRUE(result.priorityChanges.empty());
}

TEST(SharePkgTools, DuplicateRelaysMatchByRelayIdElseByAddress) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<RelayData>> locals;
    // The hosts of the package relays that no local relay matches, which are the ones still to be
    // added.
    std::vector<std::string> uniqueHosts;
    std::vector<int64_t> dbids;
    // The package's priority list 13, 11, 12 after each matched id has been replaced by the local
    // one.
    std::vector<int64_t> priority;
  };
  // Matches are listed in package order 11, 12, 13, not in the order of the local relays. In "by
  // address" relay 11 finds local 9 and relay 12 finds local 8, so the ids are 9, 8 and the
  // priority list 13, 11, 12 turns into 13, 9, 8. In "all known" 11, 12 and 13 become 1, 2 and 3,
  // which gives 3, 1, 2.
  const Case cases[] = {
      {"none known",
       {relay(1, "z.example", 1)},
       {"a.example", "b.example", "c.example"},
       {},
       {13, 11, 12}},
      // Relay id decides when both have one, even at another address.
      {"by relay id",
       {relay(7, "moved.example", 9999, "rid-c")},
       {"a.example", "b.example"},
       {7},
       {7, 11, 12}},
      // Same address but different relay ids: not the same relay.
      {"relay ids differ",
       {relay(7, "a.example", 5001, "rid-x")},
       {"a.example", "b.example", "c.example"},
       {},
       {13, 11, 12}},
      // Either side without a relay id: host and port decide.
      {"by address",
       {relay(8, "b.example", 5002, "rid-b"), relay(9, "a.example", 5001)},
       {"c.example"},
       {9, 8},
       {13, 9, 8}},
      {"port differs",
       {relay(8, "b.example", 5003)},
       {"a.example", "b.example", "c.example"},
       {},
       {13, 11, 12}},
      {"all known, in package order",
       {relay(3, "c.example", 1, "rid-c"), relay(2, "b.example", 5002), relay(1, "x", 2, "rid-a")},
       {},
       {1, 2, 3},
       {3, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pkg = incoming();
    // The bytes before the check, to show later that the incoming package was left alone.
    const Bytes before = pkg->toBytes();
    SharePkgTools::LocalRelays states;
    for (const auto& r : c.locals) states.push_back(std::make_shared<LiveRelay>(r));
    // Only works out what would change. The new priority ids wait in the result until accept() is
    // called, so a user can still decline.
    DedupResult result = SharePkgTools::dedupSharePkgData({}, *pkg, {}, states);
    ASSERT_TRUE(result.pkgData);
    const SharePkgData& out = *result.pkgData;
    std::vector<std::string> hosts;
    for (const auto& r : out.relays) hosts.push_back(r->host);
    EXPECT_EQ(hosts, c.uniqueHosts);
    EXPECT_EQ(out.relayPool->relayDbIdList, c.dbids);
    EXPECT_EQ(out.relayPool->relayModeData->relayPriorityIdList, c.priority);
    // The states and the database ids run in parallel: entry i of both means the same local relay.
    EXPECT_EQ(out.relayStates.size(), c.dbids.size());
    for (size_t i = 0; i < out.relayStates.size(); ++i)
      EXPECT_EQ(out.relayStates[i]->relayRecord()->dbid, c.dbids[i]);

    // Declined: nothing live and nothing of the incoming package changed.
    for (const auto& r : c.locals) EXPECT_FALSE(r->priorityId);
    EXPECT_EQ(pkg->toBytes(), before);
    // The pool's id lists were rewritten, so the result must hold a pool of its own.
    EXPECT_NE(out.relayPool, pkg->relayPool);

    // Accepted: each matched live relay takes its package relay's priority id.
    ASSERT_EQ(SharePkgTools::accept(result), result.pkgData);
    for (const auto& change : result.priorityChanges)
      EXPECT_EQ(change.localRelay->priorityId, change.priorityId);
    for (const auto& r : c.locals) {
      // A local relay that matched nothing must stay without a priority id even after accept().
      bool matched = std::count(c.dbids.begin(), c.dbids.end(), r->dbid) > 0;
      EXPECT_EQ(r->priorityId.has_value(), matched) << r->dbid;
    }
  }
}

// The whole way of a chat space through the share relay: sanitized records, sealed bytes under
// a derived id, fetched and opened by the invitee, then checked against what the invitee has.
TEST(SharePkgRoundTrip, RelayStoresNothingReadable) {
  vornel_test::qtApp();
  vornel_test::TestRelayServer server;
  // The share relay record, at the test relay's port.
  RelayState shareRelay(std::make_shared<RelayData>(
      SharePkgData::createGlobalRelay().copyWith({.port = server.port()})));

  // The invitation text has the code in upper case and the parser returns it in lower case. Both
  // spellings are searched for in the stored bytes further down.
  const std::string code =
      parseInviteCode("vornel invite 7C9E6679-7425-40DE-944B-E07FC1F90AE7").code.value();
  auto channel =
      ChannelData::blank({.name = "Climbing club", .uuid = "d9b2d63d-a233-4123-847a-7ac0b4d3c1a2"});
  // Database id 21 exists on the sharer's side only. It comes back at the end as the priority id
  // of the invitee's relay.
  RelayData sharerRelay = *relay(21, "relay.club.example", 6001, "rid-club");
  sharerRelay.clientCertDer = bytesOf("client-cert-bytes");
  sharerRelay.clientKeyPkcs8 = bytesOf("client-key-bytes");
  // The client identity above is complete, so this relay may be shared. Both admin values start
  // with "ADMIN-", so one search covers them.
  sharerRelay.adminClientCertDer = bytesOf("ADMIN-CERT-MARKER");
  sharerRelay.adminClientKeyPkcs8 = bytesOf("ADMIN-KEY-MARKER");
  RelayPoolData sharerPool = RelayPoolData::blank("club pool", RelayMode::single);
  sharerPool.relayDbIdList = {21};

  SharePkgData out;
  out.relayPool = std::make_shared<RelayPoolData>(RelayPoolData::sanitize(sharerPool));
  out.relays = {std::make_shared<RelayData>(SharePkgTools::sanitizeRelayForShare(sharerRelay))};
  out.channels = {ChannelData::sanitize(*channel, false)};
  const Bytes plain = out.toBytes();
  const std::string plainText(plain.begin(), plain.end());
  // Shows that a channel name can be found in the unsealed bytes. Without this, not finding it in
  // the stored bytes would prove nothing about the sealing.
  ASSERT_TRUE(holds(plainText, "Climbing club"));
  EXPECT_FALSE(holds(plainText, "ADMIN-"));

  const Bytes sealed = SharePkgSeal::seal(plain, code);
  // An empty result means the relay reported no error.
  EXPECT_EQ(vornel_test::runTask(
                shareRelay.rpc->shareChannel(SharePkgSeal::lookupId(code), sealed, 0, 60)),
            std::nullopt);

  // What the relay holds: the derived id and ciphertext only.
  EXPECT_FALSE(server.service().sharedPackage(code));
  // Found under the derived id, while the lookup with the code itself just above finds nothing.
  // The relay therefore never got the code as a key.
  std::optional<std::string> stored = server.service().sharedPackage(SharePkgSeal::lookupId(code));
  ASSERT_TRUE(stored);
  std::string upperCode = code;
  std::transform(upperCode.begin(), upperCode.end(), upperCode.begin(), ::toupper);
  // Besides the user's data this looks for "channels" and "relayPool", names from the package's
  // own structure, so that not even the format shows.
  for (const std::string& secret :
       {code, upperCode, channel->uuid, std::string("Climbing club"),
        std::string("relay.club.example"), std::string("client-key-bytes"), out.relayPool->uuid,
        std::string("channels"), std::string("relayPool")})
    EXPECT_FALSE(holds(*stored, secret)) << secret;

  auto [error, data] =
      vornel_test::runTask(shareRelay.rpc->getChannel(SharePkgSeal::lookupId(code)));
  ASSERT_FALSE(error) << *error;
  ASSERT_TRUE(data);
  const Bytes fetched = *data;
  // Only the last digit differs, 8 in place of 7. Having the stored bytes is not enough without
  // the exact code.
  EXPECT_FALSE(SharePkgSeal::open(fetched, "7c9e6679-7425-40de-944b-e07fc1f90ae8"));
  std::optional<Bytes> opened = SharePkgSeal::open(fetched, code);
  ASSERT_TRUE(opened);
  std::shared_ptr<SharePkgData> got = SharePkgData::fromBytes(*opened);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->channels.size(), 1u);
  // The records were rebuilt from bytes, so they are compared by their maps and not by pointer.
  EXPECT_EQ(got->channels[0]->toMap(), out.channels[0]->toMap());
  EXPECT_EQ(got->channels[0]->uuid, channel->uuid);
  ASSERT_EQ(got->relays.size(), 1u);
  EXPECT_EQ(got->relays[0]->toMap(), out.relays[0]->toMap());
  EXPECT_EQ(got->relayPool->toMap(), out.relayPool->toMap());

  // The invitee already runs that relay (same relay id): it is reused, on accept only.
  auto inviteeRelay = relay(2, "relay.club.example", 6001, "rid-club");
  DedupResult result =
      SharePkgTools::dedupSharePkgData({}, *got, {}, {std::make_shared<LiveRelay>(inviteeRelay)});
  ASSERT_TRUE(result.pkgData);
  EXPECT_TRUE(result.pkgData->relays.empty());
  // The sharer's id 21 would mean nothing in the invitee's database, so the pool now lists the
  // local id 2.
  EXPECT_EQ(result.pkgData->relayPool->relayDbIdList, (std::vector<int64_t>{2}));
  EXPECT_FALSE(inviteeRelay->priorityId);
  SharePkgTools::accept(result);
  // Set by accept(), having been empty just before. The value is the sharer's database id, carried
  // over as the priority id.
  EXPECT_EQ(inviteeRelay->priorityId, 21);
  // Once imported, sharing it again is refused as the same channel.
  EXPECT_TRUE(SharePkgTools::dedupSharePkgData({got->channels[0]}, *got, {}, {}).sameChannelUuid);
}

}  // namespace
