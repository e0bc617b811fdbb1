// The settings and people commands through the real worker program: each change is answered,
// and a new worker on the same folder finds it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QFile>
#include <filesystem>

#include "core/data/records/channel_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"

namespace {

// Starts the real worker program, sends it commands and waits for answers by result name and
// command id. withStore() opens the same folder from the test itself, before the first worker
// starts and after the last one is killed, to prepare data and read what was kept. A command
// counts on start-up being over, which the worker announces with an IsoInitResult of id 0; the
// second test holds start-up back with a gate file to show what an early command gets.
class SettingsWorkerTest : public vornel_test::BgWorkerStoreTest {};

TEST_F(SettingsWorkerTest, ChangesMadeThroughTheWorkerSurviveANewWorker) {
  int64_t channelDbid = -1;
  withStore([&](MyVessa& store) {
    auto channel = ChannelData::blank({.name = "Harbour"});
    channel->others.push_back(std::make_shared<SomebodyData>(-1, "member-1", "Announced"));
    channelDbid = store.addChannel(*channel)->dbid;
  });

  worker->start();
  auto first = worker->awaitMessage("IsoInitResult", 0);
  ASSERT_TRUE(first);
  const auto initial = IsoInitResult::fromMap(*first);
  // Both flags must begin at the opposite of what is sent below, or the second worker could show
  // the expected values without anything having been stored.
  ASSERT_TRUE(initial.isFirstRun);
  ASSERT_FALSE(initial.isDeveloperMode);
  // The default is not fixed here; its opposite is sent and later expected.
  const bool alerts = UserSettingsData::fromMap(initial.userSettings)->showRelayAlerts;

  worker->send(SetDeveloperModeCmd(1, true));
  worker->send(StoreSettingsCmd(2, {{"isFirstRun", false}}));
  worker->send(StoreUserSettingsCmd(3, {{"showRelayAlerts", !alerts}}));
  worker->send(SetDisplayAliasCmd(4, channelDbid, "member-1", "Buddy"));
  worker->send(SaveChatProfileCmd(5, ChatProfileData("p-1", "Weekend", 1, 1).toMap()));
  // The answers are awaited before the kill, which could otherwise cut off commands still waiting.
  // StoreSettings answers before it stores, so the real proof for it is what the second worker
  // reports.
  EXPECT_TRUE(successOf("SetDeveloperModeResult", 1));
  ASSERT_TRUE(worker->awaitMessage("StoreSettingsResult", 2));
  EXPECT_TRUE(successOf("StoreUserSettingsResult", 3));
  EXPECT_TRUE(successOf("SetDisplayAliasResult", 4));
  EXPECT_TRUE(successOf("SaveChatProfileResult", 5));
  EXPECT_TRUE(worker->receivedOf("MiscError").empty());
  worker->kill();

  worker->start();
  auto second = worker->awaitMessage("IsoInitResult", 0);
  ASSERT_TRUE(second);
  const auto later = IsoInitResult::fromMap(*second);
  EXPECT_TRUE(later.isDeveloperMode);
  EXPECT_FALSE(later.isFirstRun);
  EXPECT_EQ(UserSettingsData::fromMap(later.userSettings)->showRelayAlerts, !alerts);
  worker->send(GetChatProfilesCmd(6));
  auto profiles = worker->awaitMessage("GetChatProfilesResult", 6);
  ASSERT_TRUE(profiles);
  const auto& list = profiles->find(vessa::Value("profiles"))->asList();
  // One entry: the built-in profiles are not part of this answer.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(ChatProfileData::fromMap(list[0].asMap()).name, "Weekend");
  worker->kill();

  // The worker has been killed by now, so this reads what it left in the folder.
  withStore([&](MyVessa& store) {
    const auto& member = store.channelDataMap().at(channelDbid)->others.at(0);
    EXPECT_EQ(member->alias2, std::optional<std::string>("Buddy"));
    EXPECT_EQ(member->alias, std::optional<std::string>("Announced"));
  });
}

TEST_F(SettingsWorkerTest, ACommandBeforeStartUpHasFinishedGetsItsFailureAnswer) {
  const QString gate = QString::fromStdString((root / "gate").string());
  worker->start({.startupGate = gate});
  // Any first message shows that the program is running and can take commands while the gate still
  // holds its start-up back.
  ASSERT_TRUE(worker->waitUntil([&] { return !worker->received().empty(); }));

  worker->send(SaveChatProfileCmd(7, ChatProfileData("p-2", "Early", 1, 1).toMap()));
  // An early command gets two messages with its id 7: its own result with success false, and a
  // MiscError that names the command and the reason.
  EXPECT_FALSE(successOf("SaveChatProfileResult", 7));
  auto error = worker->awaitMessage("MiscError", 7);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->find(vessa::Value("error"))->asText(),
            "[SaveChatProfileCmd] the background services have not started");

  // Creating the file is enough to let start-up go on; nothing is written into it.
  QFile(gate).open(QIODevice::WriteOnly);
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));
  // The same profile as before is now accepted, so the early failure left nothing that blocks it.
  worker->send(SaveChatProfileCmd(8, ChatProfileData("p-2", "Early", 1, 1).toMap()));
  EXPECT_TRUE(successOf("SaveChatProfileResult", 8));
}

}  // namespace
