// Attachment transfers of a relay state against the test relay: the chunk fields, progress,
// the upload deadline, cancels by token, the relay's cancel call, and downloads that must
// arrive whole, in order and within their expected size.
#include <gtest/gtest.h>

#include "core/relay/grpc_status_error.h"
#include "core/relay/relay_channel_name.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_state_fixture.h"

namespace {

using vornel_test::Member;
using vornel_test::RelayMethod;
using vornel_test::runTask;
using vornel_test::spinUntil;
using vornel_test::startTask;
using namespace std::chrono_literals;

using RelayAttachmentTest = vornel_test::RelayStateFixture;

// Copies character by character into raw bytes, so what a test writes as text can be compared
// directly with the chunk data that a download returns.
vessa::Bytes bytes(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

// Builds an upload whose announced total is the sum of its parts, so "aaaa", "bb" and "cccccc"
// give 4 + 2 + 6 = 12. The default channel 11 is one of the two that the fixture adds to each
// member. Tests that need another total, or chunks read on demand, pass small or empty parts and
// overwrite those fields afterwards.
AttachmentUploadData upload(const std::string& transferId, std::vector<std::string> parts,
                            int64_t channelDbid = 11) {
  AttachmentUploadData u;
  u.channelDbid = channelDbid;
  u.transferId = transferId;
  u.metadataJson = R"({"files":1})";
  u.thumbnail = bytes("thumb");
  std::vector<vessa::Bytes> chunks;
  for (const std::string& part : parts) {
    chunks.push_back(bytes(part));
    u.totalBytes += static_cast<int64_t>(part.size());
  }
  u.chunks = std::move(chunks);
  return u;
}

// The transfer id inside the chunk is the same whatever name the chunk is served under. Cases
// therefore differ only by sequence number, total and data.
messaging::AttachmentChunk servedChunk(uint32_t seq, uint32_t total, const std::string& data) {
  messaging::AttachmentChunk c;
  c.set_transfer_id("t-served");
  c.set_sequence_number(seq);
  c.set_total_chunks(total);
  c.set_chunk_data(data);
  return c;
}

// The status a download raised; OK when it returned.
grpc::Status downloadStatus(Member& m, const std::string& transferId,
                            std::optional<int64_t> expected,
                            std::vector<int64_t>* progress = nullptr,
                            AttachmentTransferCancelToken token = {}) {
  // Only a GrpcStatusError becomes a status; any other exception leaves the helper and fails the
  // test. The downloaded files are dropped, while the progress list keeps what was reported before
  // a failure, so a caller can check how far the download came.
  try {
    runTask(m.state.getAttachmentRPC(
        transferId, token,
        [&](int64_t n) {
          if (progress) progress->push_back(n);
        },
        expected));
    return grpc::Status::OK;
  } catch (const GrpcStatusError& e) {
    return e.status();
  }
}

TEST(UploadDeadline, OneSecondPerStartedTenthOfAMebibytePlusThirty) {
  // The tenths are rounded up: 100 bytes start one tenth, giving 31 s; 1048576 bytes are ten
  // tenths, giving 40 s; a single byte more starts an eleventh, giving 41 s. A negative size adds
  // nothing to the 30 s.
  const std::pair<int64_t, int64_t> cases[] = {{0, 30},       {100, 31},     {1048576, 40},
                                               {1572864, 45}, {1048577, 41}, {-1, 30}};
  for (auto [size, seconds] : cases) {
    EXPECT_EQ(GrpcService::uploadDeadline(size), std::chrono::seconds(seconds)) << size;
  }
}

TEST_F(RelayAttachmentTest, UploadSendsOrderedChunksAndTheDownloadReturnsThemWhole) {
  Member& sender = member("user-1");
  Member& receiver = member("user-2");
  ASSERT_EQ(sender.connect(), RelayConnectResult::connected);
  ASSERT_EQ(receiver.connect(), RelayConnectResult::connected);

  // A transfer id begins with the channel uuid: the relay gets the transfer's relay name.
  vornel_test::QlogCapture log;
  const std::string transferId = "uuid-a_1700000000000";
  AttachmentUploadData u = upload(transferId, {"aaaa", "bb", "cccccc"});
  std::vector<int64_t> sent;
  u.onProgress = [&](int64_t n) { sent.push_back(n); };
  EXPECT_EQ(runTask(sender.state.sendAttachmentRPC(u)), std::nullopt);
  // Progress is the running total of bytes, not the size of each chunk: 4, then 4 + 2, then 6 + 6.
  EXPECT_EQ(sent, (std::vector<int64_t>{4, 6, 12}));

  const auto chunks = service.uploadedChunks();
  ASSERT_EQ(chunks.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].transfer_id(), relayTransferName(transferId));
    EXPECT_EQ(chunks[i].sequence_number(), i);
    EXPECT_EQ(chunks[i].total_chunks(), 3u);
    // Only the first chunk names the sender, the channel and what the transfer holds.
    const bool first = i == 0;
    // A protobuf scalar that was left unset reads back as zero or as an empty string, so those
    // values stand for "not sent" on the second and third chunk.
    EXPECT_EQ(chunks[i].from_rly_user_id(), first ? sender.state.relayUserID : 0);
    EXPECT_EQ(chunks[i].to_rly_chan_id(), first ? sender.state.dbidToRelayChanId.at(11) : 0);
    EXPECT_EQ(chunks[i].metadata_json(), first ? R"({"files":1})" : "");
    EXPECT_EQ(chunks[i].thumbnail_data(), first ? "thumb" : "");
    EXPECT_EQ(chunks[i].total_bytes(), first ? 12u : 0u);
  }
  EXPECT_EQ(chunks[2].chunk_data(), "cccccc");

