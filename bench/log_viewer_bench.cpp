// The log viewers as a page paints them: one frame of the device log viewer scrolled to its end
// with 2000 lines against 20, and of the alert log viewer with 100,000 alerts against 100. Each
// frame is the whole page (title bar and the list's visible rows) rendered offscreen into an
// image; rounds alternate between the two sizes so that load on the machine falls on both.
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/pagez/events_viewer_page.h"
#include "app/pagez/log_viewer_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "core/utilz/qlog.h"

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kFrames = 30;

const char* const kLevels[] = {"INFO", "DEBUG", "WARNING", "ERROR", "TRACE"};
const char* const kAlertKinds[] = {"[INFO] ", "[OK  ] ", "[WARN] ", "[ERR ] "};

void fillDeviceLog(int lines) {
  Qlog::clearLogList();
  for (int i = 0; i < lines; ++i) {
    Qlog::appendToLogList(std::string("[") + kLevels[i % 5] + "] 2026-01-01 12:00:00: [PMSG] " +
                          "processed message " + std::to_string(i) + " of the inbound queue");
  }
}

void fillAlerts(int alerts) {
  GlobalUIAlert::alertList.clear();
  for (int i = 0; i < alerts; ++i) {
    GlobalUIAlert::alertList << QString::fromLatin1(kAlertKinds[i % 4]) +
                                    QStringLiteral("Relay %1 reconnected").arg(i);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median microseconds for one frame of `page` scrolled to its end.
double frameMedian(LogListPage& page) {
  page.resize(500, 800);
  page.show();
  QCoreApplication::processEvents();
  page.listView()->doItemsLayout();
  QScrollBar* bar = page.listView()->verticalScrollBar();
  bar->setValue(bar->maximum());
  QImage frame(page.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  for (int i = 0; i < kFrames + 3; ++i) {
    const auto t0 = BenchClock::now();
    QPainter painter(&frame);
    page.render(&painter);
    painter.end();
    const std::chrono::duration<double, std::micro> spent = BenchClock::now() - t0;
    if (i >= 3) times.push_back(spent.count());  // the first frames warm glyph caches
  }
  return median(times);
}

double deviceFrame(int lines) {
  fillDeviceLog(lines);
  LogViewerPage page;
  if (page.model()->rowCount() != lines) std::abort();
  return frameMedian(page);
}

double alertFrame(int alerts) {
  fillAlerts(alerts);
  EventsViewerPage page;
  if (page.model()->rowCount() != alerts) std::abort();
  return frameMedian(page);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AnimationController::setZeroLength(true);
  Qlog::setLog(Qlog::logOff());
  std::vector<double> device2000, device20, alerts100k, alerts100;
  for (int round = 0; round < kRounds; ++round) {
    device2000.push_back(deviceFrame(2000));
    device20.push_back(deviceFrame(20));
    alerts100k.push_back(alertFrame(100'000));
    alerts100.push_back(alertFrame(100));
  }
  Qlog::clearLogList();
  GlobalUIAlert::alertList.clear();
  const double d2000 = median(device2000), d20 = median(device20);
  const double a100k = median(alerts100k), a100 = median(alerts100);
  std::printf("one frame of a 500 x 800 log viewer scrolled to its end (median of %d rounds)\n",
              kRounds);
  std::printf("  device log, 2000 lines:    %8.1f us\n", d2000);
  std::printf("  device log, 20 lines:      %8.1f us\n", d20);
  std::printf("  alert log, 100,000 alerts: %8.1f us\n", a100k);
  std::printf("  alert log, 100 alerts:     %8.1f us\n", a100);
  std::printf("ratio device log 2000/20 lines: %.2f (target <= 2)\n", d2000 / d20);
  std::printf("ratio alert log 100000/100 alerts: %.2f (target <= 2)\n", a100k / a100);
  return 0;
}
