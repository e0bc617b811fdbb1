/*
 * Tests RelayData in its three outward forms, stored record, map and text, and the operations that
 * derive one relay from another. fullRelay() supplies a relay with every field set, including the
 * nested view from orchView(), and most tests compare against it or remove parts of it. Comparing
 * toMap() results serves as whole-record equality. The map form carries priorityId and the stored
 * form does not, so stored round trips must clear it before comparing. The last tests cover the
 * conversion of bytes and ISO dates that map values depend on.
 */
#include "core/data/records/relay_data.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/data/records/relay_map_form.h"
#include "core/data/records/relay_records_fixture.h"

namespace {

using relay_records::contains;
using relay_records::date;
using relay_records::utcMillis;


// Sets only part of the view on purpose. The members left unset show up as nulls under indices 3
// to 6, 8 and 10 in the stored form test.
RelayOrchData orchView() {
  RelayOrchData o(2, "orch-relay", "standard");
  o.ownerId = "owner";
  o.nodeDirectHost = "10.1.1.1";
  o.nodeDirectPort = 444;
  o.certExpiresAt = utcMillis(9000);
  return o;
}

// Every field set, secrets included.
RelayData fullRelay() {
  RelayData r(7, "Relay Seven", "relay.example", 8443, "tok-SECRET", 30, "ucuidseven",
              std::string("Blue Fox"));
  // Inactive differs from the default, so a lost flag is noticed, and the sanitize test can see it
  // switched back on.
  r.isActive = false;
  r.lastConnected = utcMillis(123'456);
  r.notifySupported = true;
  r.notifyEnabled = true;
  r.tlsMode = "ca";
  // Each certificate and key holds a different byte, so two fields swapped on writing or reading
  // would break a comparison.
  r.serverCertDer = vessa::Bytes{1};
  r.caCertDer = vessa::Bytes{2};
  r.clientCertDer = vessa::Bytes{3};
  r.clientKeyPkcs8 = vessa::Bytes{4};
  r.relayId = "rid-7";
  r.adminClientCertDer = vessa::Bytes{5};
  r.adminClientKeyPkcs8 = vessa::Bytes{6};
  r.orch = orchView();
  // Differs from dbid 7, which lets the sanitize test tell a copied priority from one taken from
  // the dbid.
  r.priorityId = 70;
  return r;
}

class RelayDataTest : public ::testing::Test {
 protected:
  relay_records::Registry reg_;
};

TEST_F(RelayDataTest, BlankIsUnnumberedWithFreshIdentity) {
  RelayData a = RelayData::blank("t", "127.0.0.1", "a", true, false, 9000);
  RelayData b = RelayData::blank("t", "127.0.0.1", "b", false, true, 9000);
  // -1 stands for a relay that has not been given a number yet; sanitize puts the same value into
  // a share copy.
  EXPECT_EQ(a.dbid, -1);
  EXPECT_EQ(a.timeout, 60);
  EXPECT_TRUE(a.isActive);
  EXPECT_TRUE(a.notifyEnabled);
  EXPECT_FALSE(a.notifySupported);
  ASSERT_TRUE(a.alias);
  EXPECT_FALSE(a.alias->empty());
  EXPECT_EQ(a.userCUID.size(), 24u);
  EXPECT_NE(a.userCUID, b.userCUID);
  EXPECT_FALSE(a.lastConnected || a.tlsMode || a.orch || a.priorityId);
}

TEST_F(RelayDataTest, StoredFormIsTwentyOneFieldsWithNestedOrchestratorView) {
  // Indices 0 to 20 are all present, unset or not. The nested record is written inline after index
  // 20, so the fields that follow its header, 0 to 12, belong to the orchestrator view and not to
  // the relay.
  golden::Body b;
  b.record(4, 21)
      .field(0).integer(7)
      .field(1).text("Relay Seven")
      .field(2).text("Blue Fox")
      .field(3).text("relay.example")
      .field(4).integer(8443)
      .field(5).text("tok-SECRET")
      .field(6).integer(30)
      .field(7).boolean(false);
  date(b.field(8), 123'456, true);
  b.field(9).text("ucuidseven")
      .field(10).boolean(true)
      .field(11).boolean(true)
      .field(12).text("ca")
      .field(13).bytes({1})
      .field(14).bytes({2})
      .field(15).bytes({3})
      .field(16).bytes({4})
      .field(17).text("rid-7")
      .field(18).bytes({5})
      .field(19).bytes({6})
      .field(20).record(27, 13)
      .field(0).integer(2)
      .field(1).text("orch-relay")
      .field(2).text("standard");
  // Still inside the nested record: these are the view's unset members, followed by its expiry
  // date at index 7.
  for (int i = 3; i <= 6; ++i) b.field(i).null();
  date(b.field(7), 9000, true);
  b.field(8).null().field(9).text("owner").field(10).null();
  b.field(11).text("10.1.1.1").field(12).integer(444);
  EXPECT_EQ(golden::write(reg_.registry, std::make_shared<RelayData>(fullRelay())), b.out);

  // priorityId lives only in memory and in the map form.
  auto back = golden::readRecord<RelayData>(reg_.registry, b.out);
  EXPECT_FALSE(back->priorityId);
  RelayData expected = fullRelay();
  // The source had priority 70, which the stored form drops. With it cleared, one map comparison
  // covers all other fields.
  expected.priorityId.reset();
  EXPECT_EQ(back->toMap(), expected.toMap());
}

TEST_F(RelayDataTest, StoredRelayMissingOptionalIndicesTakesDefaults) {
  // This is the smallest accepted body. Its seven indices are the same ones that the next test
  // removes one at a time.
  golden::Body b;
  b.record(4, 7)
      .field(0).integer(1)
      .field(1).text("n")
      .field(3).text("h")
      .field(4).integer(1)
      .field(5).text("")
      .field(6).integer(60)
      .field(9).text("u");
  auto r = golden::readRecord<RelayData>(reg_.registry, b.out);
  EXPECT_TRUE(r->isActive);
  EXPECT_FALSE(r->notifySupported || r->notifyEnabled);
  EXPECT_FALSE(r->lastConnected || r->tlsMode || r->serverCertDer || r->caCertDer ||
               r->clientCertDer || r->clientKeyPkcs8 || r->relayId || r->adminClientCertDer ||
               r->adminClientKeyPkcs8 || r->orch);
  // A stored relay without an alias gets a generated one on every read.
  EXPECT_TRUE(r->alias && !r->alias->empty());
}

TEST_F(RelayDataTest, EachRequiredStoredIndexIsRequired) {
  const std::vector<std::pair<int, vessa::Value>> required{
      {0, 1}, {1, "n"}, {3, "h"}, {4, 1}, {5, ""}, {6, 60}, {9, "u"}};
  // Leaves out one required index per pass, so each is shown to be required by itself while the
  // other six are present.
  for (size_t skip = 0; skip < required.size(); ++skip) {
    golden::Body b;
    b.record(4, static_cast<int>(required.size()) - 1);
    std::vector<RecordField> fields;
    for (size_t i = 0; i < required.size(); ++i)
      if (i != skip) fields.push_back({required[i].first, required[i].second});
    vessa::BinaryWriterImpl w(reg_.registry);
    // The stored type id, 4 + 32 = 36, is written by hand because RecordFields::write starts at
    // the count. The body is well formed apart from the missing index.
    w.writeByte(4 + 32);
    RecordFields::write(w, fields);
    vessa::Bytes bytes(w.toBytes().begin(), w.toBytes().end());
    EXPECT_THROW(golden::readRecord<RelayData>(reg_.registry, bytes), RecordTypeError)
        << "index " << required[skip].first;
  }
}

TEST_F(RelayDataTest, MapFormHasTwentyTwoKeysAndRoundTrips) {
  vessa::Map m = fullRelay().toMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  // Compares order as well as names. The keys are the 21 stored fields plus priorityId, with orch
  // last.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "dbid", "name", "alias", "host", "port", "authToken", "timeout",
                      "userCUID", "isActive", "lastConnected", "notifySupported",
                      "notifyEnabled", "tlsMode", "serverCertDer", "caCertDer",
                      "clientCertDer", "clientKeyPkcs8", "relayId", "adminClientCertDer",
                      "adminClientKeyPkcs8", "priorityId", "orch"}));
  // 123456 ms after the epoch is 2 minutes and 3.456 seconds.
  EXPECT_EQ(*m.find("lastConnected"), vessa::Value("1970-01-01T00:02:03.456Z"));
  EXPECT_EQ(*m.find("clientKeyPkcs8"), vessa::Value(vessa::Bytes{4}));
  EXPECT_TRUE(m.find("orch")->isMap());
  // priorityId survives the map form.
  RelayData back = RelayData::fromMap(m);
  EXPECT_EQ(back.priorityId, 70);
  EXPECT_EQ(back.toMap(), m);
}

