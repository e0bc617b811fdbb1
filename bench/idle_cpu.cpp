// An idle window: the program runs itself as a child (`--child`) that links the UI library and
// runs the same entry as `vornel`, offscreen, with the saved window width 1600 (four columns of
// the multi-column page), over the real background worker. Once the first screen has painted
// (the multi-column page), the child lets it settle (3 s), then measures its own CPU time (user and
// system, every thread of the UI process; the worker is a process of its own and not counted) over
// 10 s of wall time in which nothing happens, and reports it through a pipe.
//
// Two data folders, seeded as a first run leaves a store (the seed's relays pointed at two test
// relays that this program runs) without the seed's chat spaces: one with four chat spaces that
// each hold every kind of row a chat shows (texts, a picture, files, reactions, an emoji,
// notices of the chat space), the other with no chat space at all. The runs alternate between the
// two; each figure is the median of its runs. Ends with the two ratio lines.
//
//   build/main/bench/idle_cpu [runs]          # default 3 per folder
#include <time.h>

#include <QCoro/QCoroTask>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "tests/app/ui_side_driver/user_folder.h"
#include "tests/core/async/run_task.h"
#include "tests/relay/test_relay_server.h"
#include "vessa/vessa_impl.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIdleChannels = 4;
constexpr int kIdleWidth = 1600;
constexpr const char* kIdleToken = "idle-cpu-relay-token";
constexpr auto kIdleSettle = std::chrono::seconds(3);
constexpr auto kIdleSpan = std::chrono::seconds(10);
constexpr auto kIdleLimit = std::chrono::seconds(120);

int64_t idleCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// ---------------------------------------------------------------- the child

int idleChild(int argc, char** argv) {
  vornel_bench::UiChild child(argc, argv);
  QObject timers;
  int64_t cpuStart = 0, wallStart = 0;
  child.onFirstScreen([&] {
    QTimer::singleShot(kIdleSettle, Qt::PreciseTimer, &timers, [&] {
      cpuStart = idleCpuNs();
      wallStart = vornel_bench::monotonicNs();
      QTimer::singleShot(kIdleSpan, Qt::PreciseTimer, &timers, [&] {
        const int64_t cpu = idleCpuNs() - cpuStart;
        const int64_t wall = vornel_bench::monotonicNs() - wallStart;
        child.reportAndQuit("idle " + std::to_string(cpu) + " " + std::to_string(wall));
      });
    });
  });
  return child.exec();
}

// ---------------------------------------------------------------- the folders

using IdleFolder = vornel_test::UserFolder;

vessa::Bytes idlePng() {
  QImage image(320, 240, QImage::Format_RGB32);
  image.fill(QColor(0x3a, 0x7d, 0x44));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return vessa::Bytes(out.begin(), out.end());
}

