// Attachment messages in a chat column. One frame of an offscreen 420 x 700 column scrolled to 30
// offsets over 1,000 attachment messages against 100 (image grids of one to seven tiles with
// their records and thumbnails at hand, file cards, a caption on every third); the resident
// memory of a process that built such a column over 10,000 attachment messages and scrolled
// through all of it, against one of 100 (each in a child process of its own, the messages
// arriving without their records, as a chat column's do: each row asks the worker for its record
// when it is built, and a stand-in worker answers from the message's index, without thumbnails,
// so that the figure is that of the rows); and the viewer's decode of a 6000 x 4000 JPEG at a
// 1920 px window against a full decode of it.
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/bg_worker_port.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/list_scroll_controller.h"
#include "core/bloc/channel_state_ui.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr int64_t kStartMs = 1'750'000'000'000;
constexpr int kRounds = 5;
constexpr int kOffsets = 30;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

QByteArray jpeg(int w, int h, int quality = 85) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor("#2e7d32"));
  g.setColorAt(1, QColor("#90caf9"));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 40; ++i)
    p.fillRect(QRect((i * 997) % w, (i * 577) % h, w / 9, h / 11),
               QColor::fromHsv(i * 9 % 360, 120, 200));
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return out;
}

int64_t rssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Message i of a column: sent ten minutes before message i - 1.
constexpr int64_t kStepMs = 600'000;
int64_t timestampMsOf(int i) { return kStartMs - int64_t{i} * kStepMs; }

