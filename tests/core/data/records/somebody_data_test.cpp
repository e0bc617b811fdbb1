/*
 * Checks a person record in its stored, map, copy and text forms. The two input paths differ in
 * strictness: the stored form demands both dbid and uuid, while the map form fills in substitutes
 * for either. Expected bodies are built by hand or from a list of indexed fields with one removed,
 * then read through the fixture's registry.
 */
#include "core/data/records/somebody_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/data/records/channel_records_fixture.h"
#include "core/qlog_capture.h"
#include "core/utilz/aliasz.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using channel_records::bodyWith;
using channel_records::without;

class SomebodyDataTest : public ::testing::Test {
 protected:
  const vessa::TypeRegistryImpl& registry() const { return r_.registry; }
  channel_records::Registry r_;
};

TEST_F(SomebodyDataTest, StoredFormIsFiveFieldsInIndexOrder) {
  auto p = std::make_shared<SomebodyData>(7, "u-1", std::string("Ann"), std::nullopt,
                                          std::string("pic"));
  golden::Body expected;
  // The unset second alias still occupies index 3 as a null, so the record holds five fields
  // whether or not the aliases are set.
  expected.record(2, 5)
      .field(0)
      .integer(7)
      .field(1)
      .text("u-1")
      .field(2)
      .text("Ann")
      .field(3)
      .null()
      .field(4)
      .text("pic");
  EXPECT_EQ(golden::write(registry(), p), expected.out);

  auto back = golden::readRecord<SomebodyData>(registry(), expected.out);
  EXPECT_EQ(back->dbid, 7);
  EXPECT_EQ(back->uuid, "u-1");
  EXPECT_EQ(back->alias, "Ann");
  EXPECT_EQ(back->alias2, std::nullopt);
  EXPECT_EQ(back->aliasPhoto, "pic");
}

TEST_F(SomebodyDataTest, MissingIndices) {
  // Every field has a value here, so an alias that reads back as absent must be the one whose
  // index was removed.
  const std::vector<RecordField> full = {{0, 3}, {1, "u"}, {2, "a"}, {3, "b"}, {4, "c"}};
  // dbid and uuid are required; the aliases are absent when missing.
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 2, without(full, 0))),
               RecordTypeError);
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 2, without(full, 1))),
               RecordTypeError);
  EXPECT_THROW(golden::read(registry(), bodyWith(registry(), 2, {})), RecordTypeError);
  for (int index : {2, 3, 4}) {
    SCOPED_TRACE(index);
    auto p =
        golden::readRecord<SomebodyData>(registry(), bodyWith(registry(), 2, without(full, index)));
    // Selects the member that belongs to the removed index: 2 is alias, 3 is alias2 and 4 is
    // aliasPhoto.
    EXPECT_EQ(index == 2 ? p->alias : index == 3 ? p->alias2 : p->aliasPhoto, std::nullopt);
  }
  // A stored dbid of 7.9 takes its integer part.
  auto p =
      golden::readRecord<SomebodyData>(registry(), bodyWith(registry(), 2, {{0, 7.9}, {1, "u"}}));
  EXPECT_EQ(p->dbid, 7);
}

TEST_F(SomebodyDataTest, FromMapDefaultsAndKinds) {
  vornel_test::QlogCapture capture;
  // A missing dbid quietly becomes -1, with nothing logged.
  auto onlyUuid = SomebodyData::fromMap({{"uuid", "u-9"}});
  EXPECT_EQ(onlyUuid->dbid, -1);
  EXPECT_EQ(onlyUuid->uuid, "u-9");
  EXPECT_FALSE(onlyUuid->alias || onlyUuid->alias2 || onlyUuid->aliasPhoto);
  EXPECT_TRUE(capture.lines().empty());

  // A missing uuid does not throw. The record receives a fixed marker text as its uuid, and one
  // fatal line is logged.
  auto empty = SomebodyData::fromMap({});
  EXPECT_EQ(empty->uuid, SomebodyData::kMissingUuid);
  EXPECT_EQ(empty->uuid, "ERR: check user_data:20 UserData.fromMap()");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(channel_records::contains(capture.lines()[0], "[FATAL]"));
  // Only the end of the line is compared, because the logger puts its own prefix in front.
  EXPECT_TRUE(
      capture.lines()[0].ends_with("[FTL] getValOrDef: using default, but Key not found: uuid"));

  // A null dbid counts as missing and gives -1.
  EXPECT_EQ(SomebodyData::fromMap({{"dbid", nullptr}, {"uuid", "u"}})->dbid, -1);
  EXPECT_THROW(SomebodyData::fromMap({{"uuid", "u"}, {"alias", 5}}), RecordTypeError);
  EXPECT_THROW(SomebodyData::fromMap({{"uuid", "u"}, {"alias2", true}}), RecordTypeError);
  EXPECT_THROW(SomebodyData::fromMap({{"dbid", "3"}, {"uuid", "u"}}), RecordTypeError);
  // The map form takes integers only, so 3.0 is refused, although the stored form accepts 7.9 and
  // cuts it to 7.
  EXPECT_THROW(SomebodyData::fromMap({{"dbid", 3.0}, {"uuid", "u"}}), RecordTypeError);
}

TEST_F(SomebodyDataTest, MapRoundTrip) {
  SomebodyData p(4, "u-4", std::string("Ann"), std::string("Annie"), std::nullopt);
  vessa::Map m = p.toMap();
  EXPECT_EQ(m, (vessa::Map{{"dbid", 4},
                           {"uuid", "u-4"},
                           {"alias", "Ann"},
                           {"alias2", "Annie"},
                           {"aliasPhoto", nullptr}}));
  // The order of the keys is checked separately, by walking the map.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"dbid", "uuid", "alias", "alias2", "aliasPhoto"}));
  EXPECT_EQ(SomebodyData::fromMap(m)->toMap(), m);
}

TEST_F(SomebodyDataTest, CopyWithReplacesDbidAndAlias2Only) {
  SomebodyData p(1, "u", std::string("a"), std::string("b"), std::string("c"));
  auto withDbid = p.copyWith({.dbid = 9});
  EXPECT_EQ(withDbid->toMap(),
            (SomebodyData(9, "u", std::string("a"), std::string("b"), std::string("c")).toMap()));
  EXPECT_EQ(p.copyWith({.alias2 = "z"})->alias2, "z");
  // Passing nullopt clears the second alias; leaving it out, as in the dbid copy above, keeps it.
  EXPECT_EQ(p.copyWith({.alias2 = std::nullopt})->alias2, std::nullopt);
  auto plain = p.copyWith();
  // Even without changes the result is a separate object.
  EXPECT_NE(plain.get(), &p);
  EXPECT_EQ(plain->toMap(), p.toMap());
}

TEST_F(SomebodyDataTest, RandoAliasIsAlwaysAPlaceName) {
  const auto& names = Aliasz::names1168List();
  // The alias is drawn at random, so a single call would prove little; each of the 300 draws must
  // be in the list.
  for (int i = 0; i < 300; ++i) {
    std::string a = SomebodyData::getRandoAlias();
    EXPECT_NE(std::find(names.begin(), names.end(), a), names.end()) << a;
  }
}

TEST_F(SomebodyDataTest, TextForm) {
  // The alias appears only as its fingerprint, so the name itself does not reach logs through this
  // text. An unset alias prints as null.
  EXPECT_EQ(SomebodyData(7, "u-1", std::string("Ann")).toString(),
            "|" + secretFingerprint("Ann") + "  u-1  7|");
  EXPECT_EQ(SomebodyData(-1, "u-2").toString(), "|null  u-2  -1|");
}

}  // namespace
