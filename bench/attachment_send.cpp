// A 100 MiB attachment sent whole (processing, encryption at rest, read back, chunking and the
// client-streamed upload, then the notification) to the test relay on loopback, next to a bare
// gRPC client stream of the same encrypted byte count in 3.5 MiB chunks to the same relay in
// the same run. The relay runs as its own program so that what it stores does not count
// towards this process's memory; the peak resident growth during the send is read from the
// kernel's high-water mark, reset just before. BENCH_LOG=1 prints the send's own log (the
// time of each phase).
//   ratio attachment_send: send MB/s / raw stream MB/s (target >= 0.5)
//   ratio attachment_send_rss: peak RSS growth / file size (target <= 2.5)
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr int64_t kFileBytes = 100 * 1024 * 1024;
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Qlog::setLog(getenv("BENCH_LOG") ? Qlog::logSystemConsole() : Qlog::logErrorsOnly());
  int status = 0;
  char tmpl[] = "/tmp/attachment-send-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  try {
    RelayProcess relayProcess;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "store");

    // The file: incompressible bytes that no step treats as a picture.
    const std::string path = (dir / "archive.bin").string();
    {
      QByteArray bytes(kFileBytes, Qt::Uninitialized);
      QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                    bytes.size() / sizeof(quint32));
      QFile file(QString::fromStdString(path));
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the file");
    }

    vessa::VessaImpl root;
    root.init((dir / "store").string());
    registerAttachmentMetaAdapter(root);
    registerMsgDataAttachmentsAdapter(root);
    MyVessaAttachments boxes(root, StoreKey::random().frameCipher());
    AttachmentFileManager files((dir / "data").string(), std::make_unique<CryptoIsolateManager>());
    run(files.initialize());

    ChannelData::Fields fields;
    fields.dbid = kChannelDbid;
    fields.uuid = "bench-channel";
    fields.name = "bench";
    fields.zaq = std::make_shared<ZAQData>(9, 1);
    auto data = std::make_shared<ChannelData>(fields);
    data->relayPoolDbid = 1;
    data->attachmentsBoxCuid = IdUtilz::cuid2();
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
        [](const RelayMsgData&, int64_t) { return false; }, clock});

    const int64_t baseline = procStatusBytes("VmRSS");
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const auto answer = run(send.sendAttachmentsFromUI(
        SendAttachmentsCmd(1, kChannelDbid, {path}, {}, std::nullopt, "", 1700000000000,
                           "bench-channel_1700000000000", 0, false, 0)));
    const double sendSeconds = timer.nsecsElapsed() / 1e9;
    const int64_t peak = procStatusBytes("VmHWM");
    if (!answer.success) throw std::runtime_error("send failed: " + answer.error.value_or(""));
    const auto record =
        boxes.loadAttachments(kChannelDbid, data->attachmentsBoxCuid, 1700000000000);
    const int64_t encrypted = record->items.at(0).encryptedSizeBytes.value_or(0);

    timer.restart();
    if (!rawUpload(relayProcess.target, encrypted)) throw std::runtime_error("raw upload failed");
    const double rawSeconds = timer.nsecsElapsed() / 1e9;
    run(relay->disconnect());

    const double sendRate = kFileBytes / kMiB / sendSeconds;
    const double rawRate = encrypted / kMiB / rawSeconds;
    const double growth = static_cast<double>(peak - baseline) / kFileBytes;
    std::printf("whole send: %.1f MB/s (%.0f MiB in %.2f s, %lld encrypted bytes)\n", sendRate,
                kFileBytes / kMiB, sendSeconds, static_cast<long long>(encrypted));
    std::printf("raw gRPC client stream: %.1f MB/s\n", rawRate);
    std::printf("peak RSS growth: %.1f MiB\n", (peak - baseline) / kMiB);
    std::printf("ratio attachment_send: %.2f (target >= 0.5)\n", sendRate / rawRate);
    std::printf("ratio attachment_send_rss: %.2f (target <= 2.5)\n", growth);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "attachment_send: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