TEST_F(RelayDataTest, FromMapOptionalKeysAndFailures) {
  vessa::Map m = fullRelay().toMap();
  for (const char* key : {"alias", "notifySupported", "notifyEnabled", "lastConnected", "orch",
                          "priorityId", "serverCertDer"})
    m.erase(key);
  RelayData r = RelayData::fromMap(m);
  EXPECT_FALSE(r.alias);  // no alias is generated from a map
  EXPECT_FALSE(r.notifySupported || r.notifyEnabled);
  EXPECT_FALSE(r.lastConnected || r.orch || r.priorityId || r.serverCertDer);

  // Stored and read back, the relay gets a generated alias, a new one on each read.
  auto bytes = golden::write(reg_.registry, std::make_shared<RelayData>(r));
  // Aliases may repeat by chance, so the test does not ask for six different ones; it fails only
  // if all six reads give the same alias.
  std::set<std::string> aliases;
  for (int i = 0; i < 6; ++i) {
    auto read = golden::readRecord<RelayData>(reg_.registry, bytes);
    ASSERT_TRUE(read->alias);
    aliases.insert(*read->alias);
  }
  EXPECT_GT(aliases.size(), 1u);

  // One unusable value per key. A timeout of 30.0 is refused although it is whole, so the map form
  // is stricter than the stored integer field in RecordAdapterTest that reads 7.9 as 7.
  struct Case {
    const char* key;
    vessa::Value value;
  } bad[] = {{"isActive", nullptr},       {"dbid", nullptr},        {"port", "8443"},
             {"timeout", 30.0},           {"authToken", nullptr},   {"userCUID", 5},
             {"lastConnected", "soon"},   {"orch", "x"},            {"priorityId", "7"}};
  for (const auto& c : bad) {
    // Starts from a complete map on each pass, so only the key under test can cause the failure.
    vessa::Map broken = fullRelay().toMap();
    broken.set(c.key, c.value);
    // Accepts any exception type; only the missing isActive case below fixes which one is thrown.
    EXPECT_ANY_THROW(RelayData::fromMap(broken)) << c.key;
  }
  vessa::Map noActive = fullRelay().toMap();
  noActive.erase("isActive");
  EXPECT_THROW(RelayData::fromMap(noActive), RecordTypeError);
}

