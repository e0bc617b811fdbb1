// The background worker program, tested whole through the harness.
#include "core/proc/bg/proc_bg_entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QFile>
#include <filesystem>

#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_harness.h"

namespace {

using vornel_test::BgWorkerHarness;
using vornel_test::isoClassOf;

// Gives a test its own data and key folders. Workers started within one test share them, which
// lets a test have a second worker meet the store of the first.
class ProcBgEntryTest : public ::testing::Test {
 protected:
  ProcBgEntryTest() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/bgworker-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
  }
  ~ProcBgEntryTest() override {
    // Members are destroyed after this body has run, so the workers are ended here by hand.
    // Otherwise the folder would be removed underneath running programs.
    workers.clear();
    std::filesystem::remove_all(root);
  }

  // Creates a harness without starting it. The vector holds pointers, so a reference returned
  // earlier stays valid when a later call makes the vector grow.
  BgWorkerHarness& worker() {
    workers.push_back(
        std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string()));
    return *workers.back();
  }

  // The position of the first received message of that class, or -1.
  static int indexOf(const BgWorkerHarness& w, const char* className) {
    const auto& all = w.received();
    for (size_t i = 0; i < all.size(); ++i)
      if (isoClassOf(all[i]) == className) return static_cast<int>(i);
    return -1;
  }

  // Needs a message that carries an integer id. The port message has none, so callers filter it
  // out first.
  static int64_t idOf(const vessa::Map& m) { return m.find(vessa::Value("id"))->asInt(); }
  static std::string textOf(const vessa::Map& m, const char* key) {
    return m.find(vessa::Value(key))->asText();
  }

  std::filesystem::path root;
  std::vector<std::unique_ptr<BgWorkerHarness>> workers;
};

TEST_F(ProcBgEntryTest, FreshWorkerSendsItsPortFirstThenTheSnapshotThenTheRelayPicture) {
  auto& w = worker();
  w.start();
  ASSERT_TRUE(w.awaitMessage("IsoRelayState", 0));
  ASSERT_TRUE(w.awaitLogLine("[PBGi] Background isolate initialized."));

  // The port message is a map with a single integer entry and no class name, so it is recognised
  // by its key.
  const auto& first = w.received().front();
  ASSERT_TRUE(first.isMap());
  const vessa::Value* pid = first.asMap().find(vessa::Value(ProcBgEntry::kPortKey));
  ASSERT_TRUE(pid && pid->isInt());
  EXPECT_EQ(first.asMap().size(), 1u);

  const int init = indexOf(w, "IsoInitResult");
  // Greater than 0 covers two things: the snapshot was found at all, and it did not take the place
  // of the port message at index 0.
  ASSERT_GT(init, 0);
  EXPECT_LT(init, indexOf(w, "IsoRelayState"));
  const auto snapshot = IsoInitResult::fromMap(w.received()[init].asMap());
  EXPECT_EQ(snapshot.id, 0);
  EXPECT_FALSE(snapshot.myselfObject()->user->uuid.empty());
}

TEST_F(ProcBgEntryTest, AKnockDuringStartUpIsAnsweredWithItsOwnId) {
  const QString gate = QString::fromStdString((root / "gate").string());
  auto& w = worker();
  // Start-up is held back until the gate file exists, which keeps the worker in its starting state
  // for as long as the test needs.
  w.start({.startupGate = gate});
  ASSERT_TRUE(w.waitUntil([&] { return !w.received().empty(); }));

  w.send(KnockKnockCmd(41));
  auto answer = w.awaitMessage("KnockKnockResult", 41);
  ASSERT_TRUE(answer);
  EXPECT_EQ(KnockKnockResult::fromMap(*answer).alive, true);
  // Checked after the knock was answered, which proves that the answer did not have to wait for
  // start-up to finish.
  EXPECT_EQ(indexOf(w, "IsoInitResult"), -1);  // still starting

  // Opening for writing creates the file and so releases the worker. The temporary closes it at
  // the end of the statement.
  QFile(gate).open(QIODevice::WriteOnly);
  EXPECT_TRUE(w.awaitMessage("IsoInitResult", 0));
}

