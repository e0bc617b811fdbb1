#include "app/bloc/connection_state_ui.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/async/run_task.h"
#include "core/data/records/orchestrator_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/qlog_capture.h"
#include "tests/app/ui_utilz/fake_page.h"

namespace {

RelayStateUIPtr relayOf(int64_t dbid, const std::string& name,
                        RelayConnectionStatus status = RelayConnectionStatus::disconnected) {
  return std::make_shared<RelayStateUI>(
      std::make_shared<RelayData>(dbid, name, "127.0.0.1", 19760 + dbid, "token", 60, "user"),
      status);
}

RelayPoolUIPtr poolOf(int64_t dbid, const std::string& name, RelayMode mode,
                      std::vector<int64_t> relays) {
  auto data = std::make_shared<RelayPoolData>(dbid, name, mode);
  data->relayDbIdList = std::move(relays);
  return std::make_shared<RelayPoolUI>(data, false);
}

ChannelStateUIPtr channelOf(int64_t dbid, const std::string& uuid, int64_t poolDbid) {
  return std::make_shared<ChannelStateUI>(dbid, uuid, "chat " + uuid,
                                          std::make_shared<SomebodyStateUI>("me-" + uuid),
                                          SomebodyStateUIMap{}, poolDbid, ChannelStateUI::Options{});
}

class ConnectionStateUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.reset();
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    GlobalUIAlert::registerPageContext(page);
    state.appStateNotify = [this] { ++appNotices; };
    state.showRelayAlerts = [this] { return alertsOn; };
    state.setAllNotify(&abc, &pools, &online, &orchs);
  }
  void TearDown() override {
    state.reset();
    GlobalUIAlert::resetForTests();
  }

  // A relay picture: relays (with their status), pools, and which channels' pools are up.
  void picture(const std::vector<RelayStateUIPtr>& relays, const std::vector<RelayPoolUIPtr>& poolList,
               iso::IntBoolMap connected = {}) {
    std::vector<vessa::Map> relayMaps, poolMaps;
    for (const auto& r : relays) relayMaps.push_back(r->toMap());
    for (const auto& p : poolList) poolMaps.push_back(p->toMap());
    state.procIsoRelayState(IsoRelayState::fromObjects(relayMaps, poolMaps, connected, {}));
  }
  void connection(int64_t dbid, RelayConnectionStatus status, iso::IntBoolMap pools = {},
                  std::optional<vessa::DateTime> at = std::nullopt) {
    RelayConnectionStateResult result{IsoBlank{}};
    result.relayDbid = dbid;
    result.state = status;
    result.relayPoolConnected = std::move(pools);
    result.lastConnected = at;
    state.procRelayConnectionState(result);
  }
  std::vector<std::string> names(const RelayStateUIList& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r->relayData->name);
    return out;
  }

  vornel_test::QlogCapture log;
  VirtualClock clock;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
  ConnectionStateUI& state = ConnectionStateUI::instance();
  RelayABCNotify abc;
  RelayPoolNotify pools;
  RelayOnlineNotify online;
  OrchestratorNotify orchs;
  int appNotices = 0;
  bool alertsOn = true;
};

TEST_F(ConnectionStateUITest, RelayPictureSortsRelaysAndLinksChannelsToPools) {
  auto ch1 = channelOf(1, "u1", 10), ch2 = channelOf(2, "u2", 99);
  state.setChannelStates({ch1, ch2});
  picture({relayOf(3, "beta", RelayConnectionStatus::connected), relayOf(4, "Zed"),
           relayOf(5, "alpha", RelayConnectionStatus::reserved)},
          {poolOf(10, "pool", RelayMode::mirror, {3, 4})}, {{1, true}});
  EXPECT_EQ(names(online.llist), (std::vector<std::string>{"beta", "Zed", "alpha"}));
  EXPECT_EQ(names(abc.llist), (std::vector<std::string>{"Zed", "alpha", "beta"}));
  EXPECT_EQ(state.relayStateOffMap().size(), 2u);
  ASSERT_TRUE(ch1->relayPoolUI);
  EXPECT_TRUE(ch1->relayPoolUI->isConnected);
  EXPECT_EQ(state.getRelayById(3)->channels.size(), 1u);
  EXPECT_EQ(state.getRelayById(4)->channels.size(), 1u);
  EXPECT_FALSE(ch2->relayPoolUI);
  EXPECT_TRUE(log.contains("[CSUI] procIsoRelayState: ERROR: Relay pool 99 not found for channel 2"));
  EXPECT_EQ(appNotices, 1);
}

