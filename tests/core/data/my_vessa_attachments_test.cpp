// The attachment-record store on real lazy boxes in a temporary directory.
#include "core/data/my_vessa_attachments.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/data/channel_store_fixture.h"

namespace {

constexpr int64_t kChan = 4;
constexpr const char* kBox = "attbox1";

// The number of items is what tells two records apart in these tests. Passing 0 gives a record
// that exists but holds an empty list, a case the populate test needs.
std::shared_ptr<MsgDataAttachments> record(int items) {
  std::vector<AttachmentMeta> list;
  for (int i = 0; i < items; ++i)
    list.emplace_back("f" + std::to_string(i), "n" + std::to_string(i), "image/png", 10 + i);
  return std::make_shared<MsgDataAttachments>(std::move(list));
}

class MyVessaAttachmentsTest : public vornel_test::ChannelStoreTest {
 protected:
  // Built from members of the base fixture, which C++ constructs before this one.
  MyVessaAttachments store{*root, cipher};
};

TEST_F(MyVessaAttachmentsTest, StoreLoadReplaceAndDeleteByTheDecimalTextKey) {
  store.storeAttachments(kChan, kBox, 1700000000123, record(1));
  EXPECT_TRUE(logged("[ATTACH] Opened attachments box: attbox1 for channel: 4"));
  auto box = root->lazyBox<MsgDataAttachments>(kBox);
  // The lookup uses a text key, so the time must have been written as its decimal digits and not
  // as an integer key.
  EXPECT_TRUE(box->containsKey(vessa::Key("1700000000123")));

  store.storeAttachments(kChan, kBox, 1700000000123, record(2));  // replaces
  auto back = store.loadAttachments(kChan, kBox, 1700000000123);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toMap(), record(2)->toMap());
  // One millisecond off finds nothing: the key has to match exactly.
  EXPECT_EQ(store.loadAttachments(kChan, kBox, 1700000000124), nullptr);
  EXPECT_EQ(store.getEntryCount(kChan, kBox), 1);

  store.deleteAttachments(kChan, kBox, 1700000000123);
  EXPECT_EQ(store.loadAttachments(kChan, kBox, 1700000000123), nullptr);
  EXPECT_EQ(store.getEntryCount(kChan, kBox), 0);
}

TEST_F(MyVessaAttachmentsTest, PopulateSetsOnlyRecordsWithItemsByWholeMilliseconds) {
  store.storeAttachments(kChan, kBox, 1000, record(2));
  store.storeAttachments(kChan, kBox, 2000, record(0));
  std::vector<vornel_test::UiMessage> msgs{vornel_test::uiMessageAt(1000999),  // 1000 ms
                                           vornel_test::uiMessageAt(2000000),
                                           vornel_test::uiMessageAt(3000000)};
  // The message times are divided down to whole milliseconds: 1000999 gives 1000 and finds the
  // two-item record, 2000000 gives 2000 and finds the empty one, and 3000000 gives 3000, which has
  // no record.
  store.populateMsgAttachments(kChan, kBox, msgs);
  ASSERT_TRUE(msgs[0].attachments);
  EXPECT_EQ(msgs[0].attachments->count(), 2);
  EXPECT_EQ(msgs[1].attachments, nullptr);
  EXPECT_EQ(msgs[2].attachments, nullptr);
}

TEST_F(MyVessaAttachmentsTest, AfterCloseAndNullTheNextLoadReopensAndFindsTheRecords) {
  store.storeAttachments(kChan, kBox, 5, record(1));
  store.closeAllAttachmentsBoxes();
  EXPECT_FALSE(root->isBoxOpen(kBox));
  // Closing shuts the box and nulling drops the store's map of boxes, so the load below has to
  // open the box from its file again.
  store.nullAttachmentsBoxes();
  EXPECT_FALSE(store.attachmentBoxes().has_value());
  auto back = store.loadAttachments(kChan, kBox, 5);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count(), 1);
}

TEST_F(MyVessaAttachmentsTest, DeletingRemovesBoxFilesAndGoesPastFailures) {
  store.storeAttachments(kChan, kBox, 5, record(1));
  store.storeAttachments(kChan + 1, "attbox2", 5, record(1));
  store.storeAttachments(kChan + 2, "attbox3", 5, record(1));

  store.deleteChannelAttachmentVessaBox(kChan, kBox);
  EXPECT_FALSE(boxFileExists(kBox));
  EXPECT_EQ(store.attachmentBoxes()->count(kChan), 0u);
  EXPECT_TRUE(logged("[ATTACH] Deleted attachments box: attbox1 for channel: 4"));
  // The failure is logged and not thrown; an exception here would end the test.
  store.deleteChannelAttachmentVessaBox(kChan, "bad/name");
  EXPECT_TRUE(logged("[ATTACH] Failed to delete attachments box: bad/name - "));

  // The bad name stands between two good ones, so the removal of attbox3 shows that the loop went
  // on after the failure.
  store.deleteAllChannels({"attbox2", "bad/name", "attbox3"});
  EXPECT_FALSE(boxFileExists("attbox2"));
  EXPECT_FALSE(boxFileExists("attbox3"));
  // The map is still there but empty, unlike after nullAttachmentsBoxes, which leaves no map at
  // all.
  ASSERT_TRUE(store.attachmentBoxes().has_value());
  EXPECT_TRUE(store.attachmentBoxes()->empty());
  EXPECT_EQ(store.getEntryCount(kChan + 1, "attbox2"), 0);  // a fresh, empty box
}

}  // namespace
