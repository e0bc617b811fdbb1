// The developer commands over real background actions on a temporary store, with a readable
// fake message crypto and time on a virtual clock: message-lifetime test data purged as its
// points say, the channel counter repair, the test messages to the fourth channel, and the
// commands' owner going while a command waits.
#include "core/proc/debug/app_actions_bg_debug.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/test_data_gen.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/view/app_actions_bg_view.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/proc/fakes/slow_msg_crypto.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vessa::Value;
using vornel_test::runTask;

vessa::Map command(const char* name, int64_t channelId = -1) {
  vessa::Map m;
  m.set(Value("command"), Value(name));
  if (channelId >= 0) m.set(Value("channelId"), Value(channelId));
  return m;
}

class AppActionsBGDebugTest : public MyVessaTest {
 protected:
  AppActionsBGDebugTest() {
    start();
    dropFirstRunSeed();
    for (const char* name : {"One", "Two", "Three", "Four"})
      channels.push_back(store->addChannel(*newChannel(name))->dbid);
    stop();
    const auto options = vornel_test::inProcessActionsOptions(keys, clock, crypto);
    actions = runTask(AppActionsBG::create(
        dir, [this](const IsoCmd& m) { sent.push_back(m.toMap()); }, options));
    debug = std::make_unique<AppActionsBGDebug>(*actions);
  }
  ~AppActionsBGDebugTest() override {
    debug.reset();
    actions.reset();
    vornel_test::spinUntil([&] {
      clock.advance(1s);
      return crypto->inFlight == 0;
    });
  }

  DebugCommandResult run(const vessa::Map& params) { return runTask(debug->debugCommand(params)); }

  // A stored message as the fake crypto wrote it.
  static MsgData readable(const MsgDataEnc& stored) {
    return MsgData::fromMap(vornel_test::FakeMsgCrypto::messageOf(stored.data));
  }

  // The channel's stored test messages: label to time stamp (ms).
  std::map<std::string, int64_t> stored(int64_t channel) {
    auto raw = runTask(actions->myVessa->getChannelRecentMsgs(channel, 100));
    std::map<std::string, int64_t> out;
    for (const auto& enc : raw) {
      const MsgData m = readable(*enc);
      EXPECT_EQ(m.userUuid(), actions->myVessa->appSettingsData()->myself->user->uuid);
      EXPECT_EQ(m.type(), MsgType::text);
      const std::string& content = m.content();
      const std::string prefix = "Lifecycle test: ";
      EXPECT_EQ(content.rfind(prefix, 0), 0u) << content;
      out[content.substr(prefix.size(), content.rfind(" (") - prefix.size())] = m.timestampMillis();
    }
    return out;
  }
  std::set<std::string> storedLabels(int64_t channel) {
    std::set<std::string> labels;
    for (const auto& [label, ts] : stored(channel)) labels.insert(label);
    return labels;
  }

  VirtualClock clock{QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC)};
  std::shared_ptr<vornel_test::SlowMsgCrypto> crypto =
      std::make_shared<vornel_test::SlowMsgCrypto>(clock);
  std::vector<int64_t> channels;
  std::unique_ptr<AppActionsBG> actions;
  std::unique_ptr<AppActionsBGDebug> debug;
  std::vector<vessa::Map> sent;
};

TEST_F(AppActionsBGDebugTest, LifetimeTestMessagesArePurgedAsTheirPointsSay) {
  const int64_t channel = channels[0];
  const auto result = run(command("injectTestMessages", channel));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Injected 47 test messages spanning 1 year (all ok)");
  const auto points =
      TestDataGen::msgLifecycleTestPoints(RecordTime::localFromMillis(clock.nowMs()));
  std::set<std::string> all;
  std::map<std::string, int64_t> dated;
  for (const auto& p : points) {
    all.insert(p.label);
    dated[p.label] = RecordTime::toMillis(p.ts);
  }
  // Each message is dated at its point.
  ASSERT_EQ(stored(channel), dated);
  EXPECT_EQ(actions->myVessa->getOrCreateMsgBoxManagerData(channel)->totalMsgs, 47);

  AppActionsBGView view(
      *actions->myVessa, [&](int64_t d) { return actions->connState->channelState(d); },
      [&] { return actions->connState->channels(); }, [](const IsoCmd&) {},
      [](int64_t, MsgEncList) -> QCoro::Task<std::vector<MsgData>> { co_return {}; },
      // The date each stored message claims, read from the fake crypto's output.
      [](int64_t, std::shared_ptr<MsgDataEnc> m) -> QCoro::Task<std::optional<vessa::DateTime>> {
        co_return readable(*m).timestamp();
      },
      clock);
  auto& record = *actions->connState->channelState(channel)->channelData;
  // A year's lifetime takes only the point past it.
  record.msgLifecycleDays = 365;
  EXPECT_EQ(runTask(view.purgeExpiredMessages(channel)), 1);
  all.erase("Boundary (366 days ago)");
  EXPECT_EQ(storedLabels(channel), all);

  // A month's lifetime keeps exactly the points after its cut-off.
  record.msgLifecycleDays = 30;
  const int64_t cutoff = (clock.nowMs() - 30LL * 86'400'000) * 1000;
  std::set<std::string> kept;
  for (const auto& p : points)
    if (p.ts.micros > cutoff) kept.insert(p.label);
  EXPECT_EQ(runTask(view.purgeExpiredMessages(channel)),
            static_cast<int64_t>(all.size() - kept.size()));
  EXPECT_EQ(storedLabels(channel), kept);
  EXPECT_TRUE(kept.count("Today morning"));
  EXPECT_FALSE(kept.count("Mon 2 #1"));

  // Two months later the same lifetime leaves nothing.
  clock.setWallTime(clock.now().addDays(60));
  EXPECT_EQ(runTask(view.purgeExpiredMessages(channel)), static_cast<int64_t>(kept.size()));
  EXPECT_TRUE(storedLabels(channel).empty());
}

