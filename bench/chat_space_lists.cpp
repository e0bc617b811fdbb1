// The chat-space lists of the multi-column page as a model notice reaches them: four list
// columns side by side, one AppStateNotify (an unread count changed) handled to the end of the
// event-loop turn in which every column rebuilds, with 1,000 chat spaces against 100. Rounds
// alternate between the two sizes so that load on the machine falls on both.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kNotices = 40;
constexpr int kColumns = 4;

struct ListsSetup {
  // Members are destroyed in reverse order, so `window` takes its child columns down while
  // `listeners` and `model` still exist for the callbacks that point into them.
  std::vector<std::shared_ptr<ChannelStateUI>> model;
  std::map<int, std::function<void()>> listeners;
  int lastListener = 0;
  std::unique_ptr<QWidget> window;
  std::vector<ChannelSpacesColumnW*> columns;
};

std::unique_ptr<ListsSetup> makeSetup(int chatSpaces, VirtualClock& clock) {
  auto s = std::make_unique<ListsSetup>();
  for (int i = 0; i < chatSpaces; ++i) {
    ChannelStateUI::Options o;
    // Every seventh space gets a count, though multiples of 91 still get zero: 7 gives 7, 14 gives
    // 1, 91 gives 0.
    o.newMsgCount = i % 7 == 0 ? i % 13 : 0;
    o.tags = i % 5 == 0 ? std::optional<std::string>("Starred,work") : std::nullopt;
    // Dates step back an hour per space and wrap after 40, so space 41 shares its date with space
    // 1; the outer factor turns milliseconds into microseconds.
    o.lastSeenDate = vessa::DateTime{(clock.nowMs() - int64_t(i % 40) * 3'600'000) * 1000, false};
    auto c = std::make_shared<ChannelStateUI>(
        i + 1, "u" + std::to_string(i), "chat space " + std::to_string(i),
        std::make_shared<SomebodyStateUI>("me"), SomebodyStateUIMap{}, 1, o);
    c->relayPoolUI = std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1 + i % 3, "Pool " + std::to_string(i % 3),
                                        RelayMode::single),
        i % 2 == 0);
    s->model.push_back(c);
  }
  s->window = std::make_unique<QWidget>();
  auto* row = new QHBoxLayout(s->window.get());
  row->setContentsMargins(0, 0, 0, 0);
  // The lambdas outlive this function, so they capture the heap object's address, which stays the
  // same when the `unique_ptr` is handed to the caller.
  ListsSetup* raw = s.get();
  for (int i = 0; i < kColumns; ++i) {
    ChannelListSource source;
    source.channelStates = [raw] { return &raw->model; };
    source.sortOption = [] { return SortOption::smart; };
    source.listen = [raw](std::function<void()> listener) {
      // Ids only grow within a setup, so a late unsubscribe can't erase another listener's entry.
      const int id = ++raw->lastListener;
      raw->listeners[id] = std::move(listener);
      return std::function<void()>([raw, id] { raw->listeners.erase(id); });
    };
    auto* column = new ChannelSpacesColumnW(source, {}, clock);
    // The layout sits on the window, so adding the column makes the window its owner; `columns`
    // holds plain pointers that must not be deleted.
    row->addWidget(column);
    s->columns.push_back(column);
  }
  s->window->resize(1600, 900);
  s->window->show();
  // Lets events from showing and first layout run here rather than inside the first timed notice.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this is the upper middle value: 40 samples give index 20. The input must
  // not be empty.
  return v[v.size() / 2];
}

// Median microseconds from one notice to the end of the turn in which the columns rebuilt.
double noticeMedian(ListsSetup& s) {
  std::vector<double> spent;
  for (int n = 0; n < kNotices; ++n) {
    // Steps of 7 wrap around the model: notice 15 changes index 5 of 100 spaces, but index 105 of
    // 1,000.
    auto& changed = s.model[static_cast<size_t>(n * 7) % s.model.size()];
    changed->newMsgCount += 1;
    const auto t0 = BenchClock::now();
    // Iterating a copy keeps the loop valid if a listener subscribes or unsubscribes during its
    // call; the copy's cost is part of the measured time.
    auto copy = s.listeners;
    for (auto& [id, l] : copy) l();
    QCoreApplication::processEvents();
    spent.push_back(std::chrono::duration<double, std::micro>(BenchClock::now() - t0).count());
  }
  return median(spent);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede `QApplication`, which picks its platform plugin on construction; a value already
  // set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AnimationController::setZeroLength(true);
  VirtualClock clock;
  std::vector<double> big, small;
  for (int round = 0; round < kRounds; ++round) {
    {
      // The block's end destroys this setup before the other size is built, so the two sizes'
      // windows never share an event loop turn.
      auto s = makeSetup(1000, clock);
      big.push_back(noticeMedian(*s));
    }
    {
      auto s = makeSetup(100, clock);
      small.push_back(noticeMedian(*s));
    }
  }
  // A median of the round medians, so one disturbed round out of seven can't set the result.
  const double bigUs = median(big), smallUs = median(small);
  std::printf("one AppStateNotify handled by %d list columns (copy, sort, group, rows)\n",
              kColumns);
  std::printf("  1,000 chat spaces: %10.2f us\n", bigUs);
  std::printf("  100 chat spaces:   %10.2f us\n", smallUs);
  std::printf(
      "ratio one AppStateNotify with 4 list columns, 1,000 / 100 chat spaces: %.2f "
      "(target <= 3)\n",
      bigUs / smallUs);
  return 0;
}