// The attachments of message i: every fourth one to seven file cards, the others as many images.
std::vector<AttachmentMeta> attachmentsOf(int i, bool thumbnails) {
  std::vector<AttachmentMeta> items;
  const int n = 1 + (i * 5) % 7;
  const bool files = i % 4 == 3;
  for (int k = 0; k < n; ++k) {
    AttachmentMetaOptions o;
    o.status = AttachmentStatus::complete;
    const std::string id = "m" + std::to_string(i) + "-" + std::to_string(k);
    if (files) {
      items.emplace_back(id, "report-" + std::to_string(k) + ".pdf", "application/pdf", 120'000 + k,
                         o);
      continue;
    }
    o.thumbCuid = "t" + id;
    if (thumbnails) {
      static const QByteArray thumb = jpeg(96, 96, 70);
      AttachmentThumbnailCache::instance().put(1, *o.thumbCuid, thumb);
    }
    items.emplace_back(id, "photo-" + std::to_string(k) + ".jpg", "image/jpeg", 240'000 + k, o);
  }
  return items;
}

// The worker's end of the port, as much of it as a scrolled column asks for: its port, answers
// to knocks, the record of a message (made from the index its timestamp gives, when asked) and
// no thumbnails. Messages cross encoded and decoded, and its answers arrive from the event loop,
// as the real port's do. Requests it does not know stay unanswered and are counted.
class RecordsWorker final : public BgWorkerChild {
 public:
  RecordsWorker() {
    QTimer::singleShot(0, &context_, [this] { deliverMessage(vessa::Map{{"isoPort", 1}}); });
  }

  bool send(const vessa::Map& message) override {
    IsoDecoded decoded = IsoCmdCodec::decode(overTheWire(message));
    auto* cmd = std::get_if<std::unique_ptr<IsoCmd>>(&decoded);
    if (!cmd) return true;
    const int64_t id = (*cmd)->id;
    switch ((*cmd)->type()) {
      case IsoCmdType::KnockKnockCmd:
        answer(KnockKnockResult(id, true));
        break;
      case IsoCmdType::LoadAttachmentsMetaCmd: {
        const auto& load = static_cast<const LoadAttachmentsMetaCmd&>(**cmd);
        const int i = static_cast<int>((kStartMs - load.key) / kStepMs);
        ++fetched;
        answer(LoadAttachmentsMetaResult(id, true,
                                         MsgDataAttachments(attachmentsOf(i, false)).toMap()));
        break;
      }
      case IsoCmdType::LoadAttachmentThumbnailCmd:
        answer(LoadAttachmentThumbnailResult(id, true, std::nullopt));
        break;
      default:
        ++unanswered;
    }
    return true;
  }
  void closePort() override {}
  void kill() override {}
  bool exited() const override { return false; }
  int64_t processId() const override { return 1; }

  int fetched = 0;     // records answered
  int unanswered = 0;  // requests of other kinds

 private:
  static vessa::Value overTheWire(const vessa::Map& map) {
    const std::vector<uint8_t> frame = IsoCmdCodec::encodeFrame(map);
    return *IsoCmdCodec::decodeBody(std::span(frame).subspan(IsoCmdCodec::kPrefixBytes));
  }
  void answer(const IsoCmd& reply) {
    QTimer::singleShot(0, &context_,
                       [this, value = overTheWire(reply.toMap())] { deliverMessage(value); });
  }

  QObject context_;
};

class RecordsLauncher final : public BgWorkerLauncher {
 public:
  std::unique_ptr<BgWorkerChild> start(const CreateIsoParamsCmd&) override {
    auto child = std::make_unique<RecordsWorker>();
    worker = child.get();
    return child;
  }
  RecordsWorker* worker = nullptr;
};

struct Column {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChatWidgetController> controller;
  std::unique_ptr<ChatWidget> widget;
};

// How the messages come: with their records and thumbnails at hand, or bare, each row fetching
// its record from the worker.
enum class Records { atHand, fetched };

Column makeColumn(int messages, Records records, Clock& clock) {
  Column c;
  auto me = std::make_shared<SomebodyStateUI>("me", std::optional<std::string>("Me"));
  SomebodyStateUIMap others;
  others.set("peer", std::make_shared<SomebodyStateUI>("peer", std::optional<std::string>("Peer")));
  c.channel = std::make_shared<ChannelStateUI>(1, "bench", "Bench", me, others, 1,
                                               ChannelStateUI::Options{});
  MsgDataUIList list;
  for (int i = 0; i < messages; ++i) {
    const bool own = i % 3 == 1;
    auto m = std::make_shared<MsgDataUI>(
        MsgData(i % 3 == 0 ? "caption " + std::to_string(i) : "", MsgType::attachment,
                own ? "me" : "peer",
                MsgDataOptions{.timestamp = vessa::DateTime{timestampMsOf(i) * 1000, false}}),
        own);
    m->isSent = true;
    if (records == Records::atHand) m->attachments = MsgDataAttachments(attachmentsOf(i, true));
    list.push_back(std::move(m));
  }
  c.notify = std::make_shared<DynamicMessagesNotify>(clock);
  c.notify->setList(list);
  c.controller = std::make_shared<ChatWidgetController>();
  c.widget = std::make_unique<ChatWidget>(
      c.channel, c.notify, c.controller, [] {}, nullptr, &clock);
  c.widget->resize(420, 700);
  c.widget->show();
  QCoreApplication::processEvents();
  return c;
}

// Median microseconds of one frame: the jump, the layout and the paint.
double frameMedian(Column& c) {
  QImage frame(c.widget->size(), QImage::Format_ARGB32_Premultiplied);
  ListScrollController& scroll = *c.controller->scrollController;
  std::vector<double> times;
  for (int i = 0; i < kOffsets; ++i) {
    // Alternating halves: each jump lands among rows that are not built, in both lists.
    const int slot = i % 2 ? kOffsets / 2 + i / 2 : i / 2;
    const double offset = scroll.maxScrollExtent() * slot / (kOffsets - 1);
    const auto t0 = BenchClock::now();
    scroll.jumpTo(offset);
    QPainter painter(&frame);
    c.widget->render(&painter);
    painter.end();
    const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
    times.push_back(spent.count());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return median(times);
}

// The child: a column over `messages`, scrolled through from end to end, its rows fetching their
// records from the stand-in worker; prints its resident KiB, the records fetched and the requests
// left unanswered.
int rssChild(int messages) {
  VirtualClock clock;
  Qlog::setLog(Qlog::logErrorsOnly());
  auto launcher = std::make_shared<RecordsLauncher>();
  AppState& state = AppState::instance();
  ProcMain::Options options;
  options.launcher = launcher;
  options.clock = &clock;
  state.proc = QCoro::waitFor(ProcMain::create(std::nullopt, std::move(options)));
  state.isInitialized = true;
  {
    Column c = makeColumn(messages, Records::fetched, clock);
    ListScrollController& scroll = *c.controller->scrollController;
    QImage frame(c.widget->size(), QImage::Format_ARGB32_Premultiplied);
    // 300 stops spread over the whole column (the maximum grows as rows get measured).
    for (int i = 0; i <= 300; ++i) {
      scroll.jumpTo(scroll.maxScrollExtent() * i / 300);
      QPainter painter(&frame);
      c.widget->render(&painter);
      painter.end();
      clock.advance(std::chrono::milliseconds(100));
      // Between two frames the event loop delivers every posted event (the worker's answers,
      // layout requests, repaints, queued calls), then the deferred deletions.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The answers to the last stop's requests, and what they set off.
    for (int i = 0; i < 10; ++i) QCoreApplication::sendPostedEvents();
    std::printf("%lld %d %d\n", static_cast<long long>(rssKb()), launcher->worker->fetched,
                launcher->worker->unanswered);
  }
  state.proc.reset();
  return 0;
}

struct ChildFigures {
  double rssKb = 0;
  int fetched = 0;
  int unanswered = 0;
};

ChildFigures childFigures(const QString& self, int messages) {
  QProcess p;
  p.start(self, {QStringLiteral("--rss"), QString::number(messages)});
  p.waitForFinished(600'000);
  const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(u' ');
  if (parts.size() != 3) return {};
  return {parts[0].toDouble(), parts[1].toInt(), parts[2].toInt()};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AnimationController::setZeroLength(true);
  if (argc == 3 && std::string(argv[1]) == "--rss") return rssChild(std::atoi(argv[2]));

  VirtualClock clock;
  std::vector<double> big, small;
  for (int round = 0; round < kRounds; ++round) {
    Column b = makeColumn(1000, Records::atHand, clock);
    frameMedian(b);  // warm-up
    big.push_back(frameMedian(b));
    Column s = makeColumn(100, Records::atHand, clock);
    frameMedian(s);
    small.push_back(frameMedian(s));
  }
  const double bigUs = median(big), smallUs = median(small);
  std::printf("one frame of a 420 x 700 column at %d offsets (scroll, layout, paint)\n", kOffsets);
  std::printf("  1,000 attachment messages: %9.1f us\n", bigUs);
  std::printf("  100 attachment messages:   %9.1f us\n", smallUs);
  std::printf("ratio frame through 1,000 / 100 attachment messages: %.2f (target <= 1.5)\n",
              bigUs / smallUs);

  const QString self = QCoreApplication::applicationFilePath();
  std::vector<double> bigRss, smallRss;
  ChildFigures big1, small1;
  for (int round = 0; round < 3; ++round) {
    big1 = childFigures(self, 10'000);
    small1 = childFigures(self, 100);
    bigRss.push_back(big1.rssKb);
    smallRss.push_back(small1.rssKb);
  }
  const double bigMb = median(bigRss) / 1024, smallMb = median(smallRss) / 1024;
  std::printf(
      "resident memory after scrolling through the whole column, the rows fetching the records\n");
  std::printf("  10,000 attachment messages: %7.1f MB (%d records)\n", bigMb, big1.fetched);
  std::printf("  100 attachment messages:    %7.1f MB (%d records)\n", smallMb, small1.fetched);
  if (big1.unanswered + small1.unanswered > 0)
    std::printf("  requests the stand-in worker left unanswered: %d\n",
                big1.unanswered + small1.unanswered);
  std::printf(
      "ratio resident memory after scrolling 10,000 / 100 attachment messages: %.2f (target <= "
      "1.3)\n",
      smallMb > 0 ? bigMb / smallMb : 0.0);

  const QByteArray photo = jpeg(6000, 4000);
  AttachmentViewerW viewer(nullptr, {}, 0);
  viewer.resize(1920, 1080);
  std::vector<double> sized, full;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = BenchClock::now();
    const QImage a = viewer.decodeForScreen(photo);
    std::chrono::duration<double, std::milli> spent = BenchClock::now() - t0;
    sized.push_back(spent.count());
    t0 = BenchClock::now();
    const QImage b = QImage::fromData(photo);
    spent = BenchClock::now() - t0;
    full.push_back(spent.count());
    if (a.isNull() || b.isNull()) std::printf("decode failed\n");
  }
  std::printf("decode of a 6000 x 4000 JPEG\n");
  std::printf("  at the 1920 px window: %8.1f ms\n", median(sized));
  std::printf("  full size:             %8.1f ms\n", median(full));
  std::printf("ratio viewer decode 6000x4000 JPEG at 1920 px / full decode: %.2f (target <= 0.5)\n",
              median(sized) / median(full));
  return 0;
}
