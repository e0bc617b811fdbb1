// Sending attachments against two live test relays of one pool (mode single: the pool's own
// choice is relay 1), with real files, the encrypted file store and the record store; the
// notification's encryption stands in as a recording function.
#include "core/proc/attachments/app_actions_bg_attachment_send.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <filesystem>
#include <fstream>

#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_prepare.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/attachments/software_image_codec.h"
#include "core/relay/relay_channel_name.h"
#include "core/relay/relay_state.h"
#include "core/utilz/id_utilz.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/channel_store_fixture.h"
#include "tests/core/proc/attachments/picked_file.h"
#include "tests/core/proc/attachments/two_relay_pool.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using Answer = AppActionsBGAttachmentSend::Answer;

constexpr int64_t kChan = 31;
constexpr int64_t kPool = 8;
constexpr int64_t kTs = 1718000000123;
const std::string kTransfer = "uuid-s_1718000000123";

TEST(AttachmentSendTimeLimit, GrowsWithSizeAndCountWithinBounds) {
  char tmpl[] = "/tmp/vornel-limit-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto file = [&](const std::string& name, int64_t size) {
    const std::string path = (dir / name).string();
    { std::ofstream create(path); }
    fs::resize_file(path, size);
    return path;
  };
  const std::string five = file("a", 5 * 1024 * 1024);
  const std::string other = file("b", 5 * 1024 * 1024);
  const std::string one = file("c", 1024 * 1024);
  const std::string quarter = file("d", 1024 * 1024 / 4);  // 2.5 s rounds up to 3
  std::vector<std::string> sixty(60, one);
  const std::vector<std::pair<std::vector<std::string>, int64_t>> cases = {
      {{five, other}, 140},             // 100 + 10 + 30
      {{five, other, "/nope/x"}, 145},  // a missing path still counts 5 s
      {sixty, 600},                     // 930 held at 600
      {{}, 30},
      {{quarter}, 38},
  };
  for (const auto& [paths, seconds] : cases)
    EXPECT_EQ(AppActionsBGAttachmentSend::sendTimeLimit(paths).count(), seconds) << paths.size();
  fs::remove_all(dir);
}

class SendTest : public vornel_test::ChannelStoreTest {
 protected:
  SendTest() {
    vornel_test::qtApp();
    ProcBgAttachments::resetForNewWorker();
    auto data = vornel_test::testChannel(kChan, "uuid-s");
    data->relayPoolDbid = kPool;
    data->attachmentsBoxCuid = IdUtilz::cuid2();
    data->me = std::make_shared<SomebodyData>(-1, "me-uuid");
    box = data->attachmentsBoxCuid;
    channel = std::make_shared<ChannelState>(ChannelState{data, nullptr});
    net = std::make_unique<vornel_test::TwoRelayPool>(channel, kPool, clock);
    pool = net->pool;
    relays = net->relays;

    for (const char* sub : {"data", "picked", "peer"}) fs::create_directories(fs::path(dir) / sub);
    files = std::make_unique<AttachmentFileManager>((fs::path(dir) / "data").string(),
                                                    std::make_unique<CryptoIsolateManager>());
    runTask(files->initialize());
    auto lookup = [this](int64_t dbid) { return dbid == kChan ? channel : nullptr; };
    transfers =
        std::make_unique<AppActionsBGTransfers>(*files, boxes, lookup, [this](const IsoCmd& m) {
          toUI.push_back({m.className(), m.toMap()});
        });
    prepare = std::make_unique<AppActionsBGPrepare>(*files, lookup, ui, *transfers);
    makeSend();
  }
  ~SendTest() override {
    send.reset();
    prepare.reset();
    transfers.reset();
    relays.clear();
    pool.reset();
    net.reset();
    ProcBgAttachments::resetForNewWorker();
  }

  void makeSend() {
    send = std::make_unique<AppActionsBGAttachmentSend>(AppActionsBGAttachmentSend::Services{
        *files, boxes, *transfers, *prepare, ui,
        [this](int64_t dbid) { return dbid == kChan ? channel : nullptr; },
        [this](std::shared_ptr<OutMsgData> msg) { return buildNotice(std::move(msg)); },
        [this](const RelayMsgData& msg, int64_t ts) -> std::shared_ptr<MsgDataOutCache> {
          queued.emplace_back(msg.encData, ts);
          if (!queueWorks) return nullptr;
          return std::make_shared<MsgDataOutCache>(int64_t(queued.size()), kChan, 0, msg.encData,
                                                   ts);
        },
        [this](const MsgDataOutCache& entry) { withdrawn.push_back(entry.serial); }, clock});
  }

