/*
 * Covers a message's attachment list, whose items are records nested in the stored body and maps
 * nested in the map form. The store also keeps the sender's unsent text and the cancel flag,
 * whereas the map form drops the text and carries the flag only when it is set. Older or empty
 * bodies must still read, while items of a foreign type must fail. Totals, the error check and the
 * text form are worked out from the items.
 */
#include "core/data/records/msg_data_attachments.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

class MsgDataAttachmentsTest : public ::testing::Test {
 protected:
  // Both adapters are needed, because each list item is written with its own record type id.
  MsgDataAttachmentsTest() {
    registerMsgDataAttachmentsAdapter(registry_);
    registerAttachmentMetaAdapter(registry_);
  }

  // The id is built from the size, so size 100 gives "f100"; items of one list need different
  // sizes to have different ids.
  static AttachmentMeta item(const std::string& name, int64_t size,
                             std::optional<int64_t> encrypted = std::nullopt,
                             AttachmentStatus status = AttachmentStatus::pending) {
    AttachmentMetaOptions o;
    o.encryptedSizeBytes = encrypted;
    o.status = status;
    return AttachmentMeta("f" + std::to_string(size), name, "application/octet-stream", size, o);
  }

  vessa::TypeRegistryImpl registry_;
};

// The item's header (16, 12) opens a new run of indexes from 0 to 11. The fields 1 and 2 after it
// belong to the outer record again, completing its count of 3.
TEST_F(MsgDataAttachmentsTest, StoredFormNestsEachItemAsItsOwnRecord) {
  MsgDataAttachments r({AttachmentMeta("f", "n", "m", 7)});
  golden::Body expected;
  expected.record(15, 3)
      .field(0)
      .list(1)
      .record(16, 12)
      .fieldText(0, "f")
      .fieldNull(1)
      .fieldText(2, "n")
      .fieldText(3, "m")
      .fieldInt(4, 7)
      .fieldNull(5)
      .fieldNull(6)
      .fieldInt(7, 0)
      .fieldNull(8)
      .fieldNull(9)
      .fieldNull(10)
      .fieldNull(11)
      .fieldNull(1)
      .fieldBool(2, false);
  ASSERT_EQ(golden::write(registry_, std::make_shared<MsgDataAttachments>(r)), expected.out);
  auto back = golden::readRecord<MsgDataAttachments>(registry_, expected.out);
  EXPECT_EQ(back->toMap(), r.toMap());
  // The null stored at field 1 is what makes the message read as sent.
  EXPECT_TRUE(back->messageSent());
  EXPECT_FALSE(back->cancelled);
}

// The sender's own bookkeeping: the text of a message still to send and a cancel survive the
// store; a record written before either existed reads as sent and not cancelled.
TEST_F(MsgDataAttachmentsTest, UnsentTextAndCancelInTheStoreOnly) {
  auto r = std::make_shared<MsgDataAttachments>(
      std::vector<AttachmentMeta>{AttachmentMeta("f", "n", "m", 7)});
  r->unsentText = "caption";
  r->cancelled = true;
  // The record goes through its own writer here, so this checks that both values survive and not
  // how they are laid out.
  const auto back = golden::readRecord<MsgDataAttachments>(registry_, golden::write(registry_, r));
  EXPECT_EQ(back->unsentText, std::optional<std::string>("caption"));
  EXPECT_FALSE(back->messageSent());
  EXPECT_TRUE(back->cancelled);
  // The map form travels to other members: the text never does, the cancel only when set.
  EXPECT_EQ(r->toMap().find("unsentText"), nullptr);
  EXPECT_EQ(*r->toMap().find("cancelled"), vessa::Value(true));
  EXPECT_TRUE(MsgDataAttachments::fromMap(r->toMap()).cancelled);
  // Without the text in the map, the rebuilt record counts as sent although the source record does
  // not.
  EXPECT_TRUE(MsgDataAttachments::fromMap(r->toMap()).messageSent());
  EXPECT_THROW(MsgDataAttachments::fromMap({{"cancelled", "yes"}}), RecordTypeError);

  golden::Body old;  // one field: written before the sender's bookkeeping existed
  old.record(15, 1).field(0).list(0);
  const auto older = golden::readRecord<MsgDataAttachments>(registry_, old.out);
  EXPECT_TRUE(older->messageSent());
  EXPECT_FALSE(older->cancelled);
}

