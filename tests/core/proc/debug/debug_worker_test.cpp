// The developer commands through the real worker program: the sub-commands as a table of
// answers, the reports on a data folder with known content, the seed packages (imported twice,
// and against test relays on the loopback address), and the benchmark command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/crypto/provider_benchmark_result.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/utilz/id_utilz.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vessa::Value;

// Entries are set in list order. Tests use it directly when the params must carry no command name
// or one that is not text, which command() cannot build.
vessa::Map mapOf(std::initializer_list<std::pair<const char*, Value>> entries) {
  vessa::Map m;
  for (const auto& [key, value] : entries) m.set(Value(key), value);
  return m;
}

// The name goes in after the other params, so the params in `more` do not have to mention it.
vessa::Map command(const char* name,
                   std::initializer_list<std::pair<const char*, Value>> more = {}) {
  vessa::Map m = mapOf(more);
  m.set(Value("command"), Value(name));
  return m;
}

// The defaults describe a failure with no text, so a reply that never came, returned as an empty
// Answer, reads as a failed command.
struct Answer {
  bool success = false;
  std::string message;
};

// Runs the commands against a separate worker and the store folder it uses. The tests open the
// store through withStore only before worker->start() or after worker->kill(), never while the
// worker is running.
class DebugWorkerTest : public vornel_test::BgWorkerStoreTest {
 protected:
  // Sends the params under a fresh id and waits for the DebugResult with that same id, so an
  // answer cannot be mistaken for that of an earlier command. The check is an EXPECT because a
  // fatal gtest assertion cannot be used in a function that returns a value; the null test after
  // it keeps the missing reply from being dereferenced.
  Answer ask(const vessa::Map& params) {
    const int64_t id = nextId++;
    worker->send(DebugCmd(id, params));
    auto reply = worker->awaitMessage("DebugResult", id);
    EXPECT_TRUE(reply);
    if (!reply) return {};
    const auto result = DebugResult::fromMap(*reply);
    return {result.success, result.message};
  }

  // Looks only through the lines collected so far and does not wait, so call it after the
  // command's answer has arrived. It matches part of a line from the whole run, so a hit may stem
  // from an earlier command.
  bool loggedLine(const std::string& part) const {
    for (const auto& line : worker->logLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  // Channels in the store, by name.
  std::vector<std::string> storedChannelNames() {
    // The names come in the map's order, so a caller that compares by position sorts them first.
    std::vector<std::string> names;
    withStore([&](MyVessa& store) {
      for (const auto& [dbid, channel] : store.channelDataMap()) names.push_back(channel->name);
    });
    return names;
  }

  // Starts at 1 because the tests await messages such as IsoInitResult under id 0. The benchmark
  // and clear commands pick their own ids (31, 32, 90).
  int64_t nextId = 1;
};

TEST_F(DebugWorkerTest, SubCommandsAnswerAsTheirTableSays) {
  int64_t pooled = -1, orphan = -1, relayDbid = -1;
  withStore([&](MyVessa& store) {
    // The seed has to go first: the expected counts below (2 channels, 1 relay, 1 pool) hold only
    // for a store with nothing else in it.
    removeStoreSeed(store);
    // A relay nobody listens on: it stays disconnected.
    auto relay = store.addRelay(RelayData::blank("token", "127.0.0.1", "quiet", false, false, 9));
    // Kept for the table, where the connect plan and the registration answer name the relay by
    // this dbid.
    relayDbid = relay->dbid;
    auto pool = RelayPoolData::blank("pool", RelayMode::single);
    pool.relayDbIdList = {relayDbid};
    const int64_t poolDbid = store.addRelayPool(pool)->dbid;
    // One channel with a pool and one without, so is_channel_registered gets past the pool check
    // for the first and stops at it for the second.
    pooled =
        store.addChannel(*ChannelData::blank({.name = "Pooled", .relayPoolDbid = poolDbid}))->dbid;
    orphan = store.addChannel(*ChannelData::blank({.name = "Orphan"}))->dbid;
  });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));
  // The connect plan row expects the relay's dbid, so the questions wait until the worker has
  // logged that it is connecting its pools.
  ASSERT_TRUE(worker->awaitLogLine("connectAllRelayPools()"));