TEST(BytesFromMapValueTest, AcceptsBytesAndIntegerListsOnly) {
  const vessa::Bytes cert{0x30, 0x82, 0xff};
  EXPECT_EQ(bytesFromMapValue(vessa::Value(cert)), cert);
  EXPECT_EQ(bytesFromMapValue(vessa::List{0x30, 0x82, 0xff}), cert);  // after JSON
  EXPECT_EQ(bytesFromMapValue(vessa::IntList{0x30, 0x82, 0xff}), cert);
  // Out-of-range integers wrap here: 256 keeps only its low byte, 0, and -1 becomes 255. The
  // stored ratchet checkpoints differ, since there 256 is an error.
  EXPECT_EQ(bytesFromMapValue(vessa::List{256, -1}), (vessa::Bytes{0, 255}));  // low 8 bits
  // An empty list gives present but empty bytes, while null gives an absent value.
  EXPECT_EQ(bytesFromMapValue(vessa::List{}), vessa::Bytes{});
  EXPECT_FALSE(bytesFromMapValue(vessa::Value()));
  // A list with a wrong element throws RecordTypeError, but a value that is no list or bytes at
  // all throws std::invalid_argument. Callers that catch only one of them miss the other.
  EXPECT_THROW(bytesFromMapValue(vessa::List{1, 2.5}), RecordTypeError);
  EXPECT_THROW(bytesFromMapValue(vessa::TextList{"a"}), RecordTypeError);

  struct Case {
    vessa::Value value;
    const char* message;
  } unsupported[] = {{"MIIB", "Unsupported byte field type: String"},
                     {7, "Unsupported byte field type: int"},
                     {vessa::Map{}, "Unsupported byte field type: Map<dynamic, dynamic>"}};
  for (const auto& c : unsupported) {
    try {
      bytesFromMapValue(c.value);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  vessa::Map m = fullRelay().toMap();
  m.set("serverCertDer", "MIIB");
  // fromMap lets the byte conversion error through unchanged and does not turn it into a
  // RecordTypeError.
  EXPECT_THROW(RelayData::fromMap(m), std::invalid_argument);
}

TEST_F(RelayDataTest, CopyWithTellsNotGivenFromGivenAsAbsent) {
  const RelayData src = fullRelay();
  // A member left out of the argument keeps the source value, while one set to std::nullopt clears
  // it. Changing how the argument tells these apart would make clearing silently do nothing, or
  // wipe fields that were not mentioned.
  EXPECT_EQ(src.copyWith({}).toMap(), src.toMap());  // priorityId included

  RelayData noRelayId = src.copyWith({.relayId = std::nullopt});
  EXPECT_FALSE(noRelayId.relayId);
  EXPECT_EQ(noRelayId.tlsMode, src.tlsMode);

  RelayData cleared = src.copyWith({.lastConnected = std::nullopt,
                                    .tlsMode = std::nullopt,
                                    .caCertDer = std::nullopt,
                                    .clientCertDer = std::nullopt,
                                    .clientKeyPkcs8 = std::nullopt,
                                    .orch = std::nullopt,
                                    .priorityId = std::nullopt});
  EXPECT_FALSE(cleared.lastConnected || cleared.tlsMode || cleared.caCertDer ||
               cleared.clientCertDer || cleared.clientKeyPkcs8 || cleared.orch ||
               cleared.priorityId);
  // These three are always copied.
  EXPECT_EQ(cleared.serverCertDer, src.serverCertDer);
  EXPECT_EQ(cleared.adminClientCertDer, src.adminClientCertDer);
  EXPECT_EQ(cleared.adminClientKeyPkcs8, src.adminClientKeyPkcs8);

  // Clearing the alias goes through the constructor: a freshly generated one.
  std::set<std::string> aliases;
  // Repeated because a single generated alias proves little: one run could by chance match
  // another, but six equal ones would mean it is not generated anew.
  for (int i = 0; i < 6; ++i) {
    RelayData fresh = src.copyWith({.alias = std::nullopt});
    ASSERT_TRUE(fresh.alias);
    aliases.insert(*fresh.alias);
  }
  EXPECT_GT(aliases.size(), 1u);

  RelayData replaced = src.copyWith(
      {.dbid = 8, .name = "N", .alias = "A", .port = 1, .isActive = true, .relayId = "r2",
       .priorityId = 3});
  EXPECT_EQ(replaced.dbid, 8);
  EXPECT_EQ(replaced.name, "N");
  EXPECT_EQ(replaced.alias, "A");
  EXPECT_EQ(replaced.port, 1);
  EXPECT_TRUE(replaced.isActive);
  EXPECT_EQ(replaced.relayId, "r2");
  EXPECT_EQ(replaced.priorityId, 3);
  // Not mentioned in the argument, so it must come through unchanged.
  EXPECT_EQ(replaced.authToken, src.authToken);
}

TEST_F(RelayDataTest, SanitizeMakesTheShareCopy) {
  RelayData src = fullRelay();
  RelayData s = RelayData::sanitize(src);
  EXPECT_EQ(s.dbid, -1);
  // The share copy loses its dbid, and the source's dbid 7 is kept as its priority, replacing the
  // former 70.
  EXPECT_EQ(s.priorityId, 7);
  // The copy gets an identity of its own, so the recipient does not appear under the source's
  // userCUID.
  EXPECT_NE(s.userCUID, src.userCUID);
  EXPECT_EQ(s.userCUID.size(), 24u);
  EXPECT_TRUE(s.isActive);  // the source was inactive
  EXPECT_FALSE(s.notifyEnabled);
  EXPECT_TRUE(s.notifySupported);
  EXPECT_FALSE(s.lastConnected);
  EXPECT_TRUE(s.alias);
  // The token and client key are carried over as they are, so a share copy is still secret
  // material.
  EXPECT_EQ(s.authToken, src.authToken);
  EXPECT_EQ(s.clientKeyPkcs8, src.clientKeyPkcs8);
  // Invitees get the relay's ordinary client credentials, never its admin identity.
  ASSERT_TRUE(src.adminClientKeyPkcs8 && src.adminClientCertDer);
  // The source is first asserted to hold both admin values; without that, these checks would pass
  // even if nothing were removed.
  EXPECT_FALSE(s.adminClientKeyPkcs8);
  EXPECT_FALSE(s.adminClientCertDer);
  EXPECT_EQ(s.serverCertDer, src.serverCertDer);
  EXPECT_EQ(s.caCertDer, src.caCertDer);
  EXPECT_EQ(s.clientCertDer, src.clientCertDer);
  EXPECT_EQ(s.relayId, src.relayId);
  EXPECT_EQ(s.tlsMode, src.tlsMode);
  EXPECT_EQ(std::tie(s.name, s.host, s.port, s.timeout),
            std::tie(src.name, src.host, src.port, src.timeout));
  ASSERT_TRUE(s.orch);
  // The nested view has its own share rules, so it is compared with sanitizeForShare() and not
  // with the source view.
  EXPECT_EQ(s.orch->toMap(), src.orch->sanitizeForShare().toMap());

  // A relay without an orchestrator view must also be accepted, and none may be invented for it.
  src.orch.reset();
  EXPECT_FALSE(RelayData::sanitize(src).orch);
}

TEST_F(RelayDataTest, TextFormsNeverCarryTokenOrKeys) {
  RelayData r = fullRelay();
  EXPECT_EQ(r.toString(), "|Relay Seven  7  relay.example  8443  30|");
  EXPECT_EQ(r.toStringShort(), "relay.example:8443");
  // The two true values are the notify flags. isActive is false in this relay and does not appear.
  EXPECT_EQ(r.toStringAll(),
            "|Relay Seven  Blue Fox  7  relay.example  8443  30  ucuidseven  true  true  ca  "
            "rid-7|");
  // Absent tlsMode and relayId print as null, which keeps every position in the line filled.
  RelayData bare(1, "b", "h", 2, "tok-SECRET", 3, "u", std::string("al"));
  EXPECT_EQ(bare.toStringAll(), "|b  al  1  h  2  3  u  false  false  null  null|");
  for (const std::string& text : {r.toString(), r.toStringShort(), r.toStringAll()})
    EXPECT_FALSE(contains(text, "tok-SECRET")) << text;
}

TEST(RelayMapFormTest, IsoTextIsMillisecondsWithMicrosOnlyWhenSet) {
  // The time is held in microseconds with a UTC flag, so the millisecond constant is multiplied by
  // 1000.
  EXPECT_EQ(RelayMapForm::isoText({1740268800000LL * 1000, true}), "2025-02-23T00:00:00.000Z");
  EXPECT_EQ(RelayMapForm::isoText({1740268800123456LL, true}), "2025-02-23T00:00:00.123456Z");
  // One microsecond before the epoch has to round down to the previous second; cutting toward zero
  // would give a wrong date and a negative fraction.
  EXPECT_EQ(RelayMapForm::isoText({-1, true}), "1969-12-31T23:59:59.999999Z");
  // Years past 9999 take a sign and six digits, a form that parseIso also reads.
  EXPECT_EQ(RelayMapForm::isoText({253402300800LL * 1000000, true}),
            "+010000-01-01T00:00:00.000Z");
  // A local time carries no zone and reads back as the same local instant.
  vessa::DateTime local{1740268800000LL * 1000 + 7000, false};
  // The digits depend on the time zone of the machine, so only the missing Z and the round trip
  // can be checked.
  std::string text = RelayMapForm::isoText(local);
  EXPECT_FALSE(contains(text, "Z"));
  EXPECT_EQ(RelayMapForm::parseIso(text), local);
}

TEST(RelayMapFormTest, ParsesIsoFormsAndRejectsInvalidText) {
  const vessa::DateTime epochOf2025{1740268800000LL * 1000, true};
  // The offsets are subtracted: 01:30 at +01:30 and 19:00 the day before at -0500 are both
  // midnight UTC. Digits past microseconds are cut off, so .0000015 adds 1 and not 2, and a comma
  // works as the decimal mark, with ,25 adding 250000.
  struct Case {
    const char* text;
    vessa::DateTime expected;
  } good[] = {
      {"2025-02-23T00:00:00.000Z", epochOf2025},
      {"2025-02-23T00:00:00Z", epochOf2025},
      {"2025-02-23 00:00:00z", epochOf2025},
      {"20250223T000000Z", epochOf2025},
      {"2025-02-23T01:30:00+01:30", epochOf2025},
      {"2025-02-22T19:00:00-0500", epochOf2025},
      {"2025-02-23T00:00:00.0000015Z", {epochOf2025.micros + 1, true}},
      {"2025-02-23T00:00:00,25Z", {epochOf2025.micros + 250000, true}},
      {"+002025-02-23T00:00Z", epochOf2025},
  };
  for (const auto& c : good) EXPECT_EQ(RelayMapForm::parseIso(c.text), c.expected) << c.text;

  // Dates that do not exist are refused and not rolled over, so February 30 does not become March
  // 2. A six-digit year needs its sign: 002025 fails where +002025 is read above.
  for (const char* bad : {"", "yesterday", "2025-13-01", "2025-02-30T00:00:00Z",
                          "2025-02-23T24:00:00Z", "2025-02-23T00:60:00Z", "2025-02-23T",
                          "2025-02-23T00:00:00+25:00", "002025-02-23", "2025-02-23Z junk"})
    EXPECT_THROW(RelayMapForm::parseIso(bad), RecordFormatError) << bad;
}

}  // namespace