  // Stands for the engine's encryption: the message's attachment bundle as it stands. A
  // member, not a lambda: the send may be destroyed while this waits.
  QCoro::Task<std::optional<RelayMsgData>> buildNotice(std::shared_ptr<OutMsgData> msg) {
    built.push_back(msg);
    if (buildWait.count() > 0) {
      co_await clock.sleep(buildWait);
    }
    std::optional<RelayMsgData> out;
    if (buildWorks)
      out.emplace(msg->channelDbid, *msg->msgData.attachmentData(), 0, -1, 42, "me-uuid");
    co_return out;
  }

  std::string pick(const std::string& name, const QByteArray& bytes) {
    return vornel_test::writePickedFile(fs::path(dir) / "picked", name, bytes);
  }
  static QByteArray picture() {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    return SoftwareImageCodec::encodeJpeg(image, 90);
  }
  static QByteArray noise(int n, int seed) {
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed * 7) ^ (i >> 9));
    return b;
  }
  SendAttachmentsCmd command(std::vector<std::string> paths,
                             std::optional<std::string> package = std::nullopt) {
    return SendAttachmentsCmd(9, kChan, std::move(paths), {}, std::move(package), "look", kTs,
                              kTransfer, 0, false, 0);
  }
  Answer sendNow(const SendAttachmentsCmd& cmd) {
    return runTask(send->sendAttachmentsFromUI(cmd));
  }
  std::vector<AttachmentStatus> statuses() {
    std::vector<AttachmentStatus> out;
    if (auto record = boxes.loadAttachments(kChan, box, kTs))
      for (const auto& item : record->items) out.push_back(item.status);
    return out;
  }
  vornel_test::TestRelayService& service(int64_t dbid) { return net->service(dbid); }
  std::vector<UIAttachmentProgressCmd> progress() const {
    std::vector<UIAttachmentProgressCmd> out;
    for (const auto& [name, map] : toUI)
      if (name == "UIAttachmentProgressCmd") out.push_back(UIAttachmentProgressCmd::fromMap(map));
    return out;
  }
  int received() const {
    int n = 0;
    for (const auto& [name, map] : toUI) n += name == "UIAttachmentReceivedCmd";
    return n;
  }

  VirtualClock clock;
  std::shared_ptr<ChannelState> channel;
  std::string box;
  std::unique_ptr<vornel_test::TwoRelayPool> net;
  std::vector<std::shared_ptr<RelayState>> relays;
  std::shared_ptr<RelayPoolState> pool;
  MyVessaAttachments boxes{*root, cipher};
  std::unique_ptr<AttachmentFileManager> files;
  vornel_test::RecordingUISend ui;
  std::unique_ptr<AppActionsBGTransfers> transfers;
  std::unique_ptr<AppActionsBGPrepare> prepare;
  std::unique_ptr<AppActionsBGAttachmentSend> send;
  std::vector<std::pair<std::string, vessa::Map>> toUI;
  std::vector<std::shared_ptr<OutMsgData>> built;
  // What was put into the durable outgoing queue (the notification is held there while it is
  // on its way), and the entries taken out again because their message went.
  std::vector<std::pair<vessa::Bytes, int64_t>> queued;
  std::vector<int64_t> withdrawn;
  bool buildWorks = true;
  bool queueWorks = true;
  std::chrono::milliseconds buildWait{0};
};