  const std::string p = std::to_string(pooled);
  const std::string o = std::to_string(orphan);
  struct Row {
    vessa::Map params;
    bool success;
    std::string message;  // the whole answer, or its start when `prefix`
    bool prefix = false;
  };
  // The rows run in order on one worker. The provider status row expects "Probe: not yet run", so
  // probe_providers may only be asked after the table. "SEED" shows that names are case-sensitive,
  // as "seed" is a real command. A missing and a null command give the same answer, while a number
  // gives an error. The itest_seed_multi list holds an integer and a text but no relay map, and is
  // answered as if it were empty.
  const Row rows[] = {
      {{}, false, "No command specified"},
      {mapOf({{"command", Value()}}), false, "No command specified"},
      {command("SEED"), false, "Unknown command: SEED"},
      {mapOf({{"command", Value(int64_t{4})}}), false, "Error: ", true},
      {command("test"), true, "Test command executed"},
      {command("reset_channel", {{"channelId", Value(int64_t{7})}}), true, "Channel 7 reset"},
      {command("reset_channel"), false, "channelId parameter required"},
      {command("reset_channel", {{"channelId", Value("7")}}), false, "Error: ", true},
      {command("log_state"), true, "State logged to console"},
      {command("get_last_connect_attempt_plan"), true, std::to_string(relayDbid)},
      {command("get_last_resume_preferred_relays"), true, ""},
      {command("get_syncing_relays"), true, ""},
      {command("itest_storage_diag"), false, "channelId parameter required"},
      {command("log_relay_pools"), true, "Relay pools logged to console"},
      {command("log_relays"), true, "Relays logged to console"},
      {command("log_channels"), true, "Channels logged to console"},
      {command("is_channel_registered", {{"channelId", Value(int64_t{999})}}), false,
       "Channel not found: 999"},
      {command("is_channel_registered", {{"channelId", Value(orphan)}}), false,
       "No relay pool for channel: " + o},
      {command("is_channel_registered", {{"channelId", Value(pooled)}}), false,
       "relay=" + std::to_string(relayDbid) + " connected=false relayChanId=-1"},
      {command("log_settings"), true, "Settings logged to console"},
      {command("set_crypto_mode"), false,
       "set_crypto_mode removed \u2014 provider rotation is now automatic. Use combo 0 channels "
       "for plaintext pass-through."},
      {command("get_crypto_mode"), true,
       "ZAQ provider rotation active. Use get_provider_status for details."},
      {command("get_provider_status"), true,
       "ZAQ Provider Rotation Status\nProvider rotation: ACTIVE\nProbe: not yet run\nMetrics: ",
       true},
      {command("myselfdata"), true, "MyselfData logged to console"},
      // Fewer than four live channels: the test messages have no target.
      {command("test_send_alias_response"), false,
       "Error: index 3 is out of range: 2 live channels"},
      {command("test_send_reaction_message"), false,
       "Error: index 3 is out of range: 2 live channels"},
      {command("itest_seed_multi", {{"relays", Value(vessa::List{Value(int64_t{1}), Value("x")})}}),
       false, "itest_seed_multi requires non-empty relays list"},
      {command("injectTestMessages", {{"channelId", Value(int64_t{999})}}), false,
       "Channel 999 not found"},
      {command("verifyChannelPurge", {{"channelId", Value(int64_t{999})}}), false,
       "Channel 999 not found"},
      {command("fix_channel_dbid_counter"), true, "we all good you dorks!!!"},
  };
  for (const Row& row : rows) {
    const Answer answer = ask(row.params);
    // find gives null for the row without a command, and other rows hold a null or a number there,
    // so both checks come before asText. The label only serves the failure messages.
    const auto* name = row.params.find(Value("command"));
    const std::string label = name && name->isText() ? name->asText() : "(no text command)";
    EXPECT_EQ(answer.success, row.success) << label << ": " << answer.message;
    // Prefix rows end in text the table does not fix, such as an error's details or the metrics.
    // rfind from position 0 can match only at the start, so a result of 0 means the answer begins
    // with the expected text.
    if (row.prefix)
      EXPECT_EQ(answer.message.rfind(row.message, 0), 0u) << label << ": " << answer.message;
    else
      EXPECT_EQ(answer.message, row.message) << label;
  }
  // These lines were written by commands in the table, so they can be checked only once the loop
  // is through. The two channels are Pooled and Orphan.
  EXPECT_TRUE(loggedLine("[AABG] debugCommand: unknown command: SEED"));
  EXPECT_TRUE(loggedLine("[AABG] Channels: 2"));
  EXPECT_TRUE(loggedLine("[AABG] Relays: 1"));
  EXPECT_TRUE(loggedLine("[AABG] RelayPools: 1"));
  EXPECT_TRUE(loggedLine("Relay Pool: RelayPoolState{"));
  EXPECT_TRUE(loggedLine("Channel: |"));
  EXPECT_TRUE(loggedLine("[AABG] is_channel_registered channel=" + p + " ready=false relay="));
  // The relay dump never shows the access token.
  bool relayLine = false;
  // The relay was created with the literal word "token" as its access token, so a leak would show
  // up as that word in the dump.
  for (const auto& line : worker->logLines()) {
    if (line.find("Relay: RelayState{") == std::string::npos) continue;
    relayLine = true;
    EXPECT_EQ(line.find("token"), std::string::npos) << line;
  }
  // Without this the loop would also pass when no relay line was logged at all.
  EXPECT_TRUE(relayLine);

