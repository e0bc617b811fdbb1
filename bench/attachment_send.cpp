// A 200 MiB attachment sent whole (processing, encryption at rest, read back, chunking and the
// client-streamed upload, then the notification) to the test relay on loopback, next to a bare
// gRPC client stream of the same encrypted byte count in 3.5 MiB chunks to the same relay in
// the same run; then a retry of that message's upload. The first send and the retry each run
// in a fresh process of this program on the same store and data folder (the retry reads the
// stored encrypted file back), and the relay runs as its own program, so that what it stores
// does not count towards the measured memory; each peak resident growth is read from the
// kernel's high-water mark, reset just before. BENCH_LOG=1 prints the send's own log.
//   ratio attachment_send: send MB/s / raw stream MB/s (target >= 0.5)
//   ratio attachment_send_rss: peak RSS growth / file size (target <= 2.5)
//   ratio retry peak memory / first send peak memory, 200 MB message: (target <= 1.2)
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStringList>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/zaq_data.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/attachments/app_actions_bg_attachment_send.h"
#include "core/proc/attachments/app_actions_bg_prepare.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/relay/relay_state.h"
#include "core/store_key/store_key.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "vessa/vessa_impl.h"

namespace {

constexpr const char* kToken = "bench-token";
constexpr int64_t kFileBytes = 200 * 1024 * 1024;
constexpr int64_t kTs = 1700000000000;
constexpr const char* kTransferId = "bench-channel_1700000000000";
constexpr int64_t kChannelDbid = 1;
constexpr double kMiB = 1024.0 * 1024.0;

template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// A "Vm...:" line of /proc/self/status, in bytes.
int64_t procStatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  throw std::runtime_error("no " + key + " in /proc/self/status");
}
// Sets the peak resident size back to the current one.
void resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  if (!clear) throw std::runtime_error("cannot reset the peak resident size");
}

// The test relay program beside this one, on a free port; its "host:port".
class RelayProcess {
 public:
  RelayProcess() {
    process_.setProgram(VORNEL_TEST_RELAY_PROGRAM);
    process_.setArguments({"--port=0", QStringLiteral("--token=") + kToken});
    process_.start();
    if (!process_.waitForStarted(10000)) throw std::runtime_error("test relay did not start");
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(10000)) throw std::runtime_error("test relay is silent");
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    const QString prefix = QStringLiteral("test relay listening on ");
    if (!line.startsWith(prefix)) throw std::runtime_error("test relay said " + line.toStdString());
    target = line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toStdString();
    port = std::stoi(target.substr(target.rfind(':') + 1));
  }
  ~RelayProcess() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  std::string target;
  int port = 0;

 private:
  QProcess process_;
};