TEST_F(SendTest, AFullSendUploadsNotifiesAndAPeerDecryptsTheFiles) {
  const QByteArray pic = picture();
  const QByteArray doc = noise(5'000'000, 3);  // two chunks with the picture
  const std::string picPath = pick("pic.jpg", pic);
  const std::string docPath = pick("doc.bin", doc);
  // The picker prepared the picture (and a file the message does not take).
  const std::string spare = pick("spare.jpg", picture());
  ASSERT_TRUE(runTask(prepare->prepareAttachmentsForPackage(PrepareAttachmentsCmd(
                          1, kChan, "pkg", {picPath, spare}, {}, 0, false, 0)))
                  .success);
  const auto& pkg = prepare->preparedPackages.at("pkg");
  const std::string preparedThumb = *pkg.itemsBySource.at(picPath)[0].thumbCuid;
  const std::string spareThumb = *pkg.itemsBySource.at(spare)[0].thumbCuid;
  toUI.clear();

  auto cmd = command({picPath, "/nope/missing.txt", docPath}, "pkg");
  cmd.names = {"", "", "  "};
  const Answer answer = sendNow(cmd);
  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  EXPECT_EQ(answer.attachmentKey, kTs);

  const auto record = boxes.loadAttachments(kChan, box, kTs);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->items.size(), 2u);
  EXPECT_EQ(statuses(), (std::vector<AttachmentStatus>{AttachmentStatus::complete,
                                                       AttachmentStatus::complete}));
  const AttachmentMeta& picMeta = record->items[0];
  EXPECT_EQ(picMeta.thumbCuid, preparedThumb);  // the prepared thumbnail was reused
  EXPECT_EQ(picMeta.mimeType, "image/jpeg");
  EXPECT_EQ(record->items[1].originalName, "doc.bin");
  EXPECT_EQ(record->items[1].sizeBytes, doc.size());
  // The package is used up: its unused thumbnail is gone, the taken one stays.
  EXPECT_FALSE(prepare->preparedPackages.contains("pkg"));
  EXPECT_TRUE(fs::exists(files->getThumbnailPath(kChan, preparedThumb)));
  EXPECT_FALSE(fs::exists(files->getThumbnailPath(kChan, spareThumb)));

  // The upload went to relay 1 in chunks of at most 3.5 MiB; the notification followed on it.
  const auto chunks = service(1).uploadedChunks();
  const int64_t total = *picMeta.encryptedSizeBytes + *record->items[1].encryptedSizeBytes;
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunk_data().size(), AppActionsBGTransfers::kChunkBytes);
  EXPECT_EQ(chunks[0].total_bytes(), static_cast<uint64_t>(total));
  // The relay learns neither the transfer id (it begins with the channel uuid) nor anything of
  // the record: no file name, type or size outside the encrypted message.
  EXPECT_EQ(chunks[0].transfer_id(), relayTransferName(kTransfer));
  EXPECT_EQ(chunks[0].metadata_json(), "");
  // (The notification stands in unencrypted here, so only the upload is searched.)
  std::string upload;
  for (const auto& chunk : chunks) upload += chunk.SerializeAsString();
  for (const std::string& secret :
       {std::string("doc.bin"), std::string("image/jpeg"), std::string("uuid-s")})
    EXPECT_EQ(upload.find(secret), std::string::npos) << secret;
  EXPECT_EQ(service(1).callCount(RelayMethod::SendMessage), 1);
  EXPECT_EQ(service(2).callCount(RelayMethod::SendAttachment), 0);
  EXPECT_EQ(service(2).callCount(RelayMethod::SendMessage), 0);

  // The notification: an attachment message with the transfer id, the record and thumbnails.
  ASSERT_EQ(built.size(), 1u);
  const MsgData& msg = built[0]->msgData;
  EXPECT_EQ(msg.type(), MsgType::attachment);
  EXPECT_EQ(msg.content(), "look");
  EXPECT_EQ(msg.userUuid(), "me-uuid");
  EXPECT_EQ(msg.content2(), kTransfer);
  EXPECT_EQ(msg.timestampMillis(), kTs);
  const auto bundle = AttachmentWireData::fromBytes(*msg.attachmentData());
  EXPECT_EQ(bundle.attachments.items.size(), 2u);
  EXPECT_TRUE(bundle.fileData.empty());
  ASSERT_TRUE(bundle.thumbnails.find(preparedThumb));

  // A peer pulls the transfer and decrypts each file with the channel's context.
  auto pulled = runTask(
      relays[0]->getAttachmentRPC(kTransfer, AttachmentTransferCancelToken(), nullptr, total));
  vessa::Bytes joined;
  for (const auto& c : pulled) joined.insert(joined.end(), c.begin(), c.end());
  ASSERT_EQ(static_cast<int64_t>(joined.size()), total);
  AttachmentFileManager peer((fs::path(dir) / "peer").string(),
                             std::make_unique<CryptoIsolateManager>());
  runTask(peer.initialize());
  const auto ctx = AppActionsBGAttachments::buildAttachmentCryptoContext(*channel->channelData);
  size_t at = 0;
  const std::vector<QByteArray> originals = {pic, doc};
  for (size_t i = 0; i < 2; ++i) {
    const auto& item = bundle.attachments.items[i];
    const auto n = static_cast<size_t>(*item.encryptedSizeBytes);
    peer.writeEncryptedFile(kChan, item.fileCuid,
                            vessa::Bytes(joined.begin() + at, joined.begin() + at + n));
    at += n;
    const vessa::Bytes plain = runTask(
        peer.readAttachment(kChan, "uuid-s", item.fileCuid, ctx.params(), ctx.cipherSequence()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.data()), plain.size()), originals[i]);
  }

  // Progress: encrypting per input, sending, complete; "transferring" then "complete" marks.
  const auto p = progress();
  ASSERT_GE(p.size(), 6u);
  EXPECT_EQ(p[0].message, "Encrypting 1/3...");
  EXPECT_EQ(p[1].message, "Encrypted 1/3");
  EXPECT_EQ(p.back().message, "Transfer complete");
  EXPECT_EQ(p.back().doneBytes, total);
  EXPECT_EQ(p[p.size() - 2].message, "Sent, sending notification...");
  EXPECT_EQ(received(), 1);
  EXPECT_TRUE(ui.endedActivities.contains("attachment_send:" + kTransfer));
  EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);
}

