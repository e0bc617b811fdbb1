/*
 * Checks the ZAQData record in its two forms: the binary body of numbered fields, and the map of
 * named keys. The body tests compare with bytes built by hand and read sparse bodies to see which
 * fields may be missing. The map tests flatten toMap into key=value texts, so one table can check
 * a field of another kind by its printed form. Equality has its own test, because the read and
 * round-trip checks rest on it. The label test stands apart and needs no record.
 */
#include "core/data/records/zaq_data.h"

#include <gtest/gtest.h>

#include "core/data/records/channel_records_fixture.h"

namespace {

using channel_records::bodyWith;
using channel_records::without;

// GoogleTest makes a new fixture object for each test, so no test sees a registry that another one
// used.
class ZAQDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  channel_records::Registry r_;
};

// The values of a record, in stored order, for comparing whole records at once.
std::vector<std::string> valuesOf(const ZAQData& z) {
  std::vector<std::string> out;
  // An absent list prints as null and an empty one as [], so the texts keep the two apart.
  for (const auto& [k, v] : z.toMap()) out.push_back(k.asText() + "=" + v.toString());
  return out;
}

TEST_F(ZAQDataTest, StoredFormIsFourteenFieldsInIndexOrder) {
  // Every option but creatorDeviceId differs from its default, so a field that is dropped or read
  // from the wrong index shows up. Here {} means an absent list, not an empty one.
  ZAQData z(9, 3,
            {.executionMode = "strict",
             .kdfFunction = 2,
             .ratchetFrequency = 10,
             .symmetricRatchetEveryMessage = false,
             .rekeyInterval = 4,
             .checkpointInterval = 600,
             .rekeyMode = "auto",
             .minPaddingBytes = 64,
             .blockSize = 512,
             .groupId = std::vector<int64_t>{1, 2},
             .createdAt = 1700,
             .creatorDeviceId = {}});
  golden::Body e;
  // 7 is the number the record is stored under, the same one the sparse bodies below use; 14 is
  // the count of fields that follow.
  e.record(7, 14)
      .field(0)
      .integer(9)
      .field(1)
      .integer(3)
      .field(2)
      .text("strict")
      .field(3)
      .integer(2)
      .field(4)
      .integer(10)
      .field(5)
      .boolean(false)
      .field(6)
      .integer(4)
      .field(7)
      .integer(600)
      .field(8)
      .text("auto")
      .field(9)
      .integer(64)
      .field(10)
      .integer(512)
      .field(11);
  // An absent list is still written, as an explicit null at index 13, which keeps the count at 14.
  channel_records::intList(e, {1, 2}).field(12).integer(1700).field(13).null();
  EXPECT_EQ(golden::write(registry(), std::make_shared<ZAQData>(z)), e.out);
  // Reads the hand-built bytes, not the writer's output, so a mistake shared by writer and reader
  // cannot cancel itself out.
  EXPECT_TRUE(golden::readRecord<ZAQData>(registry(), e.out)->equals(z));
}

TEST_F(ZAQDataTest, MissingIndicesTakeTheConstructorDefaults) {
  auto minimal = golden::readRecord<ZAQData>(registry(), bodyWith(registry(), 7, {{0, 6}, {1, 2}}));
  // Both sides could share a wrong default, so the lines below also pin each one to a literal.
  EXPECT_TRUE(minimal->equals(ZAQData(6, 2)));
  EXPECT_EQ(minimal->executionMode(), "auto");
  EXPECT_EQ(minimal->kdfFunction(), 1);
  EXPECT_EQ(minimal->ratchetFrequency(), 50);
  EXPECT_TRUE(minimal->symmetricRatchetEveryMessage());
  EXPECT_EQ(minimal->rekeyInterval(), 0);
  EXPECT_EQ(minimal->checkpointInterval(), 500);
  EXPECT_EQ(minimal->rekeyMode(), "manual");
  EXPECT_EQ(minimal->minPaddingBytes(), 32);
  EXPECT_EQ(minimal->blockSize(), 256);
  // Tests presence, not content: an empty list in either field would fail here.
  EXPECT_FALSE(minimal->groupId() || minimal->creatorDeviceId());
  EXPECT_EQ(minimal->createdAt(), 0);

  const std::vector<RecordField> both = {{0, 6}, {1, 2}};
  // Indices 0 and 1 have no default in the stored form: with either one gone the read throws
  // instead of filling in a value.
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 7, without(both, 0))),
               RecordTypeError);
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 7, without(both, 1))),
               RecordTypeError);
  // Stored lists may come back as general lists of numbers.
  auto listed = golden::readRecord<ZAQData>(
      registry(), bodyWith(registry(), 7, {{0, 1}, {1, 1}, {11, vessa::List{5, 6.0}}}));
  // The double 6.0 becomes the integer 6 inside a list, whereas fromMap turns down a double for a
  // single number such as blockSize.
  EXPECT_EQ(listed->groupId(), (std::vector<int64_t>{5, 6}));
}