  // The receiver derives the same name from the same transfer id.
  std::vector<int64_t> received;
  auto files = runTask(receiver.state.getAttachmentRPC(
      transferId, {}, [&](int64_t n) { received.push_back(n); }, 12));
  EXPECT_EQ(files, (std::vector<vessa::Bytes>{bytes("aaaa"), bytes("bb"), bytes("cccccc")}));
  EXPECT_EQ(received, (std::vector<int64_t>{4, 6, 12}));
  // Success here also shows that the download left the transfer on the relay: a cancel for a
  // transfer the relay does not hold comes back with an error text.
  EXPECT_EQ(runTask(receiver.state.cancelAttachmentRPC(transferId)), std::nullopt);
  EXPECT_FALSE(service.attachment(relayTransferName(transferId)));

  // Neither the relay nor a log line saw the id, nor the uuid it begins with.
  EXPECT_EQ(service.receivedBytes().find("uuid-a"), std::string::npos);
  EXPECT_FALSE(log.contains("uuid-a"));
  // The fingerprint must be there, so the check for the missing uuid cannot pass merely because
  // nothing was logged about the transfer.
  EXPECT_TRUE(log.contains(secretFingerprint(transferId)));
}

TEST_F(RelayAttachmentTest, AnUploadTooLargeForTheWiresTotalIsRefusedBeforeAnyChunk) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // The announced total decides; the chunks here stay small.
  for (const int64_t total : {int64_t{0x100000000}, int64_t{0x100000000} + 12, int64_t{-1}}) {
    AttachmentUploadData u = upload("t-big", {"x"});
    u.totalBytes = total;
    const auto error = runTask(m.state.sendAttachmentRPC(std::move(u)));
    ASSERT_TRUE(error) << total;
    // A reverse search limited to position 0 matches only at the start of the text, so the rest of
    // the message may vary.
    EXPECT_EQ(error->rfind("Attachment too large for the relay: ", 0), 0u) << *error;
  }
  EXPECT_EQ(service.callCount(RelayMethod::SendAttachment), 0);
  // The largest total the wire holds still goes.
  AttachmentUploadData largest = upload("t-edge", {"x"});
  largest.totalBytes = RelayState::kMaxAttachmentUploadBytes;
  EXPECT_EQ(runTask(m.state.sendAttachmentRPC(std::move(largest))), std::nullopt);
  ASSERT_EQ(service.uploadedChunks().size(), 1u);
  EXPECT_EQ(service.uploadedChunks()[0].total_bytes(), 0xFFFFFFFFu);
}