  // The probe fills the provider report.
  const Answer probe = ask(command("probe_providers"));
  EXPECT_TRUE(probe.success) << probe.message;
  EXPECT_NE(probe.message.find("ZAQ Provider Probe Summary"), std::string::npos);
  // The same command said "Probe: not yet run" in the table; after the probe it has to carry the
  // probe's time line, a health line and the provider catalog.
  const Answer status = ask(command("get_provider_status"));
  EXPECT_NE(status.message.find("Last probe: "), std::string::npos) << status.message;
  EXPECT_NE(status.message.find("\nHealth: "), std::string::npos) << status.message;
  EXPECT_NE(status.message.find("Catalog providers:\n  cryptography: AES-256-GCM, "),
            std::string::npos)
      << status.message;
}

TEST_F(DebugWorkerTest, ReportsCountWhatTheFolderHolds) {
  int64_t messages = -1, leftovers = -1;
  withStore([&](MyVessa& store) {
    removeStoreSeed(store);
    messages = store.addChannel(*ChannelData::blank({.name = "Messages"}))->dbid;
    auto rest = store.addChannel(*ChannelData::blank({.name = "Leftovers"}));
    leftovers = rest->dbid;
    // Two reactions, one attachment record with its file, three unread and one pending
    // incoming message: everything a clear removes, and no message.
    store.reactionsStore().procReaction(leftovers, rest->reactionsBoxCuid, 1000, "+1", "u1");
    // Same user and same reaction as the line before, but under 2000 instead of 1000, so the
    // report below counts two.
    store.reactionsStore().procReaction(leftovers, rest->reactionsBoxCuid, 2000, "+1", "u1");
    store.attachmentsStore().storeAttachments(leftovers, rest->attachmentsBoxCuid, 1000,
                                              std::make_shared<MsgDataAttachments>());
    // The file gets a fresh id and the record above is empty, yet each counts by itself:
    // attachMeta=1 and attachFiles=1.
    store.attachmentFileManager().writeEncryptedFile(leftovers, IdUtilz::cuid2(),
                                                     vessa::Bytes{1, 2, 3});
    rest->newMsgCount = 3;
    // The changed count has to go back into the store, because the worker started later reports it
    // as unread=3.
    store.storeChannel(*rest);
    store.storePendingMsg(leftovers, 5, 6, 0, vessa::Bytes{9}, std::nullopt, std::nullopt, 1,
                          "peer");
  });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));

  // The injection goes to the other channel, so the leftovers channel still has no message when
  // its purge is checked.
  const Answer injected = ask(command("injectTestMessages", {{"channelId", Value(messages)}}));
  EXPECT_TRUE(injected.success);
  EXPECT_EQ(injected.message, "Injected 47 test messages spanning 1 year (all ok)");
  EXPECT_TRUE(loggedLine("[AABG] injectTestMessages: injected=47 failed=0"));
  EXPECT_TRUE(worker->awaitMessage("UIClearChannelMessagesCmd", 0));

  // The limit caps only the messages that are read and decrypted: 10 of 47, hence rawRecent=10 and
  // text: 10. The index, the total and the box readback still cover all 47.
  const Answer report = ask(command(
      "itest_storage_diag", {{"channelId", Value(messages)}, {"limit", Value(int64_t{10})}}));
  ASSERT_TRUE(report.success) << report.message;
  const std::string id = std::to_string(messages);
  // With 47 in the index, 47 as total and 47 read back, the gaps come to 0. The comparison stops
  // at "perBox=[" because the test does not fix the details of the boxes.
  EXPECT_EQ(report.message.rfind("channel=" + id +
                                     " msgIndex=47 totalMessages=47 archives=0 "
                                     "rawRecent=10 decrypted=10 typeCounts={text: 10} "
                                     "boxReadbackTotal=47 boxAllocGap=0 totalVsReadbackGap=0 "
                                     "missingSerials=0 perBox=[",
                                 0),
            0u)
      << report.message;
  // No serial is missing, so the report must leave out the list of missing ones.
  EXPECT_EQ(report.message.find("missingFirst20"), std::string::npos);
  EXPECT_TRUE(loggedLine("[ITEST][STORAGE_DIAG] channel=" + id));

  const std::string rest = std::to_string(leftovers);
  // The channel has no messages, but what was stored around them is enough to fail the check.
  const Answer dirty = ask(command("verifyChannelPurge", {{"channelId", Value(leftovers)}}));
  EXPECT_FALSE(dirty.success);
  EXPECT_EQ(dirty.message, "Channel purge verification FAILED for " + rest +
                               ". Check [PVERIFY] logs for residual bucket counts.");
  // The counts follow the setup: two reactions, one record, one file, one pending message and
  // three unread. Nothing was stored for the ratchet or the outgoing queue, so those stay 0.
  EXPECT_TRUE(loggedLine("[PVERIFY] channel=" + rest +
                         " clean=false msg=0 reactions=2 attachMeta=1 attachFiles=1 ratchet=0 "
                         "queuedOut=0 pendingIn=1 unread=3"));

  worker->send(ClearChannelMessagesCmd(90, leftovers, false));
  // The clear must have reported success before the next check, or that check could still count
  // what is being removed. The same command on the same channel then passes.
  ASSERT_TRUE(successOf("ClearChannelMessagesResult", 90));
  const Answer clean = ask(command("verifyChannelPurge", {{"channelId", Value(leftovers)}}));
  EXPECT_TRUE(clean.success);
  EXPECT_EQ(clean.message, "Channel purge verification passed for " + rest);
}