TEST_F(SendTest, UploadAndNotificationOutcomes) {
  const std::string path = pick("a.bin", noise(3000, 1));
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Answer answer;
    AttachmentStatus status;
    int uploadsOn1, uploadsOn2, messagesOn1, messagesOn2, cancelsOn1;
    std::size_t queued;  // held for a resend at the end
    std::optional<bool> sentStatus;
    // Relay 1 goes down while its upload is refused, so the pool's choice moves to relay 2.
    bool relay1DropsDuringUpload = false;
  };
  auto refuse = [this](int64_t dbid, RelayMethod m) {
    service(dbid).script().set(m, vornel_test::refusalScript("quota", 1));
  };
  const Case cases[] = {
      // Relay 1 refuses the upload; the pool's choice moves to relay 2, which takes the upload
      // and the notification.
      {"reselect",
       [&] {
         vornel_test::MethodScript slow = vornel_test::refusalScript("quota", 1);
         slow.delay = std::chrono::milliseconds(300);
         service(1).script().set(RelayMethod::SendAttachment, slow);
       },
       {true, kTs, std::nullopt},
       AttachmentStatus::complete,
       1,
       1,
       0,
       1,
       0,
       0,
       true,  // the message went: the sender's bubble shows sent now
       true},
      // The reselect gives relay 1 again: no second attempt.
      {"upload failed",
       [&] { refuse(1, RelayMethod::SendAttachment); },
       {false, kTs, "File upload failed: quota"},
       AttachmentStatus::error,
       1,
       0,
       0,
       0,
       0,
       0,
       std::nullopt},
      {"not built",
       [&] { buildWorks = false; },
       {false, kTs, "Failed to build notification message"},
       AttachmentStatus::error,
       1,
       0,
       0,
       0,
       1,
       0,
       std::nullopt},
      // The relay refuses the notification: it waits in the resend queue and the files stay.
      {"queued",
       [&] { refuse(1, RelayMethod::SendMessage); },
       {true, kTs, std::nullopt},
       AttachmentStatus::complete,
       1,
       0,
       1,
       0,
       0,
       1,
       false},
      {"not queued",
       [&] {
         refuse(1, RelayMethod::SendMessage);
         queueWorks = false;
       },
       {false, kTs, "Notification send failed: quota"},
       AttachmentStatus::error,
       1,
       0,
       1,
       0,
       1,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::pair<int64_t, RelayMethod>, int> before;
    for (int64_t d : {1, 2})
      for (auto m :
           {RelayMethod::SendAttachment, RelayMethod::SendMessage, RelayMethod::CancelAttachment})
        before[{d, m}] = service(d).callCount(m);
    auto count = [&](int64_t d, RelayMethod m) { return service(d).callCount(m) - before[{d, m}]; };
    built.clear();
    queued.clear();
    withdrawn.clear();
    ui.sentStatuses.clear();
    buildWorks = queueWorks = true;
    c.arrange();

    auto running = vornel_test::startTask(send->sendAttachmentsFromUI(command({path})));
    if (c.relay1DropsDuringUpload) {
      ASSERT_TRUE(
          vornel_test::spinUntil([&] { return count(1, RelayMethod::SendAttachment) == 1; }));
      relays[0]->status = RelayConnectionStatus::connecting;
      pool->updateRelayPoolStatus();
    }
    ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
    ASSERT_FALSE(running->failure);
    const Answer got = *running->value;
    EXPECT_EQ(got.success, c.answer.success);
    EXPECT_EQ(got.attachmentKey, c.answer.attachmentKey);
    EXPECT_EQ(got.error, c.answer.error);
    EXPECT_EQ(statuses(), std::vector<AttachmentStatus>{c.status});
    EXPECT_EQ(count(1, RelayMethod::SendAttachment), c.uploadsOn1);
    EXPECT_EQ(count(2, RelayMethod::SendAttachment), c.uploadsOn2);
    EXPECT_EQ(count(1, RelayMethod::SendMessage), c.messagesOn1);
    EXPECT_EQ(count(2, RelayMethod::SendMessage), c.messagesOn2);
    EXPECT_EQ(count(1, RelayMethod::CancelAttachment), c.cancelsOn1);
    // Every notification that was built was held while it was on its way; one that went was
    // taken out again.
    ASSERT_EQ(queued.size(), built.size() == 1 && buildWorks ? 1u : 0u);
    EXPECT_EQ(withdrawn.size(), c.sentStatus == std::optional<bool>(true) ? 1u : 0u);
    EXPECT_EQ(queueWorks ? queued.size() - withdrawn.size() : 0u, c.queued);
    if (c.queued) {
      // The very message that was built goes to the queue, under the message's key.
      EXPECT_EQ(queued[0].first, *built[0]->msgData.attachmentData());
      EXPECT_EQ(queued[0].second, kTs);
      // The relay still holds the files the queued notice points at.
      if (c.answer.success) {
        EXPECT_TRUE(service(1).attachment(relayTransferName(kTransfer)));
      }
    }
    if (c.sentStatus) {
      ASSERT_EQ(ui.sentStatuses.size(), 1u);
      EXPECT_EQ(ui.sentStatuses[0].success, *c.sentStatus);
    } else {
      EXPECT_TRUE(ui.sentStatuses.empty());
    }
    EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);
    for (int64_t d : {1, 2}) service(d).script().clear();
    relays[0]->status = RelayConnectionStatus::connected;
    pool->updateRelayPoolStatus();
  }
}

