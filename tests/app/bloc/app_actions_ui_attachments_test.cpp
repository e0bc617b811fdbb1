// Attachment actions over the fake background port: the placeholders and the progress entry, the
// request's fields, the records that replace the placeholders, failures and their alerts, and
// that no log line carries the transfer id (it holds the chat space's uuid).
#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/attachment_meta.h"
#include "core/data/records/msg_data_attachments.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// The status is not a constructor argument of its own, so it travels in the options struct; the
// strings are taken by value and moved on. Tests use these records as what the worker's store
// would give back.
AttachmentMeta aauatMeta(std::string cuid, std::string name, std::string mime, int64_t size,
                         AttachmentStatus status) {
  AttachmentMetaOptions options;
  options.status = status;
  return AttachmentMeta(std::move(cuid), std::move(name), std::move(mime), size, options);
}

// A message without attachments gives an empty list rather than a null access, so a comparison
// with the expected statuses fails with a readable difference.
std::vector<AttachmentStatus> aauatStatuses(const MsgDataUI& message) {
  std::vector<AttachmentStatus> out;
  if (message.attachments)
    for (const auto& item : message.attachments->items) out.push_back(item.status);
  return out;
}

// Each test plays the worker by hand: it starts an action, reads the command sent, replies with
// that command's id, and spins until the task has ended. A send or retry may ask twice, first for
// the transfer and then for the stored records, and the second request follows the first reply, so
// the replies must be given in that order.
class AttachmentActionsTest : public vornel_test::AppStateFixture {
 public:
  // The snapshot must be loaded first, because the chat space with dbid 1 is looked up in the
  // model that runInit fills.
  AttachmentActionsTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
  }

  // Copies the shared alert list into a vector so that a whole list can be compared at once, which
  // also catches an alert too many. The list keeps growing within a test, so tests with several
  // cases clear it between them.
  std::vector<QString> alerts() const {
    return {GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()};
  }
  // Picks files by name only: "a.png" becomes "/picked/a.png". The export options and the package
  // are the same for each send, and SendCommandAndRealRecords checks how they go over the wire, so
  // a change here must be matched there.
  std::shared_ptr<vornel_test::Started<ProcSendAttachments>> send(
      std::vector<std::string> names, std::optional<std::string> text = std::nullopt) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back("/picked/" + n);
    AttachmentExportOptions options{MediaImageExportMode::originalOnly, true,
                                    MediaImageResizeOption::fit1280};
    return startTask(AppActionsUI::sendAttachmentsOut(channel, paths, names, std::move(text),
                                                      options, std::string("pkg-1")));
  }
  // An attachment message already in the chat space, with one record and a transfer going.
  MsgDataUIPtr attachmentMessage(int64_t key, std::optional<std::string> transferId) {
    // The key is the message's time in milliseconds while DateTime takes microseconds, hence the
    // factor: key 1'700'000'000'123 is stored as 1'700'000'000'123'000 and comes back as the key
    // in the retry and delete commands.
    MsgDataOptions o;
    o.timestamp = vessa::DateTime{key * 1000, false};
    o.content2 = transferId;
    // An arbitrary local order number; the delete test expects the same 41 back as the command's
    // serial.
    o.ingestOrderLocal = 41;
    auto m = std::make_shared<MsgDataUI>(MsgData("", MsgType::attachment, "me-c1", o), true);
    m->attachments = MsgDataAttachments({AttachmentMeta("f1", "a.png", "image/png", 10)});
    channel->addMessage(m);
    // Set, not counted up: a second call in the same test leaves the total at 1 as well.
    channel->totalMsgCount = 1;
    if (transferId) channel->updateAttachmentTransferProgress(*transferId, 5, 10, 1, "up");
    return m;
  }

  // Both recorders are members, so they are in place before the constructor body runs the init.
  // One takes the lines of the UI actions, the other those of the worker bridge.
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
  vornel_test::ProcLogRecorder procLog{&ProcMain::setLog};
  ChannelStateUIPtr channel;
};

