// The per-channel message store as the chat view uses it:
//   recent window: the newest 20 messages of a channel holding 1,000, 10,000 and 100,000
//                  messages; the time must not grow with the channel's history (the run
//                  prints the 100,000 / 1,000 ratio, which must stay within 2); and of a
//                  channel of 1,010 messages, whose newest 20 span the active box and the
//                  newest archive, against one of 1,500, whose newest 20 lie in one box
//   store:         messages per second appended to one channel, box rotation included
//   sealed:        the recent window of a channel of 1,000 messages, and the reopen of an
//                  archived box of 1,000 messages (the key scan of a lazy box), with the boxes
//                  sealed as the store seals them and plain, in the same run
// Messages carry 200 bytes of payload, as an encrypted text message would.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/data/msg_box_index_store.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/store_key/store_key.h"
#include "core/utilz/qlog.h"
#include "vessa/vessa_impl.h"

namespace {

constexpr int64_t kChannel = 1;
const vessa::Bytes kPayload(200, 0x5a);

class MemIndexStore : public MsgBoxIndexStore {
 public:
  std::shared_ptr<MsgBoxManagerData> getOrCreateMsgBoxManagerData(int64_t channelDbid) override {
    auto& slot = records_[channelDbid];
    if (!slot) slot = MsgBoxManagerData::blank(channelDbid);
    return slot;
  }
  void storeMsgBoxManagerData(const std::shared_ptr<MsgBoxManagerData>& index) override {
    records_[index->channel] = index;
  }

 private:
  std::map<int64_t, std::shared_ptr<MsgBoxManagerData>> records_;
};

// The store's operations never wait here, so each task has finished when the call returns.
template <typename T>
T finished(QCoro::Task<T>&& task) {
  std::optional<T> out;
  [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o = co_await std::move(t); }(
                                                std::move(task), out);
  if (!out) throw std::runtime_error("the store operation did not finish");
  return std::move(*out);
}

// A channel store in its own temporary directory, its boxes sealed with `cipher` when given.
struct Store {
  explicit Store(vessa::FrameCipherPtr cipher = nullptr) : cipher(cipher) {
    char tmpl[] = "/tmp/vornel-bench-msgs-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root.init(dir);
    registerMsgDataEncAdapter(root);
    manager = std::make_unique<MyVessaMsgBoxManager>(index, root, Qlog::logOff(), cipher);
  }
  ~Store() {
    manager.reset();
    root.close();
    std::filesystem::remove_all(dir);
  }
  void storeOne() {
    if (!finished(manager->storeMessage(kChannel, kPayload, 7, "sender-uuid")))
      throw std::runtime_error("store failed");
  }

  vessa::FrameCipherPtr cipher;
  std::string dir;
  vessa::VessaImpl root;
  MemIndexStore index;
  std::unique_ptr<MyVessaMsgBoxManager> manager;
};

// Filled once per size and sealing and kept for every run of those; emptied before the
// application object goes.
std::map<std::pair<int64_t, bool>, std::unique_ptr<Store>> stores;

Store& storeWith(int64_t messages, bool sealed = false) {
  auto& slot = stores[{messages, sealed}];
  if (!slot) {
    slot = std::make_unique<Store>(sealed ? StoreKey::random().frameCipher() : nullptr);
    for (int64_t i = 0; i < messages; ++i) slot->storeOne();
  }
  return *slot;
}

void recentWindow(benchmark::State& state, bool sealed) {
  Store& store = storeWith(state.range(0), sealed);
  for (auto _ : state) {
    auto msgs = finished(store.manager->getRecentMsgsEnc(kChannel, 20));
    if (msgs.size() != 20) state.SkipWithError("short recent window");
    benchmark::DoNotOptimize(msgs);
  }
}
void BM_RecentWindow(benchmark::State& state) { recentWindow(state, false); }
void BM_RecentWindowSealed(benchmark::State& state) { recentWindow(state, true); }
BENCHMARK(BM_RecentWindow)
    ->Arg(1'000)
    ->Arg(1'010)
    ->Arg(1'500)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

void BM_Store(benchmark::State& state) {
  Store store;
  for (auto _ : state) store.storeOne();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RecentWindowSealed)->Arg(1'000)->Unit(benchmark::kMicrosecond);

// Opening the first archive of a channel of 1,500 messages (its 1,000 keys read from the file)
// and closing it again, as a page read that reaches into the archive does.
void archiveReopen(benchmark::State& state, bool sealed) {
  Store& store = storeWith(1'500, sealed);
  const std::string archive = store.index.getOrCreateMsgBoxManagerData(kChannel)->archives.at(0);
  for (auto _ : state) {
    auto box = store.root.openLazyBox<MsgDataEnc>(archive, {}, store.cipher);
    if (box->length() != MyVessaMsgBoxManager::kMsgsPerBox) state.SkipWithError("short archive");
    box->close();
  }
}
void BM_ArchiveReopen(benchmark::State& state) { archiveReopen(state, false); }
void BM_ArchiveReopenSealed(benchmark::State& state) { archiveReopen(state, true); }
BENCHMARK(BM_ArchiveReopen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveReopenSealed)->Unit(benchmark::kMicrosecond);

// Remembers the recent-window times to print their ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* over, const char* under, double target) {
    auto a = reporter.times.find(over), b = reporter.times.find(under);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("ratio %s: %.2f (target <= %.1f)\n", what, a->second / b->second, target);
  };
  ratio("recent window at 100,000 / at 1,000 messages", "BM_RecentWindow/100000",
        "BM_RecentWindow/1000", 2.0);
  ratio("recent window across a box boundary / inside a box", "BM_RecentWindow/1010",
        "BM_RecentWindow/1500", 2.0);
  ratio("recent window of 20, sealed / plain boxes", "BM_RecentWindowSealed/1000",
        "BM_RecentWindow/1000", 1.5);
  ratio("reopen of an archive of 1,000 messages, sealed / plain", "BM_ArchiveReopenSealed",
        "BM_ArchiveReopen", 3.0);
  std::fflush(stdout);
  stores.clear();
  benchmark::Shutdown();
  return 0;
}
