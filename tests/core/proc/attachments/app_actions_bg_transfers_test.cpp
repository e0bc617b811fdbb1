// The transfer registry, the key and chunk rules, and retry and cancel of a transfer against two
// live test relays of one pool (mode single: the pool's own choice is relay 1) with a real
// record store and the stored encrypted files on disk.
#include "core/proc/attachments/app_actions_bg_transfers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_state.h"
#include "core/utilz/id_utilz.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/channel_store_fixture.h"
#include "tests/core/proc/attachments/two_relay_pool.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::RelayMethod;
using vornel_test::runTask;

constexpr int64_t kChan = 11;
constexpr int64_t kPool = 7;
const std::string kTransfer = "uuid-a_1700";
constexpr int64_t kKey = 1700;

// The registry rules need no relay, store or file: the operations that use them are not run.
class RegistryTest : public ::testing::Test {
 protected:
  MyVessaAttachments boxes;
  AttachmentFileManager files{"/nonexistent-data", std::make_unique<CryptoIsolateManager>()};
  AppActionsBGTransfers transfers{files, boxes, nullptr, nullptr};
};

TEST_F(RegistryTest, TokensAreSharedUntilClearedAndNeverReset) {
  AttachmentTransferCancelToken upload = transfers.getCancelToken("c_1");
  transfers.getCancelToken("c_1").cancel();
  EXPECT_TRUE(upload.isCancelled());  // the registered token is the upload's

  // A retry replaces the token: the old holder stays cancelled, the new one starts clear.
  transfers.clearCancelToken("c_1");
  AttachmentTransferCancelToken retry = transfers.getCancelToken("c_1");
  EXPECT_FALSE(retry.isCancelled());
  EXPECT_TRUE(upload.isCancelled());

  transfers.trackTransferRelay("c_1", 5);
  transfers.trackTransferRelay("c_1", 6);
  transfers.trackTransferRelay("c_2", 7);
  EXPECT_EQ(transfers.trackedRelayDbid("c_1"), 6);
  transfers.clearTransferState("c_1");
  EXPECT_EQ(transfers.trackedRelayDbid("c_1"), std::nullopt);
  EXPECT_EQ(transfers.trackedRelayDbid("c_2"), 7);
  EXPECT_FALSE(transfers.getCancelToken("c_1").isCancelled());
  EXPECT_FALSE(retry.isCancelled());  // clearing cancels nothing
}

TEST(AppActionsBGTransfers, KeyIsTheLastPartOfTheTransferId) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"5b0c2f4e-8d1a_1718000000123", 1718000000123},
      {"a_b_c_42", 42},
      {"_7", 7},
      {"uuid_-3", -3},
      {"1718000000123", std::nullopt},
      {"uuid_", std::nullopt},
      {"uuid_12x", std::nullopt},
      {"uuid_ 12", std::nullopt},
      {"uuid_99999999999999999999", std::nullopt},
  };
  for (const auto& [id, key] : cases)
    EXPECT_EQ(AppActionsBGTransfers::attachmentKeyFromTransferId(id), key) << id;
}

TEST(AppActionsBGTransfers, ChunksAreConsecutiveCopiesWithTheRestLast) {
  constexpr size_t k = AppActionsBGTransfers::kChunkBytes;
  EXPECT_EQ(k, 3u * 1024 * 1024 + 512 * 1024);
  const auto none = AppActionsBGTransfers::chunkUploadBytes({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());

  for (size_t total : {size_t{1}, k, k + 1, 2 * k + 17}) {
    SCOPED_TRACE(total);
    vessa::Bytes bytes(total);
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / k);
    const auto chunks = AppActionsBGTransfers::chunkUploadBytes(bytes);
    ASSERT_EQ(chunks.size(), (total + k - 1) / k);
    vessa::Bytes joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].size(), i + 1 < chunks.size() ? k : total - k * i);
      joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
    }
    EXPECT_EQ(joined, bytes);

    // The same chunks from the bytes split over files of uneven lengths (an empty one among
    // them), each chunk read when it is taken, in any order.
    for (size_t piece : {size_t{7}, k - 1, size_t{1024 * 1024 + 3}}) {
      SCOPED_TRACE(piece);
      std::vector<AppActionsBGTransfers::UploadFile> files;
      size_t reads = 0;
      auto readFrom = [&bytes, &reads](size_t start) {
        return [&bytes, &reads, start](int64_t offset, uint8_t* into, size_t n) {
          ++reads;
          std::memcpy(into, bytes.data() + start + offset, n);
        };
      };
      for (size_t at = 0; at < total; at += piece) {
        files.push_back({static_cast<int64_t>(std::min(piece, total - at)), readFrom(at)});
        if (at == 0) files.push_back({0, readFrom(at)});
      }
      const AttachmentUploadChunks lazy = AppActionsBGTransfers::uploadChunksOf(std::move(files));
      EXPECT_EQ(reads, 0u);  // nothing is read before a chunk is taken
      ASSERT_EQ(lazy.size(), chunks.size());
      EXPECT_EQ(lazy.totalBytes(), static_cast<int64_t>(total));
      for (size_t i = chunks.size(); i-- > 0;) EXPECT_EQ(lazy.take(i), chunks[i]) << i;
    }
  }
  // No files: one empty chunk. A read that fails fails the taking of its chunk.
  const AttachmentUploadChunks empty = AppActionsBGTransfers::uploadChunksOf({});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty.take(0).empty());
  const AttachmentUploadChunks failing = AppActionsBGTransfers::uploadChunksOf(
      {{5, [](int64_t, uint8_t*, size_t) { throw std::runtime_error("Cannot read"); }}});
  EXPECT_THROW(failing.take(0), std::runtime_error);
}

