// Factories and getters that carry records through the protocol, and the hand-written text
// forms.
#include <gtest/gtest.h>

#include "core/data/records/relay_mode.h"
#include "core/proc/cmd/iso_cmds.h"

namespace {

// Each record goes through a factory, toMap, fromMap and a getter. Equality is checked on the map
// forms, so a field that toMap does not write would go unnoticed here.
TEST(IsoCmdObjectsTest, RecordsCrossInTheirMapFormsAndComeBackEqual) {
  auto channel = ChannelData::blank({.isAdmin = true, .name = "team", .relayPoolDbid = 3});
  AddChannelCmd add = AddChannelCmd::fromObject(*channel);
  // fromObject is given no id here, and the command then carries 0.
  EXPECT_EQ(add.id, 0);
  EXPECT_EQ(AddChannelCmd::fromMap(add.toMap()).channelObject()->toMap(), channel->toMap());

  RelayData relay(-1, "r", "127.0.0.1", 19767, "token", 60, "user");
  AddRelayAddPoolsCmd pools = AddRelayAddPoolsCmd::fromObject(relay, {4, 5});
  EXPECT_EQ(pools.poolDbids, (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(AddRelayAddPoolsCmd::fromMap(pools.toMap()).relayObject().toMap(), relay.toMap());
  EXPECT_EQ(UpdateRelayCmd::fromObject(relay).relayObject().toMap(), relay.toMap());

  MsgDataUI msg(MsgData("hi", MsgType::text, "u1"), true);
  // The same message is listed twice, so checking the second entry below shows that the list is
  // rebuilt past its first element.
  auto page = GetRecentMessagesResult::fromObjects({msg, msg}, 7);
  EXPECT_EQ(page.id, 7);
  auto back = GetRecentMessagesResult::fromMap(page.toMap()).msgListObjects();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].toMap(), msg.toMap());

  SendMsgData data(3, MsgData("hi", MsgType::text, "u1").toMap());
  // The message is nested two levels deep, as a map within SendMsgData within the command, and is
  // read back through both.
  EXPECT_EQ(SendMsgCmd::fromMap(SendMsgCmd(1, data).toMap()).data.msgData().content(), "hi");
  UISendMsgData ui(3, msg.toMap());
  EXPECT_TRUE(UISendMsgCmd::fromMap(UISendMsgCmd(ui).toMap()).data.msg().me);

  auto pool = std::make_shared<RelayPoolData>(8, "pool", RelayMode::single, "pool-uuid");
  auto poolBack = AddRelayPoolCmd::fromMap(AddRelayPoolCmd(2, pool).toMap()).pool;
  EXPECT_EQ(poolBack->toMap(), pool->toMap());
}

// The map holds only the class name and the id, so each getter has to cope with a missing key
// rather than with an empty value.
TEST(IsoCmdObjectsTest, AShareResultWithEveryFieldAbsentReadsAsNothingImported) {
  IsoSharePkgResult none = IsoSharePkgResult::fromMap(
      {{"isoCmd", "IsoSharePkgResult"}, {"id", 0}});
  EXPECT_FALSE(none.relayPoolUI.has_value());
  EXPECT_TRUE(none.relays.empty());
  EXPECT_TRUE(none.channels.empty());
  EXPECT_TRUE(none.orchestratorsObjects().empty());
  EXPECT_FALSE(none.error) << "a report without the key is no failure";
  EXPECT_EQ(none.toString(),
            "IsoSharePkgResult{relayPoolUI: null, relays: 0, channels: 0, orchestrators: 0}");

  // The arguments are channels, orchestrators, pool and relays, while the text lists relays first.
  // One channel map and two relay maps therefore read as "relays: 2, channels: 1".
  RelayPoolData pool(8, "pool", RelayMode::single, "pool-uuid");
  auto some = IsoSharePkgResult::fromObjects(
      {vessa::Map{}}, {}, vessa::Map{{"relayPoolData", pool.toMap()}, {"isConnected", false}},
      {vessa::Map{}, vessa::Map{}});
  EXPECT_EQ(some.toString(), "IsoSharePkgResult{relayPoolUI: RelayPoolUI{false, relayPoolData: " +
                                 pool.toString() + "}, relays: 2, channels: 1, orchestrators: 0}");
}

// The records are compared after a toMap and fromMap round trip, and the text is taken from the
// rebuilt object.
TEST(IsoCmdObjectsTest, StartUpSnapshotCarriesTheSettingsRecords) {
  auto myself = MyselfData::blank();
  auto userPtr = UserSettingsData::blank();
  const UserSettingsData& user = *userPtr;
  // Despite its label, firstChannel in the text below is a count: two empty maps give 2. The flags
  // that follow are developer mode, then first run.
  auto init = IsoInitResult::fromObjects({vessa::Map{}, vessa::Map{}}, true, false, *myself, user);
  EXPECT_EQ(init.id, 0);
  auto back = IsoInitResult::fromMap(init.toMap());
  EXPECT_EQ(back.myselfObject()->toMap(), myself->toMap());
  EXPECT_EQ(back.userSettings, user.toMap());
  EXPECT_EQ(back.toString(), "IsoInitResult(myself: " + myself->toString() +
                                 ", firstChannel: 2, isDeveloperMode: true, isFirstRun: false)");
}

}  // namespace