TEST_F(RelayAttachmentTest, UploadRefusalsComeBackAsTexts) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // A channel this relay never mapped: no call at all.
  EXPECT_EQ(runTask(m.state.sendAttachmentRPC(upload("t-1", {"x"}, 99))),
            std::optional<std::string>("Channel not registered on relay"));
  EXPECT_EQ(service.callCount(RelayMethod::SendAttachment), 0);

  // A refusal in the relay's answer is handed on word for word, whereas the failed call scripted
  // next is turned into a fixed text in which the relay's own "big" does not appear. Each script
  // is set for one call, and neither outcome takes the relay offline.
  service.script().set(RelayMethod::SendAttachment, vornel_test::refusalScript("quota", 1));
  EXPECT_EQ(runTask(m.state.sendAttachmentRPC(upload("t-2", {"x"}))),
            std::optional<std::string>("quota"));
  service.script().set(RelayMethod::SendAttachment,
                       vornel_test::statusScript(grpc::StatusCode::RESOURCE_EXHAUSTED, "big", 1));
  EXPECT_EQ(runTask(m.state.sendAttachmentRPC(upload("t-3", {"x"}))),
            std::optional<std::string>("Attachment too large (resource exhausted)"));
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
}

TEST_F(RelayAttachmentTest, TheUploadDeadlineRunsOnTheClockAndDoesNotClose) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // The relay's delay is far longer than the deadline, so only the client's own time limit can end
  // this upload.
  service.script().set(RelayMethod::SendAttachment, vornel_test::delayScript(600s, 1));
  // 100 bytes: 31 s.
  auto sending = startTask(m.state.sendAttachmentRPC(upload("t-1", {std::string(100, 'x')})));
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::SendAttachment) == 1; }));
  // This stops one second short of the limit. Turning the event loop for a moment afterwards gives
  // a deadline that fires too early the chance to show itself before the upload is checked as
  // still running.
  clock.advance(30s);
  spinUntil([] { return false; }, 50ms);
  EXPECT_FALSE(sending->ended());
  clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return sending->ended(); }));
  EXPECT_EQ(*sending->value, std::optional<std::string>("Upload timeout (deadline exceeded)"));
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
  EXPECT_TRUE(m.connState.offline.empty());
}