// Two connected relays (dbids 1 and 2) in one pool carrying the channel.
class TransferOpsTest : public vornel_test::ChannelStoreTest {
 protected:
  TransferOpsTest() {
    vornel_test::qtApp();
    auto data = vornel_test::testChannel(kChan, "uuid-a");
    data->relayPoolDbid = kPool;
    data->attachmentsBoxCuid = IdUtilz::cuid2();
    box = data->attachmentsBoxCuid;
    channel = std::make_shared<ChannelState>(ChannelState{data, nullptr});
    net = std::make_unique<vornel_test::TwoRelayPool>(channel, kPool, clock);
    pool = net->pool;
    relays = net->relays;

    fs::create_directories(fs::path(dir) / "data");
    files = std::make_unique<AttachmentFileManager>((fs::path(dir) / "data").string(),
                                                    std::make_unique<CryptoIsolateManager>());
    runTask(files->initialize());
    transfers = makeTransfers();
  }
  ~TransferOpsTest() override {
    transfers.reset();
    relays.clear();
    pool.reset();
    net.reset();
  }

  std::unique_ptr<AppActionsBGTransfers> makeTransfers() {
    return std::make_unique<AppActionsBGTransfers>(
        *files, boxes,
        [this](int64_t dbid) -> std::shared_ptr<ChannelState> {
          if (dbid == kChan) return channel;
          if (dbid == kChan + 1) return bare;
          return nullptr;
        },
        [this](const IsoCmd& m) {
          sent.push_back({m.className(), m.toMap()});
        });
  }

