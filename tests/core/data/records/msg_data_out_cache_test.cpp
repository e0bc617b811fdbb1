/*
 * Checks the stored form of MsgDataOutCache against bytes built by hand, then its defaults and its
 * text form. The fixture registers the adapter with a registry of its own, and the golden helpers
 * write and read through that registry. Field indices 0 to 4 have to be present in a stored
 * record, while 5 to 7 may be missing or null.
 */
#include "core/data/records/msg_data_out_cache.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"

namespace {

class MsgDataOutCacheTest : public ::testing::Test {
 protected:
  MsgDataOutCacheTest() { registerMsgDataOutCacheAdapter(registry_); }

  // Fields 0 to 4 of serial 3, channel 1, options 1, data {5, 6}, timestamp 1700000000123.
  golden::Body requiredPart(int count) {
    // The count goes into the record header and must match the fields really appended: five are
    // written here, so a caller passing 8 still has to add indices 5, 6 and 7.
    golden::Body b;
    b.record(10, count).fieldInt(0, 3).fieldInt(1, 1).fieldInt(2, 1).fieldBytes(3, {5, 6}).fieldInt(
        4, 1700000000123);
    return b;
  }

  vessa::TypeRegistryImpl registry_;
};

TEST_F(MsgDataOutCacheTest, StoredForm) {
  golden::Body expected = requiredPart(8);
  expected.fieldInt(5, 17).fieldText(6, "me").fieldBool(7, false);
  auto r = std::make_shared<MsgDataOutCache>(3, 1, 1, vessa::Bytes{5, 6}, 1700000000123, 17, "me",
                                             false);
  ASSERT_EQ(golden::write(registry_, r), expected.out);

  auto back = golden::readRecord<MsgDataOutCache>(registry_, expected.out);
  EXPECT_EQ(back->serial, 3);
  EXPECT_EQ(back->channelDbid, 1);
  EXPECT_EQ(back->msgOptions, 1);
  EXPECT_EQ(back->data, (vessa::Bytes{5, 6}));
  EXPECT_EQ(back->timestamp, 1700000000123);
  EXPECT_EQ(back->senderCounter, 17);
  EXPECT_EQ(back->senderUuid, "me");
  EXPECT_FALSE(back->storedLocally);
}

TEST_F(MsgDataOutCacheTest, MissingOrNullTrailingFieldsTakeTheirDefaults) {
  // Two ways to have no value: a header of 5 ends the record before index 5, a header of 8 carries
  // three explicit nulls. Both must read alike.
  golden::Body onlyRequired = requiredPart(5);
  golden::Body nullFlag = requiredPart(8);
  nullFlag.fieldNull(5).fieldNull(6).fieldNull(7);
  for (const auto* body : {&onlyRequired, &nullFlag}) {
    auto r = golden::readRecord<MsgDataOutCache>(registry_, body->out);
    EXPECT_EQ(r->senderCounter, 0);
    EXPECT_EQ(r->senderUuid, "");
    EXPECT_TRUE(r->storedLocally);
  }
  // The constructor's default arguments have to agree with the reader's defaults, or a new record
  // and a short stored one would differ.
  MsgDataOutCache made(1, 2, 0, {}, 3);
  EXPECT_EQ(made.senderCounter, 0);
  EXPECT_EQ(made.senderUuid, "");
  EXPECT_TRUE(made.storedLocally);
}

TEST_F(MsgDataOutCacheTest, RequiredFieldMissingFails) {
  golden::Body noTimestamp;
  // The header count of 4 is consistent with the body, so the failure comes from the absent index
  // 4 and not from a truncated record.
  noTimestamp.record(10, 4).fieldInt(0, 3).fieldInt(1, 1).fieldInt(2, 1).fieldBytes(3, {5});
  EXPECT_THROW(golden::read(registry_, noTimestamp.out), RecordTypeError);
}

TEST_F(MsgDataOutCacheTest, TextForm) {
  // The 120 payload bytes appear only as their number, and the sender uuid is left out of the
  // text.
  MsgDataOutCache r(3, 1, 0, vessa::Bytes(120, 1), 1700000000000, 4, "secretish");
  EXPECT_EQ(r.toString(),
            "MsgDataOut{serial: 3, channelDbid: 1, timestamp: 1700000000000, dataSize: 120}");
}

}  // namespace