TEST_F(ZAQDataTest, FromMapOfAnEmptyMapDiffersFromBlank) {
  auto z = ZAQData::fromMap({});
  // An empty map yields 0 for both constructor arguments, where the binary reader would throw. The
  // other fields take the same defaults as the constructor.
  EXPECT_EQ(valuesOf(*z), valuesOf(ZAQData(0, 0)));
  EXPECT_EQ(z->combo(), 0);
  EXPECT_EQ(z->iterations(), 0);
  auto blank = ZAQData::blank();
  EXPECT_EQ(blank->combo(), 5);
  EXPECT_EQ(blank->iterations(), 1);
  EXPECT_FALSE(z->equals(*blank));
}

TEST_F(ZAQDataTest, FromMapIsTolerantOfKinds) {
  struct Case {
    const char* key;
    vessa::Value value;
    std::string expected;  // key=value as toMap shows it
  };
  // A value that does not fit its field gives the default, not an error. Whole-number text is
  // parsed, sign included, but "x3", an empty text and the twenty-digit number, which is beyond
  // int64, are not. A flag takes a bool or the text "FALSE", while "no" and 0 leave it true. A
  // text field prints the number 5 as "5". One bad element makes the whole list null rather than
  // shortening it.
  const std::vector<Case> cases = {
      {"kdfFunction", "3", "kdfFunction=3"},
      {"kdfFunction", "x3", "kdfFunction=1"},
      {"kdfFunction", "-7", "kdfFunction=-7"},
      {"kdfFunction", "", "kdfFunction=1"},
      {"blockSize", 512.0, "blockSize=256"},
      {"blockSize", true, "blockSize=256"},
      {"checkpointInterval", nullptr, "checkpointInterval=500"},
      {"createdAt", "99999999999999999999", "createdAt=0"},
      {"symmetricRatchetEveryMessage", "FALSE", "symmetricRatchetEveryMessage=false"},
      {"symmetricRatchetEveryMessage", "no", "symmetricRatchetEveryMessage=true"},
      {"symmetricRatchetEveryMessage", false, "symmetricRatchetEveryMessage=false"},
      {"symmetricRatchetEveryMessage", 0, "symmetricRatchetEveryMessage=true"},
      {"executionMode", 5, "executionMode=5"},
      {"executionMode", "strict", "executionMode=strict"},
      {"rekeyMode", nullptr, "rekeyMode=manual"},
      {"groupId", vessa::List{1, 2}, "groupId=[1, 2]"},
      {"groupId", vessa::IntList{7}, "groupId=[7]"},
      {"groupId", vessa::List{1, "a"}, "groupId=null"},
      {"groupId", "1,2", "groupId=null"},
      {"creatorDeviceId", vessa::List{}, "creatorDeviceId=[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.toString());
    // Each map holds a single key; combo and iterations may be missing because fromMap gives them
    // 0.
    auto values = valuesOf(*ZAQData::fromMap({{c.key, c.value}}));
    EXPECT_NE(std::find(values.begin(), values.end(), c.expected), values.end());
  }
  // The two numbers that pick the cipher chain must be exact.
  EXPECT_THROW(ZAQData::fromMap({{"combo", "5"}}), RecordTypeError);
  // Even a double with a whole value is refused here; only an integer passes.
  EXPECT_THROW(ZAQData::fromMap({{"iterrations", 1.0}}), RecordTypeError);
  EXPECT_EQ(ZAQData::fromMap({{"iterrations", 4}})->iterations(), 4);
  // The field is called iterations, but only the map key spelt "iterrations" counts.
  EXPECT_EQ(ZAQData::fromMap({{"iterations", 4}})->iterations(), 0);
}

TEST_F(ZAQDataTest, MapFormKeysAndRoundTrip) {
  // One list has an element, one is present but empty, and the options left out keep their
  // defaults, so the round trip covers all three cases.
  ZAQData z(8, 2,
            {.executionMode = "strict",
             .groupId = std::vector<int64_t>{4},
             .creatorDeviceId = std::vector<int64_t>{}});
  vessa::Map m = z.toMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  // The keys come in the order of the stored indices, 0 to 13, and the vector comparison fails on
  // a changed order as well as on a changed name.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "combo", "iterrations", "executionMode", "kdfFunction", "ratchetFrequency",
                "symmetricRatchetEveryMessage", "rekeyInterval", "checkpointInterval", "rekeyMode",
                "minPaddingBytes", "blockSize", "groupId", "createdAt", "creatorDeviceId"}));
  EXPECT_EQ(*m.find("iterrations"), vessa::Value(2));
  EXPECT_TRUE(ZAQData::fromMap(m)->equals(z));
  EXPECT_TRUE(ZAQData::fromMap(ZAQData::blank()->toMap())->equals(*ZAQData::blank()));
}