// The names cover the ways a type is found: case is ignored ("photo.JPG" is image/jpeg), the last
// extension counts ("clip.tar.MP4" is video/mp4), and a name without one ("notes") falls back to
// application/octet-stream. The label has its own singular for one file.
TEST_F(AttachmentActionsTest, PlaceholdersAndProgressText) {
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> mimeTypes;
    const char* progress;
  } cases[] = {
      {{"photo.JPG"}, {"image/jpeg"}, "Preparing 1 file..."},
      {{"a.pdf", "notes", "clip.tar.MP4"},
       {"application/pdf", "application/octet-stream", "video/mp4"},
       "Preparing 3 files..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    // The transfer id is built from the clock in milliseconds, so without a step between the cases
    // both sends would share one id and one progress entry.
    clock.advance(1s);
    // Read anew for each case, since the message of the case before stays in the chat space and
    // counts.
    const int64_t total = channel->totalMsgCount;
    auto started = send(c.names);
    pumpEvents();
    // The newest message is at the front, so this is the one just sent even when earlier cases
    // left theirs behind.
    const MsgDataUIPtr message = channel->messages().front();
    ASSERT_EQ(message->msgData.type(), MsgType::attachment);
    EXPECT_EQ(message->msgData.timestampMillis(), clock.nowMs());
    // Not sent until the worker says its message went.
    EXPECT_TRUE(message->me && !message->isSent && !message->sendFailed);
    EXPECT_EQ(message->sender, channel->me);
    EXPECT_EQ(channel->totalMsgCount, total + 1);
    ASSERT_TRUE(message->attachments);
    ASSERT_EQ(message->attachments->items.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      const AttachmentMeta& item = message->attachments->items[i];
      EXPECT_EQ(item.fileCuid, "pending_" + std::to_string(i));
      EXPECT_EQ(item.originalName, c.names[i]);
      EXPECT_EQ(item.mimeType, c.mimeTypes[i]);
      EXPECT_EQ(item.sizeBytes, 0);
      EXPECT_EQ(item.status, AttachmentStatus::pending);
    }
    // The id is "c1", an underscore and the send time in milliseconds. The message keeps it in
    // content2, which is how the progress entry is found from the message later.
    const std::string transferId = "c1_" + std::to_string(clock.nowMs());
    EXPECT_EQ(message->msgData.content2(), transferId);
    const auto progress = channel->getAttachmentTransferProgress(transferId);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->label, c.progress);
    EXPECT_EQ(progress->transferred, 0);
    // At this stage the total counts files, not bytes: three names give 0 of 3.
    EXPECT_EQ(progress->total, static_cast<int64_t>(c.names.size()));
    // A refusal without a key ends the send at once, with no request for records, so this one
    // reply is enough to finish the task before the next case starts.
    worker().reply(SendAttachmentsResult(commandId(lastCommand("SendAttachmentsCmd")), false,
                                         std::nullopt, std::string("disk full")));
    ASSERT_TRUE(spinUntil([&] { return started->ended(); }));
  }
}

