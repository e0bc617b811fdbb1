// Start-up to the first screen: the program runs itself as a child (`--child`) that links the
// UI library and runs the same entry as `vornel`, offscreen, with the saved window width 1200
// (three columns of the multi-column page), over the real background worker. The child reports
// the first paint of the first screen through a pipe: the monotonic time of that paint and the
// resident memory of the UI process and of its worker at that moment. The time counts from just
// before the child's exec.
//
// Two data folders, both seeded as a first run leaves a store (the seed's relays pointed at two
// test relays that this program runs, the first run over, preferences that skip the start-up
// video's wait and the change log): one with 100 chat spaces of 10,000 messages each, encrypted
// and stored by the message engine as the developer's test-message command stores them (made
// once and kept under <build>/bench_data/app_startup/, since it takes minutes), and one fresh
// folder with the seed only. The runs alternate between the two; each figure is the median of
// its runs. Ends with the two ratio lines.
//
//   build/main/bench/app_startup [runs]          # default 5 per folder

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/engine_bench_seams.h"
#include "bench/ui_child.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "tests/app/ui_side_driver/user_folder.h"
#include "tests/core/async/run_task.h"
#include "tests/relay/test_relay_server.h"
#include "vessa/vessa_impl.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartupChannels = 100;
constexpr int kStartupMessages = 10000;
constexpr int kStartupWidth = 1200;
constexpr const char* kStartupToken = "app-startup-relay-token";
constexpr auto kStartupPaintLimit = std::chrono::seconds(180);

// Resident memory of a process in KiB (0 when it cannot be read).
int64_t startupRssKb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Resident memory of this process's children (the worker), in KiB.
int64_t startupChildrenRssKb() {
  int64_t sum = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) sum += startupRssKb(pid);
  }
  return sum;
}

// ---------------------------------------------------------------- the child

int startupChild(int argc, char** argv) {
  vornel_bench::UiChild child(argc, argv);
  child.onFirstScreen([&child] {
    const int64_t at = vornel_bench::monotonicNs();
    const int64_t ui = startupRssKb("self");
    const int64_t worker = startupChildrenRssKb();
    child.reportAndQuit("paint " + std::to_string(at) + " " + std::to_string(ui) + " " +
                        std::to_string(worker));
  });
  return child.exec();
}

// ---------------------------------------------------------------- the folders

using StartupFolder = vornel_test::UserFolder;

// 100 chat spaces on the seed's pool, 10,000 own messages each, through the message engine.
void startupFillMessages(const StartupFolder& folder) {
  folder.withStore([](MyVessa& store) {
    const std::string me = store.appSettingsData()->myself->user->uuid;
    int64_t pool = -1;
    for (const auto& [dbid, _] : store.relayPoolDataMap()) pool = dbid;
    std::vector<int64_t> channels;
    for (int i = 0; i < kStartupChannels; ++i) {
      auto c =
          ChannelData::blank({.name = "space " + std::to_string(i + 1), .relayPoolDbid = pool});
      c->me = std::make_shared<SomebodyData>(-1, me);
      channels.push_back(store.addChannel(*c)->dbid);
    }
    vornel_bench::SinkNetwork net;
    vornel_bench::QuietUi ui;
    auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
    auto engine = ProcBgMsg::init(store, net, ui, Clock::system(), crypto);
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < channels.size(); ++k) {
      const int failed = vornel_test::runTask(
          [](ProcBgMsg& e, int64_t channel, std::string sender, int64_t now) -> QCoro::Task<int> {
            int failures = 0;
            for (int i = 0; i < kStartupMessages; ++i) {
              MsgData msg(
                  "message " + std::to_string(i + 1) + " of this chat space", MsgType::text, sender,
                  {.timestamp =
                       RecordTime::localFromMillis(now - int64_t{kStartupMessages - i} * 60'000)});
              const auto serial = co_await e.encryptAndStoreTestMessage(channel, std::move(msg));
              if (!serial) ++failures;
            }
            co_return failures;
          }(*engine, channels[k], me, now));
      if (failed) std::printf("chat space %zu: %d messages not stored\n", k + 1, failed);
      std::printf("\r%zu of %d chat spaces filled (%.0f s)", k + 1, kStartupChannels,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
    }
    std::printf("\n");
    engine.reset();
  });
}

// ---------------------------------------------------------------- one start

struct StartupRun {
  bool ok = false;
  double ms = 0;
  double residentMb = 0;
};

StartupRun startupRunOnce(const std::string& self, const StartupFolder& folder) {
  const vornel_bench::UiChildReport report =
      vornel_bench::runUiChild(self, folder, kStartupPaintLimit);
  StartupRun run;
  std::istringstream in(report.line);
  std::string word;
  int64_t at = 0, ui = 0, worker = 0;
  if (in >> word >> at >> ui >> worker && word == "paint") {
    run.ok = true;
    run.ms = static_cast<double>(at - report.startedNs) / 1e6;
    run.residentMb = static_cast<double>(ui + worker) / 1024.0;
  }
  return run;
}

double startupMedian(std::vector<double> v) { return v.empty() ? 0 : vornel_bench::median(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return startupChild(argc, argv);
  QCoreApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path home = fs::path(self).parent_path().parent_path() / "bench_data" / "app_startup";

  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kStartupToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kStartupToken}};

  const StartupFolder big{home / "100x10000"};
  const StartupFolder empty{home / "empty"};
  if (!fs::exists(big.root / "complete")) {
    std::printf("making %d chat spaces x %d messages in %s (once)\n", kStartupChannels,
                kStartupMessages, big.root.c_str());
    big.make();
    big.withStore([](MyVessa&) {});  // the first run's seed
    startupFillMessages(big);
    std::ofstream(big.root / "complete") << "made\n";
  }
  empty.make();
  empty.withStore([](MyVessa&) {});

  std::vector<double> bigMs, emptyMs, bigMb, emptyMb;
  for (int r = 0; r < runs; ++r) {
    for (const StartupFolder* folder : {&big, &empty}) {
      if (!folder->prepare(relay1.port(), relay2.port(), kStartupToken, kStartupWidth))
        std::printf("the folder %s did not take its preparation\n", folder->root.c_str());
      const StartupRun run = startupRunOnce(self, *folder);
      const bool isBig = folder == &big;
      std::printf("run %d %-9s %s %8.1f ms %8.1f MB\n", r + 1, isBig ? "100x10000" : "empty",
                  run.ok ? "paint" : "FAILED", run.ms, run.residentMb);
      std::fflush(stdout);
      if (!run.ok) continue;
      (isBig ? bigMs : emptyMs).push_back(run.ms);
      (isBig ? bigMb : emptyMb).push_back(run.residentMb);
    }
  }
  if (bigMs.empty() || emptyMs.empty()) {
    std::printf("no figures: a start did not reach its first paint\n");
    return 1;
  }
  const double tBig = startupMedian(bigMs), tEmpty = startupMedian(emptyMs);
  const double mBig = startupMedian(bigMb), mEmpty = startupMedian(emptyMb);
  std::printf("start-up to the first paint, median: 100x10000 %.1f ms, empty %.1f ms\n", tBig,
              tEmpty);
  std::printf(
      "resident memory of UI + worker at that paint, median: 100x10000 %.1f MB, empty "
      "%.1f MB\n",
      mBig, mEmpty);
  std::printf("ratio start-up 100x10000 / empty: %.2f (target <= 1.5)\n", tBig / tEmpty);
  std::printf("ratio resident memory 100x10000 / empty: %.2f (target <= 1.3)\n", mBig / mEmpty);
  return 0;
}
