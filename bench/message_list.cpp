// The chat view's message list as an incoming message reaches it: the message's map form
// rebuilt (MsgDataUI::fromMap), added to its channel (inserted into the cached order), the
// order read, and every column's notifier brought up to date (syncFrom). A channel of 10,000
// messages shown in 4 columns against one of 100 shown in 1; then the same through the
// copying path (the whole order rebuilt and copied into every column per message); and the
// application's own path, the incoming-message handler (ProcMsgUI.inMessageProc) finding the
// channel in the connection model and refreshing the columns of the application state.
// Then one frame of an offscreen chat column of fixed size, scrolled to 30 offsets spread over a
// channel of 10,000 messages and over one of 100 (mixed lengths, runs of one sender, reactions):
// the list moves there, lays out and paints. Every jump lands among rows that are not built,
// in both channels, so that a frame does the same work in both.
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_msg_ui.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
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

constexpr int kFrameOffsets = 30;

// Counts the rows the list builds, for the figures' explanation.
class CountingNotify final : public DynamicMessagesNotify {
 public:
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override {
    ++built;
    return DynamicMessagesNotify::genWidget(parent, index, values, length);
  }
  int64_t built = 0;
};

// A chat column of 420 x 700 over `messages` messages: texts of 5 to 400 characters in words, runs
// of one to four messages per sender, every seventh message with reactions.
struct FrameSetup {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<CountingNotify> notify;
  std::shared_ptr<ChatWidgetController> controller;
  std::unique_ptr<ChatWidget> column;
};

FrameSetup makeFrameSetup(int messages) {
  FrameSetup f;
  auto me = std::make_shared<SomebodyStateUI>("me", std::optional<std::string>("Me"));
  SomebodyStateUIMap others;
  for (const char* who : {"peer-a", "peer-b", "peer-c"}) {
    others.set(who, std::make_shared<SomebodyStateUI>(who, std::optional<std::string>(who)));
  }
  f.channel = std::make_shared<ChannelStateUI>(1, "bench", "Bench", me, others, 1,
                                               ChannelStateUI::Options{});
  const char* senders[] = {"peer-a", "me", "peer-b", "peer-c"};
  MsgDataUIList list;
  int run = 0, sender = 0;
  for (int i = 0; i < messages; ++i) {
    if (run == 0) {
      sender = (sender + 1) % 4;
      run = 1 + (i * 7) % 4;
    }
    --run;
    // Words of 2 to 9 letters up to 5 to 400 characters.
    std::string content;
    const size_t length = static_cast<size_t>(5 + (i * 37) % 396);
    for (int w = 0; content.size() < length; ++w) {
      if (!content.empty()) content += ' ';
      content.append(static_cast<size_t>(2 + (i + w * 5) % 8),
                     static_cast<char>('a' + (i + w) % 26));
    }
    auto m = std::make_shared<MsgDataUI>(
        MsgData(content, MsgType::text, senders[sender],
                MsgDataOptions{
                    .timestamp = vessa::DateTime{(kStartMs - int64_t{i} * 600'000) * 1000, false}}),
        std::string(senders[sender]) == "me");
    if (i % 7 == 3) m->reactions = MsgDataUI::Reactions{{"+1", {"peer-a", "peer-b"}}};
    list.push_back(std::move(m));
  }
  f.notify = std::make_shared<CountingNotify>();
  f.notify->setList(list);
  f.controller = std::make_shared<ChatWidgetController>();
  f.column = std::make_unique<ChatWidget>(f.channel, f.notify, f.controller, [] {});
  f.column->resize(420, 700);
  f.column->show();
  QCoreApplication::processEvents();
  return f;
}

// Median microseconds for one frame: the scroll to an offset, its layout and the paint. Adds
// the rows built to `rowsBuilt`.
double frameMedian(FrameSetup& f, int64_t* rowsBuilt = nullptr) {
  const int64_t builtBefore = f.notify->built;
  QImage frame(f.column->size(), QImage::Format_ARGB32_Premultiplied);
  ListScrollController& scroll = *f.controller->scrollController;
  std::vector<double> times;
  for (int i = 0; i < kFrameOffsets; ++i) {
    // The offsets are visited alternating between the two halves of the list (0, 15, 1, 16,
    // ...): each jump goes about half the list, so no row near the last offset survives it,
    // over 100 messages as over 10,000. In list order, the offsets over 100 messages lie
    // within two screens of each other and most rows would still be there: the short list
    // would build fewer rows per frame than the long one, and the ratio would compare that.
    const int slot = i % 2 ? kFrameOffsets / 2 + i / 2 : i / 2;
    // The maximum grows while rows get measured: read it each time.
    const double offset = scroll.maxScrollExtent() * slot / (kFrameOffsets - 1);
    const auto t0 = BenchClock::now();
    scroll.jumpTo(offset);
    QPainter painter(&frame);
    f.column->render(&painter);
    painter.end();
    const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
    times.push_back(spent.count());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  if (rowsBuilt) *rowsBuilt += f.notify->built - builtBefore;
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AnimationController::setZeroLength(true);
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

  // Frames: rounds alternate between the two channels.
  std::vector<double> bigFrames, smallFrames;
  int64_t bigRows = 0, smallRows = 0;
  for (int round = 0; round < kRounds; ++round) {
    FrameSetup b = makeFrameSetup(10'000);
    frameMedian(b);  // warm-up: glyphs, styles
    bigFrames.push_back(frameMedian(b, &bigRows));
    FrameSetup s = makeFrameSetup(100);
    frameMedian(s);
    smallFrames.push_back(frameMedian(s, &smallRows));
  }
  const double bigFrame = median(bigFrames), smallFrame = median(smallFrames);
  std::printf("one frame of a 420 x 700 chat column at %d offsets (scroll, layout, paint)\n",
              kFrameOffsets);
  const double frames = static_cast<double>(kRounds) * kFrameOffsets;
  std::printf("  10,000 messages: %8.1f us, %5.1f rows built per frame\n", bigFrame,
              static_cast<double>(bigRows) / frames);
  std::printf("  100 messages:    %8.1f us, %5.1f rows built per frame\n", smallFrame,
              static_cast<double>(smallRows) / frames);
  std::printf("ratio one frame scrolled, 10,000 / 100 messages: %.2f (target <= 1.5)\n",
              bigFrame / smallFrame);
  return 0;
}