TEST_F(DebugWorkerTest, DeveloperSeedTwiceAddsItsChatSpacesOnce) {
  withStore([&](MyVessa& store) { removeStoreSeed(store); });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));

  const Answer first = ask(command("seed"));
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.message, "Seed database completed");
  EXPECT_TRUE(loggedLine("[AABG] _beta1SeedData() database seeding complete"));
  // The debug answer does not carry the imported package; that arrives as a message of its own and
  // is awaited separately. The first element is read only after this wait has succeeded.
  ASSERT_TRUE(worker->waitUntil([&] { return !worker->receivedOf("IsoSharePkgResult").empty(); }));
  const auto shared = IsoSharePkgResult::fromMap(worker->receivedOf("IsoSharePkgResult")[0]);
  EXPECT_EQ(shared.channels.size(), 3u);
  EXPECT_EQ(shared.relays.size(), 3u);

  // The repeated seed still answers with success and the same text. That the import was refused
  // shows only in the log line and in the number of package results, which stays at 1.
  const Answer second = ask(command("seed"));
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.message, "Seed database completed");
  EXPECT_TRUE(
      loggedLine("[AABG] _beta1SeedData() error processing seed data: SharePkgResult.sameUUID"));
  EXPECT_EQ(worker->receivedOf("IsoSharePkgResult").size(), 1u);
  // Asked for its side effect: it logs the channel and relay counts that the next two checks look
  // for, after the second seed.
  EXPECT_EQ(ask(command("log_state")).success, true);
  EXPECT_TRUE(loggedLine("[AABG] Channels: 3"));
  EXPECT_TRUE(loggedLine("[AABG] Relays: 3"));

  // The worker has to be gone before the test opens the store itself. Reading the names from there
  // shows that the channels were stored and not just held in the worker's memory.
  worker->kill();
  std::vector<std::string> names = storedChannelNames();
  std::sort(names.begin(), names.end());
  // Fatal, because the lines below index three names. After sorting, the digit in each name
  // decides its position.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "beta test 1");
  EXPECT_EQ(names[1], "beta test 2");
  EXPECT_EQ(names[2].rfind("beta test 3 really long name", 0), 0u);
}