TEST_F(SendTest, TheSmallestFileTravelsAsOneChunkOfItsEncryptedBytes) {
  const Answer answer = sendNow(command({pick("empty.txt", QByteArray())}));
  ASSERT_TRUE(answer.success) << answer.error.value_or("");
  const auto record = boxes.loadAttachments(kChan, box, kTs);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->items[0].sizeBytes, 0);
  const int64_t encrypted = record->items[0].encryptedSizeBytes.value_or(0);
  EXPECT_GT(encrypted, 0);  // the cipher chain's own bytes
  const auto chunks = service(1).uploadedChunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(static_cast<int64_t>(chunks[0].chunk_data().size()), encrypted);
  EXPECT_EQ(chunks[0].total_bytes(), static_cast<uint64_t>(encrypted));
  EXPECT_EQ(chunks[0].total_chunks(), 1u);
}

TEST_F(SendTest, FailuresBeforeTheUploadAnswerTheirTexts) {
  const std::string path = pick("a.bin", noise(100, 2));
  EXPECT_EQ(sendNow(command({"/nope/a", "/nope/b"})).error, "No files could be processed");
  auto unknown = command({path});
  unknown.channel = 77;
  EXPECT_EQ(sendNow(unknown).error, "Channel not found");
  EXPECT_TRUE(statuses().empty());

  channel->relayPoolState = nullptr;
  const Answer noRelay = sendNow(command({path}));
  channel->relayPoolState = pool;
  EXPECT_EQ(noRelay.error, "Relay pool not connected");
  EXPECT_EQ(noRelay.attachmentKey, kTs);
  EXPECT_EQ(statuses(), std::vector<AttachmentStatus>{AttachmentStatus::error});
  EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);

  // A package of another channel is not used and survives the send.
  prepare->preparedPackages["foreign"] = PreparedAttachmentPackage{kChan + 5, "uuid-x", {}};
  EXPECT_TRUE(sendNow(command({path}, "foreign")).success);
  EXPECT_TRUE(prepare->preparedPackages.contains("foreign"));
}