TEST_F(ZAQDataTest, EqualsComparesEveryFieldAndTheLists) {
  using V = std::vector<int64_t>;
  using L = std::optional<V>;
  EXPECT_TRUE(ZAQData::listEquals(std::nullopt, std::nullopt));
  // Absent and empty are different values.
  EXPECT_FALSE(ZAQData::listEquals(std::nullopt, L(V{})));
  // A list and its own prefix: a loop over the shorter length alone would call them equal.
  EXPECT_FALSE(ZAQData::listEquals(L(V{1}), L(V{1, 2})));
  // The difference sits in the last element, so a comparison that stops early would miss it.
  EXPECT_FALSE(ZAQData::listEquals(L(V{1, 3}), L(V{1, 2})));
  EXPECT_TRUE(ZAQData::listEquals(L(V{1, 2}), L(V{1, 2})));

  EXPECT_FALSE(ZAQData(5, 1).equals(ZAQData(5, 1, {.creatorDeviceId = std::vector<int64_t>{}})));
  EXPECT_FALSE(ZAQData(5, 1).equals(ZAQData(5, 1, {.rekeyMode = "auto"})));
  EXPECT_FALSE(ZAQData(5, 1).equals(ZAQData(5, 2)));
  // Two separate vectors with the same content are equal.
  EXPECT_TRUE(ZAQData(5, 1, {.groupId = std::vector<int64_t>{3}})
                  .equals(ZAQData(5, 1, {.groupId = std::vector<int64_t>{3}})));
}

TEST_F(ZAQDataTest, ComboLabels) {
  struct Case {
    int64_t combo;
    const char* label;
    const char* shortLabel;
    const char* dropdown;
  };
  // Numbers 0 to 9 have names of their own. Others, such as -1, 10 just past the end, and 12, give
  // "Combo" and the number in all three forms. The dropdown text departs from the long label for 5
  // to 9 only.
  const std::vector<Case> cases = {
      {0, "Plaintext (no encryption)", "Plaintext", "Plaintext (no encryption)"},
      {1, "AES-256-GCM + ChaCha20 + HMAC-SHA512 + Blake2b", "Quad AEAD",
       "AES-256-GCM + ChaCha20 + HMAC-SHA512 + Blake2b"},
      {2, "ChaCha20 + XChaCha20 + AES-256-GCM", "Triple mix", "ChaCha20 + XChaCha20 + AES-256-GCM"},
      {3, "AES-256-GCM + ChaCha20 + Blake2b", "AES+ChaCha", "AES-256-GCM + ChaCha20 + Blake2b"},
      {4, "XChaCha20 + HMAC-SHA512 + Blake2b", "XChaCha mix", "XChaCha20 + HMAC-SHA512 + Blake2b"},
      {5, "AES-256-GCM", "AES-256-GCM", "AES-256-GCM (fast)"},
      {6, "ChaCha20-Poly1305", "ChaCha20", "ChaCha20-Poly1305 (mobile)"},
      {7, "XChaCha20-Poly1305", "XChaCha20", "XChaCha20-Poly1305 (modern)"},
      {8, "AES-256-GCM + ChaCha20-Poly1305", "Dual AEAD", "Dual AEAD (AES + ChaCha)"},
      {9, "Triple AEAD (AES + ChaCha20 + XChaCha20)", "Triple AEAD", "Triple AEAD (max strength)"},
      {12, "Combo 12", "Combo 12", "Combo 12"},
      {-1, "Combo -1", "Combo -1", "Combo -1"},
      {10, "Combo 10", "Combo 10", "Combo 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    EXPECT_EQ(ZAQData::comboLabel(c.combo), c.label);
    EXPECT_EQ(ZAQData::comboLabelShort(c.combo), c.shortLabel);
    EXPECT_EQ(ZAQData::comboDropdownLabel(c.combo), c.dropdown);
  }
}

}  // namespace