// The command carries every field in the protocol's order; the records come from the worker's
// store under the message key; no line written on the way holds the transfer id.
TEST_F(AttachmentActionsTest, SendCommandAndRealRecords) {
  clock.advance(1234ms);
  auto started = send({"a.png", "b.txt"}, "look");
  // The test clock stands still unless advanced, so reading it after the send gives the very
  // millisecond that the send used for its key and transfer id.
  const int64_t key = clock.nowMs();
  const std::string transferId = "c1_" + std::to_string(key);
  const vessa::Map sent = lastCommand("SendAttachmentsCmd");
  // The keys are compared as a list and not looked up by name, so a field that is moved, added or
  // dropped fails the test; the values are checked afterwards on the decoded command.
  std::vector<std::string> keys;
  for (const auto& [k, v] : sent) keys.push_back(k.asText());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"isoCmd", "id", "channel", "files", "names", "package",
                                      "text", "ts", "transferId", "mode", "strip", "resize"}));
  const auto cmd = SendAttachmentsCmd::fromMap(sent);
  EXPECT_EQ(cmd.channel, 1);
  EXPECT_EQ(cmd.files, (std::vector<std::string>{"/picked/a.png", "/picked/b.txt"}));
  EXPECT_EQ(cmd.names, (std::vector<std::string>{"a.png", "b.txt"}));
  EXPECT_EQ(cmd.package, std::optional<std::string>("pkg-1"));
  EXPECT_EQ(cmd.text, "look");
  EXPECT_EQ(cmd.ts, key);
  EXPECT_EQ(cmd.transferId, transferId);
  // The enums go over as numbers: the fixture's originalOnly is expected as mode 2, and its
  // fit1280 as resize 2 below.
  EXPECT_EQ(cmd.mode, 2);
  EXPECT_TRUE(cmd.strip);
  EXPECT_EQ(cmd.resize, 2);

  // The reply names the key under which the worker stored the message. The action then asks for
  // the records with it, so the load command can be read only after this line.
  worker().reply(SendAttachmentsResult(cmd.id, true, key, std::nullopt));
  const auto load = LoadAttachmentsMetaCmd::fromMap(lastCommand("LoadAttachmentsMetaCmd"));
  EXPECT_EQ(load.key, key);
  // The two records differ in status on purpose: the message must take each status as stored, and
  // must not simply mark all of them complete because the send succeeded.
  MsgDataAttachments stored(
      {aauatMeta("cuid-a", "a.png", "image/png", 100, AttachmentStatus::complete),
       aauatMeta("cuid-b", "b.txt", "text/plain", 5, AttachmentStatus::transferring)});
  worker().reply(LoadAttachmentsMetaResult(load.id, true, stored.toMap()));
  ASSERT_TRUE(spinUntil([&] { return started->ended(); }));
  // The result is asserted before it is read, since a task that ended by an exception has no
  // value; the error text is printed instead.
  ASSERT_TRUE(started->value) << started->error();
  EXPECT_TRUE(started->value->success);
  EXPECT_EQ(started->value->attachmentKey, std::optional<int64_t>(key));
  const MsgDataUI& message = *channel->messages().front();
  ASSERT_TRUE(message.attachments);
  EXPECT_EQ(message.attachments->items[0].fileCuid, "cuid-a");
  EXPECT_EQ(
      aauatStatuses(message),
      (std::vector<AttachmentStatus>{AttachmentStatus::complete, AttachmentStatus::transferring}));
  // The progress entry stays for the worker's progress notices.
  EXPECT_TRUE(channel->getAttachmentTransferProgress(transferId));
  EXPECT_TRUE(aauiLog.find("[AAUI] Updated message with 2 real attachments"));

  // In the two recorders the bare prefix "c1_" is searched for, which catches a transfer id even
  // when it is cut short; the fixture's own log is searched for the full id of this send.
  for (const auto* lines : {aauiLog.lines.get(), procLog.lines.get()})
    for (const auto& line : *lines)
      EXPECT_EQ(line.message.find("c1_"), std::string::npos) << line.message;
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(transferId), std::string::npos) << line;
}

// Three ways a send can end, run one after another in the same chat space. The clock moves between
// them so that each gets its own key and transfer id, and the front message is that of the latest
// send.
TEST_F(AttachmentActionsTest, SendOutcomes) {
  // Stored, but the records cannot be loaded: the placeholders show complete.
  auto noRecords = send({"a.png"});
  int64_t key = clock.nowMs();
  worker().reply(
      SendAttachmentsResult(commandId(lastCommand("SendAttachmentsCmd")), true, key, std::nullopt));
  // The load itself succeeds but brings no records. That does not undo the send: the result stays
  // a success and only the placeholders' status is changed.
  worker().reply(LoadAttachmentsMetaResult(commandId(lastCommand("LoadAttachmentsMetaCmd")), true,
                                           std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return noRecords->ended(); }));
  EXPECT_TRUE(noRecords->value->success);
  EXPECT_EQ(aauatStatuses(*channel->messages().front()),
            std::vector<AttachmentStatus>{AttachmentStatus::complete});
  EXPECT_TRUE(aauiLog.find("[AAUI] Could not load real attachments, marking as complete anyway"));

  // Refused: error placeholders and the worker's triple.
  clock.advance(1s);
  auto refused = send({"a.png", "b.png"});
  worker().reply(SendAttachmentsResult(commandId(lastCommand("SendAttachmentsCmd")), false,
                                       std::nullopt, std::string("too large")));
  ASSERT_TRUE(spinUntil([&] { return refused->ended(); }));
  EXPECT_FALSE(refused->value->success);
  EXPECT_EQ(refused->value->error, std::optional<std::string>("too large"));
  // Written with parentheses, so this is a list of two elements, both error: a refusal marks each
  // placeholder, not just the first.
  EXPECT_EQ(aauatStatuses(*channel->messages().front()),
            std::vector<AttachmentStatus>(2, AttachmentStatus::error));
  EXPECT_TRUE(aauiLog.find("[AAUI] sendAttachments error: too large"));

  // The request fails (the worker went): (false, none, the error's text), no alert.
  clock.advance(1s);
  auto thrown = send({"a.png"});
  // Lets the request go out first, so that the worker closes while the send is waiting for its
  // answer.
  pumpEvents();
  closeWorker();
  ASSERT_TRUE(spinUntil([&] { return thrown->ended(); }));
  // The exception is caught inside the action and handed back as an ordinary result, so the task
  // has a value here and it is left to the caller to tell the person.
  ASSERT_TRUE(thrown->value) << thrown->error();
  EXPECT_FALSE(thrown->value->success);
  EXPECT_FALSE(thrown->value->attachmentKey);
  EXPECT_EQ(thrown->value->error, std::optional<std::string>(ProcMain::kClosedText));
  EXPECT_EQ(aauatStatuses(*channel->messages().front()),
            std::vector<AttachmentStatus>{AttachmentStatus::error});
  EXPECT_TRUE(aauiLog.find("[AAUI] sendAttachments exception: "));
  EXPECT_TRUE(alerts().empty());
}

