// Sharing over the background actions with a real store, a test share relay and virtual time:
// hostile packages fetched by invite code are refused or start as a newcomer's, a known channel
// is refused without touching the pending package, a pool without live relays shares nothing,
// seed packages import as they are, and channel details list only live invites.
#include "core/proc/channels/app_actions_bg_share.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/share_pkg_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/channels/app_actions_bg_channels.h"
#include "core/proc/relays/app_actions_bg_relays.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/grpc_service.h"
#include "core/relay/relay_state.h"
#include "core/share/share_pkg_seal.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/fake_msg_crypto.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::runTask;

// Runs a task to its end with the virtual clock following real time: the share relay's calls
// then keep their real deadlines while the test still owns every timer.
template <typename T>
T finishInStep(const std::shared_ptr<vornel_test::Running<T>>& running, VirtualClock& clock) {
  QElapsedTimer timer;
  timer.start();
  int64_t moved = 0;
  while (!running->ended() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int64_t now = timer.elapsed();
    clock.advance(std::chrono::milliseconds(now - moved));
    moved = now;
  }
  if (running->failure) std::rethrow_exception(running->failure);
  if (!running->ended()) throw std::runtime_error("task did not end");
  if constexpr (!std::is_void_v<T>) return std::move(*running->value);
}
template <typename T>
T runInStep(QCoro::Task<T> task, VirtualClock& clock) {
  return finishInStep(vornel_test::startTask(std::move(task)), clock);
}
inline void runInStep(QCoro::Task<void> task, VirtualClock& clock) {
  finishInStep(vornel_test::startTask(std::move(task)), clock);
}

constexpr const char* kCode = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// A package as a sharer makes it: one channel, a multi pool, two relays (at `ports`) with the
// sharer's dbids as priority ids.
std::shared_ptr<SharePkgData> sharedPackage(std::vector<int> ports = {7000, 7001}) {
  auto pkg = std::make_shared<SharePkgData>();
  auto channel = ChannelData::blank({.name = "Harbour", .tags = "work,mine"});
  pkg->channels = {channel};
  auto pool = RelayPoolData::blank("pool", RelayMode::multi);
  std::vector<std::shared_ptr<RelayData>> relays;
  for (int i = 0; i < 2; ++i) {
    auto relay = std::make_shared<RelayData>(
        RelayData(10 + i, "r" + std::to_string(i), "127.0.0.1", ports[i], "", 5, "u"));
    pool.addRelay(relay->dbid);
    relays.push_back(relay);
  }
  pool.initRelayMode(relays);
  pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::sanitize(pool));
  for (const auto& r : relays)
    pkg->relays.push_back(std::make_shared<RelayData>(RelayData::sanitize(*r)));
  return pkg;
}