TEST_F(ProcBgEntryTest, AWorkerKilledHoldingTheStoreIsReplacedByOneThatOpensTheSameFolder) {
  auto& first = worker();
  first.start();
  ASSERT_TRUE(first.awaitMessage("IsoInitResult", 0));

  // While the first one holds the store, a second one cannot open it.
  auto& blocked = worker();
  blocked.start({.isReCreate = true});
  // An error that belongs to no command carries the id -1.
  auto error = blocked.awaitMessage("MiscError", -1);
  ASSERT_TRUE(error);
  EXPECT_EQ(textOf(*error, "error").rfind("[PBGi] Unhandled isolate error: ", 0), 0u);
  blocked.kill();

  // The first worker gets no chance to close the store, so the replacement shows that a hard kill
  // leaves no lasting lock on the folder.
  first.kill();
  auto& replacement = worker();
  replacement.start({.isReCreate = true});
  // A re-created worker announces itself with a knock answer of id 0. It sends neither the
  // snapshot nor the relay picture, as the next checks confirm.
  ASSERT_TRUE(replacement.awaitMessage("KnockKnockResult", 0));
  ASSERT_TRUE(replacement.awaitLogLine("[PBGi] Background isolate initialized."));
  EXPECT_EQ(indexOf(replacement, "IsoInitResult"), -1);
  EXPECT_EQ(indexOf(replacement, "IsoRelayState"), -1);
  EXPECT_TRUE(replacement.receivedOf("MiscError").empty());
}

TEST_F(ProcBgEntryTest, UnknownMessagesAreLoggedAndMapsWithAnActionAreIgnoredSilently) {
  auto& w = worker();
  w.start();
  ASSERT_TRUE(w.awaitLogLine("[PBGi] Background isolate initialized."));
  // Taken once start-up has been logged, so that the messages before this point stay out of the
  // comparison.
  const size_t before = w.received().size();

  w.sendMap({{"action", "action1"}});
  // The "action" key decides before the class name is looked at: this map names a valid command,
  // yet no answer with id 5 may appear.
  w.sendMap({{"action", 2}, {"isoCmd", "KnockKnockCmd"}, {"id", 5}});
  w.sendMap({{"foo", 1}});
  w.send(MiscError(3, "sent the wrong way"));
  w.sendMap({{"isoCmd", "ConnectRelayCmd"}, {"id", 4}, {"relayDbid", "k2m9ryqa6wzn4tfh"}});
  w.send(CleanupTempAttachmentsCmd(0));
  // Sent last, so its answer marks the point where the messages before it have been dealt with.
  w.send(KnockKnockCmd(9));
  ASSERT_TRUE(w.awaitMessage("KnockKnockResult", 9));

  // What the dispatch said and answered; the services' own lines and notifications (relays
  // of the first run's seed connecting meanwhile) are left out.
  std::vector<std::string> after;
  for (size_t i = before; i < w.received().size(); ++i) {
    const auto& m = w.received()[i];
    if (isoClassOf(m) != "BgLogMessage") {
      // Id 0 marks a notification. Keeping just the other ids leaves the answers to commands.
      if (idOf(m.asMap()) != 0) after.push_back(isoClassOf(m));
      continue;
    }
    const std::string line = m.asMap().find(vessa::Value("line"))->asText();
    if (line.find("[PBGi] Unknown cmd") != std::string::npos ||
        line.find("[PBGi] ISO ->") != std::string::npos)
      after.push_back(line);
  }
  // Seven messages leave five entries: none for the two action maps, one each for the map without
  // a class, the misdirected MiscError and the unreadable ConnectRelayCmd, none for the clean-up,
  // and two for the knock, its log line and its answer.
  ASSERT_EQ(after.size(), 5u) << ::testing::PrintToString(after);
  EXPECT_NE(after[0].find("[FATAL]"), std::string::npos) << after[0];
  // The log shows the key and the type of its value, not the value itself.
  EXPECT_NE(after[0].find("[PBGi] Unknown cmd: no class name: {foo: int}"), std::string::npos)
      << after[0];
  EXPECT_NE(after[1].find("[PBGi] Unknown cmd: MiscError"), std::string::npos) << after[1];
  EXPECT_NE(after[2].find("[PBGi] Unknown cmd: ConnectRelayCmd: key \"relayDbid\""),
            std::string::npos)
      << after[2];
  // The complaint about relayDbid must not repeat what was sent, not even its first eight
  // characters.
  EXPECT_EQ(after[2].find("k2m9ryqa"), std::string::npos) << after[2];
  EXPECT_NE(after[3].find("[PBGi] ISO -> knockKnockCmd() - Who's there?"), std::string::npos);
  EXPECT_EQ(after[4], "KnockKnockResult");
}