// One message goes through all the retries in turn, so each attempt starts from the status the one
// before left. The action marks the records pending, sends the retry, and then takes over what the
// store says, whether the worker accepted or refused.
TEST_F(AttachmentActionsTest, Retry) {
  const int64_t key = 1'700'000'000'123;
  auto message = attachmentMessage(key, "c1_" + std::to_string(key));

  // No records cached: nothing is asked.
  auto bare = std::make_shared<MsgDataUI>(MsgData("", MsgType::attachment, "me-c1"), true);
  auto missing = startTask(AppActionsUI::retryAttachmentTransfer(channel, bare));
  ASSERT_TRUE(spinUntil([&] { return missing->ended(); }));
  EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] Unable to retry: missing attachment metadata"});
  // The retry stops before it reaches the worker, which is why the task above ends without a
  // reply.
  EXPECT_EQ(worker().countOf("RetryAttachmentTransferCmd"), 0);

  // The stored record tells the person's own cancel of the retry from a failure.
  const struct {
    const char* what;
    std::optional<std::string> error;
    bool cancelled;
    std::vector<QString> alerts;
  } refusals[] = {
      {"no error text", std::nullopt, false, {"[ERR ] Retry failed"}},
      {"worker's text", "gone", false, {"[ERR ] gone"}},
      {"cancelled", "Cancelled", true, {}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    // The alert list outlives a case, and the comparison below is with the whole list.
    GlobalUIAlert::alertList.clear();
    auto retry = startTask(AppActionsUI::retryAttachmentTransfer(channel, message));
    // These checks come before any reply: the records turn pending, the cancelled flag is cleared
    // and the old progress entry is dropped as the retry starts, so the bubble does not show the
    // numbers of the failed attempt.
    EXPECT_EQ(aauatStatuses(*message), std::vector<AttachmentStatus>{AttachmentStatus::pending});
    EXPECT_FALSE(message->attachments->cancelled);
    EXPECT_FALSE(channel->getAttachmentTransferProgress(message->msgData.content2()));
    const auto cmd = RetryAttachmentTransferCmd::fromMap(lastCommand("RetryAttachmentTransferCmd"));
    EXPECT_EQ(cmd.key, key);
    // A retry keeps the transfer id of the first attempt; no new one is made from the clock.
    EXPECT_EQ(cmd.transferId, message->msgData.content2());
    // Even a refused retry is followed by a request for the stored records, so two replies are
    // needed. With no error text the alert falls back to "Retry failed"; with "gone" it shows just
    // that.
    worker().reply(RetryAttachmentTransferResult(cmd.id, false, c.error));
    const auto load = LoadAttachmentsMetaCmd::fromMap(lastCommand("LoadAttachmentsMetaCmd"));
    EXPECT_EQ(load.key, key);
    MsgDataAttachments stored({aauatMeta("f1", "a.png", "image/png", 10, AttachmentStatus::error)});
    stored.cancelled = c.cancelled;
    worker().reply(LoadAttachmentsMetaResult(load.id, true, stored.toMap()));
    ASSERT_TRUE(spinUntil([&] { return retry->ended(); }));
    EXPECT_EQ(alerts(), c.alerts);
    EXPECT_EQ(aauatStatuses(*message), std::vector<AttachmentStatus>{AttachmentStatus::error});
    // The status is error in all three cases, so this flag alone sets the person's cancel apart
    // from a failure.
    EXPECT_EQ(message->attachments->cancelled, c.cancelled);
  }

  // Accepted: the stored records replace the cached ones.
  auto retry = startTask(AppActionsUI::retryAttachmentTransfer(channel, message));
  worker().reply(RetryAttachmentTransferResult(commandId(lastCommand("RetryAttachmentTransferCmd")),
                                               true, std::nullopt));
  MsgDataAttachments stored(
      {aauatMeta("f1", "a.png", "image/png", 10, AttachmentStatus::transferring)});
  worker().reply(LoadAttachmentsMetaResult(commandId(lastCommand("LoadAttachmentsMetaCmd")), true,
                                           stored.toMap()));
  ASSERT_TRUE(spinUntil([&] { return retry->ended(); }));
  EXPECT_EQ(aauatStatuses(*message), std::vector<AttachmentStatus>{AttachmentStatus::transferring});

  // The request fails: "Retry failed: <error>".
  GlobalUIAlert::alertList.clear();
  auto thrown = startTask(AppActionsUI::retryAttachmentTransfer(channel, message));
  pumpEvents();
  closeWorker();
  ASSERT_TRUE(spinUntil([&] { return thrown->ended(); }));
  // The failure ends inside the action: the caller sees a normal end and the person sees the
  // alert, unlike a send, which leaves the report to its caller.
  EXPECT_FALSE(thrown->failure);
  EXPECT_EQ(alerts(), std::vector<QString>{QStringLiteral("[ERR ] Retry failed: ") +
                                           QString::fromLatin1(ProcMain::kClosedText)});
  // With the worker gone there are no stored records to take over, so the cached ones must not be
  // left at pending and are marked as error.
  EXPECT_EQ(aauatStatuses(*message), std::vector<AttachmentStatus>{AttachmentStatus::error});
}

