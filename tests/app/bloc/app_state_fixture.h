// The application state started on the fake background port: a temporary preference store
// and documents folder, a virtual clock, no buses, a registered page for alerts.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/qlog_capture.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

namespace vornel_test {

// A bus connection that never connects.
inline QDBusConnection astNoBus() {
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("vornel-test-ast-nobus-%1").arg(counter++);
  return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), name);
}

inline std::shared_ptr<ChannelStateUI> astChannel(int64_t dbid, const std::string& uuid) {
  return std::make_shared<ChannelStateUI>(dbid, uuid, "chat " + uuid,
                                          std::make_shared<SomebodyStateUI>("me-" + uuid),
                                          SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
}

inline vessa::Map astSettingsMap(int64_t sortOrder, bool relayAlerts) {
  vessa::Map map = UserSettingsData::blank()->toMap();
  map[vessa::Value("defaultSortOrder")] = sortOrder;
  map[vessa::Value("showRelayAlerts")] = relayAlerts;
  return map;
}

inline IsoInitResult astSnapshot(vessa::Map settings) {
  auto myself = MyselfData::blank();
  myself->user->uuid = "my-own-uuid";
  return IsoInitResult({astChannel(1, "c1")->toMap(), astChannel(2, "c2")->toMap()},
                       myself->toMap(), std::move(settings), true, true);
}

class AppStateFixture : public ::testing::Test {
 public:
  AppStateFixture() {
    AppInitPrefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::registerPageContext(page);
    AppState::resetForTests();
    options.clock = &clock;
    options.launcher = launcher;
    options.sessionBus = astNoBus();
    options.documentsDir = dir.filePath(QStringLiteral("docs"));
  }
  ~AppStateFixture() override {
    AppState::resetForTests();
    vornel_test::pumpEvents();
    AppInitPrefs::setStorePath(QString());
    GlobalUIAlert::resetForTests();
  }

  AppState& state() { return AppState::instance(); }
  vornel_test::FakeBgWorker& worker() { return launcher->current(); }

  // Runs `init` until it waits for the worker's snapshot; delivers `snapshot` (or, with none,
  // nothing) and lets it end.
  void runInit(std::optional<IsoInitResult> snapshot) {
    state().configure(options);
    auto run = vornel_test::startTask(state().init());
    if (snapshot) {
      ASSERT_TRUE(vornel_test::spinUntil([&] { return launcher->started() == 1 || run->ended(); }));
      if (launcher->started() == 1) worker().deliver(*snapshot);
    }
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    ASSERT_TRUE(run->value) << run->error();
    // Start-up's last request (the clean-up of exported copies) goes out from the event loop
    // after `init` ended: wait for it, so that the test's own requests come after it.
    if (snapshot && launcher->started() == 1 && state().proc) {
      ASSERT_TRUE(vornel_test::spinUntil(
          [&] { return worker().countOf("CleanupTempAttachmentsCmd") > 0; }));
    }
  }

  // The last command of that class the worker got (after the queued work ran); fails the test
  // when there is none.
  vessa::Map lastCommand(const std::string& className) {
    vornel_test::pumpEvents();
    const auto sent = worker().commandsOf(className);
    EXPECT_FALSE(sent.empty()) << className;
    return sent.empty() ? vessa::Map{} : sent.back();
  }
  static int64_t commandId(const vessa::Map& command) {
    return command.find(vessa::Value("id"))->asInt();
  }
#ifdef VORNEL_BGWORKER_PATH
  // Start-up over the real worker program on `dataDir` (its store key file in `keyDir`) instead
  // of the fake port; fails the test when start-up fails.
  void startOverWorker(const std::filesystem::path& dataDir, const std::filesystem::path& keyDir) {
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromStdString(keyDir.string())};
    state().args[QStringLiteral("dataDir")] = QString::fromStdString(dataDir.string());
    state().configure(options);
    auto init = vornel_test::startTask(state().init());
    ASSERT_TRUE(vornel_test::spinUntil([&] { return init->ended(); }));
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  }
#endif
  // The worker goes away for good (it never answers the close): pending requests fail and new
  // ones cannot go out.
  void closeWorker() {
    auto closing = vornel_test::startTask(state().proc->close());
    vornel_test::pumpEvents();
    clock.advance(ProcMain::kCloseLimit);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return closing->ended(); }));
  }

  vornel_test::QlogCapture log;
  QTemporaryDir dir;
  VirtualClock clock;
  std::shared_ptr<vornel_test::FakePage> page = std::make_shared<vornel_test::FakePage>();
  std::shared_ptr<vornel_test::FakeBgLauncher> launcher =
      std::make_shared<vornel_test::FakeBgLauncher>();
  AppStateOptions options;
};

}  // namespace vornel_test