// One chat space's rows, oldest first: what a chat shows while nothing moves.
QCoro::Task<int> idleFillChannel(MyVessa& store, ProcBgMsg& engine, const ChannelData& channel,
                                 std::string me, int64_t now) {
  int failures = 0;
  int64_t minute = 40;
  const auto at = [&] { return RecordTime::localFromMillis(now - (minute--) * 60'000); };
  const auto put = [&](std::string content, MsgType type,
                       std::optional<std::string> content2 = std::nullopt) -> QCoro::Task<int64_t> {
    MsgDataOptions o;
    o.timestamp = at();
    o.content2 = std::move(content2);
    MsgData msg(std::move(content), type, me, o);
    const int64_t key = msg.timestampMillis();
    if (!co_await engine.encryptAndStoreTestMessage(channel.dbid, std::move(msg))) ++failures;
    co_return key;
  };
  co_await put("Ann", MsgType::alias);
  for (int i = 0; i < 6; ++i)
    co_await put("an earlier message, number " + std::to_string(i + 1) +
                     ", long enough to wrap over two lines in a column of this width",
                 MsgType::text);
  const int64_t liked =
      co_await put("a message people liked, see https://example.org", MsgType::text);
  store.reactionsStore().procReaction(channel.dbid, channel.reactionsBoxCuid, liked, "\U0001F44D",
                                      me);
  store.reactionsStore().procReaction(channel.dbid, channel.reactionsBoxCuid, liked, "\U0001F525",
                                      me);
  co_await put("\U0001F389", MsgType::emoji_large);

  // A picture with its thumbnail, and two files, both complete.
  const auto ctx = AppActionsBGAttachments::buildAttachmentCryptoContext(channel);
  const std::string thumb = "thumb" + std::to_string(channel.dbid);
  co_await store.attachmentFileManager().writeThumbnail(
      channel.dbid, channel.uuid, thumb, idlePng(), ctx.params(), ctx.cipherSequence());
  AttachmentMetaOptions picture;
  picture.thumbCuid = thumb;
  picture.width = 320;
  picture.height = 240;
  picture.status = AttachmentStatus::complete;
  const int64_t pictureKey = co_await put(
      "our garden at noon, with a caption that wraps over "
      "two lines below the picture",
      MsgType::attachment);
  store.attachmentsStore().storeAttachments(
      channel.dbid, channel.attachmentsBoxCuid, pictureKey,
      std::make_shared<MsgDataAttachments>(std::vector<AttachmentMeta>{AttachmentMeta(
          "pic" + std::to_string(channel.dbid), "garden.png", "image/png", 4000, picture)}));
  AttachmentMetaOptions file;
  file.status = AttachmentStatus::complete;
  const int64_t filesKey = co_await put("the plan and the notes", MsgType::attachment);
  store.attachmentsStore().storeAttachments(
      channel.dbid, channel.attachmentsBoxCuid, filesKey,
      std::make_shared<MsgDataAttachments>(std::vector<AttachmentMeta>{
          AttachmentMeta("plan" + std::to_string(channel.dbid), "plan.pdf", "application/pdf",
                         90'000, file),
          AttachmentMeta("notes" + std::to_string(channel.dbid), "notes.zip", "application/zip",
                         12'000, file)}));
  co_await put("", MsgType::leave);
  co_await put("the newest message", MsgType::text);
  co_return failures;
}

// The first run's seed brings chat spaces of its own: both folders go without them.
void idleDropSeedChannels(const IdleFolder& folder) {
  folder.withStore([](MyVessa& store) {
    std::vector<int64_t> seeded;
    for (const auto& [dbid, _] : store.channelDataMap()) seeded.push_back(dbid);
    for (int64_t dbid : seeded) vornel_test::runTask(store.deleteChannel(dbid));
  });
}

void idleFillChannels(const IdleFolder& folder) {
  folder.withStore([](MyVessa& store) {
    const std::string me = store.appSettingsData()->myself->user->uuid;
    int64_t pool = -1;
    for (const auto& [dbid, _] : store.relayPoolDataMap()) pool = dbid;
    std::vector<std::shared_ptr<ChannelData>> channels;
    for (int i = 0; i < kIdleChannels; ++i) {
      auto c =
          ChannelData::blank({.name = "space " + std::to_string(i + 1), .relayPoolDbid = pool});
      c->me = std::make_shared<SomebodyData>(-1, me);
      channels.push_back(store.addChannel(*c));
    }
    vornel_bench::SinkNetwork net;
    vornel_bench::QuietUi ui;
    auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
    auto engine = ProcBgMsg::init(store, net, ui, Clock::system(), crypto);
    vornel_test::runTask(store.attachmentFileManager().initialize());
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& c : channels) {
      const int failed = vornel_test::runTask(idleFillChannel(store, *engine, *c, me, now));
      if (failed) std::printf("%s: %d messages not stored\n", c->name.c_str(), failed);
    }
    engine.reset();
  });
}

// ---------------------------------------------------------------- one run

struct IdleRun {
  bool ok = false;
  double cpuMs = 0;
  double wallMs = 0;
};

IdleRun idleRunOnce(const std::string& self, const IdleFolder& folder) {
  const vornel_bench::UiChildReport report = vornel_bench::runUiChild(self, folder, kIdleLimit);
  IdleRun run;
  std::istringstream in(report.line);
  std::string word;
  int64_t cpu = 0, wall = 0;
  if (in >> word >> cpu >> wall && word == "idle" && wall > 0) {
    run.ok = true;
    run.cpuMs = static_cast<double>(cpu) / 1e6;
    run.wallMs = static_cast<double>(wall) / 1e6;
  }
  return run;
}

double idleMedian(std::vector<double> v) { return v.empty() ? 0 : vornel_bench::median(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return idleChild(argc, argv);
  QCoreApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path home = fs::path(self).parent_path().parent_path() / "bench_data" / "idle_cpu";

  vornel_test::TestRelayServer relay1{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kIdleToken}};
  vornel_test::TestRelayServer relay2{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kIdleToken}};

  // Made afresh each time: a few messages take no time, and an old folder would keep rows of an
  // older program.
  std::error_code ec;
  fs::remove_all(home, ec);
  const IdleFolder full{home / "full"};
  const IdleFolder empty{home / "empty"};
  full.make();
  full.withStore([](MyVessa&) {});  // the first run's seed
  idleDropSeedChannels(full);
  idleFillChannels(full);
  empty.make();
  empty.withStore([](MyVessa&) {});
  idleDropSeedChannels(empty);

  std::vector<double> fullCpu, emptyCpu, fullShare;
  for (int r = 0; r < runs; ++r) {
    for (const IdleFolder* folder : {&full, &empty}) {
      if (!folder->prepare(relay1.port(), relay2.port(), kIdleToken, kIdleWidth))
        std::printf("the folder %s did not take its preparation\n", folder->root.c_str());
      const IdleRun run = idleRunOnce(self, *folder);
      const bool isFull = folder == &full;
      std::printf("run %d %-5s %s CPU %8.1f ms over %8.1f ms\n", r + 1, isFull ? "full" : "empty",
                  run.ok ? "idle" : "FAILED", run.cpuMs, run.wallMs);
      std::fflush(stdout);
      if (!run.ok) continue;
      (isFull ? fullCpu : emptyCpu).push_back(run.cpuMs);
      if (isFull) fullShare.push_back(run.cpuMs / run.wallMs);
    }
  }
  if (fullCpu.empty() || emptyCpu.empty()) {
    std::printf("no figures: a run did not reach its idle span\n");
    return 1;
  }
  const double cFull = idleMedian(fullCpu), cEmpty = idleMedian(emptyCpu);
  std::printf("UI process CPU over %lld s idle, median: full chats %.1f ms, empty %.1f ms\n",
              static_cast<long long>(kIdleSpan.count()), cFull, cEmpty);
  // Below 1 ms the figures are the clock's grain, not the window's cost: both count as 1 ms.
  std::printf("ratio idle CPU, full chats / empty: %.2f (target <= 1.5)\n",
              std::max(cFull, 1.0) / std::max(cEmpty, 1.0));
  std::printf("ratio idle CPU / wall time: %.4f (target <= 0.01)\n", idleMedian(fullShare));
  return 0;
}
