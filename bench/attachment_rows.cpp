// Attachment messages in a chat column. One frame of an offscreen 420 x 700 column scrolled to 30
// offsets over 1,000 attachment messages against 100 (image grids of one to seven tiles with
// their thumbnails at hand, file cards, a caption on every third); the resident memory of a
// process that built such a column over 10,000 attachment messages and scrolled through all of
// it, against one of 100 (each in a child process of its own, without thumbnails, so that the
// figure is that of the rows); and the viewer's decode of a 6000 x 4000 JPEG at a 1920 px window
// against a full decode of it.
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/list_scroll_controller.h"
#include "core/bloc/channel_state_ui.h"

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

struct Column {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChatWidgetController> controller;
  std::unique_ptr<ChatWidget> widget;
};

Column makeColumn(int messages, bool thumbnails, Clock& clock) {
  Column c;
  auto me = std::make_shared<SomebodyStateUI>("me", std::optional<std::string>("Me"));
  SomebodyStateUIMap others;
  others.set("peer", std::make_shared<SomebodyStateUI>("peer", std::optional<std::string>("Peer")));
  c.channel = std::make_shared<ChannelStateUI>(1, "bench", "Bench", me, others, 1,
                                               ChannelStateUI::Options{});
  static const QByteArray thumb = jpeg(96, 96, 70);
  MsgDataUIList list;
  for (int i = 0; i < messages; ++i) {
    std::vector<AttachmentMeta> items;
    const int n = 1 + (i * 5) % 7;
    const bool files = i % 4 == 3;
    for (int k = 0; k < n; ++k) {
      AttachmentMetaOptions o;
      o.status = AttachmentStatus::complete;
      const std::string id = "m" + std::to_string(i) + "-" + std::to_string(k);
      if (files) {
        items.emplace_back(id, "report-" + std::to_string(k) + ".pdf", "application/pdf",
                           120'000 + k, o);
        continue;
      }
      o.thumbCuid = "t" + id;
      if (thumbnails) AttachmentThumbnailCache::instance().put(1, *o.thumbCuid, thumb);
      items.emplace_back(id, "photo-" + std::to_string(k) + ".jpg", "image/jpeg", 240'000 + k, o);
    }
    const bool own = i % 3 == 1;
    auto m = std::make_shared<MsgDataUI>(
        MsgData(i % 3 == 0 ? "caption " + std::to_string(i) : "", MsgType::attachment,
                own ? "me" : "peer",
                MsgDataOptions{
                    .timestamp = vessa::DateTime{(kStartMs - int64_t{i} * 600'000) * 1000, false}}),
        own);
    m->isSent = true;
    m->attachments = MsgDataAttachments(items);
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

// The child: a column over `messages`, scrolled through from end to end; prints its resident KiB.
int rssChild(int messages) {
  VirtualClock clock;
  Column c = makeColumn(messages, false, clock);
  ListScrollController& scroll = *c.controller->scrollController;
  QImage frame(c.widget->size(), QImage::Format_ARGB32_Premultiplied);
  // 300 stops spread over the whole column (the maximum grows as rows get measured).
  for (int i = 0; i <= 300; ++i) {
    scroll.jumpTo(scroll.maxScrollExtent() * i / 300);
    QPainter painter(&frame);
    c.widget->render(&painter);
    painter.end();
    clock.advance(std::chrono::milliseconds(100));
    // Between two frames the event loop delivers every posted event (layout requests, repaints,
    // queued calls), then the deferred deletions.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("%lld\n", static_cast<long long>(rssKb()));
  return 0;
}

double childRssKb(const QString& self, int messages) {
  QProcess p;
  p.start(self, {QStringLiteral("--rss"), QString::number(messages)});
  p.waitForFinished(600'000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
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
    Column b = makeColumn(1000, true, clock);
    frameMedian(b);  // warm-up
    big.push_back(frameMedian(b));
    Column s = makeColumn(100, true, clock);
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
  for (int round = 0; round < 3; ++round) {
    bigRss.push_back(childRssKb(self, 10'000));
    smallRss.push_back(childRssKb(self, 100));
  }
  const double bigMb = median(bigRss) / 1024, smallMb = median(smallRss) / 1024;
  std::printf("resident memory after scrolling through the whole column\n");
  std::printf("  10,000 attachment messages: %7.1f MB\n", bigMb);
  std::printf("  100 attachment messages:    %7.1f MB\n", smallMb);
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
