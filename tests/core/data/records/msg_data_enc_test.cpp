/*
 * Checks the stored form of a record holding a serial, a block of bytes and four optional fields.
 * Writing puts out all six fields, with null for the absent ones, while reading also accepts
 * bodies with just the two required fields and data held as an integer list. A required field that
 * is missing, null or of the wrong kind makes the read throw.
 */
#include "core/data/records/msg_data_enc.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"
#include "core/data/records/record_types.h"

namespace {

class MsgDataEncTest : public ::testing::Test {
 protected:
  MsgDataEncTest() { registerMsgDataEncAdapter(registry_); }
  vessa::TypeRegistryImpl registry_;
};

TEST_F(MsgDataEncTest, WritesEveryFieldInIndexOrderWithDataAsByteArray) {
  MsgDataEnc full(42, {1, 2, 255}, 7, 3, std::string("u1"), 9);
  golden::Body expected;
  expected.record(8, 6)
      .fieldInt(0, 42)
      .fieldBytes(1, {1, 2, 255})
      .fieldInt(2, 7)
      .fieldInt(3, 3)
      .fieldText(4, "u1")
      .fieldInt(5, 9);
  EXPECT_EQ(golden::write(registry_, std::make_shared<MsgDataEnc>(full)), expected.out);

  golden::Body absent;
  // The count stays 6 when the optional fields are absent, and empty data is a byte array of
  // length 0, not null.
  absent.record(8, 6)
      .fieldInt(0, 0)
      .fieldBytes(1, {})
      .fieldNull(2)
      .fieldNull(3)
      .fieldNull(4)
      .fieldNull(5);
  EXPECT_EQ(golden::write(registry_, std::make_shared<MsgDataEnc>(0, vessa::Bytes{})), absent.out);
}

TEST_F(MsgDataEncTest, ReadsBackAndAcceptsOlderForms) {
  auto back = golden::readRecord<MsgDataEnc>(
      registry_, golden::write(registry_, std::make_shared<MsgDataEnc>(
                                              5, vessa::Bytes{9, 8}, int64_t{11}, int64_t{2},
                                              std::string("s"), int64_t{4})));
  EXPECT_EQ(back->serial, 5);
  EXPECT_EQ(back->data, (vessa::Bytes{9, 8}));
  EXPECT_EQ(back->relaySequence, 11);
  EXPECT_EQ(back->relayDbid, 2);
  EXPECT_EQ(back->sender, "s");
  EXPECT_EQ(back->counter, 4);

  // Only the two required fields, the data as a list of integers.
  golden::Body older;
  // Each list element is a full integer value, a type byte and a double, and is narrowed to one
  // byte on reading. 200 is above 127, so it also shows that the bytes are unsigned.
  older.record(8, 2).fieldInt(0, 3).field(1).list(2).integer(7).integer(200);
  auto r = golden::readRecord<MsgDataEnc>(registry_, older.out);
  EXPECT_EQ(r->data, (vessa::Bytes{7, 200}));
  // The optional fields missing from the body come back unset, not as zero or empty text.
  EXPECT_FALSE(r->relaySequence || r->relayDbid || r->sender || r->counter);
}

TEST_F(MsgDataEncTest, RequiredFieldsMissingOrNullFailToRead) {
  golden::Body nullSerial;
  nullSerial.record(8, 2).fieldNull(0).fieldBytes(1, {1});
  EXPECT_THROW(golden::read(registry_, nullSerial.out), RecordTypeError);

  golden::Body noData;
  noData.record(8, 1).fieldInt(0, 1);
  EXPECT_THROW(golden::read(registry_, noData.out), RecordTypeError);

  golden::Body textData;
  // Text has the same length-and-bytes layout as a byte array, so only its type byte, 4 instead of
  // 5, gets it refused.
  textData.record(8, 2).fieldInt(0, 1).fieldText(1, "abc");
  EXPECT_THROW(golden::read(registry_, textData.out), RecordTypeError);
}

TEST_F(MsgDataEncTest, TextFormShowsSizeNotData) {
  // Both relay fields are unset and the expected text doesn't mention them, whereas the unset
  // counter is printed as null.
  MsgDataEnc m(42, vessa::Bytes(300, 0x41), std::nullopt, std::nullopt, std::string("u1"));
  EXPECT_EQ(m.toString(), "MsgDataEnc{serial: 42, dataSize: 300, sender: u1, counter: null}");
}

}  // namespace
