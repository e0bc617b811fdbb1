/*
 * Pins the byte layout, the tolerated older layout, the failure cases, the deep copy and the text
 * form of RatchetState. Expected bytes are built by hand with golden::Body and compared with what
 * the registered adapter writes; reading goes the other way through the same registry. full()
 * supplies a fresh, fully populated state on each call, and requiredOnly() a minimal body that
 * tests extend with a single odd field. The count given to requiredOnly() must cover the fields
 * appended afterwards.
 */
#include "core/data/records/ratchet_state.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"

namespace {

class RatchetStateTest : public ::testing::Test {
 protected:
  RatchetStateTest() { registerRatchetStateAdapter(registry_); }

  // Builds new buffers on every call, so one result can be altered while another serves as the
  // untouched reference. The two checkpoints have different lengths, one byte and two, so mixed-up
  // entries would be noticed.
  static std::shared_ptr<RatchetState> full() {
    RatchetStateOptions o;
    o.lastSentCounter = 3;
    o.lastReceivedCounter = 7;
    o.checkpoints = {{0, {0xc0}}, {5, {0xc5, 0x05}}};
    o.dhPrivateKey = vessa::Bytes{0xd1};
    o.dhPublicKey = vessa::Bytes{0xd2};
    o.remoteDhPublicKey = vessa::Bytes{0xd3};
    o.lastAsymmetricRatchetCounter = 5;
    o.asymmetricRatchetPublicKeys = {{5, {0xa5}}};
    return std::make_shared<RatchetState>(vessa::Bytes{0x11, 0x12}, vessa::Bytes{0x21}, "chanuuid",
                                          "senderuuid", o);
  }

  // Indices 0, 1, 6 and 7 only.
  static golden::Body requiredOnly(int count = 4) {
    // The header takes count as given, but only four fields follow. A test that adds one field
    // passes 5, and one that adds two passes 6.
    golden::Body b;
    b.record(18, count).fieldBytes(0, {1}).fieldBytes(1, {2}).fieldText(6, "c").fieldText(7, "s");
    return b;
  }

