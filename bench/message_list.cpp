// The chat view's message list as an incoming message reaches it: the message's map form
// rebuilt (MsgDataUI::fromMap), added to its channel (inserted into the cached order), the
// order read, and every column's notifier brought up to date (syncFrom). A channel of 10,000
// messages shown in 4 columns against one of 100 shown in 1; then the same through the
// copying path (the whole order rebuilt and copied into every column per message); and the
// application's own path, the incoming-message handler (ProcMsgUI.inMessageProc) finding the
// channel in the connection model and refreshing the columns of the application state.
#include <QtCore/QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_msg_ui.h"
#include "core/bloc/channel_state_ui.h"

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr int64_t kStartMs = 1'750'000'000'000;
constexpr int kRounds = 5;

struct ListSetup {
  std::shared_ptr<ChannelStateUI> channel;
  std::vector<std::unique_ptr<DynamicMessagesNotify>> columns;
  int64_t nextMs = 0;
};

vessa::Map incomingMap(int64_t ms, int64_t n) {
  MsgData data("message " + std::to_string(n), MsgType::text, n % 3 ? "peer-a" : "peer-b",
               MsgDataOptions{.timestamp = vessa::DateTime{ms * 1000, false},
                              .logicalClock = n,
                              .relaySequence = n,
                              .relayDbid = 1});
  return MsgDataUI(std::move(data)).toMap();
}