TEST_F(SendTest, TheHandlerAnswersAtItsLimitWhileTheSendGoesOn) {
  const std::string path = pick("a.bin", noise(100, 4));
  buildWait = std::chrono::minutes(5);  // the notification takes longer than the 35 s limit
  std::vector<std::pair<std::string, vessa::Map>> replies;
  AppActionsBGAttachmentSend::Send reply = [&](const IsoCmd& m) {
    replies.push_back({m.className(), m.toMap()});
  };
  auto running = vornel_test::startTask(send->sendAttachmentsCmd(command({path}), reply));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !built.empty(); }));
  clock.advance(std::chrono::seconds(34));
  EXPECT_TRUE(replies.empty());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
  ASSERT_EQ(replies.size(), 1u);
  const auto result = SendAttachmentsResult::fromMap(replies[0].second);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.attachmentKey, std::nullopt);
  EXPECT_EQ(result.error,
            "Attachment processing timeout (35s). Large files may need to be sent individually.");

  // The send itself goes on to its end.
  clock.advance(std::chrono::minutes(5));
  ASSERT_TRUE(vornel_test::spinUntil([&] {
    const auto p = progress();
    return !p.empty() && p.back().message == "Transfer complete";
  }));
  EXPECT_EQ(statuses(), std::vector<AttachmentStatus>{AttachmentStatus::complete});
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(SendTest, ClosingWhileTheSendWaitsAnswersTheFailure) {
  const std::string path = pick("a.bin", noise(100, 5));
  buildWait = std::chrono::seconds(10);  // well within the handler's limit
  std::vector<std::pair<std::string, vessa::Map>> replies;
  AppActionsBGAttachmentSend::Send reply = [&](const IsoCmd& m) {
    replies.push_back({m.className(), m.toMap()});
  };
  auto running = vornel_test::startTask(send->sendAttachmentsCmd(command({path}), reply));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !built.empty(); }));
  send.reset();
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
  ASSERT_EQ(replies.size(), 2u);
  const auto result = SendAttachmentsResult::fromMap(replies[0].second);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "AppActionsBGAttachmentSend is closed");
  EXPECT_EQ(replies[1].first, "MiscError");
  EXPECT_EQ(service(1).callCount(RelayMethod::SendMessage), 0);
}

// A worker that dies while its notification is on its way: the record already says the
// message went and the built notification waits in the durable outgoing queue, so the next
// start sends those very bytes again (a copy the members know) instead of a second message.
TEST_F(SendTest, ANotificationOnItsWayIsHeldForAResendAndNeverBuiltTwice) {
  const std::string path = pick("a.bin", noise(100, 7));
  service(1).script().hold(RelayMethod::SendMessage);
  auto running = vornel_test::startTask(send->sendAttachmentsFromUI(command({path})));
  ASSERT_TRUE(vornel_test::spinUntil(
      [&] { return service(1).callCount(RelayMethod::SendMessage) == 1; }));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].first, *built.at(0)->msgData.attachmentData());
  const auto record = boxes.loadAttachments(kChan, box, kTs);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->messageSent());

  send.reset();  // the worker dies before the relay answers
  service(1).script().release(RelayMethod::SendMessage);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
  EXPECT_TRUE(withdrawn.empty());  // still held: the resend goes out at the next start
  EXPECT_EQ(built.size(), 1u);
}

}  // namespace