  vessa::TypeRegistryImpl registry_;
};

TEST_F(RatchetStateTest, StoredFormSkipsIndexTwoAndKeepsMapsIntegerKeyed) {
  // Twelve fields cover indices 0 to 12 because index 2 is left out. Map keys are plain integers
  // in ascending order, each followed by its byte value.
  golden::Body expected;
  expected.record(18, 12)
      .fieldBytes(0, {0x11, 0x12})
      .fieldBytes(1, {0x21})
      .fieldInt(3, 3)
      .fieldInt(4, 7)
      .field(5)
      .map(2)
      .integer(0)
      .bytes({0xc0})
      .integer(5)
      .bytes({0xc5, 0x05})
      .fieldText(6, "chanuuid")
      .fieldText(7, "senderuuid")
      .fieldBytes(8, {0xd1})
      .fieldBytes(9, {0xd2})
      .fieldBytes(10, {0xd3})
      .fieldInt(11, 5)
      .field(12)
      .map(1)
      .integer(5)
      .bytes({0xa5});
  ASSERT_EQ(golden::write(registry_, full()), expected.out);

  auto back = golden::readRecord<RatchetState>(registry_, expected.out);
  auto src = full();
  EXPECT_EQ(back->rootKey, src->rootKey);
  EXPECT_EQ(back->chainKey, src->chainKey);
  EXPECT_EQ(back->lastSentCounter, 3);
  EXPECT_EQ(back->lastReceivedCounter, 7);
  EXPECT_EQ(back->checkpoints, src->checkpoints);
  EXPECT_EQ(back->channel, "chanuuid");
  EXPECT_EQ(back->sender, "senderuuid");
  EXPECT_EQ(back->dhPrivateKey, src->dhPrivateKey);
  EXPECT_EQ(back->dhPublicKey, src->dhPublicKey);
  EXPECT_EQ(back->remoteDhPublicKey, src->remoteDhPublicKey);
  EXPECT_EQ(back->lastAsymmetricRatchetCounter, 5);
  EXPECT_EQ(back->asymmetricRatchetPublicKeys, src->asymmetricRatchetPublicKeys);
}

TEST_F(RatchetStateTest, MissingCountersAndMapsReadAsZeroAndEmpty) {
  auto r = golden::readRecord<RatchetState>(registry_, requiredOnly().out);
  EXPECT_EQ(r->lastSentCounter, 0);
  EXPECT_EQ(r->lastReceivedCounter, 0);
  EXPECT_EQ(r->lastAsymmetricRatchetCounter, 0);
  EXPECT_TRUE(r->checkpoints.empty());
  EXPECT_TRUE(r->asymmetricRatchetPublicKeys.empty());
  EXPECT_FALSE(r->dhPrivateKey || r->dhPublicKey || r->remoteDhPublicKey);

  // Null maps are a separate case from missing ones: indices 5 and 12 are present here, which
  // makes six fields, and checkpoints must still come out empty.
  golden::Body nullMaps = requiredOnly(6);
  nullMaps.fieldNull(5).fieldNull(12);
  EXPECT_TRUE(golden::readRecord<RatchetState>(registry_, nullMaps.out)->checkpoints.empty());
}

TEST_F(RatchetStateTest, MapsWrittenAsIntegerListsWithRealKeysStillRead) {
  golden::Body older = requiredOnly(5);
  older.field(5).map(2);
  older.real(4.0).list(2).integer(9).integer(255);  // a real key, a list of integers
  older.integer(8).byte(6).u32(1).f64(7.0);         // an integer list: type 6, count, doubles
  // The real key 4.0 becomes 4 and its integers 9 and 255 become two bytes; key 8 has a typed list
  // whose single double 7.0 becomes the byte 7.
  auto r = golden::readRecord<RatchetState>(registry_, older.out);
  EXPECT_EQ(r->checkpoints, (RatchetKeyMap{{4, {9, 255}}, {8, {7}}}));
}

TEST_F(RatchetStateTest, UnreadableRecordsFail) {
  // Each body has a count that matches its fields, so a rejection is due to the content named in
  // the label and not to missing bytes.
  std::vector<std::pair<const char*, golden::Body>> cases;
  {
    golden::Body b = requiredOnly(5);
    b.field(5).map(1).text("1").bytes({1});
    cases.emplace_back("text map key", b);
  }
  {
    golden::Body b = requiredOnly(5);
    b.field(12).map(1).integer(1).text("key");
    cases.emplace_back("text map value", b);
  }
  {
    golden::Body b = requiredOnly(5);
    // 256 is the first integer that no longer fits a byte; 255 is accepted in the older-layout
    // test above.
    b.field(5).map(1).integer(1).list(1).integer(256);
    cases.emplace_back("list value past a byte", b);
  }
  {
    golden::Body b = requiredOnly(5);
    b.field(5).list(0);
    cases.emplace_back("list instead of map", b);
  }
  {
    golden::Body b;
    b.record(18, 3).fieldBytes(0, {1}).fieldBytes(1, {2}).fieldText(7, "s");
    cases.emplace_back("no channel", b);
  }
  {
    golden::Body b;
    b.record(18, 3).fieldBytes(1, {2}).fieldText(6, "c").fieldText(7, "s");
    cases.emplace_back("no root key", b);
  }
  // The label is streamed into the assertion so that a failure tells which body was wrongly
  // accepted.
  for (const auto& [name, body] : cases)
    EXPECT_THROW(golden::read(registry_, body.out), RecordTypeError) << name;
}

TEST_F(RatchetStateTest, SnapshotSharesNothingWithItsSource) {
  auto state = full();
  auto snap = state->snapshot();
  ASSERT_NE(snap.get(), state.get());

  // Changes existing bytes in place and also inserts new map entries. A snapshot that shared
  // either the maps or the buffers inside them would change along with its source.
  state->rootKey[0] ^= 0xff;
  state->chainKey[0] ^= 0xff;
  state->checkpoints.at(5)[0] ^= 0xff;
  state->checkpoints[9] = {9};
  state->asymmetricRatchetPublicKeys.at(5)[0] ^= 0xff;
  state->asymmetricRatchetPublicKeys[10] = {10};
  (*state->dhPrivateKey)[0] ^= 0xff;
  (*state->dhPublicKey)[0] ^= 0xff;
  (*state->remoteDhPublicKey)[0] ^= 0xff;
  state->lastSentCounter = 100;

  // The source is altered by now, so the snapshot is compared with a newly built state holding the
  // initial values.
  auto original = full();
  EXPECT_EQ(snap->rootKey, original->rootKey);
  EXPECT_EQ(snap->chainKey, original->chainKey);
  EXPECT_EQ(snap->checkpoints, original->checkpoints);
  EXPECT_EQ(snap->asymmetricRatchetPublicKeys, original->asymmetricRatchetPublicKeys);
  EXPECT_EQ(snap->dhPrivateKey, original->dhPrivateKey);
  EXPECT_EQ(snap->dhPublicKey, original->dhPublicKey);
  EXPECT_EQ(snap->remoteDhPublicKey, original->remoteDhPublicKey);
  EXPECT_EQ(snap->lastSentCounter, 3);
  EXPECT_EQ(snap->channel, "chanuuid");
  EXPECT_EQ(snap->sender, "senderuuid");
}

TEST_F(RatchetStateTest, StoreKeyAndDefaults) {
  RatchetState r({1}, {2}, "c1", "s1");
  // The key is the channel, an underscore and the sender, in that order.
  EXPECT_EQ(r.vessaKey(), "c1_s1");
  EXPECT_EQ(r.lastSentCounter, 0);
  EXPECT_EQ(r.lastReceivedCounter, 0);
  EXPECT_EQ(r.lastAsymmetricRatchetCounter, 0);
  EXPECT_TRUE(r.checkpoints.empty());
  EXPECT_FALSE(r.dhPrivateKey);
}

TEST_F(RatchetStateTest, TextFormShowsCountsButNoKeyOrChannel) {
  auto r = full();
  // Printable bytes are used so that a chain key leaking into the text as characters could be
  // found by the search below.
  r->chainKey = {'K', 'E', 'Y', 'X'};
  const std::string text = r->toString();
  EXPECT_EQ(text,
            "RatchetState{sender: senderuuid, sent: 3, recv: 7, checkpoints: 2, asymKeys: 1}");
  EXPECT_EQ(text.find("chanuuid"), std::string::npos);
  EXPECT_EQ(text.find("KEYX"), std::string::npos);
}

}  // namespace