// Adds two loopback relays with the same token to the worker fixture, so that seeded channels can
// register. They differ only by port.
class DebugSeedRelayTest : public DebugWorkerTest {
 protected:
  // Port 0 lets the system choose a free port; the tests read the real one from port() and pass it
  // to the seed command.
  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};

  // Asks until the channel is registered on a connected relay.
  Answer awaitRegistered(int64_t channelDbid) {
    // Each poll is a whole ask with its own id. The last answer is kept, so when the wait runs out
    // the caller still has the text that says how far the registration got.
    Answer last;
    worker->waitUntil([&] {
      last = ask(command("is_channel_registered", {{"channelId", Value(channelDbid)}}));
      return last.success;
    });
    return last;
  }

  // Gives the dbid of the first channel with that name, or -1 when there is none, which callers
  // rule out before using it. Every channel map looked at must have a name, and the match a dbid,
  // since find's result is used unchecked.
  int64_t channelNamed(const IsoSharePkgResult& result, const std::string& name) {
    for (const auto& c : result.channels)
      if (c.find(Value("name"))->asText() == name) return c.find(Value("dbid"))->asInt();
    return -1;
  }
};

TEST_F(DebugSeedRelayTest, IntegrationSeedsComeOnlineOnLoopbackRelays) {
  withStore([&](MyVessa& store) { removeStoreSeed(store); });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));

  const auto single = command("itest_seed", {{"port", Value(int64_t{relay1.port()})},
                                             {"authToken", Value(vornel_test::kRelayToken)}});
  const Answer seeded = ask(single);
  EXPECT_TRUE(seeded.success) << seeded.message;
  EXPECT_EQ(seeded.message, "itest seed complete");
  ASSERT_TRUE(worker->waitUntil([&] { return !worker->receivedOf("IsoSharePkgResult").empty(); }));
  const int64_t channel = channelNamed(
      IsoSharePkgResult::fromMap(worker->receivedOf("IsoSharePkgResult")[0]), "itest-channel");
  ASSERT_GE(channel, 0);
  const Answer online = awaitRegistered(channel);
  EXPECT_TRUE(online.success) << online.message;
  EXPECT_NE(online.message.find("connected=true"), std::string::npos);

  // Unlike the developer seed, this command fails when its package is already known. It also sends
  // no second package result, which the count below relies on.
  const Answer again = ask(single);
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.message, "itest seed dedup error: SharePkgResult.sameUUID");

  auto relayMap = [](int port, const char* name) {
    return Value(mapOf({{"name", Value(name)},
                        {"port", Value(int64_t{port})},
                        {"authToken", Value(vornel_test::kRelayToken)}}));
  };
  // The plain text entry is not a relay map and is skipped, so the pool is built from the two maps
  // that follow it.
  const Answer multi =
      ask(command("itest_seed_multi",
                  {{"relays", Value(vessa::List{Value("dropped"), relayMap(relay1.port(), "one"),
                                                relayMap(relay2.port(), "two")})}}));
  EXPECT_TRUE(multi.success) << multi.message;
  EXPECT_EQ(multi.message, "itest multi seed complete");
  ASSERT_TRUE(
      worker->waitUntil([&] { return worker->receivedOf("IsoSharePkgResult").size() == 2; }));
  // Index 1 is the multi seed's package: the first seed sent index 0 and the refused repeat sent
  // nothing.
  const auto shared = IsoSharePkgResult::fromMap(worker->receivedOf("IsoSharePkgResult")[1]);
  const int64_t multiChannel = channelNamed(shared, "itest-multi-channel");
  ASSERT_GE(multiChannel, 0);
  // The first relay is already known here (same host and port): the pool reuses it.
  EXPECT_EQ(shared.relays.size(), 2u);
  Answer both;
  // Waits on the text and not on success, until no relay part says it is disconnected or lacks a
  // channel id. An answer with no relay part at all would end the wait too, so success and the " |
  // " between two parts are checked afterwards.
  worker->waitUntil([&] {
    both = ask(command("is_channel_registered", {{"channelId", Value(multiChannel)}}));
    return both.message.find("connected=false") == std::string::npos &&
           both.message.find("relayChanId=-1") == std::string::npos;
  });
  EXPECT_TRUE(both.success) << both.message;
  EXPECT_NE(both.message.find(" | "), std::string::npos) << both.message;
}

