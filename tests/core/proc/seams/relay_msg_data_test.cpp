// The relay form of an outbound message: it carries the enciphered bytes, and a message that
// has none is refused instead of going out as an empty body.
#include "core/proc/seams/relay_msg_data.h"

#include <gtest/gtest.h>

#include "core/data/records/msg_data.h"
#include "core/proc/engine/out_msg_data.h"

namespace {

TEST(RelayMsgData, AnOutboundMessageGoesOutOnlyWithItsEncryptedBytes) {
  OutMsgData msg(4, MsgData("hello", MsgType::text, "me"), 9, MsgOptions::none);
  msg.senderCounter = 3;
  msg.senderUuid = "me";
  EXPECT_THROW(RelayMsgData::fromOutMsgData(msg), RelayMsgDataError);

  msg.encData = vessa::Bytes{1, 2, 3};
  const RelayMsgData out = RelayMsgData::fromOutMsgData(msg);
  EXPECT_EQ(out.encData, (vessa::Bytes{1, 2, 3}));
  EXPECT_EQ(out.channelDbid, 4);
  EXPECT_EQ(out.toRelayUserId, 9);
  EXPECT_EQ(out.senderCounter, 3);
}

}  // namespace