TEST_F(ConnectionStateUITest, ConnectionChangesMoveRelaysAndAlert) {
  picture({relayOf(5, "alpha", RelayConnectionStatus::reserved), relayOf(6, "gamma")},
          {poolOf(10, "pool", RelayMode::mirror, {5, 6})});
  connection(5, RelayConnectionStatus::connected);
  EXPECT_TRUE(state.relayStateOnMap().contains(5));
  EXPECT_EQ(names(online.llist).front(), "alpha");

  const vessa::DateTime at{1'700'000'000'000'000, true};
  const int before = appNotices;
  connection(5, RelayConnectionStatus::connected, {}, at);
  EXPECT_EQ(state.getRelayById(5)->relayData->lastConnected, at);
  EXPECT_TRUE(log.contains("[CSUI] procRelayConnectionState duplicate ignored: 5"));
  EXPECT_EQ(appNotices, before);
  connection(5, RelayConnectionStatus::connected, {{10, true}});
  EXPECT_EQ(appNotices, before + 1);

  connection(5, RelayConnectionStatus::reserved);
  EXPECT_TRUE(state.relayStateOffMap().contains(5));
  connection(5, RelayConnectionStatus::error_connect);
  alertsOn = false;
  connection(5, RelayConnectionStatus::connected);
  EXPECT_EQ(GlobalUIAlert::alertList, (QStringList{"[OK  ] alpha online", "[WARN] alpha offline"}))
      << GlobalUIAlert::alertList.join(" | ").toStdString();
}

TEST_F(ConnectionStateUITest, ConnectionErrorTexts) {
  struct Case {
    RelayConnectionStatus status;
    const char* text;
  } cases[] = {{RelayConnectionStatus::fatal_error_auth, "authentication failed"},
               {RelayConnectionStatus::not_active, "connection error"},
               {RelayConnectionStatus::error_connect, "connection failed"},
               {RelayConnectionStatus::fatal_error_no_channels, "no channels available"},
               {RelayConnectionStatus::unknown, "unknown error"},
               {RelayConnectionStatus::reserved, "reserved"}};
  for (const auto& c : cases) EXPECT_EQ(relayConnectionErrorText(c.status), c.text);

  picture({relayOf(7, "omega", RelayConnectionStatus::connected)}, {});
  RelayConnectionErrorResult error{IsoBlank{}};
  error.relayDbid = 7;
  error.status = RelayConnectionStatus::fatal_error_auth;
  state.procRelayConnectionError(error);
  EXPECT_TRUE(state.relayStateOffMap().contains(7));
  EXPECT_TRUE(GlobalUIAlert::alertList.last().endsWith("omega: authentication failed"));
}

TEST_F(ConnectionStateUITest, SendRoutePerPoolMode) {
  using S = RelayConnectionStatus;
  picture({relayOf(1, "a", S::connected), relayOf(2, "b", S::connected), relayOf(3, "c", S::connected),
           relayOf(7, "d", S::disconnected), relayOf(8, "e", S::connected)},
          {});
  auto route = [&](RelayMode mode, std::vector<int64_t> members,
                   std::optional<std::vector<int64_t>> priority = std::nullopt,
                   std::optional<int64_t> active = std::nullopt) {
    auto pool = poolOf(40, "p", mode, std::move(members));
    if (priority || active) {
      RelayPoolModeData data;
      data.relayDbIdPriorityList = priority;
      if (active) {
        data.orchUltra = OrchUltraModeData(1);
        data.orchUltra->activeRelayDbid = active;
      }
      pool->relayPoolData->relayModeData = data;
    }
    auto channel = channelOf(1, "u", 40);
    channel->relayPoolUI = pool;
    return state.currentSendRouteRelayDbidsForChannel(*channel);
  };
  EXPECT_EQ(route(RelayMode::mirror, {1, 2, 3}), (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(route(RelayMode::single, {3, 7}, std::vector<int64_t>{7, 3}), (std::set<int64_t>{3}));
  EXPECT_EQ(route(RelayMode::multi, {7, 2, 1}), (std::set<int64_t>{2}));
  EXPECT_EQ(route(RelayMode::mirror, {7}), (std::set<int64_t>{}));
  EXPECT_EQ(route(RelayMode::orchUltra, {7, 8}, std::nullopt, 7), (std::set<int64_t>{}));
  EXPECT_EQ(route(RelayMode::orchUltra, {7, 8}, std::nullopt, 8), (std::set<int64_t>{8}));

  // A relay just put into a pool counts as online until its first status.
  auto pool = poolOf(50, "fresh", RelayMode::single, {});
  state.addRelayPool(pool);
  state.addRelayToPools(*relayOf(9, "new")->relayData, {50, 77});
  auto channel = channelOf(2, "v", 50);
  EXPECT_EQ(state.currentSendRouteRelayDbidsForChannel(*channel), (std::set<int64_t>{9}));
  EXPECT_TRUE(log.contains("[CSUI] FATAL: addRelayToPools() ERROR: Relay pool 77 not found"));
}

TEST_F(ConnectionStateUITest, ChannelsAddedDeletedAndOrphanedByAPoolRemoval) {
  state.addRelayPool(poolOf(10, "pool", RelayMode::single, {}));
  auto a = channelOf(1, "u1", 10), b = channelOf(2, "u2", 10);
  state.setChannelStates({a, b});
  state.removeRelayPoolInWorker = [](int64_t) -> QCoro::Task<bool> { co_return true; };
  EXPECT_TRUE(vornel_test::runTask(state.removeRelayPool(10)));
  for (const auto& c : {a, b}) {
    EXPECT_EQ(c->relayPoolID, -1);
    EXPECT_TRUE(c->isReadOnly);
    EXPECT_FALSE(c->relayPoolUI);
  }
  EXPECT_FALSE(state.deleteChannel(5));
  EXPECT_TRUE(state.deleteChannel(1));
  EXPECT_FALSE(state.getChannelByUuid("u1"));
  EXPECT_EQ(state.channelStates().size(), 1u);

  state.removeRelayInWorker = [](int64_t) -> QCoro::Task<bool> { co_return false; };
  picture({relayOf(3, "r")}, {poolOf(11, "p", RelayMode::mirror, {3})});
  EXPECT_FALSE(vornel_test::runTask(state.removeRelay(3)));
  EXPECT_TRUE(state.getRelayById(3));
  state.removeRelayInWorker = [](int64_t) -> QCoro::Task<bool> { co_return true; };
  EXPECT_TRUE(vornel_test::runTask(state.removeRelay(3)));
  EXPECT_FALSE(state.getRelayById(3));
  EXPECT_TRUE(state.getRelayPool(11)->relayPoolData->relayDbIdList.empty());
}

TEST_F(ConnectionStateUITest, ShareResultForAKnownChatSpaceKeepsItsObject) {
  auto known = channelOf(1, "u1", 10);
  known->addMessage(std::make_shared<MsgDataUI>(
      MsgData("hi", MsgType::text, "u9", MsgDataOptions{.timestamp = vessa::DateTime{1000, false}})));
  known->totalMsgCount = 12;
  state.setChannelStates({known});
  picture({}, {poolOf(10, "pool", RelayMode::mirror, {})});

  auto fresh = channelOf(1, "u1", 10);
  fresh->channelName = "renamed";
  fresh->totalMsgCount = 0;
  auto relay = relayOf(4, "r4", RelayConnectionStatus::connected);
  auto result = IsoSharePkgResult::fromObjects({fresh->toMap(), channelOf(2, "u2", 10)->toMap()}, {},
                                               poolOf(10, "pool", RelayMode::mirror, {4})->toMap(),
                                               {relay->toMap()});
  state.procIsoSharePkgResult(result);

  ASSERT_EQ(state.channelStates().size(), 2u);
  EXPECT_EQ(state.channelStates()[0], known);
  EXPECT_EQ(state.getChannelByUuid("u1"), known);
  EXPECT_EQ(state.getChannelByDbid(1), known);
  EXPECT_EQ(known->channelName, "renamed");
  EXPECT_EQ(known->totalMsgCount, 12);
  EXPECT_EQ(known->messagesLength(), 1u);
  EXPECT_EQ(known->relayPoolUI, state.getRelayPool(10));
  auto onRelay = state.getRelayById(4);
  ASSERT_TRUE(onRelay);
  ASSERT_EQ(onRelay->channels.size(), 2u);
  EXPECT_EQ(onRelay->channels[0], known);
}

// Rows of loaded messages name their senders through the member objects: an import that
// brings new member objects relinks them, so the rows show the new names.
TEST_F(ConnectionStateUITest, ShareResultRelinksLoadedMessagesToTheNewMembers) {
  auto known = channelOf(1, "u1", 10);
  auto oldMember = known->updateOrAddSomebody("u9", std::string("Old name"));
  const auto at = [](int64_t ms) { return MsgDataOptions{.timestamp = vessa::DateTime{ms, false}}; };
  auto theirs = std::make_shared<MsgDataUI>(MsgData("hi", MsgType::text, "u9", at(1000)));
  theirs->sender = oldMember;
  auto mine = std::make_shared<MsgDataUI>(MsgData("yo", MsgType::text, known->me->uuid, at(2000)),
                                          true);
  mine->sender = known->me;
  known->addMessage(theirs);
  known->addMessage(mine);
  state.setChannelStates({known});
  picture({}, {poolOf(10, "pool", RelayMode::mirror, {})});

  auto fresh = channelOf(1, "u1", 10);
  fresh->me = std::make_shared<SomebodyStateUI>(known->me->uuid, std::string("New me"));
  fresh->othersMap.set("u9", std::make_shared<SomebodyStateUI>("u9", std::string("New name")));
  state.procIsoSharePkgResult(IsoSharePkgResult::fromObjects(
      {fresh->toMap()}, {}, poolOf(10, "pool", RelayMode::mirror, {})->toMap(), {}));

  ASSERT_EQ(state.getChannelByDbid(1), known);
  EXPECT_EQ(theirs->sender, known->othersMap.find("u9"));
  EXPECT_EQ(theirs->sender->alias, std::optional<std::string>("New name"));
  EXPECT_EQ(mine->sender, known->me);
  EXPECT_EQ(mine->sender->alias, std::optional<std::string>("New me"));
}

// A report with a map that cannot be read throws before it changes anything: the relay lists,
// pools, orchestrators and chat spaces stay as they were.
TEST_F(ConnectionStateUITest, UnreadableReportsLeaveTheModelAsItWas) {
  const OrchestratorData orch(6, "orch", std::nullopt, "orch.example", 7443, "orch-uuid", false,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              true, vessa::DateTime{1000, true});
  const vessa::Map badRelay{{"relayData", int64_t{5}}};
  const auto newPool = poolOf(20, "new pool", RelayMode::mirror, {})->toMap();
  const struct {
    std::string name;
    std::function<void()> report;
  } cases[] = {
      {"relay picture",
       [&] {
         state.procIsoRelayState(IsoRelayState::fromObjects(
             {relayOf(7, "seven")->toMap(), badRelay}, {newPool}, {}, {orch}));
       }},
      {"share import",
       [&] {
         state.procIsoSharePkgResult(IsoSharePkgResult::fromObjects(
             {channelOf(2, "u2", 20)->toMap()}, {orch}, newPool, {badRelay}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.setChannelStates({channelOf(1, "u1", 10)});
    picture({relayOf(3, "beta", RelayConnectionStatus::connected), relayOf(4, "Zed")},
            {poolOf(10, "pool", RelayMode::mirror, {3, 4})});
    const int notices = appNotices;
    EXPECT_ANY_THROW(c.report());
    EXPECT_EQ(names(state.relayStates()), (std::vector<std::string>{"beta", "Zed"}));
    EXPECT_EQ(state.relayPoolMap().size(), 1u);
    EXPECT_TRUE(state.getRelayPool(10));
    EXPECT_TRUE(state.orchestrators().empty());
    EXPECT_EQ(state.channelStates().size(), 1u);
    EXPECT_EQ(appNotices, notices);
  }
}

}  // namespace

// Every registered set is fed; removing one set (say, a closed page's) leaves the others fed,
// also when a listener of one set removes another set during the refresh.
TEST_F(ConnectionStateUITest, EveryRegisteredNotifierSetIsFedUntilItIsRemoved) {
  RelayABCNotify abc2;
  RelayPoolNotify pools2;
  RelayOnlineNotify online2;
  OrchestratorNotify orchs2;
  const auto second = state.setAllNotify(&abc2, &pools2, &online2, &orchs2);
  EXPECT_EQ(state.notifySetCount(), 2u);
  picture({relayOf(3, "beta", RelayConnectionStatus::connected)}, {});
  EXPECT_EQ(names(abc.llist), std::vector<std::string>{"beta"});
  EXPECT_EQ(names(online2.llist), std::vector<std::string>{"beta"});

  state.removeAllNotify(second);
  picture({relayOf(3, "beta"), relayOf(4, "alpha")}, {});
  EXPECT_EQ(names(abc.llist), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(names(abc2.llist), std::vector<std::string>{"beta"});  // no longer fed

  // A set removed by a listener of an earlier set is not fed any more.
  const auto third = state.setAllNotify(&abc2, nullptr, nullptr, nullptr);
  abc.addListener([&](const ListChange&) { state.removeAllNotify(third); });
  picture({relayOf(5, "gamma")}, {});
  EXPECT_EQ(names(abc.llist), std::vector<std::string>{"gamma"});
  EXPECT_EQ(names(abc2.llist), std::vector<std::string>{"beta"});
  EXPECT_EQ(state.notifySetCount(), 1u);
}