  // Stored encrypted files of the given sizes (each with a thumbnail) and their record.
  std::vector<vessa::Bytes> storeMessage(int64_t key, const std::vector<size_t>& sizes) {
    std::vector<AttachmentMeta> items;
    std::vector<vessa::Bytes> stored;
    for (size_t n : sizes) {
      vessa::Bytes bytes(n);
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + stored.size());
      const std::string id = IdUtilz::cuid2();
      const std::string thumb = IdUtilz::cuid2();
      files->writeEncryptedFile(kChan, id, bytes);
      files->writeEncryptedFile(kChan, thumb, vessa::Bytes{1, 2, 3});
      AttachmentMetaOptions options;
      options.thumbCuid = thumb;
      options.encryptedSizeBytes = static_cast<int64_t>(n);
      items.emplace_back(id, "f.bin", "application/octet-stream", static_cast<int64_t>(n) - 1,
                         options);
      stored.push_back(std::move(bytes));
    }
    boxes.storeAttachments(kChan, box, key, std::make_shared<MsgDataAttachments>(items));
    return stored;
  }
  std::vector<AttachmentStatus> statuses(int64_t key) {
    std::vector<AttachmentStatus> out;
    if (auto record = boxes.loadAttachments(kChan, box, key))
      for (const auto& item : record->items) out.push_back(item.status);
    return out;
  }
  vornel_test::TestRelayService& service(int64_t dbid) { return net->service(dbid); }
  // The data of every chunk relay `dbid` received, joined.
  vessa::Bytes uploaded(int64_t dbid) {
    vessa::Bytes out;
    for (const auto& c : service(dbid).uploadedChunks())
      out.insert(out.end(), c.chunk_data().begin(), c.chunk_data().end());
    return out;
  }
  // The progress notices sent: (status, message, done, total).
  std::vector<std::tuple<int64_t, std::string, int64_t, int64_t>> progress() const {
    std::vector<std::tuple<int64_t, std::string, int64_t, int64_t>> out;
    for (const auto& [name, map] : sent) {
      if (name != std::string("UIAttachmentProgressCmd")) continue;
      const auto p = UIAttachmentProgressCmd::fromMap(map);
      EXPECT_EQ(p.file, kTransfer);
      EXPECT_EQ(p.transferId, kTransfer);
      out.emplace_back(p.status, p.message, p.doneBytes, p.totalBytes);
    }
    return out;
  }
  int receivedNotices() const {
    int n = 0;
    for (const auto& [name, map] : sent) n += name == std::string("UIAttachmentReceivedCmd");
    return n;
  }
  std::optional<std::string> retry(int64_t channelDbid = kChan, int64_t key = kKey,
                                   std::optional<std::string> transferId = kTransfer) {
    return runTask(transfers->retryAttachmentTransfer(channelDbid, key, transferId));
  }
  std::optional<std::string> cancel(const std::string& transferId, int64_t channelDbid = kChan) {
    return runTask(transfers->cancelAttachmentTransfer(channelDbid, transferId));
  }

  VirtualClock clock;
  std::shared_ptr<ChannelState> channel;
  // A channel without an attachment box (cleared by the tests that need it).
  std::shared_ptr<ChannelState> bare = std::make_shared<ChannelState>(
      ChannelState{vornel_test::testChannel(kChan + 1, "uuid-b"), nullptr});
  std::string box;
  std::unique_ptr<vornel_test::TwoRelayPool> net;
  std::vector<std::shared_ptr<RelayState>> relays;
  std::shared_ptr<RelayPoolState> pool;
  MyVessaAttachments boxes{*root, cipher};
  std::unique_ptr<AttachmentFileManager> files;
  std::unique_ptr<AppActionsBGTransfers> transfers;
  std::vector<std::pair<std::string, vessa::Map>> sent;
};

TEST_F(TransferOpsTest, RetryUploadsTheStoredBytesOnTheTrackedRelay) {
  constexpr size_t k = AppActionsBGTransfers::kChunkBytes;
  const auto stored = storeMessage(kKey, {k + 5, 40});
  // Relay 2 carried the transfer and is still connected: it is used although the pool's own
  // choice is relay 1.
  transfers->trackTransferRelay(kTransfer, 2);
  AttachmentTransferCancelToken before = transfers->getCancelToken(kTransfer);
  before.cancel();

  EXPECT_EQ(retry(), std::nullopt);
  vessa::Bytes joined = stored[0];
  joined.insert(joined.end(), stored[1].begin(), stored[1].end());
  const auto total = static_cast<int64_t>(joined.size());
  EXPECT_EQ(uploaded(2), joined);
  EXPECT_TRUE(service(1).uploadedChunks().empty());
  EXPECT_EQ(service(2).callCount(RelayMethod::CancelAttachment), 1);  // dropped first
  const auto chunks = service(2).uploadedChunks();
  ASSERT_EQ(chunks.size(), 2u);  // ceil((k + 45) / k), a fresh token let both through
  EXPECT_EQ(chunks[0].total_bytes(), static_cast<uint64_t>(total));
  // The thumbnails (stored encrypted) travel as the bundle's thumbnail section; the record
  // does not travel at all: the relay learns no name, type or size of a file.
  const auto record = boxes.loadAttachments(kChan, box, kKey);
  AttachmentBlobMap thumbs;
  for (const auto& item : record->items) thumbs.set(*item.thumbCuid, vessa::Bytes{1, 2, 3});
  const vessa::Bytes section = AttachmentWireData(*record, thumbs).thumbnailsToBytes();
  EXPECT_EQ(chunks[0].thumbnail_data(), std::string(section.begin(), section.end()));
  EXPECT_EQ(chunks[0].metadata_json(), "");
  EXPECT_EQ(service(2).receivedBytes().find("f.bin"), std::string::npos);
  EXPECT_EQ(service(2).receivedBytes().find("uuid-a"), std::string::npos);

  using P = std::tuple<int64_t, std::string, int64_t, int64_t>;
  EXPECT_EQ(progress(), (std::vector<P>{{1, "Sending...", static_cast<int64_t>(k), total},
                                        {1, "Sending...", total, total},
                                        {2, "Transfer complete", total, total}}));
  EXPECT_EQ(receivedNotices(), 2);  // transferring, then complete
  EXPECT_EQ(statuses(kKey), (std::vector<AttachmentStatus>{AttachmentStatus::complete,
                                                           AttachmentStatus::complete}));
  EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);
  EXPECT_TRUE(before.isCancelled());
}