std::shared_ptr<ChannelStateUI> benchChannel(int messages) {
  auto channel =
      std::make_shared<ChannelStateUI>(1, "bench", "Bench", std::make_shared<SomebodyStateUI>("me"),
                                       SomebodyStateUIMap{}, 1, ChannelStateUI::Options{});
  std::vector<MsgDataUIPtr> page;
  // Older messages over the last weeks, newest first, one every two minutes.
  for (int i = 0; i < messages; ++i) {
    page.push_back(std::make_shared<MsgDataUI>(
        MsgDataUI::fromMap(incomingMap(kStartMs - int64_t{i} * 120'000, i))));
  }
  channel->addAllMessages(page);
  return channel;
}

ListSetup makeSetup(int messages, int columns) {
  ListSetup s;
  s.channel = benchChannel(messages);
  for (int c = 0; c < columns; ++c) {
    s.columns.push_back(std::make_unique<DynamicMessagesNotify>());
    s.columns.back()->syncFrom(*s.channel);
  }
  s.nextMs = kStartMs + 1;
  return s;
}

// The channel in the connection model, shown in `columns` columns of the application state.
ListSetup makeAppSetup(int messages, int columns) {
  AppState::resetForTests();
  ListSetup s;
  s.channel = benchChannel(messages);
  ConnectionStateUI::instance().setChannelStates({s.channel});
  AppState& app = AppState::instance();
  app.initChatColumns(columns);
  for (int c = 0; c < columns; ++c) app.setColumnChannel(c, s.channel);
  s.nextMs = kStartMs + 1;
  return s;
}

// Microseconds per message for `count` incoming messages, map forms made beforehand.
double incremental(ListSetup& s, int count) {
  std::vector<vessa::Map> maps;
  for (int i = 0; i < count; ++i) maps.push_back(incomingMap(s.nextMs++, i));
  const auto t0 = BenchClock::now();
  for (const auto& map : maps) {
    s.channel->addMessage(std::make_shared<MsgDataUI>(MsgDataUI::fromMap(map)));
    const MsgDataUIList& order = s.channel->messages();
    for (auto& column : s.columns) column->syncFrom(*s.channel);
    if (order.empty() || s.columns.front()->llist.size() != order.size()) std::abort();
  }
  const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
  return spent.count() / count;
}

// The same through the copying path: the order is rebuilt and copied into every column.
double copying(ListSetup& s, int count) {
  std::vector<vessa::Map> maps;
  for (int i = 0; i < count; ++i) maps.push_back(incomingMap(s.nextMs++, i));
  const auto t0 = BenchClock::now();
  for (const auto& map : maps) {
    // Buffered and merged, the message marks the list dirty, as every addition did there.
    s.channel->deferDirty(true);
    s.channel->addMessage(std::make_shared<MsgDataUI>(MsgDataUI::fromMap(map)));
    s.channel->deferDirty(false);
    const MsgDataUIList& order = s.channel->messages();
    for (auto& column : s.columns) column->setList(order);
    if (s.columns.front()->llist.size() != order.size()) std::abort();
  }
  const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
  return spent.count() / count;
}

// Through the incoming-message handler, map forms made beforehand.
double viaHandler(ListSetup& s, int count) {
  std::vector<vessa::Map> maps;
  for (int i = 0; i < count; ++i) maps.push_back(incomingMap(s.nextMs++, i));
  const auto& columns = AppState::instance().chatColumns;
  const auto t0 = BenchClock::now();
  for (const auto& map : maps) {
    // Nothing in the handler waits: the task has ended when the call returns.
    (void)ProcMsgUI::inMessageProc(1, std::make_shared<MsgDataUI>(MsgDataUI::fromMap(map)));
    if (columns.front().messagesNotify->llist.size() != s.channel->messagesLength()) std::abort();
  }
  const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
  return spent.count() / count;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of a path: the big channel after a warm-up, then small channels that stay small
// (a fresh one for every 50 messages).
void measureRound(ListSetup (*setup)(int, int), double (*run)(ListSetup&, int),
                  std::vector<double>& big, std::vector<double>& small) {
  ListSetup b = setup(10'000, 4);
  run(b, 200);  // warm-up
  big.push_back(run(b, 2'000));
  double smallTotal = 0;
  for (int batch = 0; batch < 40; ++batch) {
    ListSetup s = setup(100, 1);
    smallTotal += run(s, 50);
  }
  small.push_back(smallTotal / 40);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Rounds alternate between the two shapes so that the machine's load lands on both.
  std::vector<double> big, small, bigCopy, smallCopy, bigApp, smallApp;
  for (int round = 0; round < kRounds; ++round) {
    measureRound(makeSetup, incremental, big, small);
    ListSetup bc = makeSetup(10'000, 4);
    ListSetup sc = makeSetup(100, 1);
    bigCopy.push_back(copying(bc, 100));
    smallCopy.push_back(copying(sc, 100));
    measureRound(makeAppSetup, viaHandler, bigApp, smallApp);
  }
  AppState::resetForTests();
  const double bigUs = median(big), smallUs = median(small);
  std::printf("add one incoming message (fromMap, addMessage, messages, syncFrom per column)\n");
  std::printf("  10,000 messages in 4 columns: %8.2f us\n", bigUs);
  std::printf("  100 messages in 1 column:     %8.2f us\n", smallUs);
  std::printf("copying path (order rebuilt, setList per column)\n");
  std::printf("  10,000 messages in 4 columns: %8.2f us\n", median(bigCopy));
  std::printf("  100 messages in 1 column:     %8.2f us\n", median(smallCopy));
  const double bigAppUs = median(bigApp), smallAppUs = median(smallApp);
  std::printf("incoming message through inMessageProc (model lookup, count, sender, refresh)\n");
  std::printf("  10,000 messages in 4 columns: %8.2f us\n", bigAppUs);
  std::printf("  100 messages in 1 column:     %8.2f us\n", smallAppUs);
  std::printf(
      "ratio add one incoming message, 10,000 in 4 columns / 100 in 1 column: %.2f (target <= "
      "2)\n",
      bigUs / smallUs);
  std::printf(
      "ratio incoming message through inMessageProc, 10,000 in 4 columns / 100 in 1 column: %.2f "
      "(target <= 2)\n",
      bigAppUs / smallAppUs);
  return 0;
}