TEST_F(DebugWorkerTest, BenchmarkCommandAnswersWithTheBenchmarkReport) {
  withStore([&](MyVessa& store) { removeStoreSeed(store); });
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoInitResult", 0));

  // One provider, one payload size, one iteration and one combo keep the run short and make the
  // router part exactly one entry: combo 5 with 64 bytes.
  const vessa::Map config = mapOf({{"providers", Value(vessa::List{Value("cryptography")})},
                                   {"payloadSizes", Value(vessa::List{Value(int64_t{64})})},
                                   {"iterations", Value(int64_t{1})},
                                   {"combos", Value(vessa::List{Value(int64_t{5})})},
                                   {"referencePayloadSize", Value(int64_t{64})}});
  // The benchmark has its own command and result messages, so it cannot go through ask; the reply
  // is matched by the id given here.
  worker->send(BenchmarkCmd(31, config));
  auto reply = worker->awaitMessage("BenchmarkResultCmd", 31);
  ASSERT_TRUE(reply);
  const auto answer = BenchmarkResultCmd::fromMap(*reply);
  // Fatal, so a failed run prints its error and does not go on to parse an empty report.
  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  const auto report = ZaqBenchmarkResult::fromJsonString(answer.resultJson.value_or(""));
  ASSERT_EQ(report.routerBenchmarks.size(), 1u);
  EXPECT_EQ(report.routerBenchmarks[0].combo, 5);
  EXPECT_EQ(report.routerBenchmarks[0].payloadSize, 64);
  EXPECT_FALSE(report.cipherBenchmarks.empty());

  // Settings that cannot be read fail the command, not the worker.
  worker->send(BenchmarkCmd(32, {}));
  auto failed = worker->awaitMessage("BenchmarkResultCmd", 32);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(BenchmarkResultCmd::fromMap(*failed).success);
  EXPECT_FALSE(BenchmarkResultCmd::fromMap(*failed).error.value_or("").empty());
  // A plain command after the failed benchmark shows that the worker is still answering.
  EXPECT_TRUE(ask(command("test")).success);
}

}  // namespace
