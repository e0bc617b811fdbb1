// The control-message handler over a real store in a temporary folder, with a recording fake
// of the background actions: what each control kind does in the store, what it asks of the
// actions, and what it tells the inbound step.
#include "core/proc/xtra/proc_bg_msg_xtra.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_reactions.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/my_vessa_fixture.h"
#include "tests/core/proc/xtra/recording_app_actions_bg_xtra.h"
#include "tests/core/qlog_capture.h"

namespace {

using vornel_test::runTask;
using R = MsgXtraProcessResult;

// These ids come back in the recorded calls: 77 as "to=77" on answers to the peer, 5 as "relay=5"
// on a download.
constexpr int64_t kPeerRelayUser = 77;
constexpr int64_t kRelay = 5;
constexpr int64_t kMicros = 1'700'000'000'123'456;  // the notice's key: 1700000000123 ms
const std::string kPeer = "peer-uuid";
const std::string kMe = "my-uuid";

// Fixture for the handler: a real store with one channel, a recording fake built on that store,
// and the handler built on the fake. Tests pass a message to run(), then compare the returned
// result, the fake's `calls` and the store. The handler is given the fake by reference, so the
// fake has to outlive it.
class XtraTest : public MyVessaTest {
 protected:
  XtraTest() {
    start();
    auto c = ChannelData::blank({.name = "room"});
    // A non-zero first argument gives the channel encryption layers, which the ratchet key tests
    // depend on; the plaintext test swaps in a ZAQData with 0.
    c->zaq = std::make_shared<ZAQData>(3, 1);
    // The own alias "Me" is what a live alias from the peer is answered with; without one no
    // answer goes out.
    c->me = std::make_shared<SomebodyData>(1, kMe, std::string("Me"));
    // Starts above zero but below 42, so both the raise to 42 and the refusal to fall back to 7
    // can be seen.
    c->maxSeenClock = 9;
    channel = store->addChannel(*c);
    state = std::make_shared<ChannelState>();
    // The state shares the channel object with the fixture, so a test that changes `channel->me`
    // or `channel->zaq` changes what the handler sees.
    state->channelData = channel;
    actions = std::make_unique<vornel_test::RecordingAppActionsBGXtra>(*store);
    xtra = std::make_unique<ProcBgMsgXtra>(*actions);
  }
  // Drops the handler while the actions and the store it works through still exist.
  ~XtraTest() override { xtra.reset(); }

  InMsgData in(bool cacheReplay = false) {
    InMsgData m;
    m.channelState = state;
    m.fromRelayUserId = kPeerRelayUser;
    m.relayDbid = kRelay;
    m.relayName = "relay-a";
    m.isCacheReplay = cacheReplay;
    return m;
  }
  // Every message has the same sender and the same timestamp, so an attachment notice is stored
  // under a key known in advance, kMicros / 1000.
  static MsgData msg(MsgType type, std::string content, std::optional<std::string> content2 = {},
                     std::optional<vessa::Bytes> attachment = {}) {
    return MsgData(std::move(content), type, kPeer,
                   MsgDataOptions{.content2 = std::move(content2),
                                  .timestamp = vessa::DateTime{kMicros},
                                  .attachmentData = std::move(attachment)});
  }
  // Returns once the handler has answered. A file pull started by an attachment notice may still
  // be under way then, which is why the attachment tests call settle() before they look at files.
  std::optional<R> run(const MsgData& m, bool cacheReplay = false) {
    return runTask(xtra->processExtraMessageTypes(in(cacheReplay), m));
  }
  std::string dbid() const { return std::to_string(channel->dbid); }