// The bubble is "sent" only once the worker says the attachment message went; a send the
// person cancelled ends as cancelled (no failure mark, nothing for the caller to report), a
// real failure as failed.
TEST_F(AttachmentActionsTest, SentOnlyOnceItsMessageWentAndACancelIsNoFailure) {
  // First a send that goes through: even with its records complete, the message is not yet sent.
  auto sending = send({"a.png"});
  const int64_t key = clock.nowMs();
  worker().reply(
      SendAttachmentsResult(commandId(lastCommand("SendAttachmentsCmd")), true, key, std::nullopt));
  MsgDataAttachments stored(
      {aauatMeta("f1", "a.png", "image/png", 10, AttachmentStatus::complete)});
  worker().reply(LoadAttachmentsMetaResult(commandId(lastCommand("LoadAttachmentsMetaCmd")), true,
                                           stored.toMap()));
  ASSERT_TRUE(spinUntil([&] { return sending->ended(); }));
  const MsgDataUIPtr message = channel->messages().front();
  EXPECT_FALSE(message->isSent);
  // This is delivered as a notice of the worker's own and not as the answer to a request. It names
  // the message by the chat space's dbid 1 and the key.
  worker().deliver(UISentStatusCmd(1, key, true, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return message->isSent; }));
  EXPECT_FALSE(message->sendFailed);

  const struct {
    const char* what;
    const char* error;
    bool cancelled;
  } endings[] = {
      {"the person's cancel", "Cancelled", true},
      {"the relay stopped", "File upload failed: Upload gRPC error: UNAVAILABLE", false},
  };
  for (const auto& c : endings) {
    SCOPED_TRACE(c.what);
    clock.advance(1s);
    auto ended = send({"b.pdf"});
    const int64_t k = clock.nowMs();
    // Unlike the plain refusal in SendOutcomes, this failure carries a key, so the message was
    // stored and its records are loaded. The cancelled flag is read from there, which is why a
    // second reply follows.
    worker().reply(SendAttachmentsResult(commandId(lastCommand("SendAttachmentsCmd")), false, k,
                                         std::string(c.error)));
    MsgDataAttachments record(
        {aauatMeta("f2", "b.pdf", "application/pdf", 10, AttachmentStatus::error)});
    record.cancelled = c.cancelled;
    worker().reply(LoadAttachmentsMetaResult(commandId(lastCommand("LoadAttachmentsMetaCmd")), true,
                                             record.toMap()));
    ASSERT_TRUE(spinUntil([&] { return ended->ended(); }));
    ASSERT_TRUE(ended->value);
    EXPECT_FALSE(ended->value->success);
    EXPECT_EQ(ended->value->cancelled, c.cancelled);
    const MsgDataUIPtr m = channel->messages().front();
    // Makes sure the front message is this send's and not the one an earlier case left, before its
    // marks are read.
    EXPECT_EQ(m->msgData.timestampMillis(), k);
    // The two marks exclude each other: the cancel gives cancelled true and sendFailed false, the
    // stopped relay the reverse.
    EXPECT_EQ(m->sendFailed, !c.cancelled);
    EXPECT_FALSE(m->isSent);
    ASSERT_TRUE(m->attachments);
    EXPECT_EQ(m->attachments->cancelled, c.cancelled);
    EXPECT_EQ(aauatStatuses(*m), std::vector<AttachmentStatus>{AttachmentStatus::error});
  }
}