// The same byte count as one bare client stream in 3.5 MiB chunks; true when the relay took it.
bool rawUpload(const std::string& target, int64_t totalBytes) {
  auto stub = messaging::MessagingService::NewStub(
      grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  messaging::RegisterRequest request;
  request.set_user_uuid("raw-user");
  request.set_auth_token(kToken);
  request.add_channel_subscriptions()->set_uuid("raw-channel");
  messaging::RegisterResponse registered;
  {
    grpc::ClientContext context;
    context.AddMetadata("authorization", kToken);
    if (!stub->RegisterClient(&context, request, &registered).ok() || !registered.success())
      throw std::runtime_error("raw registration failed");
  }
  const auto chunkBytes = static_cast<int64_t>(AppActionsBGTransfers::kChunkBytes);
  const auto chunks = static_cast<uint32_t>((totalBytes + chunkBytes - 1) / chunkBytes);
  const std::string piece(static_cast<size_t>(chunkBytes), 'R');
  grpc::ClientContext context;
  context.AddMetadata("authorization", kToken);
  messaging::SendResponse response;
  auto writer = stub->SendAttachment(&context, &response);
  int64_t left = totalBytes;
  for (uint32_t i = 0; i < chunks; ++i) {
    messaging::AttachmentChunk chunk;
    chunk.set_transfer_id("raw_1");
    chunk.set_sequence_number(i);
    chunk.set_total_chunks(chunks);
    chunk.set_from_rly_user_id(registered.relay_client_id());
    chunk.set_to_rly_chan_id(registered.channels(0));
    chunk.set_total_bytes(static_cast<uint32_t>(totalBytes));
    if (i == 0) chunk.set_metadata_json("{}");
    chunk.set_chunk_data(piece.data(), static_cast<size_t>(std::min(left, chunkBytes)));
    left -= chunkBytes;
    if (!writer->Write(chunk)) break;
  }
  writer->WritesDone();
  return writer->Finish().ok() && response.error().empty();
}

// One phase in this process: "send" sends the message (and streams the raw baseline), "retry"
// uploads the stored message again; each prints "key=value" lines for the parent.
int phase(const std::string& which, const std::filesystem::path& dir) {
  RelayProcess relayProcess;
  const std::string path = (dir / "archive.bin").string();
  if (which == "send") {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "store");
    // The file: incompressible bytes that no step treats as a picture.
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                  bytes.size() / sizeof(quint32));
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
      throw std::runtime_error("cannot write the file");
  }

  // The same store key in both phases: the retry reads the record the send stored.
  const std::array<uint8_t, StoreKey::kBytes> keyBytes{7};
  vessa::VessaImpl root;
  root.init((dir / "store").string());
  registerAttachmentMetaAdapter(root);
  registerMsgDataAttachmentsAdapter(root);
  MyVessaAttachments boxes(root, StoreKey::fromBytes(keyBytes)->frameCipher());
  AttachmentFileManager files((dir / "data").string(), std::make_unique<CryptoIsolateManager>());
  run(files.initialize());

  ChannelData::Fields fields;
  fields.dbid = kChannelDbid;
  fields.uuid = "bench-channel";
  fields.name = "bench";
  fields.zaq = std::make_shared<ZAQData>(9, 1);
  auto data = std::make_shared<ChannelData>(fields);
  data->relayPoolDbid = 1;
  // The box name the send made, kept beside the store for the retry.
  const std::filesystem::path boxFile = dir / "box";
  if (which == "send") std::ofstream(boxFile) << IdUtilz::cuid2();
  std::ifstream(boxFile) >> data->attachmentsBoxCuid;
  data->me = std::make_shared<SomebodyData>(-1, "bench-me");
  auto channel = std::make_shared<ChannelState>(ChannelState{data, nullptr});

  Clock& clock = Clock::system();
  vornel_test::RecordingProcMsg engine;
  vornel_test::RecordingProcConnState events;
  auto relay = std::make_shared<RelayState>(
      std::make_shared<RelayData>(1, "bench", "127.0.0.1", relayProcess.port, kToken, 60,
                                  "bench-user", std::string("Bench")),
      clock);
  relay->addChannelState(channel);
  if (run(relay->connect(&engine, &events)) != RelayConnectResult::connected)
    throw std::runtime_error("relay did not connect");
  auto poolData = std::make_shared<RelayPoolData>(1, "pool", RelayMode::single);
  poolData->relayDbIdList = {1};
  auto pool = std::make_shared<RelayPoolState>(poolData);
  pool->initState({relay}, {channel});
  pool->updateRelayPoolStatus();
  channel->relayPoolState = pool;

  auto lookup = [channel](int64_t dbid) { return dbid == kChannelDbid ? channel : nullptr; };
  vornel_test::RecordingUISend ui;
  AppActionsBGTransfers transfers(files, boxes, lookup, nullptr);
  AppActionsBGPrepare prepare(files, lookup, ui, transfers);
  AppActionsBGAttachmentSend send(AppActionsBGAttachmentSend::Services{
      files, boxes, transfers, prepare, ui, lookup,
      [](std::shared_ptr<OutMsgData> msg) -> QCoro::Task<std::optional<RelayMsgData>> {
        co_return RelayMsgData(msg->channelDbid, *msg->msgData.attachmentData());
      },
      [](const RelayMsgData&, int64_t) { return std::shared_ptr<MsgDataOutCache>(); }, nullptr,
      clock});

  const int64_t baseline = procStatusBytes("VmRSS");
  resetPeakRss();
  QElapsedTimer timer;
  timer.start();
  if (which == "send") {
    const auto answer = run(send.sendAttachmentsFromUI(SendAttachmentsCmd(
        1, kChannelDbid, {path}, {}, std::nullopt, "", kTs, kTransferId, 0, false, 0)));
    if (!answer.success) throw std::runtime_error("send failed: " + answer.error.value_or(""));
  } else {
    const auto error = run(transfers.retryAttachmentTransfer(kChannelDbid, kTs, kTransferId));
    if (error) throw std::runtime_error("retry failed: " + *error);
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  const int64_t peak = procStatusBytes("VmHWM");
  std::printf("seconds=%.6f\npeak_growth=%lld\n", seconds, static_cast<long long>(peak - baseline));
  if (which == "send") {
    const auto record = boxes.loadAttachments(kChannelDbid, data->attachmentsBoxCuid, kTs);
    const int64_t encrypted = record->items.at(0).encryptedSizeBytes.value_or(0);
    timer.restart();
    if (!rawUpload(relayProcess.target, encrypted)) throw std::runtime_error("raw upload failed");
    std::printf("encrypted=%lld\nraw_seconds=%.6f\n", static_cast<long long>(encrypted),
                timer.nsecsElapsed() / 1e9);
  }
  run(relay->disconnect());
  return 0;
}