TEST_F(MsgDataAttachmentsTest, MissingOrNullListReadsEmptyAndForeignItemsFail) {
  golden::Body none;
  none.record(15, 0);
  golden::Body null;
  null.record(15, 1).fieldNull(0);
  EXPECT_EQ(golden::readRecord<MsgDataAttachments>(registry_, none.out)->count(), 0);
  EXPECT_EQ(golden::readRecord<MsgDataAttachments>(registry_, null.out)->count(), 0);

  // The list itself is well formed; it is the text element in place of an attachment record that
  // fails.
  golden::Body textItem;
  textItem.record(15, 1).field(0).list(1).text("x");
  EXPECT_THROW(golden::read(registry_, textItem.out), RecordTypeError);
}

TEST_F(MsgDataAttachmentsTest, Totals) {
  // An item without an encrypted size counts with its plain size: 148 + 50 = 198, against 100 + 50
  // = 150 for the plain total.
  MsgDataAttachments r({item("a", 100, 148), item("b", 50)});
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(r.totalBytes(), 150);
  EXPECT_EQ(r.totalEncryptedBytes(), 198);
  EXPECT_FALSE(r.hasErrors());
  // One failed item is enough to mark the whole list.
  r.items[1].status = AttachmentStatus::error;
  EXPECT_TRUE(r.hasErrors());

  MsgDataAttachments empty;
  EXPECT_EQ(empty.totalBytes(), 0);
  EXPECT_EQ(empty.totalEncryptedBytes(), 0);
}

TEST_F(MsgDataAttachmentsTest, MapForm) {
  MsgDataAttachments r({item("a.jpg", 1), item("b.pdf", 2)});
  vessa::Map map = r.toMap();
  // Only "items" is present, since the cancel flag is not set.
  ASSERT_EQ(map.size(), 1u);
  const auto& list = map.find("items")->asList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].asMap(), r.items[1].toMap());
  EXPECT_EQ(MsgDataAttachments::fromMap(map).toMap(), map);

  for (const vessa::Map& m : {vessa::Map{}, vessa::Map{{"items", nullptr}}}) {
    auto e = MsgDataAttachments::fromMap(m);
    EXPECT_EQ(e.count(), 0);
    EXPECT_EQ(e.totalBytes(), 0);
    EXPECT_FALSE(e.hasErrors());
  }

  // Starts from a valid item map, so the added integer key is the only reason for it to be
  // refused.
  vessa::Map intKeyed = r.items[0].toMap();
  intKeyed.set(1, "x");
  // The first two are not lists at all; the last two are lists whose element is not a usable item
  // map.
  const vessa::Value badItems[] = {"a", vessa::Map{}, vessa::List{1},
                                   vessa::List{vessa::Value(intKeyed)}};
  for (const auto& bad : badItems)
    EXPECT_THROW(MsgDataAttachments::fromMap({{"items", bad}}), RecordTypeError) << bad.toString();
}

// The expected text calls secretFingerprint itself, so the test fixes the order and separators of
// the names, not what a fingerprint looks like.
TEST_F(MsgDataAttachmentsTest, TextFormListsTheNamesFingerprints) {
  EXPECT_EQ(MsgDataAttachments({item("a.jpg", 100), item("b.pdf", 50)}).toString(),
            "MsgDataAttachments{count: 2, totalBytes: 150, items: [" + secretFingerprint("a.jpg") +
                ", " + secretFingerprint("b.pdf") + "]}");
  EXPECT_EQ(MsgDataAttachments().toString(),
            "MsgDataAttachments{count: 0, totalBytes: 0, items: []}");
}

}  // namespace