TEST_F(RelayAttachmentTest, ATokenCancelEndsTheUploadAsCancelledAndClosesTheClient) {
  struct Case {
    const char* name;
    int cancelAfter;  // chunks handed over before the token is set; 0: set at the start
  };
  int n = 0;
  // Each pass needs a new member and a new transfer id, because the cancel in the pass before has
  // closed that member's client.
  for (const Case& c : {Case{"before the first chunk", 0}, Case{"mid-upload", 2}}) {
    SCOPED_TRACE(c.name);
    Member& m = member("user-" + std::to_string(++n));
    ASSERT_EQ(m.connect(), RelayConnectResult::connected);
    // The relay's list of chunks grows across both passes, so a pass is judged by the difference
    // from this count.
    const size_t before = service.uploadedChunks().size();
    AttachmentUploadData u = upload("t-" + std::to_string(n), {"a", "b", "c", "d"});
    // Copies of a token share one state: cancelling this copy, or the one the progress callback
    // captures, reaches the upload that holds the original.
    AttachmentTransferCancelToken token = u.cancelToken;
    std::vector<int64_t> progress;
    if (c.cancelAfter == 0) token.cancel();
    u.onProgress = [&, token](int64_t sent) mutable {
      progress.push_back(sent);
      // The token is set from inside the callback for the second chunk, so the third is never
      // reported. With a count of 0 this never matches, since the list already has one entry when
      // it is compared.
      if (static_cast<int>(progress.size()) == c.cancelAfter) token.cancel();
    };
    EXPECT_EQ(runTask(m.state.sendAttachmentRPC(u)),
              std::optional<std::string>("Upload gRPC error: CANCELLED"));
    EXPECT_EQ(static_cast<int>(progress.size()), c.cancelAfter);
    // An upper bound and not an exact count: a chunk handed to the call may still be on its way
    // when the cancel overtakes it.
    EXPECT_LE(service.uploadedChunks().size() - before, static_cast<size_t>(c.cancelAfter));
    EXPECT_FALSE(service.attachment(relayTransferName(u.transferId)).has_value());
    // As every cancelled call, it closes the client, which reports the relay offline.
    ASSERT_TRUE(spinUntil([&] { return !m.connState.offline.empty(); }));
    EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
  }
}

TEST_F(RelayAttachmentTest, AChunkThatCannotBeReadEndsTheUploadWithItsError) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // Chunks read as the upload comes to them; the third one's read fails (a file cut short).
  AttachmentUploadData u = upload("t-read", {});
  std::vector<size_t> taken;
  // Four chunks of four bytes make up the 16 announced. The reader records each index before it
  // may throw, so the list also shows the failed read and proves that index 3 was never asked for.
  u.chunks = AttachmentUploadChunks(4, 16, [&taken](size_t index) {
    taken.push_back(index);
    if (index == 2) throw std::runtime_error("Cannot read the stored file");
    return bytes("abcd");
  });
  u.totalBytes = 16;
  std::vector<int64_t> progress;
  u.onProgress = [&](int64_t n) { progress.push_back(n); };
  // The exception's own text is appended to a fixed prefix; it does not escape from the upload.
  EXPECT_EQ(runTask(m.state.sendAttachmentRPC(u)),
            std::optional<std::string>("Failed to upload attachment: Cannot read the stored file"));
  EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(progress, (std::vector<int64_t>{4, 8}));  // only what was handed to the call
  EXPECT_FALSE(service.attachment(relayTransferName(u.transferId)).has_value());
}