TEST(CheckInvitePackage, HostilePackagesAreRefusedOrStartAsANewcomers) {
  struct Case {
    const char* what;
    std::function<void(SharePkgData&)> change;
    const char* refusal;  // none: sanitised
  };
  const std::vector<Case> cases = {
      {"two channels",
       [](SharePkgData& p) { p.channels.push_back(ChannelData::blank({.name = "Other"})); },
       "exactly one channel"},
      {"no channel", [](SharePkgData& p) { p.channels.clear(); }, "exactly one channel"},
      {"relay with a bad host", [](SharePkgData& p) { p.relays[1]->host = "unix:/tmp/sock"; },
       "relay \"r1\""},
      {"local flags set",
       [](SharePkgData& p) {
         ChannelData& c = *p.channels[0];
         c.isAdmin = true;
         c.isReadOnly = true;
         c.newMsgCount = 9;
         c.dbid = 4;
         c.alias = "boss";
         c.othersDbIdList = {1, 2};
         c.others = {std::make_shared<SomebodyData>(3, "x")};
         c.shareInvites = ShareInviteList{std::make_shared<ChannelShareInviteData>(
             4, kCode, ShareType::groupOfPeople, 60, RecordTime::now())};
       },
       nullptr},
      {"pool naming unknown relays",
       [](SharePkgData& p) {
         p.relayPool->relayDbIdList = {1, 2};
         p.relayPool->channelDbIdList = {1};
         p.relayPool->relayModeData->relayDbIdPriorityList = std::vector<int64_t>{1, 2};
         p.relayPool->relayModeData->relayPriorityIdList->push_back(99);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pkg = sharedPackage();
    c.change(*pkg);
    if (c.refusal) {
      try {
        AppActionsBGShare::checkInvitePackage(*pkg);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      continue;
    }
    AppActionsBGShare::checkInvitePackage(*pkg);
    const ChannelData& ch = *pkg->channels[0];
    EXPECT_FALSE(ch.isAdmin);
    EXPECT_FALSE(ch.isReadOnly);
    EXPECT_EQ(ch.newMsgCount, 0);
    EXPECT_EQ(ch.dbid, -1);
    EXPECT_FALSE(ch.alias);
    EXPECT_TRUE(ch.others.empty());
    EXPECT_TRUE(ch.othersDbIdList.empty());
    EXPECT_FALSE(ch.shareInvites);
    EXPECT_EQ(ch.tags, std::optional<std::string>("work,mine"));  // what the sharer kept
    EXPECT_TRUE(pkg->relayPool->relayDbIdList.empty());
    EXPECT_TRUE(pkg->relayPool->channelDbIdList.empty());
    EXPECT_FALSE(pkg->relayPool->relayModeData->relayDbIdPriorityList);
    EXPECT_EQ(pkg->relayPool->relayModeData->relayPriorityIdList,
              (std::optional<std::vector<int64_t>>(std::vector<int64_t>{10, 11})));
    EXPECT_EQ(pkg->relays[0]->priorityId, std::optional<int64_t>(10));
  }
}

TEST(CheckInvitePackage, AnUltraPoolComesWithoutAnOrchestratorAndWithinBounds) {
  auto pkg = sharedPackage();
  // The sharer's numbers: an orchestrator dbid this device may use for one of its own, and
  // sizes that would have the next wake reserve a great many relays.
  OrchUltraModeData ultra(0);
  ultra.targetPoolSize = 100'000;
  ultra.rotationLeadDays = -5;
  ultra.destroyGracePeriodHours = 1'000'000;
  pkg->relayPool->relayMode = RelayMode::orchUltra;
  pkg->relayPool->relayModeData->orchUltra = ultra;
  // One companion names an orchestrator the package carries, one an orchestrator it does not.
  pkg->orchestrators = {std::make_shared<OrchestratorData>(
      7, "theirs", std::nullopt, "127.0.0.1", 9000, "their-orch", false, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, true, vessa::DateTime{})};
  pkg->relays[0]->orch = RelayOrchData(7, "relay-a", "ultra");
  pkg->relays[1]->orch = RelayOrchData(0, "relay-b", "ultra");

  AppActionsBGShare::checkInvitePackage(*pkg);
  const OrchUltraModeData& checked = *pkg->relayPool->relayModeData->orchUltra;
  EXPECT_FALSE(checked.hasOrchestrator());
  EXPECT_EQ(checked.targetPoolSize, OrchUltraModeData::kMaxTargetPoolSize);
  EXPECT_EQ(checked.rotationLeadDays, 0);
  EXPECT_EQ(checked.destroyGracePeriodHours, OrchUltraModeData::kMaxDestroyGracePeriodHours);
  EXPECT_EQ(pkg->relays[0]->orch->orchestratorDbid, 7);
  EXPECT_EQ(pkg->relays[1]->orch->orchestratorDbid, OrchUltraModeData::kNoOrchestrator);
}

class AppActionsBGShareTest : public MyVessaTest {
 protected:
  AppActionsBGShareTest() {
    start();
    dropFirstRunSeed();
    // A pool whose only relay is not live (it is not in the store's relay map).
    auto poolRecord = RelayPoolData::blank("lonely");
    poolRecord.relayDbIdList = {42};
    pool = store->addRelayPool(poolRecord)->dbid;
    auto record = newChannel("Harbour");
    record->relayPoolDbid = pool;
    harbourUuid = record->uuid;
    harbour = store->addChannel(*record)->dbid;
    stop();
    auto options = vornel_test::inProcessActionsOptions(
        keys, clock, std::make_shared<vornel_test::FakeMsgCrypto>());
    options.shareRelayAddress = shareRelay.target();
    actions = runTask(AppActionsBG::create(
        dir, [this](const IsoCmd& m) { sent.push_back(m.toMap()); }, options));
  }
  ~AppActionsBGShareTest() override { actions.reset(); }

  AppActionsBGShare& share() { return *actions->shareActions; }

  // Puts a package on the share relay under `code`, sealed as a sharer does.
  void upload(const SharePkgData& pkg, const std::string& code) {
    RelayState client(std::make_shared<RelayData>(RelayData(-1, "share", shareRelay.host(),
                                                            shareRelay.port(), "", 5, "up")),
                      clock);
    const auto sealed = SharePkgSeal::seal(pkg.toBytes(), code);
    auto error =
        runInStep(client.rpc->shareChannel(SharePkgSeal::lookupId(code),
                                           vessa::Bytes(sealed.begin(), sealed.end()), 2, 60),
                  clock);
    ASSERT_FALSE(error) << *error;
    runInStep(client.rpc->close(), clock);
  }

  vornel_test::TestRelayServer shareRelay{};
  VirtualClock clock;
  int64_t pool = -1;
  int64_t harbour = -1;
  std::string harbourUuid;
  std::unique_ptr<AppActionsBG> actions;
  std::vector<vessa::Map> sent;
};

TEST_F(AppActionsBGShareTest, FetchRefusesHostileAndKnownPackagesAndKeepsThePendingOne) {
  const std::string good = "11111111-2222-4333-8444-555555555555";
  upload(*sharedPackage(), good);
  auto fetched = runInStep(share().getSharedChannel(good), clock);
  ASSERT_EQ(fetched.result, SharePkgResult::success) << fetched.message;
  EXPECT_TRUE(share().hasPendingSharePkg());

  auto twoChannels = sharedPackage();
  twoChannels->channels.push_back(ChannelData::blank({.name = "Other"}));
  upload(*twoChannels, kCode);
  auto refused = runInStep(share().getSharedChannel(kCode), clock);
  EXPECT_EQ(refused.result, SharePkgResult::error);
  EXPECT_FALSE(refused.channel);
  EXPECT_NE(refused.message.find("exactly one channel"), std::string::npos) << refused.message;

  const std::string known = "66666666-7777-4888-8999-aaaaaaaaaaaa";
  auto same = sharedPackage();
  same->channels[0]->uuid = harbourUuid;
  upload(*same, known);
  auto dup = runInStep(share().getSharedChannel(known), clock);
  EXPECT_EQ(dup.result, SharePkgResult::sameUUID);
  EXPECT_EQ(dup.message, "Error processing share package: SharePkgResult.sameUUID");

  auto missing = runInStep(share().getSharedChannel("99999999-2222-4333-8444-555555555555"), clock);
  EXPECT_EQ(missing.result, SharePkgResult::error);
  EXPECT_EQ(missing.message.rfind("Failed to get channel: ", 0), 0u) << missing.message;

  // Only usable packages replace the pending one; a decline empties it and reports nothing.
  EXPECT_TRUE(share().hasPendingSharePkg());
  runInStep(share().setSharedChannelAccept(false, std::nullopt, std::nullopt, std::nullopt), clock);
  EXPECT_FALSE(share().hasPendingSharePkg());
  ASSERT_EQ(sent.size() > 0, true);
  EXPECT_EQ(IsoSharePkgResult::fromMap(sent.back()).channels.size(), 0u);
  EXPECT_FALSE(IsoSharePkgResult::fromMap(sent.back()).error) << "a decline is no failure";
  EXPECT_EQ(actions->myVessa->channelDataMap().size(), 1u);
}

TEST_F(AppActionsBGShareTest, APoolWithoutLiveRelaysSharesNothing) {
  auto [ok, error] =
      runInStep(share().shareChannel(harbour, kCode, 2, 60, RecordTime::now(), false), clock);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "No relays found in pool: lonely");
  EXPECT_EQ(shareRelay.service().callCount(vornel_test::RelayMethod::ShareChannel), 0);
}

TEST_F(AppActionsBGShareTest, SeedPackagesImportAsTheyAreWithTheirOwnRatchets) {
  vornel_test::TestRelayServer relayA;
  vornel_test::TestRelayServer relayB;
  auto seed = sharedPackage({relayA.port(), relayB.port()});
  seed->channels[0]->isAdmin = true;
  seed->channels.push_back(ChannelData::blank({.name = "Second"}));
  auto [stored, result] = runInStep(share().importSharePkg(seed), clock);
  ASSERT_TRUE(stored);
  EXPECT_EQ(result, SharePkgResult::success);
  ASSERT_EQ(stored->channels.size(), 2u);
  EXPECT_TRUE(stored->channels[0]->isAdmin);
  for (const auto& channel : stored->channels) {
    auto state = actions->connState->channelState(channel->dbid);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->relayPoolState->relayPoolData->dbid, stored->relayPool->dbid);
    EXPECT_EQ(runTask(actions->procMsg->getChannelRatchetStateCount(channel->uuid)), 1);
  }
  EXPECT_EQ(actions->connState->relays().size(), 2u);
  // The new pool's relays were connected before the import ended.
  EXPECT_TRUE(actions->connState->relayPoolState(stored->relayPool->dbid)->isConnected);
  EXPECT_EQ(relayA.service().callCount(vornel_test::RelayMethod::RegisterClient), 1);
  // The same seed again is refused by its channel uuid and changes nothing.
  auto again = runInStep(share().importSharePkg(seed), clock);
  EXPECT_FALSE(again.first);
  EXPECT_EQ(again.second, SharePkgResult::sameUUID);
  EXPECT_EQ(actions->connState->relays().size(), 2u);
  runInStep(actions->connState->closeAllRelays(), clock);
  actions.reset();  // before the relays it dialled
}

TEST_F(AppActionsBGShareTest, ChannelDetailsListOnlyInvitesThatHaveNotExpired) {
  auto channel = actions->connState->channelState(harbour)->channelData;
  const auto longAgo =
      RecordTime::localFromMillis(RecordTime::toMillis(RecordTime::now()) - 2 * 3600 * 1000);
  channel->shareInvites = ShareInviteList{std::make_shared<ChannelShareInviteData>(
      harbour, "old", ShareType::singlePerson, 60, longAgo)};
  share().persistShareInvite(*channel, harbour, RecordTime::now(), 60, 2, kCode);
  std::vector<vessa::Map> replies;
  runInStep(share().getChannelDetailsCmd(GetChannelDetailsCmd(3, harbour),
                                         [&](const IsoCmd& m) { replies.push_back(m.toMap()); }),
            clock);
  ASSERT_EQ(replies.size(), 1u);
  auto details = GetChannelDetailsResult::fromMap(replies[0]);
  EXPECT_TRUE(details.success);
  ASSERT_EQ(details.shareInvites.size(), 1u);
  EXPECT_EQ(details.shareInvites[0].find(vessa::Value("uuid"))->asText(), kCode);
  // An index outside the share types saves nothing.
  share().persistShareInvite(*channel, harbour, RecordTime::now(), 60, 7, kCode);
  EXPECT_EQ(channel->shareInvites->size(), 1u);
  EXPECT_TRUE(logged("[AABG] _persistShareInvite() error: "));

  replies.clear();
  runInStep(share().getChannelDetailsCmd(GetChannelDetailsCmd(4, 999),
                                         [&](const IsoCmd& m) { replies.push_back(m.toMap()); }),
            clock);
  EXPECT_FALSE(GetChannelDetailsResult::fromMap(replies.at(0)).success);
}

// An accept takes the pending package when it starts: a second accept meanwhile imports
// nothing, and a package fetched meanwhile is still pending when the first accept ends.
TEST_F(AppActionsBGShareTest, AnAcceptTakesThePendingPackageAndKeepsOneFetchedMeanwhile) {
  vornel_test::TestRelayServer relayA;
  vornel_test::TestRelayServer relayB;
  auto pkg = sharedPackage({relayA.port(), relayB.port()});
  const std::string uuid = pkg->channels[0]->uuid;
  upload(*pkg, kCode);
  ASSERT_EQ(runInStep(share().getSharedChannel(kCode), clock).result, SharePkgResult::success);

  // The first accept waits while the new pool's first relay registers.
  relayA.service().script().hold(vornel_test::RelayMethod::RegisterClient);
  auto first = vornel_test::startTask(
      share().setSharedChannelAccept(true, std::string("me"), std::nullopt, std::nullopt));
  ASSERT_TRUE(vornel_test::spinUntil(
      [&] { return relayA.service().callCount(vornel_test::RelayMethod::RegisterClient) > 0; }));
  ASSERT_FALSE(first->ended());
  EXPECT_FALSE(share().hasPendingSharePkg());

  sent.clear();
  runInStep(share().setSharedChannelAccept(true, std::nullopt, std::nullopt, std::nullopt), clock);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(IsoSharePkgResult::fromMap(sent.back()).channels.size(), 0u);
  // Nothing to import is a failed join, not a join.
  EXPECT_EQ(IsoSharePkgResult::fromMap(sent.back()).error,
            std::optional<std::string>(AppActionsBGShare::kNoPendingInviteText));

  const std::string later = "11111111-2222-4333-8444-555555555555";
  upload(*sharedPackage({relayA.port(), relayB.port()}), later);
  ASSERT_EQ(runInStep(share().getSharedChannel(later), clock).result, SharePkgResult::success);

  relayA.service().script().release(vornel_test::RelayMethod::RegisterClient);
  finishInStep(first, clock);
  EXPECT_TRUE(share().hasPendingSharePkg()) << "the package fetched meanwhile was dropped";
  int imported = 0;
  for (const auto& [dbid, channel] : actions->myVessa->channelDataMap())
    if (channel->uuid == uuid) ++imported;
  EXPECT_EQ(imported, 1);
  runInStep(actions->connState->closeAllRelays(), clock);
  actions.reset();  // before the relays it dialled
}

// An accept that fails puts its package back in the pending slot.
TEST_F(AppActionsBGShareTest, AFailedAcceptLeavesThePackagePending) {
  upload(*sharedPackage(), kCode);
  ASSERT_EQ(runInStep(share().getSharedChannel(kCode), clock).result, SharePkgResult::success);
  // Every box closed: the store refuses the import.
  actions->myVessa->closeAllBoxes();
  EXPECT_ANY_THROW(runInStep(
      share().setSharedChannelAccept(true, std::nullopt, std::nullopt, std::nullopt), clock));
  EXPECT_TRUE(share().hasPendingSharePkg());
}

// A channel deleted while its share is on its way to the share relay stays deleted: the
// invite is not written into it afterwards.
TEST_F(AppActionsBGShareTest, AChannelDeletedWhileItIsSharedIsNotWrittenBack) {
  const int64_t relay = runInStep(
      actions->relayActions->addRelayToDBOnly(RelayData(-1, "r", "127.0.0.1", 1, "", 5, "u")),
      clock);
  ASSERT_GE(relay, 0);
  actions->connState->relayPoolState(pool)->relayPoolData->relayDbIdList = {relay};
  shareRelay.service().script().hold(vornel_test::RelayMethod::ShareChannel);
  auto sharing =
      vornel_test::startTask(share().shareChannel(harbour, kCode, 2, 60, RecordTime::now(), false));
  ASSERT_TRUE(vornel_test::spinUntil(
      [&] { return shareRelay.service().callCount(vornel_test::RelayMethod::ShareChannel) > 0; }));
  ASSERT_TRUE(runInStep(actions->channelActions->deleteChannel(harbour), clock));
  ASSERT_FALSE(actions->myVessa->channelDataMap().count(harbour));
  shareRelay.service().script().release(vornel_test::RelayMethod::ShareChannel);
  finishInStep(sharing, clock);
  EXPECT_FALSE(actions->myVessa->channelDataMap().count(harbour))
      << "the deleted channel was stored again";
}

}  // namespace
