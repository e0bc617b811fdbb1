// The application reset over the real background worker on a temporary data folder: afterwards
// the folder holds nothing of what the application had written there.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/proc/proc_main.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Lists directories as well as files, so an empty folder left behind counts as a leftover too. The
// result is sorted because the iterator promises no order.
std::vector<std::string> aaurbEntries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own temporary root and records exit codes, because a real exit would end the
// test process.
class ResetOverBgWorkerTest : public vornel_test::AppStateFixture {
 public:
  ResetOverBgWorkerTest() {
    char tmpl[] = "/tmp/reset-app-XXXXXX";
    // mkdtemp() writes the final name into its argument, which is why `tmpl` is a writable array.
    root = ::mkdtemp(tmpl);
    data = root / "data";
    // The key folder sits beside the data folder and not in it, so it doesn't count when the data
    // folder is checked for being empty.
    keys = root / "keys";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(keys);
    AppActionsUI::exitApp = [this](int code) { exits.push_back(code); };
  }
  ~ResetOverBgWorkerTest() override {
    AppActionsUI::exitApp = nullptr;
    std::filesystem::remove_all(root);
  }

  std::filesystem::path root, data, keys;
  std::vector<int> exits;
};

TEST_F(ResetOverBgWorkerTest, LeavesNoStoreAttachmentsExportsOrLogs) {
  // Drops the fake launcher, so the program named below runs as a separate process.
  options.launcher = nullptr;
  options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                     QString::fromStdString(keys.string())};
  state().args[QStringLiteral("dataDir")] = QString::fromStdString(data.string());
  state().configure(options);
  auto init = startTask(state().init());
  ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  // Start-up removes old exported copies; a request answered after that one has run.
  ASSERT_TRUE(spinUntil([&] { return log.contains("[AST] initBG done"); }));
  auto profiles = startTask(state().proc->getUserChatProfiles());
  ASSERT_TRUE(spinUntil([&] { return profiles->ended(); }));

  // What a used application has in its folder besides the store: an exported attachment and an
  // encrypted attachment file.
  std::filesystem::create_directories(data / "tmp");
  std::ofstream(data / "tmp" / "1700000000000_photo.jpg") << "plain";
  std::filesystem::create_directories(data / "a" / "1");
  std::ofstream(data / "a" / "1" / "cuid.enc") << "sealed";
  const auto before = aaurbEntries(data);
  EXPECT_NE(std::find(before.begin(), before.end(), "qex_ui.log"), before.end());
  EXPECT_NE(std::find(before.begin(), before.end(), "qex_bg.log"), before.end());
  EXPECT_GT(before.size(), 6u);  // the store's boxes among them
  // A count other than 0, so that the 0 read after the reset proves something.
  AppInitPrefs::instance().setTotalUnreadCount(3);

  // Read now, because `proc` is gone after the reset.
  const int64_t pid = state().proc->workerProcessId();
  auto reset = startTask(AppActionsUI::resetApp());
  const QString done = QStringLiteral("[WARN] App reset successfully, Terminating App NOW!");
  // Also stops waiting when the reset ends early, so that the assertion below can print the alerts
  // that were raised.
  ASSERT_TRUE(spinUntil([&] { return GlobalUIAlert::alertList.contains(done) || reset->ended(); }));
  ASSERT_TRUE(GlobalUIAlert::alertList.contains(done))
      << GlobalUIAlert::alertList.join(u'\n').toStdString();
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 0);
  // Logging after the reset must not bring a log file back into the emptied folder.
  Qlog::log().error("a line after the reset");
  // The exit waits for this delay on the test clock, so it does not happen until the clock is
  // moved.
  clock.advance(AppActionsUI::kResetExitDelay);
  ASSERT_TRUE(spinUntil([&] { return reset->ended(); }));
  EXPECT_FALSE(reset->failure) << reset->error();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(state().proc);
  // Signal 0 sends nothing and just tests for the process; the call fails once the worker has
  // gone.
  EXPECT_TRUE(spinUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));

  // The folders "tmp" and "a" must have gone as well, not just the files in them.
  EXPECT_EQ(aaurbEntries(data), std::vector<std::string>{});
}

}  // namespace