TEST_F(AppActionsBGDebugTest, ChannelCounterRepairNeverLowersTheCounter) {
  MyVessa& store = *actions->myVessa;
  int64_t highest = 0;
  for (const auto& [dbid, c] : store.channelDataMap()) highest = std::max(highest, dbid);
  ASSERT_LT(highest, 99);
  struct Row {
    const char* name;
    int64_t counter;
    int64_t expected;
  };
  const Row rows[] = {
      {"below the floor", 3, 100},
      {"above the floor", 500, 500},
  };
  for (const Row& row : rows) {
    store.appSettingsData()->channelDbid = row.counter;
    EXPECT_TRUE(run(command("fix_channel_dbid_counter")).success);
    EXPECT_EQ(store.appSettingsData()->channelDbid, row.expected) << row.name;
    // The next channel takes its dbid from the repaired counter.
    EXPECT_GE(store.addChannel(*newChannel(row.name))->dbid, row.expected) << row.name;
  }
  // Channels above the floor: the counter moves past the highest, never back onto one.
  store.appSettingsData()->channelDbid = 3;
  run(command("fix_channel_dbid_counter"));
  int64_t top = 0;
  for (const auto& [dbid, c] : store.channelDataMap()) top = std::max(top, dbid);
  ASSERT_GE(top, 500);
  EXPECT_EQ(store.appSettingsData()->channelDbid, top + 1);
  EXPECT_GT(store.addChannel(*newChannel("next"))->dbid, top);
}

TEST_F(AppActionsBGDebugTest, TestMessagesGoToTheFourthChannel) {
  const auto four = actions->connState->channels().at(3)->channelData;
  EXPECT_TRUE(run(command("test_send_alias_response")).success);
  EXPECT_TRUE(run(command("test_send_reaction_message")).success);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return crypto->messages.size() == 2; }));
  std::vector<std::string> types;
  for (const auto& c : crypto->contexts) EXPECT_EQ(c.channelUuid(), four->uuid);
  const auto& alias = crypto->messages[0];
  const auto& reaction = crypto->messages[1];
  EXPECT_EQ(alias.find(Value("type"))->asText(), "alias_response");
  EXPECT_FALSE(alias.find(Value("content"))->asText().empty());
  EXPECT_EQ(reaction.find(Value("type"))->asText(), "reaction");
  EXPECT_EQ(reaction.find(Value("content"))->asText(), "\U0001F44D");
  EXPECT_EQ(reaction.find(Value("content2"))->asText(), std::to_string(clock.nowMs()));
  EXPECT_EQ(reaction.find(Value("reactionKey"))->asInt(), clock.nowMs());
}

TEST_F(AppActionsBGDebugTest, OwnerGoingWhileACommandWaitsEndsTheCommand) {
  crypto->delay = 1s;
  auto running =
      vornel_test::startTask(debug->debugCommand(command("injectTestMessages", channels[1])));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !crypto->messages.empty(); }));
  ASSERT_FALSE(running->ended());
  debug.reset();
  // The encryption ends; the command must not go on into the freed owner.
  ASSERT_TRUE(vornel_test::spinUntil([&] {
    clock.advance(1s);
    return running->ended();
  }));
  EXPECT_FALSE(running->value.has_value());
  EXPECT_EQ(crypto->messages.size(), 1u);
  crypto->delay = 0s;
  // The actions go on: another owner over them runs commands.
  debug = std::make_unique<AppActionsBGDebug>(*actions);
  EXPECT_TRUE(run(command("test")).success);
}

}  // namespace