// A cancel needs only the transfer id, not a message: "c1_5" belongs to no message here and the
// request still goes out. The worker's text is both shown and logged.
TEST_F(AttachmentActionsTest, CancelShowsTheWorkersError) {
  auto cancel = startTask(AppActionsUI::cancelAttachmentTransfer(channel, "c1_5"));
  const auto cmd = CancelAttachmentTransferCmd::fromMap(lastCommand("CancelAttachmentTransferCmd"));
  EXPECT_EQ(cmd.transferId, "c1_5");
  worker().reply(CancelAttachmentTransferResult(cmd.id, false, std::string("not running")));
  ASSERT_TRUE(spinUntil([&] { return cancel->ended(); }));
  EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] not running"});
  EXPECT_TRUE(aauiLog.find("[AAUI] cancelAttachmentTransfer error: not running"));
}

// A refused delete: the alert shows, the message does not come back, the total stays.
TEST_F(AttachmentActionsTest, RefusedDeleteKeepsTheMessageGone) {
  const int64_t key = 1'700'000'000'456;
  const std::string transferId = "c1_" + std::to_string(key);
  auto message = attachmentMessage(key, transferId);
  auto deleting = startTask(AppActionsUI::deleteAttachmentMessage(channel, message));
  // The removal is checked before any reply: the message, its place in the list and its progress
  // entry go as soon as the delete starts.
  EXPECT_TRUE(message->isRemoved);
  EXPECT_TRUE(channel->messagesIsEmpty());
  EXPECT_FALSE(channel->getAttachmentTransferProgress(transferId));
  const vessa::Map sent = lastCommand("DeleteAttachmentMessageCmd");
  const auto cmd = DeleteAttachmentMessageCmd::fromMap(sent);
  EXPECT_EQ(cmd.channel, 1);
  EXPECT_EQ(cmd.key, key);
  EXPECT_EQ(cmd.transferId, transferId);
  EXPECT_EQ(cmd.serial, std::optional<int64_t>(41));
  // The refusal has no text of its own, so the alert is the plain "Remove failed" without a colon.
  worker().reply(DeleteAttachmentMessageResult(cmd.id, false, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return deleting->ended(); }));
  EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] Remove failed"});
  EXPECT_TRUE(channel->messagesIsEmpty());
  EXPECT_EQ(channel->totalMsgCount, 1);

  // The request fails: "Remove failed: <error>".
  GlobalUIAlert::alertList.clear();
  auto other = attachmentMessage(key + 1, std::nullopt);
  // Here the worker is closed before the action starts, so the request fails without ever having
  // waited for an answer. The message is removed all the same.
  closeWorker();
  auto thrown = startTask(AppActionsUI::deleteAttachmentMessage(channel, other));
  ASSERT_TRUE(spinUntil([&] { return thrown->ended(); }));
  // The size is asserted first because the next line reads the first element.
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_TRUE(alerts()[0].startsWith(QStringLiteral("[ERR ] Remove failed: ")));
  EXPECT_TRUE(channel->messagesIsEmpty());
}

}  // namespace