TEST_F(ProcBgEntryTest, ACommandWhoseHandlerFailsGetsItsFailureAnswerThenTheError) {
  // Every command of the UI worker has a handler in this program; a failing one answers in
  // the command's failure mode.
  auto& w = worker();
  w.start();
  ASSERT_TRUE(w.awaitMessage("IsoRelayState", 0));

  // A channel map that cannot be read makes its handler fail.
  w.send(AddChannelCmd(5, {}));
  ASSERT_TRUE(w.awaitMessage("MiscError", 5));

  std::vector<std::pair<std::string, int64_t>> answers;
  for (const auto& m : w.received()) {
    // The order of the conditions matters: the port message has an empty class name and no id, so
    // idOf must not be reached for it.
    const std::string name = isoClassOf(m);
    // Answers only: notifications (id 0) come from the services.
    if (name != "BgLogMessage" && !name.empty() && idOf(m.asMap()) != 0)
      answers.emplace_back(name, idOf(m.asMap()));
  }
  // The command's own answer comes before the error, so a caller waiting for AddChannelResult is
  // released with channelDbid -1.
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, int64_t>>{{"AddChannelResult", 5},
                                                                   {"MiscError", 5}}));
  EXPECT_EQ(AddChannelResult::fromMap(*w.awaitMessage("AddChannelResult", 5)).channelDbid, -1);
  EXPECT_EQ(textOf(*w.awaitMessage("MiscError", 5), "error").rfind("[AddChannelCmd] ", 0), 0u);
  // The failure is logged under the handler's own name.
  EXPECT_TRUE(w.awaitLogLine("[PBGi] _addChannelCmd error: "));
  // The failure is logged once, under the handler's name, and not a second time under the
  // command's name.
  for (const auto& line : w.logLines())
    EXPECT_EQ(line.find("AddChannelCmd failed"), std::string::npos) << line;
}

TEST_F(ProcBgEntryTest, AnUncaughtErrorIsReportedOnceUnlessItIsTheExpectedStreamEnd) {
  struct Case {
    std::string error;
    bool reported;
  };
  // "errorCode: 1" is the start of the two ignored texts but is itself a real error, so a match on
  // that shorter text would hide it.
  for (const Case& c : {Case{"store broken", true}, Case{"stream ended (errorCode: 104)", false},
                        Case{"errorCode: 10", false}, Case{"errorCode: 1", true}}) {
    SCOPED_TRACE(c.error);
    auto& w = worker();
    w.start({.startupError = c.error});
    if (c.reported)
      ASSERT_TRUE(w.awaitMessage("MiscError", -1));
    else
      ASSERT_TRUE(w.awaitLogLine("[PBGi] Ignoring gRPC termination error (expected): " + c.error));
    // The worker goes on serving.
    w.send(KnockKnockCmd(77));
    ASSERT_TRUE(w.awaitMessage("KnockKnockResult", 77));
    const auto errors = w.receivedOf("MiscError");
    ASSERT_EQ(errors.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(textOf(errors[0], "error"), "[PBGi] Unhandled isolate error: " + c.error);
    }
    // Start-up broke off at the error, so no snapshot follows, although the worker still answers
    // knocks.
    EXPECT_EQ(indexOf(w, "IsoInitResult"), -1);
    // Ends this worker before the next round starts another one on the same folders.
    w.kill();
  }
}

TEST_F(ProcBgEntryTest, TheWorkerEndsWhenItsPortCloses) {
  auto& w = worker();
  w.start();
  ASSERT_TRUE(w.awaitMessage("IsoInitResult", 0));
  // The closed port is the worker's signal to leave. Exit code 0 tells an orderly end from a crash
  // or a kill.
  w.closePort();
  EXPECT_TRUE(w.waitUntil([&] { return !w.running(); }));
  EXPECT_EQ(w.exitCode(), 0);
}

}  // namespace