TEST_F(TransferOpsTest, AFailedUploadIsTriedOnceMoreOnlyOnAnotherRelay) {
  struct Case {
    std::optional<int64_t> tracked;  // the relay that refuses
    std::optional<std::string> answer;
    int uploadsOn1, uploadsOn2;
  };
  const Case cases[] = {
      // The tracked relay 2 refuses; the pool's choice, relay 1, takes it.
      {2, std::nullopt, 1, 1},
      // Relay 1 (the pool's choice) refuses; the reselect gives relay 1 again: no second call.
      {std::nullopt, "File upload failed: quota", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracked.value_or(0));
    const int before1 = service(1).callCount(RelayMethod::SendAttachment);
    const int before2 = service(2).callCount(RelayMethod::SendAttachment);
    sent.clear();
    const auto stored = storeMessage(kKey, {10});
    const int64_t refusing = c.tracked.value_or(1);
    service(refusing).script().set(RelayMethod::SendAttachment,
                                   vornel_test::refusalScript("quota", 1));
    if (c.tracked) transfers->trackTransferRelay(kTransfer, *c.tracked);

    EXPECT_EQ(retry(), c.answer);
    EXPECT_EQ(service(1).callCount(RelayMethod::SendAttachment) - before1, c.uploadsOn1);
    EXPECT_EQ(service(2).callCount(RelayMethod::SendAttachment) - before2, c.uploadsOn2);
    // The attempt on the other relay carried the whole stored file again.
    if (c.uploadsOn1 && c.uploadsOn2) {
      EXPECT_EQ(uploaded(1), stored[0]);
    }
    const auto want = c.answer ? AttachmentStatus::error : AttachmentStatus::complete;
    EXPECT_EQ(statuses(kKey), std::vector<AttachmentStatus>{want});
    const auto last = progress().back();
    EXPECT_EQ(std::get<1>(last), c.answer ? "Send failed" : "Transfer complete");
    EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);
    service(refusing).script().clear();
  }
}

TEST_F(TransferOpsTest, RetryFailuresAnswerTextsAndMarkOnlyWhatWasStarted) {
  storeMessage(kKey, {10});
  boxes.storeAttachments(kChan, box, 5, std::make_shared<MsgDataAttachments>());
  struct Case {
    int64_t channel;
    int64_t key;
    std::optional<std::string> transferId;
    std::string answer;
  };
  const Case cases[] = {
      {kChan, kKey, std::nullopt, "Missing transferId"},
      {kChan, kKey, "", "Missing transferId"},
      {99, kKey, kTransfer, "Channel not found"},
      {kChan, 4, kTransfer, "Attachments not found"},
      {kChan, 5, kTransfer, "Attachments not found"},  // a record without items
      {kChan + 1, kKey, kTransfer, "Channel not configured for attachments"},
  };
  bare->channelData->attachmentsBoxCuid.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(retry(c.channel, c.key, c.transferId), c.answer);
  }
  channel->relayPoolState = nullptr;
  EXPECT_EQ(retry(), "Relay pool not connected");
  channel->relayPoolState = pool;
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(statuses(kKey), std::vector<AttachmentStatus>{AttachmentStatus::pending});
  for (int64_t d : {1, 2}) EXPECT_EQ(service(d).callCount(RelayMethod::SendAttachment), 0);

  // A file gone from disk: the error's text, no hang, the record marked failed.
  const auto record = boxes.loadAttachments(kChan, box, kKey);
  files->deleteAttachment(kChan, record->items[0].fileCuid);
  const auto answer = retry();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("Attachment file not found"), std::string::npos) << *answer;
  EXPECT_EQ(statuses(kKey), std::vector<AttachmentStatus>{AttachmentStatus::error});
  EXPECT_EQ(progress().back(),
            std::make_tuple(int64_t{3}, std::string("Send failed"), int64_t{0}, int64_t{0}));
  EXPECT_EQ(service(1).callCount(RelayMethod::SendAttachment), 0);
  EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);
}