  std::shared_ptr<ChannelData> channel;
  std::shared_ptr<ChannelState> state;
  std::unique_ptr<vornel_test::RecordingAppActionsBGXtra> actions;
  std::unique_ptr<ProcBgMsgXtra> xtra;
};

// ---- one table over the control kinds -------------------------------------------------------

struct ControlCase {
  std::string name;
  MsgType type;
  std::string content;
  // The meaning depends on the kind: the clock for an alias answer, the old alias for a live
  // alias, the target message for a reaction.
  std::optional<std::string> content2;
  bool cacheReplay;
  // What the inbound step is told to do with the message: drop it, show it, or drop it and still
  // notify the UI.
  std::optional<R> result;
  // "$" stands for the channel's dbid.
  std::vector<std::string> calls;
};

TEST_F(XtraTest, EachControlKindAnswersAndAsksTheActionsAsItShould) {
  // The rows run in order against one channel and one store, so they are not independent: the live
  // alias is answered with '42' because the first row raised the clock from 9. Moving a row can
  // change what a later one should expect. The replayed alias differs from the live one in its
  // flag alone, and that flag suppresses the keys and the answer.
  const std::vector<ControlCase> cases = {
      {"alias answer", MsgType::alias_response, "Bob", "42", false, R::remove_message,
       {"addUpdateSomebody $ peer-uuid Bob", "ui alias $ peer-uuid Bob old=42 response=true"}},
      {"alias live", MsgType::alias, "Bob", "Bobby", false, R::send_ui,
       {"addUpdateSomebody $ peer-uuid Bob", "ui alias $ peer-uuid Bob old=Bobby response=false",
        "sendRatchetSync $ to=77",
        // the clock the answer above raised
        "sendMessage $ alias_response 'Me' '42' from=my-uuid to=77 options=1"}},
      {"alias from the relay's replay", MsgType::alias, "Bob", "Bobby", true, R::send_ui,
       {"addUpdateSomebody $ peer-uuid Bob",
        "ui alias $ peer-uuid Bob old=Bobby response=false"}},
      {"test burst", MsgType::testBurstMsg, "TEST_SEQ_5", {}, false, R::remove_message,
       {"sendMessage $ testBurstMsg 'ACK_5' '' from=my-uuid to=-1 options=0"}},
      {"test burst ack", MsgType::testBurstMsg, "ACK_5", {}, false, R::remove_message, {}},
      {"test burst garbage", MsgType::testBurstMsg, "TEST", {}, false, R::remove_message, {}},
      {"ratchet key request", MsgType::ratchet_sync_request, "", {}, false, R::remove_message,
       {"sendRatchetSync $ to=77"}},
      {"reaction", MsgType::reaction, "👍", "1700000000999", false, R::remove_message_send_ui,
       {"ui reaction $ 1700000000999 👍 peer-uuid added=true"}},
      {"reaction to no number", MsgType::reaction, "👍", "abc", false, R::remove_message, {}},
      {"reaction without target", MsgType::reaction, "👍", {}, false, R::remove_message, {}},
      {"channel deleted", MsgType::deleted, "", {}, false, R::send_ui, {"ui readOnly $"}},
      {"history cleared", MsgType::clear_messages, "", {}, false, R::remove_message,
       {"clear $ by=peer-uuid"}},
      {"decrypt error", MsgType::decrypt_error, "", {}, false, R::remove_message, {}},
      {"typing", MsgType::typing, "", {}, false, R::remove_message, {}},
      {"system", MsgType::system, "", {}, false, R::remove_message, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps adding to one list, so without this each row would also see the calls of the
    // rows before it.
    actions->calls.clear();
    // The result is optional, so a handler that declines a message, returning no value, fails here
    // too.
    EXPECT_EQ(run(msg(c.type, c.content, c.content2), c.cacheReplay), c.result);
    std::vector<std::string> expected;
    for (auto line : c.calls) {
      // Replaces the first "$" only, which is enough as long as an expected line names the channel
      // once.
      if (auto at = line.find('$'); at != std::string::npos) line.replace(at, 1, dbid());
      expected.push_back(line);
    }
    EXPECT_EQ(actions->calls, expected);
  }
}

TEST_F(XtraTest, StoreEffectsOfAliasAnswerReactionAndDeletionSurviveAReopen) {
  run(msg(MsgType::alias_response, "Bob", "42"));
  run(msg(MsgType::alias_response, "Bob", "7"));  // an older clock never lowers it
  run(msg(MsgType::reaction, "👍", "1700000000999"));
  // A second emoji by the same peer on the same message is an entry of its own, so two are stored
  // at this point.
  run(msg(MsgType::reaction, "🎉", "1700000000999"));
  auto& reactions = store->reactionsStore();
  // procReaction() toggles, so this check also changes the store: it answers false for the
  // withdrawn 👍 and leaves 🎉 as the one entry counted after the reopen.
  EXPECT_FALSE(
      reactions.procReaction(channel->dbid, channel->reactionsBoxCuid, 1700000000999, "👍", kPeer))
      << "the peer's reaction was stored, so the same toggle withdraws it";
  run(msg(MsgType::deleted, ""));
  // Taken before the reopen, since the channel is looked up again by this id in the reopened
  // store.
  const int64_t id = channel->dbid;
  // The handler works through the fake, which holds a reference to the store opened before, so it
  // goes before restart().
  xtra.reset();
  restart();
  auto reopened = store->channelDataMap().at(id);
  EXPECT_EQ(reopened->maxSeenClock, 42);
  EXPECT_TRUE(reopened->isReadOnly);
  EXPECT_EQ(store->reactionsStore().getEntryCount(id, reopened->reactionsBoxCuid), 1);
}

TEST_F(XtraTest, UpdatedOrFailedAliasSendsNoAnswerAndNoKeys) {
  // Only a new alias earns the peer an answer and the keys; these two outcomes still update the UI
  // and return send_ui.
  for (auto answer : {UpdateSomebodyResult::updated, UpdateSomebodyResult::error}) {
    actions->calls.clear();
    actions->somebodyAnswer = answer;
    EXPECT_EQ(run(msg(MsgType::alias, "Bob", "Bobby")), R::send_ui);
    EXPECT_EQ(actions->calls.size(), 2u);  // the member update and the UI line only
  }
  actions->calls.clear();
  // Back to the outcome that would trigger an answer, so that the missing own alias is the one
  // thing left to prevent it.
  actions->somebodyAnswer = UpdateSomebodyResult::newAlias;
  channel->me = std::make_shared<SomebodyData>(1, kMe);  // no own alias to answer with
  EXPECT_EQ(run(msg(MsgType::alias, "Bob", "Bobby")), R::send_ui);
  EXPECT_EQ(actions->calls.size(), 2u);
}

// ---- ratchet key answers ----------------------------------------------------------------------

std::string b64url(const vessa::Bytes& bytes) {
  // The URL alphabet without padding: a 32-byte key becomes 43 characters, against 44 in b64()
  // with its closing "=".
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}
std::string b64(const vessa::Bytes& bytes) {  // the standard alphabet, padded
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
      .toBase64()
      .toStdString();
}

TEST_F(XtraTest, RatchetKeyAnswerMergesOnlyNewValidCountersAndNeverReplacesAKey) {
  // Each key repeats one byte value, so a mix-up shows in the comparison. shortKey is one byte
  // under the 32 that a key must have.
  const vessa::Bytes old(32, 1), fresh(32, 7), shortKey(31, 8), other(32, 9);
  auto& ratchets = store->ratchetStateManager();
  // No state yet: the merge creates it from the channel's root.
  const std::string answer = "{\"0\":\"" + b64url(other) + "\",\"-3\":\"" + b64url(other) +
                             "\",\"x\":\"" + b64url(other) + "\",\"7\":\"" + b64url(fresh) +
                             "\",\"8\":\"" + b64url(shortKey) + "\"}";
  EXPECT_EQ(run(msg(MsgType::ratchet_sync_response, answer, "9")), R::remove_message);
  auto state = ratchets.load(channel->uuid, kPeer);
  ASSERT_TRUE(state);
  // Of the five entries only 7 gets in: 0 and -3 are not positive, "x" is no number, and the key
  // under 8 is 31 bytes long. Unusable entries like these are passed over one by one and do not
  // spoil the rest.
  EXPECT_EQ(state->asymmetricRatchetPublicKeys, (RatchetKeyMap{{7, fresh}}));

  // Plants a key under 3 so that the next answer, which offers a different one for 3, has
  // something it could wrongly replace.
  state->asymmetricRatchetPublicKeys[3] = old;
  ratchets.save(state);
  // Counter 3 must keep its old key, while 4 is new and arrives in the padded standard alphabet,
  // which is accepted as well.
  run(msg(MsgType::ratchet_sync_response,
          "{\"3\":\"" + b64url(other) + "\",\"4\":\"" + b64(other) + "\"}", "9"));
  EXPECT_EQ(ratchets.load(channel->uuid, kPeer)->asymmetricRatchetPublicKeys,
            (RatchetKeyMap{{3, old}, {4, other}, {7, fresh}}));

  // Malformed answers change nothing: bad JSON, a value that is no text or no base64 (even
  // after a good entry).
  for (const std::string& bad :
       {std::string("{not json"), std::string("[1,2]"),
        "{\"5\":\"" + b64url(other) + "\",\"6\":12}",
        "{\"5\":\"" + b64url(other) + "\",\"6\":\"@@@@\"}"}) {
    SCOPED_TRACE(bad);
    run(msg(MsgType::ratchet_sync_response, bad, "9"));
    // Still 3, 4 and 7. Counter 5 holds a good key in the last two answers, yet it is not kept:
    // one undecodable value discards the whole answer, unlike an out-of-range counter or a short
    // key.
    EXPECT_EQ(ratchets.load(channel->uuid, kPeer)->asymmetricRatchetPublicKeys.size(), 3u);
  }
}

TEST_F(XtraTest, RatchetKeyAnswerOnAPlaintextChannelCreatesNoState) {
  // Takes effect in the handler because the state holds this same channel object.
  channel->zaq = std::make_shared<ZAQData>(0, 1);
  run(msg(MsgType::ratchet_sync_response, "{\"7\":\"" + b64url(vessa::Bytes(32, 7)) + "\"}"));
  EXPECT_EQ(store->ratchetStateManager().load(channel->uuid, kPeer), nullptr);
}

// ---- attachment notices and the file pull --------------------------------------------------

const std::string kFileA = "filea0000000000000000000";
const std::string kFileB = "fileb0000000000000000000";
const std::string kFileC = "filec0000000000000000000";
const std::string kThumb = "thumba000000000000000000";

// Builds one file's metadata from its encrypted size; the plain size is set 10 bytes lower, so
// code that cut the download by the wrong one would give different files.
AttachmentMeta meta(const std::string& id, int64_t encrypted,
                    std::optional<std::string> thumb = {}) {
  AttachmentMetaOptions options;
  options.thumbCuid = std::move(thumb);
  // The sender's view. The tests expect pending or transferring on the receiving side until a file
  // is written, so this value must not be stored as it comes.
  options.status = AttachmentStatus::complete;
  options.encryptedSizeBytes = encrypted;
  return AttachmentMeta(id, id + ".bin", "application/octet-stream", encrypted - 10, options);
}

vessa::Bytes notice() {
  // Three files of 100, 50 and 70 encrypted bytes, 220 in total. Only the first has a thumbnail,
  // and its 12 bytes travel in the notice itself, not in the pull.
  AttachmentWireData wire(
      MsgDataAttachments({meta(kFileA, 100, kThumb), meta(kFileB, 50), meta(kFileC, 70)}),
      AttachmentBlobMap{{kThumb, vessa::Bytes(12, 0x33)}});
  return wire.toNotificationBytes();
}

vessa::Bytes fill(size_t n, uint8_t start) {
  vessa::Bytes b(n);
  // Counts upwards and wraps after 256 values, so in the 160 bytes of the short pull no two are
  // equal and a cut at the wrong offset is noticed.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
  return b;
}

// Adds views of what a pull leaves behind: the stored status of each file and the files on disk.
class XtraAttachmentTest : public XtraTest {
 protected:
  // The division drops the microseconds: 1700000000123456 becomes 1700000000123.
  static constexpr int64_t kKey = kMicros / 1000;

  // In the order of the notice. An empty list means that no record was stored at all, which the
  // refusal tests rely on.
  std::vector<AttachmentStatus> statuses() {
    auto record = store->attachmentsStore().loadAttachments(channel->dbid,
                                                            channel->attachmentsBoxCuid, kKey);
    std::vector<AttachmentStatus> out;
    if (record)
      for (const auto& item : record->items) out.push_back(item.status);
    return out;
  }
  bool hasFile(const std::string& id) {
    return std::filesystem::exists(store->attachmentFileManager().getFilePath(channel->dbid, id));
  }
  vessa::Bytes fileBytes(const std::string& id) {
    auto text = fileText(store->attachmentFileManager().getFilePath(channel->dbid, id));
    return vessa::Bytes(text.begin(), text.end());
  }
  // Runs an empty task to give a pull that outlived run() the chance to finish.
  void settle() {
    runTask([]() -> QCoro::Task<void> { co_return; }());
  }
};

TEST_F(XtraAttachmentTest, ShortPullWritesTheFilesItCanCutAndLeavesTheRestTransferring) {
  const vessa::Bytes all = fill(160, 0);  // 100 + 50 of the announced 220
  // The chunks hold 90 and 70 bytes, so the first file, bytes 0 to 99, crosses from one into the
  // other. The second takes 100 to 149, and the 10 left are too few for the third, which needs 70.
  actions->chunks = {vessa::Bytes(all.begin(), all.begin() + 90),
                     vessa::Bytes(all.begin() + 90, all.end())};
  EXPECT_EQ(run(msg(MsgType::attachment, "", "t1", notice())), R::send_ui);
  settle();
  EXPECT_EQ(statuses(), (std::vector<AttachmentStatus>{AttachmentStatus::complete,
                                                       AttachmentStatus::complete,
                                                       AttachmentStatus::transferring}));
  // The file holds the downloaded bytes as they came, cut by the encrypted size of 100 and not by
  // the plain size of 90.
  EXPECT_EQ(fileBytes(kFileA), vessa::Bytes(all.begin(), all.begin() + 100));
  EXPECT_EQ(fileBytes(kFileB), vessa::Bytes(all.begin() + 100, all.begin() + 150));
  EXPECT_FALSE(hasFile(kFileC));
  auto thumb = fileText(store->attachmentFileManager().getThumbnailPath(channel->dbid, kThumb));
  EXPECT_EQ(thumb, std::string(12, 0x33));
  const std::string ch = dbid(), key = std::to_string(kKey);
  // The order matters: the UI hears of the message before the pull begins and again once the files
  // are written. 160 of 220 is 72.7 percent, shown as 73, so the figure is rounded and not cut
  // off.
  EXPECT_EQ(actions->calls,
            (std::vector<std::string>{
                "ui attachmentReceived " + ch + " " + key + " n=3",
                "begin attachment_pull:t1 'Receiving 3 attachment files' 'Downloading attachments'",
                "getCancelToken t1",
                // the metadata's encrypted sizes bound the download
                "download " + ch + " t1 relay=5 expected=220",
                "update attachment_pull:t1 'Receiving attachments (73%)'",
                "ui progress 160/220 " + ch + " t1 'Receiving...' status=1",
                "ui attachmentReceived " + ch + " " + key + " n=3",
                "ui progress 220/220 " + ch + " t1 'Receive complete' status=2",
                "end attachment_pull:t1"}));
}

TEST_F(XtraAttachmentTest, NoticeWithoutTransferIdStoresMetadataAndPullsNothing) {
  EXPECT_EQ(run(msg(MsgType::attachment, "", std::nullopt, notice())), R::send_ui);
  settle();
  // Without a transfer id there is nothing to fetch, so the files stay pending and do not move to
  // transferring.
  EXPECT_EQ(statuses(), std::vector<AttachmentStatus>(3, AttachmentStatus::pending));
  EXPECT_EQ(actions->calls, std::vector<std::string>{"ui attachmentReceived " + dbid() + " " +
                                                     std::to_string(kKey) + " n=3"});
  EXPECT_EQ(run(msg(MsgType::attachment, "", "t1")), R::send_ui);  // no bundle at all
  // Still the one call from the first notice, as the list was not cleared: a message without a
  // bundle adds none.
  EXPECT_EQ(actions->calls.size(), 1u);
}

TEST_F(XtraAttachmentTest, MoreBytesThanAnnouncedWriteNoFile) {
  // One byte over the announced 220. The surplus rejects the whole download, even though the first
  // three cuts would fit.
  actions->chunks = {fill(221, 0)};
  run(msg(MsgType::attachment, "", "t1", notice()));
  settle();
  EXPECT_FALSE(hasFile(kFileA));
  EXPECT_EQ(statuses(), std::vector<AttachmentStatus>(3, AttachmentStatus::transferring));
  // A refused pull must still close its background activity, or it would stay open.
  EXPECT_EQ(actions->calls.back(), "end attachment_pull:t1");
}

TEST_F(XtraAttachmentTest, SizesThatAddUpBeyondCountingAreRefusedBeforeAnythingIsStored) {
  vornel_test::QlogCapture log;
  // Each size alone is valid; together they pass the largest count there is.
  const int64_t half = std::numeric_limits<int64_t>::max() / 2 + 1;
  AttachmentWireData wire(MsgDataAttachments({meta(kFileA, half), meta(kFileB, half)}),
                          AttachmentBlobMap{});
  EXPECT_EQ(run(msg(MsgType::attachment, "", "t1", wire.toNotificationBytes())), R::send_ui);
  settle();
  EXPECT_TRUE(actions->calls.empty());
  // No record and no UI call: the sum is checked before the metadata is stored.
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(log.contains("[ATTACH-RX] Error processing attachment message: the attachments' "
                           "sizes add up beyond what can be counted"));
}

TEST_F(XtraAttachmentTest, CancelledPullWritesNothing) {
  // The full 220 bytes arrive despite the cancelled token, because the fake ignores it; the
  // handler itself has to notice the cancellation before it writes.
  actions->chunks = {fill(220, 0)};
  // Indexing creates the token under "t1", the transfer id of the notice below. The fake hands out
  // a copy, so this works only if copies share the cancelled state.
  actions->tokens["t1"].cancel();
  run(msg(MsgType::attachment, "", "t1", notice()));
  settle();
  EXPECT_FALSE(hasFile(kFileA));
  EXPECT_EQ(actions->calls.back(), "end attachment_pull:t1");
}

// A bundle as a peer might build it, with an id of a foreign shape in the metadata.
vessa::Bytes bundleWithFileId(const std::string& id) {
  const std::string json =
      "{\"items\":[{\"fileCuid\":\"" + id +
      "\",\"originalName\":\"x\",\"mimeType\":\"text/plain\",\"sizeBytes\":3}]}";
  vessa::Bytes out;
  auto u32 = [&](uint32_t v) {
    // Most significant byte first: 300 is written as 00 00 01 2C.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  };
  // The length stands before the JSON and counts bytes, so it has to follow any change to the text
  // above.
  u32(uint32_t(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  u32(0);
  u32(0);
  return out;
}

TEST_F(XtraAttachmentTest, ForeignIdIsRefusedBeforeAnyFileIsNamedAndNotEchoed) {
  vornel_test::QlogCapture log;
  // Without this check a mistake in the hand-built layout would also be refused, and the test
  // would pass for the wrong reason.
  ASSERT_NO_THROW(AttachmentWireData::fromBytes(bundleWithFileId(kFileA)))
      << "the hand-built bundle is well formed apart from its id";
  const std::string evil = "..%2F..%2Fescape";
  EXPECT_EQ(run(msg(MsgType::attachment, "", "t1", bundleWithFileId("../../escape"))),
            R::send_ui);
  EXPECT_EQ(run(msg(MsgType::attachment, "", "t1", bundleWithFileId(evil))), R::send_ui);
  settle();
  EXPECT_TRUE(actions->calls.empty());
  EXPECT_TRUE(statuses().empty());
  bool logged = false;
  for (const auto& line : log.lines()) {
    // Both ids contain "escape", so a log line that repeats either of them is caught here.
    EXPECT_EQ(line.find("escape"), std::string::npos) << line;
    logged = logged || line.find("[ATTACH-RX] Error processing attachment message") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(XtraAttachmentTest, HandlerDestroyedDuringAPullIsNotResumedInto) {
  VirtualClock clock;
  actions->clock = &clock;
  // Makes the download wait on the virtual clock, so run() returns while the pull is suspended in
  // the middle.
  actions->downloadDelay = std::chrono::seconds(1);
  actions->chunks = {fill(220, 0)};
  run(msg(MsgType::attachment, "", "t1", notice()));
  xtra.reset();
  // Wakes the download after its handler is gone. The chunks are complete, so a pull that carried
  // on would write the files and close the activity.
  clock.advance(std::chrono::seconds(2));
  settle();
  EXPECT_FALSE(hasFile(kFileA));
  EXPECT_NE(actions->calls.back(), "end attachment_pull:t1");
}

// ---- the log never shows the channel uuid or its root key ------------------------------------

TEST_F(XtraTest, LogsShowNeitherChannelUuidNorRootKey) {
  // Has to exist before the first message, since the lines checked below are those logged while it
  // captures.
  vornel_test::QlogCapture log;
  run(msg(MsgType::ratchet_sync_request, ""));
  run(msg(MsgType::ratchet_sync_response, "{\"7\":\"" + b64url(vessa::Bytes(32, 7)) + "\"}"));
  // The same answer twice: counter 7 is already known the second time, so the path with nothing
  // new to merge is covered too.
  run(msg(MsgType::ratchet_sync_response, "{\"7\":\"" + b64url(vessa::Bytes(32, 7)) + "\"}"));
  run(msg(MsgType::ratchet_sync_response, "{bad"));
  run(msg(MsgType::clear_messages, ""));
  run(msg(MsgType::deleted, ""));
  const auto root = ZaqKeySchedule::deriveRootKey(channel->zaq.get(), channel->uuid);
  const QByteArray raw(reinterpret_cast<const char*>(root.data()), qsizetype(root.size()));
  // The root key is searched for in three encodings, because a leak in a log could take any of
  // these forms.
  const std::vector<std::string> secrets = {
      channel->uuid, raw.toHex().toStdString(), raw.toBase64().toStdString(),
      raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString()};
  // Guards the loop below, which would pass without checking anything if no lines had been
  // captured.
  ASSERT_GT(log.lines().size(), 4u);
  for (const auto& line : log.lines())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
