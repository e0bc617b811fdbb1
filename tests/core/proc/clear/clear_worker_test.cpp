// Clearing and reloading through the real worker program.
#include <gtest/gtest.h>

#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"

namespace {

class ClearWorkerTest : public vornel_test::BgWorkerStoreTest {};

// The messages are stored before the worker starts and counted again only after it is killed, so
// the final check reads what the worker left in the store, not what its reply claims.
TEST_F(ClearWorkerTest, ALocalClearAndAReloadAreNotifiedBeforeTheirReplies) {
  int64_t dbid = -1;
  withStore([&](MyVessa& store) {
    dbid = store.addChannel(*ChannelData::blank({.name = "Harbour"}))->dbid;
    // The counter serves as both the one-byte body and the third argument, so the 30 messages
    // differ from one another.
    for (int i = 0; i < 30; ++i)
      vornel_test::runTask(store.msgBoxManager().storeMessage(dbid, {uint8_t(i)}, i, "peer"));
  });

  worker->start();
  // No command is sent until this first message, which carries id 0, has arrived.
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));
  worker->send(ReloadChannelMessagesCmd(1, dbid));
  EXPECT_TRUE(successOf("ReloadChannelMessagesResult", 1));
  worker->send(ClearChannelMessagesCmd(2, dbid, false));
  auto reply = worker->awaitMessage("ClearChannelMessagesResult", 2);
  ASSERT_TRUE(reply);
  const auto result = ClearChannelMessagesResult::fromMap(*reply);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.deletedMessages, 30);

  // Each notification came before its reply: reload (all 0), then the clear's counts.
  std::vector<std::string> order;
  std::vector<int64_t> counted;
  for (const auto& m : worker->received()) {
    const std::string name = vornel_test::isoClassOf(m);
    if (name == "UIClearChannelMessagesCmd")
      counted.push_back(UIClearChannelMessagesCmd::fromMap(m.asMap()).deletedMessages);
    // The substring matches the notification and both results but not IsoRelayState, so unrelated
    // messages cannot disturb the order.
    if (name.find("ChannelMessages") != std::string::npos) order.push_back(name);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"UIClearChannelMessagesCmd", "ReloadChannelMessagesResult",
                                      "UIClearChannelMessagesCmd", "ClearChannelMessagesResult"}));
  // The reload deletes nothing and gives 0; the clear gives the 30 stored above.
  EXPECT_EQ(counted, (std::vector<int64_t>{0, 30}));
  worker->kill();

  withStore(
      [&](MyVessa& store) { EXPECT_EQ(store.getOrCreateMsgBoxManagerData(dbid)->totalMsgs, 0); });
}

}  // namespace
