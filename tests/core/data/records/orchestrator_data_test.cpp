/*
 * Checks two records: OrchestratorData, a node's address with its certificates and keys, and
 * RelayOrchData, the state of a relay run by such a node. Both go through the same steps: the
 * stored form against bytes built by hand, the map form, copies with some fields replaced, and the
 * text form. Two builders supply filled records, which the tests then reduce or change. Absent
 * values matter throughout, since a missing field, an explicit null and a copy option that was not
 * given have to be told apart or treated alike depending on the place.
 */
#include "core/data/records/orchestrator_data.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_records_fixture.h"

namespace {

using relay_records::contains;
using relay_records::date;
using relay_records::utcMillis;

// Local-time counterpart of utcMillis. DateTime counts microseconds, so 2000 milliseconds become
// 2,000,000.
constexpr vessa::DateTime localMillis(int64_t ms) { return {ms * 1000, false}; }

OrchestratorData fullOrchestrator() {
  // isActive is false although it defaults to true, so a value lost on the way would be noticed.
  // The two times differ in kind, UTC for the certificate and local for addedAt, to cover both
  // flags; lastSeenAt is left absent.
  return OrchestratorData(3, "Node A", std::string("alpha"), "orch.local", 7443, "uuid1", true,
                          vessa::Bytes{1, 2}, vessa::Bytes{3}, vessa::Bytes{4, 5},
                          utcMillis(1000), std::nullopt, false, localMillis(2000));
}

RelayOrchData fullRelayOrch() {
  // The constructor takes just the three required values. The other ten are all set here, so that
  // a test which drops or keeps fields has something to lose.
  RelayOrchData r(4, "orch-relay-1", "standard");
  r.nodeId = "node-7";
  r.desiredState = "active";
  r.actualState = "warm";
  r.advertisedUntil = utcMillis(10'000);
  r.certExpiresAt = utcMillis(20'000);
  r.reservedUntil = utcMillis(30'000);
  r.ownerId = "owner-9";
  r.lastReconciledAt = utcMillis(40'000);
  r.nodeDirectHost = "10.0.0.7";
  r.nodeDirectPort = 9443;
  return r;
}

class OrchestratorDataTest : public ::testing::Test {
 protected:
  relay_records::Registry reg_;
};

TEST_F(OrchestratorDataTest, StoredFormIsFourteenFieldsInIndexOrder) {
  golden::Body b;
  // The header counts all 14 fields, including index 11, which is written as null because
  // lastSeenAt is absent.
  b.record(26, 14)
      .field(0).integer(3)
      .field(1).text("Node A")
      .field(2).text("alpha")
      .field(3).text("orch.local")
      .field(4).integer(7443)
      .field(5).text("uuid1")
      .field(6).boolean(true)
      .field(7).bytes({1, 2})
      .field(8).bytes({3})
      .field(9).bytes({4, 5});
  // The helper appends the date as the value of the field just opened and returns the body, so the
  // chain can go on. Its last argument is the UTC flag, which is part of the stored bytes.
  date(b.field(10), 1000, true).field(11).null().field(12).boolean(false);
  date(b.field(13), 2000, false);
  EXPECT_EQ(golden::write(reg_.registry, std::make_shared<OrchestratorData>(fullOrchestrator())),
            b.out);

  auto back = golden::readRecord<OrchestratorData>(reg_.registry, b.out);
  // Comparing the map forms covers all fourteen fields in one check.
  EXPECT_EQ(back->toMap(), fullOrchestrator().toMap());
}

TEST_F(OrchestratorDataTest, StoredRecordWithOnlyRequiredIndicesTakesDefaults) {
  golden::Body b;
  // Only indices 0, 1, 3, 4, 5, 6 and 13 are present. The optional ones, 2 and 7 to 12, are left
  // out entirely instead of being written as null.
  b.record(26, 7)
      .field(0).integer(1)
      .field(1).text("n")
      .field(3).text("h")
      .field(4).real(80.9)  // any stored number, truncated
      .field(5).text("u")
      .field(6).boolean(false);
  date(b.field(13), 0, true);
  auto r = golden::readRecord<OrchestratorData>(reg_.registry, b.out);
  EXPECT_EQ(r->port, 80);
  EXPECT_TRUE(r->isActive);
  EXPECT_FALSE(r->alias || r->orchCaDer || r->adminClientCertDer || r->adminClientKeyPkcs8 ||
               r->adminCertExpiresAt || r->lastSeenAt);
  EXPECT_TRUE(r->isReadOnly());

  // The same record without index 13, with the header lowered to 6 to match. Although it is the
  // last field, addedAt has no default.
  golden::Body noAddedAt;
  noAddedAt.record(26, 6)
      .field(0).integer(1)
      .field(1).text("n")
      .field(3).text("h")
      .field(4).integer(80)
      .field(5).text("u")
      .field(6).boolean(false);
  EXPECT_THROW(golden::readRecord<OrchestratorData>(reg_.registry, noAddedAt.out),
               RecordTypeError);
}

TEST_F(OrchestratorDataTest, ReadOnlyUnlessCaAndBothAdminHalvesArePresent) {
  // The columns are the CA certificate, the admin certificate and the admin key. Only the row with
  // all three gives a record that isn't read-only; losing any one of them is enough to change
  // that.
  struct Case {
    bool ca, cert, key, readOnly;
  } cases[] = {
      {true, true, true, false}, {true, true, false, true}, {true, false, true, true},
      {false, true, true, true}, {false, false, false, true},
  };
  for (const auto& c : cases) {
    OrchestratorData o = fullOrchestrator();
    if (!c.ca) o.orchCaDer.reset();
    if (!c.cert) o.adminClientCertDer.reset();
    if (!c.key) o.adminClientKeyPkcs8.reset();
    EXPECT_EQ(o.isReadOnly(), c.readOnly) << c.ca << c.cert << c.key;
  }
}

TEST_F(OrchestratorDataTest, MapFormRoundTripsWithIsoTimesAndByteArrays) {
  vessa::Map m = fullOrchestrator().toMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "dbid", "name", "alias", "host", "port", "uuid", "isGlobalRouter",
                      "orchCaDer", "adminClientCertDer", "adminClientKeyPkcs8",
                      "adminCertExpiresAt", "lastSeenAt", "isActive", "addedAt"}));
  // In the map a time is ISO text in UTC, so 1000 milliseconds read 00:00:01.000Z, while bytes
  // stay bytes. The absent lastSeenAt keeps its key with a null value.
  EXPECT_EQ(*m.find("adminCertExpiresAt"), vessa::Value("1970-01-01T00:00:01.000Z"));
  EXPECT_EQ(*m.find("adminClientKeyPkcs8"), vessa::Value(vessa::Bytes{4, 5}));
  EXPECT_TRUE(m.find("lastSeenAt")->isNull());
  EXPECT_EQ(OrchestratorData::fromMap(m).toMap(), m);
}

TEST_F(OrchestratorDataTest, FromMapDefaultsAndFailures) {
  vessa::Map m = fullOrchestrator().toMap();
  m.erase("isActive");
  EXPECT_TRUE(OrchestratorData::fromMap(m).isActive);

  // Byte fields as they come back from JSON.
  m.set("orchCaDer", vessa::List{vessa::Value(1), vessa::Value(258)});
  // Each number in the list is cut to its low eight bits and not rejected: 258 - 256 = 2.
  EXPECT_EQ(OrchestratorData::fromMap(m).orchCaDer, (vessa::Bytes{1, 2}));

  // The failing maps are copies of m, each with one change. m has already lost isActive, but the
  // check above shows that this alone is accepted.
  vessa::Map noAddedAt = m;
  noAddedAt.erase("addedAt");
  EXPECT_THROW(OrchestratorData::fromMap(noAddedAt), RecordTypeError);

  vessa::Map badTime = m;
  badTime.set("addedAt", "last tuesday");
  EXPECT_THROW(OrchestratorData::fromMap(badTime), RecordFormatError);

  vessa::Map textKey = m;
  // A byte field accepts bytes or a list of numbers. Text is refused with an error naming its type
  // and is never decoded.
  textKey.set("adminClientKeyPkcs8", "c2VjcmV0");
  try {
    OrchestratorData::fromMap(textKey);
    ADD_FAILURE() << "a text byte field was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported byte field type: String");
  }

  vessa::Map realPort = m;
  // The map form is stricter than the stored form here: a real number is an error even without a
  // fraction, whereas a stored 80.9 is accepted and truncated.
  realPort.set("port", 7443.0);
  EXPECT_THROW(OrchestratorData::fromMap(realPort), RecordTypeError);
}

TEST_F(OrchestratorDataTest, CopyWithReplacesFourFieldsAndCanClearLastSeen) {
  OrchestratorData o = fullOrchestrator();
  // The builder leaves lastSeenAt absent. It needs a value here, or keeping it and clearing it
  // would give the same result.
  o.lastSeenAt = utcMillis(5000);

  // Options that aren't named keep the source's values, including those copyWith can't replace,
  // such as the admin key.
  OrchestratorData renamed = o.copyWith({.name = "Node B"});
  EXPECT_EQ(renamed.name, "Node B");
  EXPECT_EQ(renamed.lastSeenAt, o.lastSeenAt);
  EXPECT_EQ(renamed.adminClientKeyPkcs8, o.adminClientKeyPkcs8);

  // Naming the option with nullopt clears the time, while leaving it out, as above, keeps it. The
  // option therefore has three states: not given, given as absent, and given with a value.
  EXPECT_FALSE(o.copyWith({.lastSeenAt = std::nullopt}).lastSeenAt);
  OrchestratorData moved = o.copyWith({.dbid = 9, .isActive = true, .lastSeenAt = utcMillis(7)});
  EXPECT_EQ(moved.dbid, 9);
  EXPECT_TRUE(moved.isActive);
  EXPECT_EQ(moved.lastSeenAt, utcMillis(7));
}

TEST_F(OrchestratorDataTest, TextFormNamesTheAddressButNoKeyMaterial) {
  OrchestratorData o = fullOrchestrator();
  // Host and port are joined into one address. The record has both certificates and the key set,
  // yet none of them appears in the text.
  EXPECT_EQ(o.toString(),
            "OrchestratorData{dbid: 3, name: Node A, host: orch.local:7443, isGlobalRouter: "
            "true, isActive: false, lastSeenAt: null}");
  // A UTC time ends in Z, and a space stands between date and time, unlike the T of the map form:
  // 1500 milliseconds print as 00:00:01.500Z.
  o.lastSeenAt = utcMillis(1500);
  EXPECT_TRUE(contains(o.toString(), "lastSeenAt: 1970-01-01 00:00:01.500Z}"));
}

class RelayOrchDataTest : public ::testing::Test {
 protected:
  relay_records::Registry reg_;
};

TEST_F(RelayOrchDataTest, StoredFormIsThirteenFieldsAndMissingOnesAreAbsent) {
  golden::Body b;
  // All 13 fields are written in index order, the same values as in fullRelayOrch. The four dates
  // are UTC, so each carries a true flag.
  b.record(27, 13)
      .field(0).integer(4)
      .field(1).text("orch-relay-1")
      .field(2).text("standard")
      .field(3).text("node-7")
      .field(4).text("active")
      .field(5).text("warm");
  date(b.field(6), 10'000, true);
  date(b.field(7), 20'000, true);
  date(b.field(8), 30'000, true);
  b.field(9).text("owner-9");
  date(b.field(10), 40'000, true);
  b.field(11).text("10.0.0.7").field(12).integer(9443);
  EXPECT_EQ(golden::write(reg_.registry, std::make_shared<RelayOrchData>(fullRelayOrch())), b.out);
  EXPECT_EQ(golden::readRecord<RelayOrchData>(reg_.registry, b.out)->toMap(),
            fullRelayOrch().toMap());

  golden::Body minimal;
  // Indices 0 to 2 are all a stored record needs. The ten after them have no substitute values and
  // must read as absent, so the port is absent and not 0.
  minimal.record(27, 3).field(0).integer(4).field(1).text("r").field(2).text("c");
  auto r = golden::readRecord<RelayOrchData>(reg_.registry, minimal.out);
  EXPECT_FALSE(r->nodeId || r->desiredState || r->actualState || r->advertisedUntil ||
               r->certExpiresAt || r->reservedUntil || r->ownerId || r->lastReconciledAt ||
               r->nodeDirectHost || r->nodeDirectPort);

  golden::Body noClass;
  // The header of 2 matches the body, so the error is due to the missing relayClass at index 2 and
  // not to a malformed record.
  noClass.record(27, 2).field(0).integer(4).field(1).text("r");
  EXPECT_THROW(golden::readRecord<RelayOrchData>(reg_.registry, noClass.out), RecordTypeError);
}

TEST_F(RelayOrchDataTest, SanitizeForShareDropsOwnerAndDirectNodeOnly) {
  // Returns a reduced copy. Comparing it with a full record from which the same three fields were
  // removed shows that everything else, such as nodeId and the dates, is still shared.
  RelayOrchData s = fullRelayOrch().sanitizeForShare();
  EXPECT_FALSE(s.ownerId || s.nodeDirectHost || s.nodeDirectPort);
  RelayOrchData expected = fullRelayOrch();
  expected.ownerId.reset();
  expected.nodeDirectHost.reset();
  expected.nodeDirectPort.reset();
  EXPECT_EQ(s.toMap(), expected.toMap());
}

TEST_F(RelayOrchDataTest, CopyWithTellsNotGivenFromGivenAsAbsent) {
  const RelayOrchData src = fullRelayOrch();
  // With no option given the copy must equal the source, which is the base for the cases below.
  EXPECT_EQ(src.copyWith({}).toMap(), src.toMap());

  // Each option named with nullopt clears its field, while those not named, like actualState and
  // advertisedUntil, keep their values.
  RelayOrchData cleared = src.copyWith({.nodeId = std::nullopt,
                                        .certExpiresAt = std::nullopt,
                                        .ownerId = std::nullopt});
  EXPECT_FALSE(cleared.nodeId || cleared.certExpiresAt || cleared.ownerId);
  EXPECT_EQ(cleared.actualState, src.actualState);
  EXPECT_EQ(cleared.advertisedUntil, src.advertisedUntil);
  // The direct node address cannot be changed or cleared through a copy.
  EXPECT_EQ(cleared.nodeDirectHost, src.nodeDirectHost);
  EXPECT_EQ(cleared.nodeDirectPort, src.nodeDirectPort);

  // Options given with a value replace it, the required orchestratorDbid included. Fields that
  // aren't named, here orchRelayId, come over unchanged.
  RelayOrchData replaced =
      src.copyWith({.orchestratorDbid = 8, .actualState = "active", .reservedUntil = utcMillis(1)});
  EXPECT_EQ(replaced.orchestratorDbid, 8);
  EXPECT_EQ(replaced.actualState, "active");
  EXPECT_EQ(replaced.reservedUntil, utcMillis(1));
  EXPECT_EQ(replaced.orchRelayId, src.orchRelayId);
}

TEST_F(RelayOrchDataTest, FromMapRequiresThreeKeysAndLeavesTheRestAbsent) {
  // Covers both ways of having no value in a map: nodeDirectHost is an explicit null and
  // nodeDirectPort has no key at all. Both must read as absent.
  vessa::Map m{{"orchestratorDbid", 2}, {"orchRelayId", "r"}, {"relayClass", "c"},
               {"certExpiresAt", "2025-02-23T00:00:00.000Z"}, {"nodeDirectHost", nullptr}};
  RelayOrchData r = RelayOrchData::fromMap(m);
  // 1,740,268,800,000 milliseconds are exactly 20,142 days after the epoch, which is midnight UTC
  // on 2025-02-23.
  EXPECT_EQ(r.certExpiresAt, utcMillis(1740268800000));
  EXPECT_FALSE(r.nodeDirectPort);  // missing, not 0
  EXPECT_FALSE(r.nodeDirectHost);
  EXPECT_EQ(RelayOrchData::fromMap(fullRelayOrch().toMap()).toMap(), fullRelayOrch().toMap());

  // Erases one required key at a time from a fresh copy, so each of the three is shown to be
  // needed by itself.
  for (const char* key : {"orchestratorDbid", "orchRelayId", "relayClass"}) {
    vessa::Map without = m;
    without.erase(key);
    EXPECT_THROW(RelayOrchData::fromMap(without), RecordTypeError) << key;
  }
}

TEST_F(RelayOrchDataTest, TextFormPrintsAbsentValuesAsNull) {
  RelayOrchData r(1, "rid", "cls");
  EXPECT_EQ(r.toString(),
            "RelayOrchData{relayId: rid, class: cls, actual: null, desired: null, certExpires: "
            "null}");
  // The owner and the direct node address are set in this record but don't appear in the text. The
  // expiry of 20,000 milliseconds prints as 00:00:20.000Z.
  EXPECT_EQ(fullRelayOrch().toString(),
            "RelayOrchData{relayId: orch-relay-1, class: standard, actual: warm, desired: "
            "active, certExpires: 1970-01-01 00:00:20.000Z}");
}

}  // namespace