TEST_F(TransferOpsTest, CancelStopsTheTokenMarksTheRecordAndAsksTheRelay) {
  storeMessage(kKey, {10});
  // An upload holding the token sees the cancel; the registry forgets the transfer.
  AttachmentTransferCancelToken running = transfers->getCancelToken(kTransfer);
  transfers->trackTransferRelay(kTransfer, 2);
  // Relay 2 knows no such transfer and says so; the reselected relay 1 answers the same.
  EXPECT_EQ(cancel(kTransfer), "unknown transfer");
  EXPECT_TRUE(running.isCancelled());
  EXPECT_EQ(service(2).callCount(RelayMethod::CancelAttachment), 1);
  EXPECT_EQ(service(1).callCount(RelayMethod::CancelAttachment), 1);
  EXPECT_EQ(statuses(kKey), std::vector<AttachmentStatus>{AttachmentStatus::error});
  EXPECT_EQ(receivedNotices(), 1);
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(transfers->trackedRelayDbid(kTransfer), std::nullopt);

  // A relay that still holds the upload drops it: success.
  storeMessage(kKey, {10});
  ASSERT_EQ(retry(), std::nullopt);
  EXPECT_EQ(cancel(kTransfer), std::nullopt);

  // No key in the transfer id: nothing is marked; no pool: the answer says so, still marked.
  sent.clear();
  EXPECT_EQ(cancel("no-key"), "unknown transfer");
  EXPECT_EQ(receivedNotices(), 0);
  storeMessage(kKey, {10});
  channel->relayPoolState = nullptr;
  EXPECT_EQ(cancel(kTransfer), "Relay pool not connected");
  channel->relayPoolState = pool;
  EXPECT_EQ(statuses(kKey), std::vector<AttachmentStatus>{AttachmentStatus::error});
  EXPECT_EQ(cancel(kTransfer, 99), "Channel not found");
  // Nothing registered is left behind.
  EXPECT_FALSE(transfers->getCancelToken(kTransfer).isCancelled());
}

TEST_F(TransferOpsTest, HandlersReplyOnceAndAClosedObjectAnswersFailure) {
  std::vector<vessa::Map> replies;
  AppActionsBGTransfers::Send reply = [&](const IsoCmd& m) { replies.push_back(m.toMap()); };
  runTask(transfers->retryAttachmentTransferCmd(
      RetryAttachmentTransferCmd(3, kChan, kKey, std::nullopt), reply));
  runTask(transfers->cancelAttachmentTransferCmd(CancelAttachmentTransferCmd(4, 99, "x_1"), reply));
  ASSERT_EQ(replies.size(), 2u);
  const auto retried = RetryAttachmentTransferResult::fromMap(replies[0]);
  EXPECT_EQ(retried.id, 3);
  EXPECT_FALSE(retried.success);
  EXPECT_EQ(retried.error, "Missing transferId");
  const auto cancelled = CancelAttachmentTransferResult::fromMap(replies[1]);
  EXPECT_EQ(cancelled.id, 4);
  EXPECT_EQ(cancelled.error, "Channel not found");

  // Closed while the relay call is on its way: the retry ends closed and the handler answers
  // the failure without touching the freed object.
  storeMessage(kKey, {10});
  replies.clear();
  const RetryAttachmentTransferCmd cmd(5, kChan, kKey, kTransfer);
  auto running = vornel_test::startTask(transfers->retryAttachmentTransferCmd(cmd, reply));
  ASSERT_FALSE(running->ended());
  transfers.reset();
  ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
  ASSERT_EQ(replies.size(), 1u);
  const auto closed = RetryAttachmentTransferResult::fromMap(replies[0]);
  EXPECT_FALSE(closed.success);
  EXPECT_EQ(closed.error, "AppActionsBGTransfers is closed");
  EXPECT_EQ(service(1).callCount(RelayMethod::SendAttachment), 0);
}

TEST_F(TransferOpsTest, AStatusMarkWithoutARecordTellsNobody) {
  transfers->markAttachmentsStatus(kChan, box, 4242, AttachmentStatus::error);
  EXPECT_TRUE(sent.empty());
  storeMessage(kKey, {3, 4});
  transfers->markAttachmentsStatus(kChan, box, kKey, AttachmentStatus::expired);
  ASSERT_EQ(sent.size(), 1u);
  const auto notice = UIAttachmentReceivedCmd::fromMap(sent[0].second);
  EXPECT_EQ(notice.key, kKey);
  EXPECT_EQ(notice.count, 2);
  EXPECT_EQ(statuses(kKey),
            (std::vector<AttachmentStatus>{AttachmentStatus::expired, AttachmentStatus::expired}));
}

}  // namespace
