// Relay, pool and orchestrator actions over the fake background port: the model changes only
// after the worker answered, and the rotation of a chat space's orchestrator relay step by step.
#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/proc/proc_main.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// The provisioning test expects a log line that spells this id out as "pool 10", so changing the
// value means changing that text too.
constexpr int64_t kAaurtPool = 10;
constexpr int64_t kAaurtOrch = 3;

// A relay; with a class, one that the orchestrator provisioned.
RelayData aaurtRelay(int64_t dbid, std::optional<std::string> relayClass = std::nullopt) {
  // Name and port follow from the id: relay 7 is "relay7" on port 19007. A relay the worker has
  // not stored yet is built with id -1.
  RelayData relay(dbid, "relay" + std::to_string(dbid), "127.0.0.1", 19000 + dbid, "token", 60,
                  "user");
  // Without a class `orch` stays unset, and that is what the cases below mean by a relay that is
  // not the orchestrator's.
  if (relayClass)
    relay.orch = RelayOrchData(kAaurtOrch, "orch-" + std::to_string(dbid), *relayClass);
  return relay;
}

// The tests play the worker by hand: they start an action, read the command it sent, answer it
// with a result of their choice and then look at the model. A command left unanswered keeps its
// action waiting, so each expected step needs its reply.
class RelayActionsTest : public vornel_test::AppStateFixture {
 public:
  // gtest builds a new fixture for each test, so every test body starts from an application state
  // that has just gone through this init.
  RelayActionsTest() { runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false))); }

  ConnectionStateUI& model() { return state().connectionState; }
  // A fresh model with one pool of `relays` (each with its class, none: not an orchestrator's),
  // the given priority list, and a chat space in it.
  ChannelStateUIPtr poolWith(
      RelayMode mode, const std::vector<std::pair<int64_t, std::optional<std::string>>>& relays,
      std::optional<std::vector<int64_t>> priority) {
    // Case loops call this helper repeatedly. Without the reset, relay 12 from one case would
    // still be found in a later case that expects it to be absent.
    state().resetConnectionState();
    model().addRelayPool(std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(kAaurtPool, "Harbour pool", mode), false));
    // Relays join in the order given, and the tests count on reading that order back: {7, 9} must
    // come out of relayDbIdList as {7, 9}.
    for (const auto& [dbid, relayClass] : relays)
      model().addRelayToPools(aaurtRelay(dbid, relayClass), {kAaurtPool});
    // With no priority list the pool gets no mode data at all, which is a different starting point
    // from mode data holding an empty list.
    if (priority) {
      RelayPoolModeData modeData;
      modeData.relayDbIdPriorityList = priority;
      // These two values matter only as something a rotation must leave alone; they are looked for
      // again after each successful one.
      modeData.relayPriorityIdList = std::vector<int64_t>{100, 200};
      pool().relayModeData = modeData;
    }
    ChannelStateUI::Options options;
    options.isAdmin = true;
    // The chat space is given the pool's id, so a test can point it at a pool that does not exist
    // by changing relayPoolID.
    return std::make_shared<ChannelStateUI>(40, "c40", "harbour",
                                            std::make_shared<SomebodyStateUI>("me"),
                                            SomebodyStateUIMap{}, kAaurtPool, options);
  }
  // Gives the model's own data, not a copy, so writes through it change the model. The pool must
  // exist, and the reference should not be kept across poolWith(), which puts a new pool in place.
  RelayPoolData& pool() { return *model().getRelayPool(kAaurtPool)->relayPoolData; }

  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
};