TEST_F(RelayAttachmentTest, CloseWithAWriteInFlightEndsTheUploadAndReadsNoFurther) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // The relay takes nothing for a minute: a chunk's write stays in flight, beyond what the
  // transport buffers, while the next one has been read ahead.
  service.script().set(RelayMethod::SendAttachment, vornel_test::delayScript(60s, 1));
  constexpr size_t kChunk = 3 * 1024 * 1024;
  constexpr size_t kChunks = 8;
  AttachmentUploadData u = upload("t-close", {});
  // The callbacks move into the started task, and a failed assertion can leave this function while
  // that task still holds them. Shared ownership keeps the counters alive for as long as a
  // callback may use them.
  auto taken = std::make_shared<std::vector<size_t>>();
  u.chunks = AttachmentUploadChunks(kChunks, kChunks * kChunk, [taken](size_t index) {
    taken->push_back(index);
    return vessa::Bytes(kChunk, static_cast<uint8_t>(index));
  });
  u.totalBytes = kChunks * kChunk;
  auto handed = std::make_shared<int64_t>(0);
  u.onProgress = [handed](int64_t) { ++*handed; };
  auto sending = startTask(m.state.sendAttachmentRPC(std::move(u)));
  ASSERT_TRUE(spinUntil([&] { return service.callCount(RelayMethod::SendAttachment) == 1; }));
  // Two reads mean one chunk has gone to the call and the next has been fetched ahead.
  ASSERT_TRUE(spinUntil([&] { return taken->size() >= 2; }));
  spinUntil([] { return false; }, 50ms);
  ASSERT_FALSE(sending->ended());
  ASSERT_LT(taken->size(), kChunks);  // the upload is stuck midway

  // Started and not awaited, because the close needs the clock to move before it can end, and the
  // clock moves only further down.
  auto disconnect = startTask(m.state.disconnect());
  ASSERT_TRUE(spinUntil([&] { return !m.state.rpc->hasMessageSubscription(); }));
  spinUntil([] { return false; }, 50ms);
  // The clock jumps only after the subscription has gone and the loop has turned for a while, so
  // that the close is already waiting when its time limit passes.
  clock.advance(GrpcService::kShutdownBound);
  ASSERT_TRUE(spinUntil([&] { return disconnect->ended() && sending->ended(); }));
  // Two layers of optional: the outer one says that the task produced a result, the inner one
  // holds the error text. The outer must be checked before the inner is read.
  ASSERT_TRUE(sending->value.has_value());
  EXPECT_TRUE(sending->value->has_value());  // an error text, not success
  // At most the one chunk read ahead of those handed over, and nothing once the upload ended.
  const size_t readWhenEnded = taken->size();
  // With two chunks handed over, for example, at most three may have been read.
  EXPECT_LE(readWhenEnded, static_cast<size_t>(*handed) + 1);
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(taken->size(), readWhenEnded);
  EXPECT_EQ(m.state.status, RelayConnectionStatus::disconnected);
  EXPECT_FALSE(service.attachment(relayTransferName("t-close")).has_value());
}

TEST_F(RelayAttachmentTest, DownloadsFailRatherThanHandOnBadOrPartialData) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  // The end status is what the relay closes the stream with after the listed chunks; the code is
  // what the caller must see. They differ where the client itself finds the fault in a stream that
  // ended with OK.
  struct Case {
    const char* name;
    std::vector<messaging::AttachmentChunk> chunks;
    grpc::Status end;
    std::optional<int64_t> expected;
    grpc::StatusCode code;
    std::vector<int64_t> progress;
  };
  // A chunk is checked before it counts as progress. In "too many bytes" the second chunk would
  // make 4 + 4 = 8, above the expected 6, so only 4 is reported. In "out of order" number 2
  // arrives where 1 is due, so progress stops at 1. A stream that ends early has reported both of
  // its good chunks by the time the missing third is noticed.
  const Case cases[] = {
      {"whole",
       {servedChunk(0, 2, "1234"), servedChunk(1, 2, "56")},
       grpc::Status::OK,
       6,
       grpc::StatusCode::OK,
       {4, 6}},
      {"no expected size: the ceiling",
       {servedChunk(0, 1, "1234")},
       grpc::Status::OK,
       std::nullopt,
       grpc::StatusCode::OK,
       {4}},
      {"too many bytes",
       {servedChunk(0, 2, "1234"), servedChunk(1, 2, "5678")},
       grpc::Status::OK,
       6,
       grpc::StatusCode::OUT_OF_RANGE,
       {4}},
      {"out of order",
       {servedChunk(0, 3, "1"), servedChunk(2, 3, "3"), servedChunk(1, 3, "2")},
       grpc::Status::OK,
       3,
       grpc::StatusCode::DATA_LOSS,
       {1}},
      {"ends before the last chunk",
       {servedChunk(0, 3, "1"), servedChunk(1, 3, "2")},
       grpc::Status::OK,
       3,
       grpc::StatusCode::DATA_LOSS,
       {1, 2}},
      {"stream error mid-way",
       {servedChunk(0, 3, "1")},
       grpc::Status(grpc::StatusCode::UNAVAILABLE, "relay went away"),
       3,
       grpc::StatusCode::UNAVAILABLE,
       {1}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids follow the order of the table: "t-1" is the whole transfer and "t-6" the stream error.
    // The two downloads after the loop rely on this, so a case inserted before them shifts the ids
    // they name.
    const std::string id = "t-" + std::to_string(++n);
    service.serveAttachment(relayTransferName(id), c.chunks, c.end);
    std::vector<int64_t> progress;
    const grpc::Status status = downloadStatus(m, id, c.expected, &progress);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    EXPECT_EQ(progress, c.progress);
  }
  EXPECT_EQ(downloadStatus(m, "t-1", 6).error_code(), grpc::StatusCode::OK);
  // The relay's own failure comes unchanged and never closes the client.
  EXPECT_EQ(downloadStatus(m, "t-6", 3).error_message(), "relay went away");
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
  EXPECT_TRUE(m.connState.offline.empty());
}

