// ProcMain over the real worker program on a temporary data folder. Time limits run on a
// virtual clock that only the test moves; the worker itself runs in real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/pagez/fatal_error_page.h"
#include "app/proc/bg_worker_process.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/data/records/relay_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

bool processGone(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
// Gone, or ended and waiting for a parent that may never reap it (an orphan's new parent).
bool processEnded(int64_t pid) {
  if (processGone(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  stat >> pidField >> name >> state;
  return !stat || state == "Z" || state == "X";
}

// Starts real workers and notes, at each start, what it was given and whether the worker
// started before it had already gone.
class WatchingLauncher : public BgWorkerLauncher {
 public:
  explicit WatchingLauncher(BgWorkerProcessOptions options) : real_(std::move(options)) {}
  std::unique_ptr<BgWorkerChild> start(const CreateIsoParamsCmd& params) override {
    starts.push_back(params);
    previousGoneAtStart.push_back(lastPid_ == 0 || processGone(lastPid_));
    auto child = real_.start(params);
    lastPid_ = child->processId();
    return child;
  }
  std::vector<CreateIsoParamsCmd> starts;
  std::vector<bool> previousGoneAtStart;

 private:
  BgWorkerProcessLauncher real_;
  int64_t lastPid_ = 0;
};

class ProcMainBgWorkerTest : public ::testing::Test {
 protected:
  ProcMainBgWorkerTest() {
    char tmpl[] = "/tmp/procmain-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    page = std::make_shared<vornel_test::FakePage>();
    GlobalUIAlert::registerPageContext(page);
    options.clock = &clock;
    options.hooks.isInitialized = [this] { return initialized; };
  }
  ~ProcMainBgWorkerTest() override {
    if (main) {
      auto closing = startTask(main->close());
      spinUntil([&] { return closing->ended(); });
      main.reset();
    }
    pumpEvents();
    GlobalUIAlert::resetForTests();
    std::filesystem::remove_all(root);
  }

  void create(QStringList extra = {}) {
    BgWorkerProcessOptions how;
    how.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    how.arguments =
        QStringList{"--store-key-dir", QString::fromStdString((root / "keys").string())} + extra;
    how.environment = {{"QT_LOGGING_RULES", "*.debug=false"}};
    launcher = std::make_shared<WatchingLauncher>(how);
    options.launcher = launcher;
    auto started = startTask(ProcMain::create((root / "data").string(), options));
    ASSERT_TRUE(spinUntil([&] { return started->ended(); }));
    ASSERT_TRUE(started->value);
    main = std::move(*started->value);
  }

  std::shared_ptr<vornel_test::Started<std::shared_ptr<const IsoInitResult>>> initResult() {
    auto result = startTask(main->getIsoInitResult());
    EXPECT_TRUE(spinUntil([&] { return result->ended(); }));
    return result;
  }

  std::filesystem::path root;
  VirtualClock clock;
  vornel_test::ProcLogRecorder log;
  std::shared_ptr<vornel_test::FakePage> page;
  std::shared_ptr<WatchingLauncher> launcher;
  ProcMain::Options options;
  bool initialized = false;
  std::unique_ptr<ProcMain> main;
};

TEST_F(ProcMainBgWorkerTest, FreshFolderStartsAndClosesCleanly) {
  create();
  ASSERT_TRUE(main->connected());
  auto init = initResult();
  ASSERT_TRUE(init->value) << init->error();
  EXPECT_TRUE((*init->value)->isFirstRun);
  ASSERT_EQ(launcher->starts.size(), 1u);
  EXPECT_EQ(launcher->starts[0].nativeConverter, "PluginNativeImageConverter");

  const int64_t pid = main->workerProcessId();
  auto closing = startTask(main->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service closed successfully"));
  EXPECT_FALSE(log.find("close() timed out"));
  EXPECT_TRUE(processGone(pid));
  auto again = startTask(main->close());
  EXPECT_TRUE(again->ended());
}

TEST_F(ProcMainBgWorkerTest, StartUpErrorIsThrownByTheInitResult) {
  create({"--startup-error", "disk on fire"});
  auto init = initResult();
  EXPECT_EQ(init->error(), "[PBGi] Unhandled isolate error: disk on fire");
}

TEST_F(ProcMainBgWorkerTest, WorkerKilledDuringStartUpIsACrash) {
  const QString gate = QString::fromStdString((root / "never").string());
  create({"--startup-gate", gate});
  ASSERT_TRUE(main->connected());  // the port comes before the held start-up
  auto init = startTask(main->getIsoInitResult());
  pumpEvents();
  EXPECT_FALSE(init->ended());
  ASSERT_EQ(::kill(static_cast<pid_t>(main->workerProcessId()), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  EXPECT_EQ(init->error(), "Background isolate crashed: signal 9");
}

TEST_F(ProcMainBgWorkerTest, StoppedWorkerIsReplacedOnTheSameFolder) {
  create();
  ASSERT_TRUE(initResult()->value);
  initialized = true;
  const int64_t oldPid = main->workerProcessId();
  ASSERT_EQ(::kill(static_cast<pid_t>(oldPid), SIGSTOP), 0);

  clock.advance(15s);  // the probe goes out
  pumpEvents();
  clock.advance(2999ms);
  pumpEvents();
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
  clock.advance(1ms);  // and is not answered in time
  pumpEvents();
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{"[ERR ] Background service unresponsive, restarting..."});

  ASSERT_TRUE(spinUntil([&] { return launcher->starts.size() == 2 && !main->reCreating(); }));
  EXPECT_TRUE(launcher->starts[1].isReCreate);
  EXPECT_TRUE(launcher->previousGoneAtStart[1]);  // killed and gone before the new one
  EXPECT_NE(main->workerProcessId(), oldPid);
  EXPECT_TRUE(main->connected());
  EXPECT_TRUE(log.has(LogLevel::trace, "[MAIN] Background service knockKnock: true"));
  EXPECT_FALSE(log.find("not ready"));
  EXPECT_FALSE(log.find("[MAIN] Error from isolate"));  // the store opened without a lock clash
}

// SIGKILL of the worker while the window is not the active one (its health check paused): the
// exit alone brings a new worker on the same folder, without a probe, a resume or any time
// passing, and its own notice that its services are up follows.
TEST_F(ProcMainBgWorkerTest, KilledWhileTheWindowIsInactiveIsReplacedWithoutActivation) {
  int reCreated = 0;
  options.hooks.reCreated = [&] { ++reCreated; };
  create();
  ASSERT_TRUE(initResult()->value);
  initialized = true;
  main->pauseHealthCheck();
  const int64_t oldPid = main->workerProcessId();
  ASSERT_EQ(::kill(static_cast<pid_t>(oldPid), SIGKILL), 0);

  ASSERT_TRUE(spinUntil([&] { return reCreated == 1; }, 30s));
  ASSERT_EQ(launcher->starts.size(), 2u);
  EXPECT_TRUE(launcher->starts[1].isReCreate);
  EXPECT_NE(main->workerProcessId(), oldPid);
  EXPECT_TRUE(main->connected());
  EXPECT_FALSE(main->reCreating());
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{"[ERR ] Background service stopped, restarting..."});
  EXPECT_TRUE(log.has(LogLevel::error, "[MAIN] Background isolate ERROR: signal 9"));
  EXPECT_FALSE(log.find("[MAIN] Error from isolate"));  // the store opened without a lock clash
}

// Requests of several kinds in flight together on the real worker: each completes by its own
// id, with the value the worker's handler gives.
TEST_F(ProcMainBgWorkerTest, RequestsCompleteByTheirOwnIds) {
  create();
  auto init = initResult();
  ASSERT_TRUE(init->value) << init->error();
  const vessa::Map settings = (*init->value)->userSettings;

  auto profiles = startTask(main->getUserChatProfiles());
  auto stored = startTask(main->storeUserSettings(settings));
  auto developer = startTask(main->setDeveloperMode(true));
  auto added =
      startTask(main->addRelayOnly(RelayData::blank("tok", "127.0.0.1", "Local", false, false, 1)));
  ASSERT_TRUE(spinUntil([&] {
    return profiles->ended() && stored->ended() && developer->ended() && added->ended();
  }));
  ASSERT_TRUE(profiles->value) << profiles->error();
  EXPECT_TRUE(log.find("[MAIN] Background service getChatProfiles: " +
                       std::to_string(profiles->value->size())));
  ASSERT_TRUE(stored->value) << stored->error();
  EXPECT_TRUE(*stored->value);
  ASSERT_TRUE(developer->value) << developer->error();
  EXPECT_TRUE(*developer->value);
  ASSERT_TRUE(added->value) << added->error();
  const int64_t relayDbid = *added->value;
  EXPECT_GT(relayDbid, 0);

  auto removed = startTask(main->removeRelay(relayDbid));
  ASSERT_TRUE(spinUntil([&] { return removed->ended(); }));
  ASSERT_TRUE(removed->value) << removed->error();
  EXPECT_TRUE(*removed->value);
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service removeRelay: true"));
  EXPECT_EQ(main->replyWaits().size(), 0u);
}

// A worker held at start-up answers a message request with its error alone: the call fails
// with that error rather than waiting for a reply that never comes.
TEST_F(ProcMainBgWorkerTest, RequestAnsweredOnlyByAWorkerErrorFailsWithIt) {
  const QString gate = QString::fromStdString((root / "never").string());
  create({"--startup-gate", gate});
  ASSERT_TRUE(main->connected());
  auto recent = startTask(main->getRecentMessages(1));
  ASSERT_TRUE(spinUntil([&] { return recent->ended(); }));
  EXPECT_EQ(recent->error(), "[GetRecentMessagesCmd] the background services have not started");
  EXPECT_EQ(main->replyWaits().size(), 0u);
}

// "Close App" on the failure page ends the process at once; the worker it started must not
// outlive it. The death test's child starts a worker, notes its pid and folder where this
// process can find them, and closes.
TEST_F(ProcMainBgWorkerTest, CloseAppOnTheFailurePageLeavesNoWorkerBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto note = [](int64_t parent) {
    return std::filesystem::temp_directory_path() /
           ("vornel-close-app-" + std::to_string(parent) + ".txt");
  };
  std::filesystem::remove(note(::getpid()));
  EXPECT_EXIT(
      {
        create();
        std::ofstream(note(::getppid())) << main->workerProcessId() << ' ' << root.string();
        FatalErrorPage::closeApp();
      },
      ::testing::ExitedWithCode(0), "");
  int64_t workerPid = 0;
  std::string childRoot;
  std::ifstream(note(::getpid())) >> workerPid >> childRoot;
  std::filesystem::remove(note(::getpid()));
  ASSERT_GT(workerPid, 0);
  // The worker ends when its port closes; a generous bound, never a timing check.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!processEnded(workerPid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(processEnded(workerPid));
  if (!childRoot.empty()) std::filesystem::remove_all(childRoot);
}

}  // namespace