// Runs one phase as a fresh process of this program; its "key=value" lines.
std::map<std::string, double> runPhase(const std::string& which, const std::filesystem::path& dir) {
  QProcess child;
  child.setProgram(QCoreApplication::applicationFilePath());
  child.setArguments({QString::fromStdString("--phase=" + which),
                      QString::fromStdString("--dir=" + dir.string())});
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start();
  if (!child.waitForFinished(-1) || child.exitCode() != 0)
    throw std::runtime_error("the " + which + " phase failed");
  std::map<std::string, double> out;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const int eq = line.indexOf('=');
    if (eq > 0) out[line.left(eq).toStdString()] = line.mid(eq + 1).toDouble();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Qlog::setLog(getenv("BENCH_LOG") ? Qlog::logSystemConsole() : Qlog::logErrorsOnly());
  std::string which;
  std::filesystem::path given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--phase=", 0) == 0) which = arg.substr(8);
    if (arg.rfind("--dir=", 0) == 0) given = arg.substr(6);
  }
  try {
    if (!which.empty()) return phase(which, given);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "attachment_send %s: %s\n", which.c_str(), e.what());
    return 1;
  }

  int status = 0;
  char tmpl[] = "/tmp/attachment-send-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  try {
    const auto sent = runPhase("send", dir);
    const auto retried = runPhase("retry", dir);
    const double sendRate = kFileBytes / kMiB / sent.at("seconds");
    const double rawRate = sent.at("encrypted") / kMiB / sent.at("raw_seconds");
    const double sendPeak = sent.at("peak_growth");
    const double retryPeak = retried.at("peak_growth");
    std::printf("whole send: %.1f MB/s (%.0f MiB in %.2f s, %.0f encrypted bytes)\n", sendRate,
                kFileBytes / kMiB, sent.at("seconds"), sent.at("encrypted"));
    std::printf("raw gRPC client stream: %.1f MB/s\n", rawRate);
    std::printf("first send peak RSS growth: %.1f MiB\n", sendPeak / kMiB);
    std::printf("retry peak RSS growth: %.1f MiB (%.2f s)\n", retryPeak / kMiB,
                retried.at("seconds"));
    std::printf("ratio attachment_send: %.2f (target >= 0.5)\n", sendRate / rawRate);
    std::printf("ratio attachment_send_rss: %.2f (target <= 2.5)\n", sendPeak / kFileBytes);
    std::printf(
        "ratio retry peak memory / first send peak memory, 200 MB message: %.2f (target <= 1.2)\n",
        retryPeak / sendPeak);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "attachment_send: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