TEST_F(RelayAttachmentTest, ADownloadSeesItsTokenAtTheNextChunkAndNeedsAConnection) {
  Member& m = member("user-1");
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  service.serveAttachment(relayTransferName("t-1"),
                          {servedChunk(0, 3, "1"), servedChunk(1, 3, "2"), servedChunk(2, 3, "3")});
  AttachmentTransferCancelToken token;
  std::vector<int64_t> progress;
  try {
    runTask(m.state.getAttachmentRPC(
        "t-1", token,
        [&, token](int64_t n) mutable {
          progress.push_back(n);
          token.cancel();
        },
        3));
    // Without this line a download that ignored its token would pass the test, as the checks on
    // the status sit in the handler.
    ADD_FAILURE() << "cancelled download returned";
  } catch (const GrpcStatusError& e) {
    EXPECT_EQ(e.status().error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(e.status().error_message(), "Attachment download cancelled");
  }
  // The second chunk is neither reported nor returned: the token set during the first one is
  // noticed before the next is taken.
  EXPECT_EQ(progress, (std::vector<int64_t>{1}));

  Member& offline = member("user-2");
  // The earlier download has already been counted, so the refused one is checked against this
  // number and not against zero.
  const int calls = service.callCount(RelayMethod::GetAttachment);
  const grpc::Status status = downloadStatus(offline, "t-1", 3);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "Not connected");
  EXPECT_EQ(service.callCount(RelayMethod::GetAttachment), calls);
}

TEST_F(RelayAttachmentTest, CancelCallDropsTheTransferOnTheRelay) {
  Member& m = member("user-1");
  // Before a connection the answer is a text and not an exception, unlike a download, which raises
  // its "Not connected".
  EXPECT_EQ(runTask(m.state.cancelAttachmentRPC("t-1")),
            std::optional<std::string>("Not connected"));
  ASSERT_EQ(m.connect(), RelayConnectResult::connected);
  ASSERT_EQ(runTask(m.state.sendAttachmentRPC(upload("t-1", {"x"}))), std::nullopt);
  ASSERT_TRUE(service.attachment(relayTransferName("t-1")).has_value());
  EXPECT_EQ(runTask(m.state.cancelAttachmentRPC("t-1")), std::nullopt);
  EXPECT_FALSE(service.attachment(relayTransferName("t-1")).has_value());
  // The transfer is already gone, so the relay refuses, and its own wording comes back unchanged.
  // A call that fails is instead reported by the name of its status code, without the relay's
  // message.
  EXPECT_EQ(runTask(m.state.cancelAttachmentRPC("t-1")),
            std::optional<std::string>("unknown transfer"));
  service.script().set(RelayMethod::CancelAttachment,
                       vornel_test::statusScript(grpc::StatusCode::INTERNAL, "bug", 1));
  EXPECT_EQ(runTask(m.state.cancelAttachmentRPC("t-1")),
            std::optional<std::string>("Cancel gRPC error: INTERNAL"));
  // Dropping a transfer through this call, even when it fails, leaves the client open; cancelling
  // a running upload by its token closes it.
  EXPECT_EQ(m.state.status, RelayConnectionStatus::connected);
}

}  // namespace