// One loop drives every case through up to three requests: provision, attach, save. Each step
// first checks whether the rotation sent that request, so a case that stops early skips the later
// blocks and goes straight to the checks of the result and the model.
TEST_F(RelayActionsTest, RotationStepByStep) {
  using Relays = std::vector<std::pair<int64_t, std::optional<std::string>>>;
  using Order = std::vector<int64_t>;
  const struct {
    const char* what;
    RelayMode mode;
    Relays relays;
    std::optional<Order> priority;
    // With -1 the reply also carries no relay map, so both signs of failure arrive together.
    int64_t provisioned;  // the worker's new relay; -1: provisioning fails
    // The worker's answers to the attach and the save request; they play no part in a case that
    // ends before that step.
    bool attach, save;
    // expected
    bool canRotate;
    // None means the rotation succeeds; otherwise this is the exact message in its result.
    std::optional<std::string> failure;
    std::string askedClass;  // "": nothing provisioned
    Order listAfter;
    std::optional<Order> priorityAfter;
    // Tells whether relay 12 is known to the model, in the pool or not. In "attach refused" it is
    // true although listAfter is still {7, 9}.
    bool freshInModel;
  } cases[] = {
      {"7 preferred, provisions 12",
       RelayMode::multi,
       {{7, "standard"}, {9, "standard"}},
       Order{7, 9},
       12,
       true,
       true,
       true,
       std::nullopt,
       "standard",
       {12, 7, 9},
       Order{12, 7, 9},
       true},
      {"ultra class asks for standard",
       RelayMode::single,
       {{7, "ultra"}, {9, "premium"}},
       Order{7, 9},
       12,
       true,
       true,
       true,
       std::nullopt,
       "standard",
       {12, 7, 9},
       Order{12, 7, 9},
       true},
      {"empty priority list walks the members",
       RelayMode::multi,
       {{5, std::nullopt}, {7, "premium"}},
       Order{},
       12,
       true,
       true,
       true,
       std::nullopt,
       "premium",
       {12, 5, 7},
       Order{12, 5, 7},
       true},
      {"ultra pool",
       RelayMode::orchUltra,
       {{7, "standard"}},
       Order{7},
       12,
       true,
       true,
       false,
       "Ultra relay pools rotate automatically",
       "",
       {7},
       Order{7},
       false},
      {"no orchestrator relay",
       RelayMode::single,
       {{5, std::nullopt}},
       std::nullopt,
       12,
       true,
       true,
       false,
       "This chat does not use an orchestrator relay",
       "",
       {5},
       std::nullopt,
       false},
      {"provisioning fails",
       RelayMode::single,
       {{7, "standard"}},
       Order{7},
       -1,
       true,
       true,
       true,
       "Failed to provision replacement relay",
       "standard",
       {7},
       Order{7},
       false},
      // Step 6: the new relay stays, in no pool.
      {"attach refused",
       RelayMode::multi,
       {{7, "standard"}, {9, "standard"}},
       Order{7, 9},
       12,
       false,
       true,
       true,
       "Failed to attach replacement relay",
       "standard",
       {7, 9},
       Order{7, 9},
       true},
      // Step 8: the new relay stays attached behind the others; the new order is not saved.
      {"save refused",
       RelayMode::multi,
       {{7, "standard"}, {9, "standard"}},
       Order{7, 9},
       12,
       true,
       false,
       true,
       "Failed to save relay rotation",
       "standard",
       {7, 9, 12},
       Order{7, 9, 12},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto channel = poolWith(c.mode, c.relays, c.priority);
    // The rotation below is started even where this answer is false, so that the refusal message
    // of the action itself is checked as well.
    EXPECT_EQ(AppActionsUI::canRotateOrchRelay(*channel), c.canRotate);
    // The worker's command counts run on from case to case. Comparing with these starting values
    // tells a request of this case from one sent earlier.
    const int provisions = worker().countOf("OrchProvisionRelayCmd");
    const int attaches = worker().countOf("AddRelayToPoolCmd");
    const int saves = worker().countOf("UpdateRelayPoolCmd");
    // The 72h asked for here differs from the 48h that a failed result reports, so the two
    // outcomes can be told apart by the grace period.
    auto rotation = startTask(AppActionsUI::rotateOrchRelayForChannel(channel, 72h));
    pumpEvents();
    if (worker().countOf("OrchProvisionRelayCmd") > provisions) {
      const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
      EXPECT_EQ(cmd.orchestratorDbid, kAaurtOrch);
      EXPECT_EQ(cmd.relayClass, c.askedClass);
      EXPECT_EQ(cmd.alias, "Harbour pool rotated relay");
      std::optional<vessa::Map> relay;
      // The returned relay has the class that was asked for, as the worker would provision it. On
      // failure the optional stays empty.
      if (c.provisioned >= 0) relay = aaurtRelay(c.provisioned, c.askedClass).toMap();
      worker().reply(OrchProvisionRelayResult(cmd.id, c.provisioned, relay, std::nullopt));
      // The rotation has to take the reply and send its next request before the next count is
      // read; without this the attach block would be skipped.
      pumpEvents();
    } else {
      // No request is right only for the cases that expect no class. A rotation that should have
      // provisioned but did not fails here.
      EXPECT_EQ(c.askedClass, "");
    }
    // After a failed provisioning the count has not moved, so there is nothing to answer and the
    // rotation should already be over.
    if (worker().countOf("AddRelayToPoolCmd") > attaches) {
      const auto cmd = AddRelayToPoolCmd::fromMap(lastCommand("AddRelayToPoolCmd"));
      EXPECT_EQ(cmd.relayDbid, c.provisioned);
      EXPECT_EQ(cmd.poolDbid, kAaurtPool);
      worker().reply(AddRelayToPoolResult(cmd.id, c.attach));
      pumpEvents();
    }
    // Reached only once the attach was accepted; a refused attach ends the rotation without a save
    // request.
    if (worker().countOf("UpdateRelayPoolCmd") > saves) {
      const auto cmd = UpdateRelayPoolCmd::fromMap(lastCommand("UpdateRelayPoolCmd"));
      // The new relay first, then the pool's members in their order, also as the priority list.
      Order sentOrder{c.provisioned};
      // For members {5, 7} and new relay 12 this gives {12, 5, 7}. The same list is expected as
      // priority list even where the pool started with an empty one.
      for (const auto& [dbid, relayClass] : c.relays) sentOrder.push_back(dbid);
      // These two are assertions because the lines after them read through the optionals.
      ASSERT_TRUE(cmd.pool);
      EXPECT_EQ(cmd.pool->relayDbIdList, sentOrder);
      ASSERT_TRUE(cmd.pool->relayModeData);
      EXPECT_EQ(cmd.pool->relayModeData->relayDbIdPriorityList, std::optional<Order>(sentOrder));
      worker().reply(UpdateRelayPoolResult(cmd.id, c.save));
      pumpEvents();
    }
    // Waits for the end instead of assuming it, since the last reply may need more turns of the
    // event loop. A rotation that threw has no value, and its error text is printed.
    ASSERT_TRUE(spinUntil([&] { return rotation->ended(); }));
    ASSERT_TRUE(rotation->value) << rotation->error();
    const RelayRotationResult& result = *rotation->value;
    // Even the refused and failed cases must come back as a value with a message, not as an
    // exception.
    EXPECT_EQ(result.succeeded, !c.failure);
    EXPECT_EQ(result.message, c.failure);
    // A failed rotation reports 48h whatever was asked; the requested 72h comes back only with
    // success.
    EXPECT_EQ(result.gracePeriod,
              c.failure ? std::chrono::milliseconds(48h) : std::chrono::milliseconds(72h));
    EXPECT_EQ(pool().relayDbIdList, c.listAfter);
    const auto& modeData = pool().relayModeData;
    // The case without an orchestrator relay has no mode data, so the list can't be read directly
    // and none stands in for it.
    EXPECT_EQ(modeData ? modeData->relayDbIdPriorityList : std::nullopt, c.priorityAfter);
    // Every succeeding case started with a priority list, so modeData is set here and can be read
    // without a check.
    if (!c.failure) {
      // The rest of the mode data is kept.
      EXPECT_EQ(modeData->relayPriorityIdList, (std::optional<Order>(Order{100, 200})));
    }
    // 12 is the id that every provisioning case hands out, and no case has it as a member
    // beforehand.
    EXPECT_EQ(model().getRelayById(12) != nullptr, c.freshInModel);
    // The previous relays are neither removed nor disconnected.
    for (const auto& [dbid, relayClass] : c.relays) EXPECT_TRUE(model().getRelayById(dbid));
  }

  // No pool at all, or not the admin.
  auto channel = poolWith(RelayMode::single, {{7, "standard"}}, std::nullopt);
  // The pool holds a standard relay and would qualify, so the missing admin right is the one
  // reason for the refusal.
  channel->isAdmin = false;
  EXPECT_FALSE(AppActionsUI::canRotateOrchRelay(*channel));
  // Restored so that the unknown pool id 99 alone has to turn the answer to false.
  channel->isAdmin = true;
  channel->relayPoolID = 99;
  EXPECT_FALSE(AppActionsUI::canRotateOrchRelay(*channel));
  // The action does not rely on its caller having asked canRotateOrchRelay() first: started for a
  // missing pool, it ends with a message and sends the worker nothing that would need a reply
  // here.
  auto rotation = startTask(AppActionsUI::rotateOrchRelayForChannel(channel, 72h));
  ASSERT_TRUE(spinUntil([&] { return rotation->ended(); }));
  EXPECT_EQ(rotation->value->message, std::optional<std::string>("Relay pool unavailable"));
}

// Compares whole label lists and not just the presence of one entry, so the position of "Rotate
// Relay" between "Relay Pool" and "Messages" is fixed too.
TEST_F(RelayActionsTest, ChannelMenuOffersRotationOnlyWhenItCanRotate) {
  // The menu asks this static hook whether to offer the rotation. It outlives the test, hence the
  // reset at the end.
  ChannelMenuPopup::canRotateOrchRelay = &AppActionsUI::canRotateOrchRelay;
  const auto labels = [](const ChannelStateUIPtr& channel, bool showAll) {
    ChannelMenuOptions options;
    // An empty handler is enough: "Show All" appears because a handler is set, and nothing here
    // taps the entry.
    if (showAll) options.onShowAllDetails = [] {};
    QStringList out;
    for (const auto& item : ChannelMenuPopup::buildMenuItems(channel, nullptr, options))
      out << item.label;
    return out;
  };
  const QStringList head{"Details", "Settings", "Share", "Tags", "Relay Pool"};
  const QStringList tail{"Messages", "Star"};
  const QString rotate = QStringLiteral("Rotate Relay");
  const struct {
    const char* what;
    bool admin;
    RelayMode mode;
    std::optional<std::string> relayClass;  // none: not an orchestrator's relay
    bool rotates;
  } cases[] = {
      {"a member", false, RelayMode::single, "standard", false},
      {"an ultra pool", true, RelayMode::orchUltra, "standard", false},
      {"no orchestrator relay", true, RelayMode::single, std::nullopt, false},
      {"an admin with one", true, RelayMode::single, "standard", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No priority list is given, so an admin's single pool qualifies by its member's class alone.
    auto channel = poolWith(c.mode, {{7, c.relayClass}}, std::nullopt);
    channel->isAdmin = c.admin;
    QStringList expected = head;
    if (c.rotates) expected << rotate;
    expected << tail;
    EXPECT_EQ(labels(channel, false), expected + QStringList{"Delete"});
    EXPECT_EQ(labels(channel, true), (expected + QStringList{"Show All", "Delete"}));
    // Five entries in front, two behind, then "Show All" and "Delete" make 9; the rotation entry
    // makes it 10.
    EXPECT_EQ(labels(channel, true).size(), c.rotates ? 10 : 9);
  }
  ChannelMenuPopup::canRotateOrchRelay = nullptr;
}

// Each part answers a request with a refusal or a success and checks that the model moved only
// with the latter. The parts build on each other: relays 21 and 22 added in the first two are the
// ones deleted in the third.
TEST_F(RelayActionsTest, ModelChangesOnlyAfterTheWorker) {
  poolWith(RelayMode::multi, {}, std::nullopt);

  // A relay the worker did not create is not added; one it created is, in no pool.
  for (int64_t answer : {-1, 21}) {
    SCOPED_TRACE(answer);
    // The relay goes out with id -1; the id it ends up with is the worker's answer.
    auto added = startTask(AppActionsUI::addRelayOnly(aaurtRelay(-1)));
    worker().reply(AddRelayOnlyResult(commandId(lastCommand("AddRelayOnlyCmd")), answer));
    ASSERT_TRUE(spinUntil([&] { return added->ended(); }));
    ASSERT_TRUE(added->value);
    EXPECT_EQ(*added->value != nullptr, answer >= 0);
    // The refusal runs first on the same model, so the count has to stay at 0 and then become 1.
    EXPECT_EQ(model().relayStateOffMap().size(), answer >= 0 ? 1u : 0u);
  }
  EXPECT_EQ(model().getRelayById(21)->relayData->dbid, 21);

  // Into pools.
  auto pooled = startTask(AppActionsUI::addRelayAddToPools(aaurtRelay(-1), {kAaurtPool}));
  const auto addCmd = AddRelayAddPoolsCmd::fromMap(lastCommand("AddRelayAddPoolsCmd"));
  // The command names the target pool itself, so one reply settles both the creation and the
  // membership.
  EXPECT_EQ(addCmd.poolDbids, std::vector<int64_t>{kAaurtPool});
  worker().reply(AddRelayAddPoolsResult(addCmd.id, 22));
  ASSERT_TRUE(spinUntil([&] { return pooled->ended(); }));
  EXPECT_EQ(pool().relayDbIdList, std::vector<int64_t>{22});

  // Deleting a disconnected relay asks no disconnect; a connected one is disconnected first.
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    // Relay 21 is in no pool and 22 is in the pool, so the loop also covers a delete that has to
    // shorten a member list.
    const int64_t dbid = connected ? 22 : 21;
    auto relay = model().getRelayById(dbid);
    // The state is set by hand, as there is no real connection behind these relays.
    relay->connState =
        connected ? RelayConnectionStatus::connected : RelayConnectionStatus::disconnected;
    const int disconnects = worker().countOf("DisconnectRelayCmd");
    auto deleting = startTask(AppActionsUI::deleteRelay(relay));
    pumpEvents();
    if (connected) {
      // Must hold before the reply below, which takes its id from the last disconnect command.
      ASSERT_EQ(worker().countOf("DisconnectRelayCmd"), disconnects + 1);
      worker().reply(DisconnectRelayResult(commandId(lastCommand("DisconnectRelayCmd")), true));
      pumpEvents();
    }
    // Checked while the removal is still unanswered: the disconnect has been asked for exactly
    // once for the connected relay and not at all for the other.
    EXPECT_EQ(worker().countOf("DisconnectRelayCmd"), disconnects + (connected ? 1 : 0));
    worker().reply(RemoveRelayResult(commandId(lastCommand("RemoveRelayCmd")), true));
    ASSERT_TRUE(spinUntil([&] { return deleting->ended(); }));
    EXPECT_EQ(deleting->value, std::optional<bool>(true));
    EXPECT_FALSE(model().getRelayById(dbid));
  }
  // Relay 22 must be gone from the pool's list as well, or the pool would name a relay that the
  // model no longer has.
  EXPECT_TRUE(pool().relayDbIdList.empty());

  // A pool update the worker refuses leaves the model's pool as it was.
  RelayPoolData renamed = pool().copyWith({.name = std::string("Renamed")});
  auto update = startTask(AppActionsUI::updateRelayPool(renamed));
  worker().reply(UpdateRelayPoolResult(commandId(lastCommand("UpdateRelayPoolCmd")), false));
  ASSERT_TRUE(spinUntil([&] { return update->ended(); }));
  EXPECT_EQ(update->value, std::optional<bool>(false));
  EXPECT_EQ(pool().name, "Harbour pool");

  // A pool the worker did not return is not added.
  const size_t pools = model().relayPoolMap().size();
  auto addPool = startTask(AppActionsUI::addRelayPool(RelayPoolData(-1, "New", RelayMode::single)));
  worker().reply(
      AddRelayPoolResult(commandId(lastCommand("AddRelayPoolCmd")), false, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return addPool->ended(); }));
  // The outer optional holds a value that is a null pointer: the action ended normally and
  // returned no pool, which differs from having failed.
  EXPECT_EQ(addPool->value, std::optional<std::shared_ptr<RelayPoolUI>>(nullptr));
  EXPECT_EQ(model().relayPoolMap().size(), pools);
  EXPECT_TRUE(aauiLog.find(
      "[AAUI] addRelayPool() failed: BG returned null for name=New, mode=single, relays=0"));
}

