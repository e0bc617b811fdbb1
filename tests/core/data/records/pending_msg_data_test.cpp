/*
 * Checks the stored form of PendingMsgData in both directions. A golden::Body spells out the
 * expected bytes field by field, the record is written through a registry that holds its adapter,
 * and the same bytes are then read back and compared member by member. Further tests cover absent
 * optional fields, a missing required field and the text form. The fixture registers the adapter
 * in its constructor, before a test reads or writes.
 */
#include "core/data/records/pending_msg_data.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"

namespace {

class PendingMsgDataTest : public ::testing::Test {
 protected:
  PendingMsgDataTest() { registerPendingMsgDataAdapter(registry_); }

  // Appends indices 0 to 5 only, while count goes into the header unchanged. A caller passing 10
  // must add four more fields; 6 already gives a complete body.
  golden::Body requiredPart(int count) {
    golden::Body b;
    b.record(12, count)
        .fieldInt(0, 4)
        .fieldInt(1, 2)
        .fieldInt(2, 900)
        .fieldInt(3, 31)
        .fieldInt(4, 1)
        .fieldBytes(5, {1, 2, 3});
    return b;
  }

  vessa::TypeRegistryImpl registry_;
};

TEST_F(PendingMsgDataTest, StoredForm) {
  golden::Body expected = requiredPart(10);
  expected.fieldInt(6, 5).fieldInt(7, 77).fieldInt(8, 3).fieldText(9, "snd");
  auto r =
      std::make_shared<PendingMsgData>(4, 2, 900, 31, 1, vessa::Bytes{1, 2, 3}, 5, 77, 3, "snd");
  ASSERT_EQ(golden::write(registry_, r), expected.out);

  auto back = golden::readRecord<PendingMsgData>(registry_, expected.out);
  EXPECT_EQ(back->serial, 4);
  EXPECT_EQ(back->channelDbid, 2);
  EXPECT_EQ(back->relayChanId, 900);
  EXPECT_EQ(back->fromRelayUserId, 31);
  EXPECT_EQ(back->msgOptions, 1);
  EXPECT_EQ(back->data, (vessa::Bytes{1, 2, 3}));
  EXPECT_EQ(back->relayDbid, 5);
  EXPECT_EQ(back->relaySequence, 77);
  EXPECT_EQ(back->senderCounter, 3);
  EXPECT_EQ(back->senderUuid, "snd");
}

TEST_F(PendingMsgDataTest, AbsentOptionalsAreWrittenAsNullAndReadWithDefaults) {
  golden::Body expected = requiredPart(10);
  // Absent relayDbid and relaySequence still take up their indices as nulls, so the count stays
  // 10.
  expected.fieldNull(6).fieldNull(7).fieldInt(8, 0).fieldText(9, "");
  EXPECT_EQ(golden::write(registry_, std::make_shared<PendingMsgData>(4, 2, 900, 31, 1,
                                                                      vessa::Bytes{1, 2, 3})),
            expected.out);

  auto r = golden::readRecord<PendingMsgData>(registry_, requiredPart(6).out);
  EXPECT_FALSE(r->relayDbid);
  EXPECT_FALSE(r->relaySequence);
  EXPECT_EQ(r->senderCounter, 0);
  EXPECT_EQ(r->senderUuid, "");
}

TEST_F(PendingMsgDataTest, RequiredFieldMissingFails) {
  // The count of five matches the five fields, so the failure comes from the missing index 5 and
  // not from a short body.
  golden::Body noData;
  noData.record(12, 5).fieldInt(0, 4).fieldInt(1, 2).fieldInt(2, 900).fieldInt(3, 31).fieldInt(4,
                                                                                               1);
  EXPECT_THROW(golden::read(registry_, noData.out), RecordTypeError);
}

TEST_F(PendingMsgDataTest, TextForm) {
  PendingMsgData r(4, 2, 900, 31, 0, vessa::Bytes(64, 0));
  EXPECT_EQ(r.toString(), "PendingMsgData{serial: 4, channelDbid: 2, dataSize: 64}");
}

}  // namespace