// A delete the bridge cannot carry answers false, like every other action, and leaves the
// model as it was.
TEST_F(RelayActionsTest, DeletesThatCannotReachTheWorkerAnswerFalse) {
  // The pool and its relay are set up before the worker is closed, so the deletes have something
  // real to leave untouched.
  poolWith(RelayMode::multi, {{21, std::nullopt}}, std::nullopt);
  closeWorker();
  // The deletes are kept as functions so that each one looks up its target and starts only when
  // its turn comes.
  const struct {
    std::string name;
    std::function<QCoro::Task<bool>()> remove;
  } cases[] = {
      {"relay", [this] { return AppActionsUI::deleteRelay(model().getRelayById(21)); }},
      {"pool", [this] { return AppActionsUI::deleteRelayPool(model().getRelayPool(kAaurtPool)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto deleting = startTask(c.remove());
    ASSERT_TRUE(spinUntil([&] { return deleting->ended(); }));
    // The false must arrive as a value. An exception let through by the action would show up here
    // as an error text.
    EXPECT_EQ(deleting->error(), "");
    EXPECT_EQ(deleting->value, std::optional<bool>(false));
    EXPECT_TRUE(model().getRelayById(21));
    // An assertion, since pool() on the next line reads the pool without a check.
    ASSERT_TRUE(model().getRelayPool(kAaurtPool));
    EXPECT_EQ(pool().relayDbIdList, std::vector<int64_t>{21});
  }
}

// Provisioning into a pool takes two requests, and the second one failing does not undo the first:
// the relay exists at the worker, so the model keeps it and the caller still gets it.
TEST_F(RelayActionsTest, ProvisionIntoAPoolThatRefusesKeepsTheRelayInNoPool) {
  poolWith(RelayMode::multi, {}, std::nullopt);
  auto provisioned =
      startTask(AppActionsUI::provisionOrchRelay(kAaurtOrch, "standard", "spare", kAaurtPool));
  worker().reply(OrchProvisionRelayResult(commandId(lastCommand("OrchProvisionRelayCmd")), 30,
                                          aaurtRelay(30, "standard").toMap(), std::nullopt));
  // The attach request needs the id 30 from the reply above, so the two replies can't be swapped.
  worker().reply(AddRelayToPoolResult(commandId(lastCommand("AddRelayToPoolCmd")), false));
  ASSERT_TRUE(spinUntil([&] { return provisioned->ended(); }));
  // Both levels are checked, the result and the relay inside it, because the next line reads
  // through them.
  ASSERT_TRUE(provisioned->value && provisioned->value->relay) << provisioned->error();
  EXPECT_EQ(provisioned->value->relay->relayData->dbid, 30);
  EXPECT_TRUE(model().relayStateOffMap().contains(30));
  EXPECT_TRUE(pool().relayDbIdList.empty());
  EXPECT_TRUE(aauiLog.find("[AAUI] provisionOrchRelay() failed to add relay 30 to pool 10"));
}

TEST_F(RelayActionsTest, Orchestrators) {
  OrchestratorData orch(-1, "Orch", std::nullopt, "127.0.0.1", 9000, "o-uuid", false, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                        vessa::DateTime{0, true});
  auto added = startTask(AppActionsUI::addOrchestrator(orch));
  worker().reply(OrchAddResult(commandId(lastCommand("OrchAddCmd")), 4));
  ASSERT_TRUE(spinUntil([&] { return added->ended(); }));
  EXPECT_EQ(added->value, std::optional<int64_t>(4));
  // The test itself puts the orchestrator into the model, under the id the worker gave, so that
  // the deletes below have something to remove.
  model().addOrchestrator(orch.copyWith({.dbid = 4}));

  // The refusal has to come first: it must leave orchestrator 4 in place for the accepted delete
  // to take away.
  for (bool answer : {false, true}) {
    auto deleted = startTask(AppActionsUI::deleteOrchestrator(4));
    worker().reply(OrchDeleteResult(commandId(lastCommand("OrchDeleteCmd")), answer));
    ASSERT_TRUE(spinUntil([&] { return deleted->ended(); }));
    EXPECT_EQ(deleted->value, std::optional<bool>(answer));
    EXPECT_EQ(model().orchestrators().size(), answer ? 0u : 1u);
  }

  // Orchestrator 4 has left the model by now; the ping works from the id alone and is still sent.
  auto ping = startTask(AppActionsUI::pingOrchestrator(4));
  worker().reply(
      OrchPingResult(commandId(lastCommand("OrchPingCmd")), false, std::string("refused")));
  ASSERT_TRUE(spinUntil([&] { return ping->ended(); }));
  EXPECT_FALSE(ping->value->ok);
  EXPECT_EQ(ping->value->error, std::optional<std::string>("refused"));

  // A probe that cannot be asked says why.
  closeWorker();
  auto unreachable = startTask(AppActionsUI::pingOrchestrator(4));
  ASSERT_TRUE(spinUntil([&] { return unreachable->ended(); }));
  ASSERT_TRUE(unreachable->value) << unreachable->error();
  EXPECT_FALSE(unreachable->value->ok);
  // The wording is left open; what counts is that a failed probe brings some text to show.
  EXPECT_TRUE(unreachable->value->error && !unreachable->value->error->empty());
  EXPECT_TRUE(aauiLog.find("[AAUI] pingOrchestrator() error: "));
}

// An Ultra edit made from an old copy: the model keeps the rotation the worker made meanwhile,
// as the worker does, and takes the name and the policy.
TEST_F(RelayActionsTest, AnUltraUpdateKeepsTheModelsRotationState) {
  poolWith(RelayMode::orchUltra, {{1, "ultra"}, {2, "ultra"}}, std::nullopt);
  OrchUltraModeData ultra(kAaurtOrch);
  // The starting point: relay 1 is active and 2 is next in line.
  ultra.activeRelayDbid = 1;
  ultra.nextRelayDbids = {2};
  pool().relayModeData = RelayPoolModeData();
  pool().relayModeData->orchUltra = ultra;
  // A copy by value, so it stays at active 1 and next {2} while the model moves on below.
  const RelayPoolData editorCopy = pool();
  // The worker rotated: 3 joined, 2 is active, 1 expires.
  model().addRelayToPools(aaurtRelay(3, "ultra"), {kAaurtPool});
  // Writes straight into the model's pool, in place of the update a rotating worker would cause.
  OrchUltraModeData& live = *pool().relayModeData->orchUltra;
  live.activeRelayDbid = 2;
  live.nextRelayDbids = {3};
  live.expiringRelayDbids = {1};
  // Taken after the rotation and before the edit: this is the state that has to survive.
  const RelayPoolData rotated = pool();

  // The edit carries two real changes, the name and a target size of 7, along with the outdated
  // members and rotation state of the old copy.
  RelayPoolData edit = editorCopy.copyWith({.name = std::string("Renamed")});
  edit.relayModeData->orchUltra->targetPoolSize = 7;
  auto update = startTask(AppActionsUI::updateRelayPool(edit));
  // The reply is a bare yes without a pool, so the merge of edit and live state has to happen on
  // this side.
  worker().reply(UpdateRelayPoolResult(commandId(lastCommand("UpdateRelayPoolCmd")), true));
  ASSERT_TRUE(spinUntil([&] { return update->ended(); }));
  EXPECT_EQ(update->value, std::optional<bool>(true));
  // Expected is the rotated state plus the two edited fields: active 2, next {3}, expiring {1},
  // name "Renamed", size 7.
  RelayPoolData expected = rotated.copyWith({.name = std::string("Renamed")});
  expected.relayModeData->orchUltra->targetPoolSize = 7;
  // Comparing the maps covers every field that toMap() writes, so a field lost in the merge shows
  // up without being named here.
  EXPECT_EQ(pool().toMap(), expected.toMap()) << pool().toString();
}

}  // namespace
