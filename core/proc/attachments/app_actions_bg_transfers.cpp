/*
 * Carries out the user's retry and cancel of an attachment upload, and lists own messages that
 * never went. Each command handler makes one call of the matching operation and sends one reply.
 * Both operations pick a relay, send their relay call through withOneReselect and work on two maps
 * keyed by transfer id, one of cancel tokens and one of relay dbids. A registered token also means
 * "running" to unsentAttachmentMessages, so a token left behind would hide a stalled transfer.
 * Statuses are kept in the stored record, and the UI is told through the Send function.
 */
#include "core/proc/attachments/app_actions_bg_transfers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/record_time.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/cmd/iso_fields.h"
#include "core/relay/relay_state.h"
#include "core/utilz/error_text.h"
#include "core/utilz/qlog.h"

namespace {

// Sent as the plain integer status of a progress command, so the numbers are what the receiver
// sees.
enum TransferStatus : int64_t {
  kPreparing = 0,
  kTransferring = 1,
  kTransferComplete = 2,
  kTransferFailed = 3
};

// Shared by the object and the upload callbacks that may outlive it.
void sendProgress(const AppActionsBGTransfers::Send& toUI, const UIAttachmentProgressCmd& cmd) {
  // A total below 1 gives 0.0 rather than a division by zero. The cast comes before the division,
  // so 3 of 7 bytes gives 42.857 and is logged as 42.9, not 0.
  const double percent =
      cmd.totalBytes < 1 ? 0.0 : static_cast<double>(cmd.doneBytes) / cmd.totalBytes * 100.0;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", percent);
  // A transfer id starts with the channel uuid: logged as its fingerprint.
  const std::string file =
      cmd.file == cmd.transferId ? isoTextFieldForLog("transferId", cmd.file) : cmd.file;
  Qlog::log().trace("[PBGi] sendUIAttachmentProgressCmd: file=" + file + ", progress=" + shown +
                    "%");
  // The send function may be empty; then the progress is only logged.
  if (toUI) toUI(cmd);
}

// The transfer id fills the file field too, and sendProgress relies on that equality to log the
// fingerprint instead of the raw id.
UIAttachmentProgressCmd uploadProgress(int64_t channelDbid, const std::string& transferId,
                                       int64_t done, int64_t total, TransferStatus status,
                                       const std::string& message) {
  return UIAttachmentProgressCmd(channelDbid, transferId, done, total, status, transferId, message);
}

}  // namespace

AppActionsBGTransfers::AppActionsBGTransfers(AttachmentFileManager& files,
                                             MyVessaAttachments& boxes, ChannelLookup channels,
                                             Send toUI)
    : files_(files), boxes_(boxes), channels_(std::move(channels)), toUI_(std::move(toUI)) {}

// try_emplace leaves a present token as it is, even a cancelled one. A new attempt therefore has
// to call clearCancelToken first to get an unset flag.
AttachmentTransferCancelToken AppActionsBGTransfers::getCancelToken(const std::string& transferId) {
  // Copies share the flag: the caller's token is the registered one.
  return cancelTokens_.try_emplace(transferId).first->second;
}

void AppActionsBGTransfers::clearCancelToken(const std::string& transferId) {
  cancelTokens_.erase(transferId);
}

void AppActionsBGTransfers::trackTransferRelay(const std::string& transferId, int64_t relayDbid) {
  transferRelays_[transferId] = relayDbid;
}

std::optional<int64_t> AppActionsBGTransfers::trackedRelayDbid(
    const std::string& transferId) const {
  const auto it = transferRelays_.find(transferId);
  if (it == transferRelays_.end()) return std::nullopt;
  return it->second;
}

// Ends the registration of a transfer. From here on getTrackedRelay finds no relay for it and
// unsentAttachmentMessages no longer takes it as running. An unknown id changes nothing.
void AppActionsBGTransfers::clearTransferState(const std::string& transferId) {
  cancelTokens_.erase(transferId);
  transferRelays_.erase(transferId);
}

std::optional<int64_t> AppActionsBGTransfers::attachmentKeyFromTransferId(
    const std::string& transferId) {
  // Searched from the end, so underscores in the part before the key do no harm: "a_b_1700" gives
  // 1700.
  const size_t underscore = transferId.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  const std::string_view last = std::string_view(transferId).substr(underscore + 1);
  int64_t key = 0;
  const char* begin = last.data();
  const char* end = begin + last.size();
  // An optional leading "+" or "-" as integer texts may carry; nothing else around the digits.
  if (begin != end && *begin == '+') ++begin;
  // from_chars takes a leading "-" but no "+", which is why the plus was stepped over. It also
  // skips no spaces.
  const auto [ptr, ec] = std::from_chars(begin, end, key);
  // Three ways to be no key: no digits or a value beyond int64_t, text left after the digits, or
  // nothing after the underscore, as in "abc_".
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return key;
}

std::vector<vessa::Bytes> AppActionsBGTransfers::chunkUploadBytes(const vessa::Bytes& bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  // The reader holds `bytes` by reference, which works because all chunks are taken before this
  // method returns.
  AttachmentUploadChunks chunks =
      uploadChunksOf({{size, [&bytes](int64_t offset, uint8_t* into, size_t n) {
                         std::memcpy(into, bytes.data() + offset, n);
                       }}});
  std::vector<vessa::Bytes> out;
  for (size_t i = 0; i < chunks.size(); ++i) out.push_back(chunks.take(i));
  return out;
}

// Only the sizes are added up here; no file is read until a chunk is taken. With 8,000,000 bytes
// the count is 11,670,015 / 3,670,016 = 3, and the last chunk holds the remaining 659,968 bytes.
AttachmentUploadChunks AppActionsBGTransfers::uploadChunksOf(std::vector<UploadFile> files) {
  int64_t total = 0;
  for (const UploadFile& file : files) total += file.size;
  const auto chunkBytes = static_cast<int64_t>(kChunkBytes);
  // At least one chunk: an upload of no bytes still carries one, empty.
  const auto count =
      static_cast<size_t>(std::max<int64_t>(1, (total + chunkBytes - 1) / chunkBytes));
  // Moved only after the sizes were summed. The shared pointer lets copies of the chunk function
  // use one list of files, which stays alive as long as any of them.
  auto held = std::make_shared<const std::vector<UploadFile>>(std::move(files));
  return AttachmentUploadChunks(count, total, [held, total, chunkBytes](size_t index) {
    const int64_t begin = static_cast<int64_t>(index) * chunkBytes;
    const int64_t end = std::min(total, begin + chunkBytes);
    // For an upload of no bytes, begin and end are both 0 and the chunk comes out empty. The clamp
    // keeps an index past the end from turning into a huge unsigned size.
    vessa::Bytes chunk(static_cast<size_t>(std::max<int64_t>(0, end - begin)));
    int64_t fileStart = 0;  // where the file starts in the joined bytes
    for (const UploadFile& file : *held) {
      // The overlap of chunk and file, in joined positions. With files of 3,000,000 and 2,000,000
      // bytes, chunk 0 takes the whole first file, then 670,016 bytes from offset 0 of the second,
      // written at 3,000,000. Chunk 1 starts at 3,670,016 and reads the second file from offset
      // 670,016 on.
      const int64_t from = std::max(begin, fileStart);
      const int64_t to = std::min(end, fileStart + file.size);
      // Files wholly before the chunk and files of no length have no overlap and are not read.
      if (from < to)
        file.read(from - fileStart, chunk.data() + (from - begin), static_cast<size_t>(to - from));
      fileStart += file.size;
      // The chunk is full once a file reaches its end; later files belong to later chunks.
      if (fileStart >= end) break;
    }
    return chunk;
  });
}

AppActionsBGTransfers::UploadFile AppActionsBGTransfers::uploadFileOf(
    std::shared_ptr<const AttachmentFileManager::OpenFile> file) {
  // Taken before the pointer moves into the reader, which then shares ownership and keeps the open
  // file alive until the last copy of the reader is gone.
  const int64_t size = file->size();
  return UploadFile{size, [file = std::move(file)](int64_t offset, uint8_t* into, size_t n) {
                      file->readAt(offset, into, n);
                    }};
}

AttachmentUploadChunks AppActionsBGTransfers::openUploadChunks(
    int64_t channelDbid, const MsgDataAttachments& record) const {
  // Opens all files of the record up front, so a missing one throws before any byte is sent. The
  // contents are read later, chunk by chunk.
  std::vector<UploadFile> files;
  for (const auto& item : record.items)
    files.push_back(uploadFileOf(files_.openEncryptedFile(channelDbid, item.fileCuid)));
  return uploadChunksOf(std::move(files));
}

// ---- relay choice ----

std::shared_ptr<RelayState> AppActionsBGTransfers::getTrackedRelay(
    const ChannelState& channel, const std::string& transferId) const {
  const auto dbid = trackedRelayDbid(transferId);
  // No relay recorded and no pool both give null; callers then fall back to
  // selectRelayForAttachment.
  if (!dbid || !channel.relayPoolState) return nullptr;
  for (const auto& relay : channel.relayPoolState->relayStates())
    if (relay && relay->dbid() == *dbid && relay->status == RelayConnectionStatus::connected)
      return relay;
  return nullptr;
}

std::shared_ptr<RelayState> AppActionsBGTransfers::selectRelayForAttachment(
    const ChannelState& channel) {
  if (!channel.relayPoolState) return nullptr;
  return channel.relayPoolState->selectRelayForAttachment();
}

std::shared_ptr<RelayState> AppActionsBGTransfers::reselectRelayForAttachment(
    const ChannelState& channel, const RelayState& failed) {
  auto relay = selectRelayForAttachment(channel);
  // Compared by dbid: when the pool still prefers the relay that just failed, a second call there
  // is not tried.
  if (!relay || relay->dbid() == failed.dbid()) return nullptr;
  return relay;
}

QCoro::Task<std::optional<std::string>> AppActionsBGTransfers::withOneReselect(
    std::shared_ptr<ChannelState> channel, std::shared_ptr<RelayState> relay,
    std::string transferId, RelayCall call) {
  auto guard = scope_.enter();
  // Only an error text leads to a second relay. An exception from the call passes straight to the
  // caller.
  std::optional<std::string> answer = co_await call(*relay);
  // The object may have been closed while the call was suspended, so this check comes after each
  // await and before anything of the object is used again.
  guard.check();
  if (!answer) co_return answer;
  auto other = reselectRelayForAttachment(*channel, *relay);
  if (!other) co_return answer;
  // Recorded before the second call starts, so a cancel that arrives while it runs goes to the
  // relay now carrying the transfer.
  trackTransferRelay(transferId, other->dbid());
  answer = co_await call(*other);
  guard.check();
  co_return answer;
}

// ---- record and notices ----

void AppActionsBGTransfers::markAttachmentsStatus(int64_t channelDbid, const std::string& boxName,
                                                  int64_t key, AttachmentStatus status,
                                                  bool cancelled) {
  auto record = boxes_.loadAttachments(channelDbid, boxName, key);
  if (!record) return;
  for (auto& item : record->items) item.status = status;
  // Written on each call, so a status set without the argument, as when a retry starts, also takes
  // back an earlier cancel.
  record->cancelled = cancelled;
  // Stored before the notice goes out, so a reader that reacts to the notice finds the new status.
  boxes_.storeAttachments(channelDbid, boxName, key, record);
  sendUIAttachmentReceivedCmd(UIAttachmentReceivedCmd(channelDbid, key, record->count()));
}

void AppActionsBGTransfers::sendUIAttachmentProgressCmd(const UIAttachmentProgressCmd& cmd) const {
  sendProgress(toUI_, cmd);
}

std::function<void(const UIAttachmentProgressCmd& cmd)> AppActionsBGTransfers::progressSender()
    const {
  // Captures a copy of the send function and not `this`, which is what lets the result outlive the
  // object.
  return [toUI = toUI_](const UIAttachmentProgressCmd& cmd) { sendProgress(toUI, cmd); };
}

void AppActionsBGTransfers::sendUIAttachmentReceivedCmd(const UIAttachmentReceivedCmd& cmd) const {
  Qlog::log().info("[PBGi] sendUIAttachmentReceivedCmd: channel=" + std::to_string(cmd.channel) +
                   ", key=" + std::to_string(cmd.key));
  if (toUI_) toUI_(cmd);
}

// ---- own attachment messages that never went ----

void AppActionsBGTransfers::rememberUnsent(int64_t channelDbid, int64_t key) {
  // Only once the channel was read: its first read finds this record anyway.
  if (const auto it = unsent_.find(channelDbid); it != unsent_.end()) it->second.insert(key);
}

// Builds the list from the remembered keys and tidies up as it goes: keys whose message went are
// dropped, and stalled records are rewritten as failed.
std::vector<MsgDataUI> AppActionsBGTransfers::unsentAttachmentMessages(
    const ChannelState& channel) {
  std::vector<MsgDataUI> out;
  if (!channel.channelData || channel.channelData->attachmentsBoxCuid.empty()) return out;
  const ChannelData& data = *channel.channelData;
  const int64_t channelDbid = data.dbid;
  const std::string& boxName = data.attachmentsBoxCuid;
  // `first` is true only at the first ask for this channel. The new entry is then filled from
  // storage, and its presence is what makes rememberUnsent start adding keys.
  auto [known, first] = unsent_.try_emplace(channelDbid);
  if (first)
    for (const int64_t key : boxes_.keys(channelDbid, boxName)) known->second.insert(key);
  // The set is ordered and its keys are millisecond times, which gives oldest first. The iterator
  // is moved on inside the loop, since erase already returns the next one.
  for (auto it = known->second.begin(); it != known->second.end();) {
    const int64_t key = *it;
    auto record = boxes_.loadAttachments(channelDbid, boxName, key);
    // Gone, empty or sent records are forgotten for good, so later asks don't load them again.
    if (!record || record->items.empty() || record->messageSent()) {
      it = known->second.erase(it);
      continue;
    }
    ++it;
    // Has to be built just as the send and retry name the transfer, or the token lookup below
    // misses. attachmentKeyFromTransferId takes the key back out of it.
    const std::string transferId = data.uuid + "_" + std::to_string(key);
    // Looked up with count, since getCancelToken would register a token and so make the transfer
    // look running.
    const bool running = cancelTokens_.count(transferId) > 0;
    bool unfinished = false;
    for (const auto& item : record->items)
      unfinished = unfinished || item.status == AttachmentStatus::pending ||
                   item.status == AttachmentStatus::transferring;
    // Nothing moves it on any more (its worker or window ended mid-send): a failure to retry.
    if (!running && unfinished) {
      // Marks items that were already complete as well: a retry uploads all files of the record
      // again.
      for (auto& item : record->items) item.status = AttachmentStatus::error;
      boxes_.storeAttachments(channelDbid, boxName, key, record);
    }
    MsgDataOptions options;
    options.content2 = transferId;
    options.timestamp = RecordTime::localFromMillis(key);
    // Relies on unsentText being present whenever messageSent() is false, as checked above.
    MsgData message(*record->unsentText, MsgType::attachment,
                    data.me ? data.me->uuid : std::string(), std::move(options));
    // The last argument marks the message as failed: not while a transfer runs, and not when the
    // person cancelled it.
    MsgDataUI shown(std::move(message), true, !running && !record->cancelled);
    shown.isSent = false;
    shown.attachments = *record;
    out.push_back(std::move(shown));
  }
  return out;
}

// ---- retry and cancel ----

QCoro::Task<std::optional<std::string>> AppActionsBGTransfers::retryAttachmentTransfer(
    int64_t channelDbid, int64_t key, std::optional<std::string> givenTransferId) {
  // Refused before anything is registered or sent, as all bookkeeping below goes by this id.
  if (!givenTransferId || givenTransferId->empty()) co_return std::string("Missing transferId");
  const std::string transferId = *givenTransferId;
  auto guard = scope_.enter();
  const Send toUI = toUI_;  // held by the upload's progress callback
  // Declared outside the try because the failure path needs them: an empty box name there means no
  // record was reached, and a total of 0 that the files were not yet opened.
  std::string boxName;
  int64_t total = 0;
  std::exception_ptr failure;
  try {
    auto channel = channels_ ? channels_(channelDbid) : nullptr;
    if (!channel || !channel->channelData) co_return std::string("Channel not found");
    if (channel->channelData->attachmentsBoxCuid.empty())
      co_return std::string("Channel not configured for attachments");
    boxName = channel->channelData->attachmentsBoxCuid;
    auto record = boxes_.loadAttachments(channelDbid, boxName, key);
    if (!record || record->items.empty()) co_return std::string("Attachments not found");

    // The recorded relay comes first because it is the one that may still hold parts of the
    // earlier attempt.
    auto relay = getTrackedRelay(*channel, transferId);
    if (!relay) relay = selectRelayForAttachment(*channel);
    if (!relay) co_return std::string("Relay pool not connected");
    trackTransferRelay(transferId, relay->dbid());

    // Whatever the relay still holds of the transfer goes first; a failure here is no reason
    // not to upload.
    std::exception_ptr cancelFailure;
    try {
      co_await relay->cancelAttachmentRPC(transferId);
    } catch (...) {
      // Kept for later because a coroutine cannot await inside a catch block, and so that the
      // closed check below stays outside this try. Inside it, a closed object would be taken for a
      // failed cancel and the retry would go on.
      cancelFailure = std::current_exception();
    }
    guard.check();
    if (cancelFailure)
      Qlog::log().warning("[AABG] retryAttachmentTransfer() cancel failed, continuing: " +
                          errorText(cancelFailure));

    // Cleared first, or getCancelToken would return the old token, whose flag may already be set,
    // and the new upload would start out cancelled.
    clearCancelToken(transferId);
    AttachmentTransferCancelToken token = getCancelToken(transferId);
    // Comes after the token is registered: unsentAttachmentMessages takes a transferring record
    // without a token as cut off and marks it as failed.
    markAttachmentsStatus(channelDbid, boxName, key, AttachmentStatus::transferring);

    // The files exactly as stored (encrypted), in record order; a missing one throws.
    AttachmentBlobMap thumbs;
    for (const auto& item : record->items)
      if (item.thumbCuid)
        thumbs.set(*item.thumbCuid, files_.readEncryptedThumbnail(channelDbid, *item.thumbCuid));
    const vessa::Bytes thumbnail =
        AttachmentWireData(*record, std::move(thumbs)).thumbnailsToBytes();
    std::optional<AttachmentUploadChunks> firstChunks = openUploadChunks(channelDbid, *record);
    total = firstChunks->totalBytes();

    // Each attempt owns the only copy of the upload bytes, sent chunk by chunk: the first takes
    // the chunks read above, a reselected relay gets them read again from the stored files.
    // Named, not a temporary of the await: GCC 12 destroys such a temporary twice.
    RelayCall send = [&](RelayState& r) {
      AttachmentUploadData upload;
      upload.channelDbid = channelDbid;
      upload.transferId = transferId;
      upload.thumbnail = thumbnail;
      upload.chunks =
          firstChunks ? std::move(*firstChunks) : openUploadChunks(channelDbid, *record);
      // Moving out of an optional leaves it engaged, so without this reset a second attempt would
      // send the emptied chunks instead of opening the files again.
      firstChunks.reset();
      upload.totalBytes = total;
      // Both attempts share this flag, so a cancel during the first also holds for the second.
      upload.cancelToken = token;
      upload.onProgress = [toUI, channelDbid, transferId, total](int64_t done) {
        sendProgress(toUI, uploadProgress(channelDbid, transferId, done, total, kTransferring,
                                          "Sending..."));
      };
      return r.sendAttachmentRPC(std::move(upload));
    };
    const std::optional<std::string> error =
        co_await withOneReselect(channel, relay, transferId, std::move(send));
    guard.check();

    // A first send that failed before its attachment message went leaves it to the retry:
    // without it nobody learns of the files.
    std::optional<std::string> messageError;
    if (!error) {
      // Read again, since the record loaded at the start may be out of date after the upload.
      const auto uploaded = boxes_.loadAttachments(channelDbid, boxName, key);
      if (uploaded && !uploaded->messageSent()) {
        // Thrown into the catch below, which marks the record as failed and returns this text as
        // the answer.
        if (!deliver_) throw std::runtime_error("No way to send the attachment message");
        messageError = co_await deliver_(channelDbid, boxName, key, transferId);
        guard.check();
      }
    }
    if (!error && !messageError) {
      markAttachmentsStatus(channelDbid, boxName, key, AttachmentStatus::complete);
      sendProgress(toUI, uploadProgress(channelDbid, transferId, total, total, kTransferComplete,
                                        "Transfer complete"));
      clearTransferState(transferId);
      co_return std::nullopt;
    }
    // Counts as cancelled only if the upload itself answered an error. When the files arrived but
    // the message failed, it is a plain failure even with the flag set.
    const bool cancelled = error && token.isCancelled();
    sendProgress(toUI, uploadProgress(channelDbid, transferId, 0, total, kTransferFailed,
                                      cancelled ? kCancelledText : "Send failed"));
    markAttachmentsStatus(channelDbid, boxName, key, AttachmentStatus::error, cancelled);
    clearTransferState(transferId);
    if (cancelled) co_return std::string(kCancelledText);
    if (messageError) co_return "Notification send failed: " + *messageError;
    co_return "File upload failed: " + *error;
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed meanwhile: nothing of this object may be touched any more.
  if (guard.closed()) std::rethrow_exception(failure);
  const std::string text = errorText(failure);
  Qlog::log().error("[AABG] retryAttachmentTransfer() error: " + text + "\n(no trace)");
  // Done outside the catch block, with the total as far as it was known, so the UI sees the
  // transfer end on this path too.
  sendProgress(toUI,
               uploadProgress(channelDbid, transferId, 0, total, kTransferFailed, "Send failed"));
  // Without a box name the failure came before the record was looked up, so there is nothing to
  // mark.
  if (!boxName.empty()) {
    try {
      markAttachmentsStatus(channelDbid, boxName, key, AttachmentStatus::error);
    } catch (...) {  // the retry's own failure is the answer
    }
  }
  clearTransferState(transferId);
  co_return text;
}

QCoro::Task<std::optional<std::string>> AppActionsBGTransfers::cancelAttachmentTransfer(
    int64_t channelDbid, std::string transferId) {
  auto guard = scope_.enter();
  // Set before the first await, so a running upload that shares the token sees it at once. If none
  // was registered this makes one, and the exits below remove it again.
  getCancelToken(transferId).cancel();
  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    auto channel = channels_ ? channels_(channelDbid) : nullptr;
    if (!channel || !channel->channelData) {
      clearTransferState(transferId);
      co_return std::string("Channel not found");
    }
    const std::string& boxName = channel->channelData->attachmentsBoxCuid;
    // A channel without an attachment box holds no record to mark.
    if (const auto key = attachmentKeyFromTransferId(transferId); key && !boxName.empty())
      markAttachmentsStatus(channelDbid, boxName, *key, AttachmentStatus::error, true);

    auto relay = getTrackedRelay(*channel, transferId);
    // With no connected relay on record, the pool's choice is asked to drop the transfer instead.
    if (!relay) relay = selectRelayForAttachment(*channel);
    if (!relay) {
      clearTransferState(transferId);
      co_return std::string("Relay pool not connected");
    }
    // Holds its own copy of the id, as the call may be made twice, on two relays.
    RelayCall drop = [transferId](RelayState& r) { return r.cancelAttachmentRPC(transferId); };
    answer = co_await withOneReselect(channel, relay, transferId, std::move(drop));
    guard.check();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A closed object's maps must not be touched, so the transfer is forgotten only while it is
    // open. The exception goes on to the handler either way.
    if (!guard.closed()) clearTransferState(transferId);
    std::rethrow_exception(failure);
  }
  // Forgotten even when the relay answered an error: the cancel has already taken effect on this
  // side.
  clearTransferState(transferId);
  co_return answer;
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGTransfers::retryAttachmentTransferCmd(
    const RetryAttachmentTransferCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  Qlog::log().info("[PBGi] _retryAttachmentTransferCmd() channel=" + std::to_string(cmd.channel) +
                   ", key=" + std::to_string(cmd.key));
  std::optional<std::string> error;
  std::exception_ptr failure;
  try {
    error = co_await retryAttachmentTransfer(cmd.channel, cmd.key, cmd.transferId);
  } catch (...) {
    failure = std::current_exception();
  }
  // The reply is sent outside the try, so an exception from sending it is not caught as a failed
  // retry and answered a second time.
  if (failure) {
    const std::string text = errorText(failure);
    Qlog::log().error("[PBGi] _retryAttachmentTransferCmd error: " + text + "\n(no trace)");
    reply(RetryAttachmentTransferResult(id, false, text));
    co_return;
  }
  // Success is simply the absence of an error text; the text goes along when there is one.
  reply(RetryAttachmentTransferResult(id, !error, error));
}

QCoro::Task<void> AppActionsBGTransfers::cancelAttachmentTransferCmd(
    const CancelAttachmentTransferCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  Qlog::log().info("[PBGi] _cancelAttachmentTransferCmd() channel=" + std::to_string(cmd.channel) +
                   ", transferId=" + isoTextFieldForLog("transferId", cmd.transferId));
  std::optional<std::string> error;
  std::exception_ptr failure;
  try {
    error = co_await cancelAttachmentTransfer(cmd.channel, cmd.transferId);
  } catch (...) {
    failure = std::current_exception();
  }
  // As in the retry handler, replying after the catch keeps it to one reply for each command.
  if (failure) {
    const std::string text = errorText(failure);
    Qlog::log().error("[PBGi] _cancelAttachmentTransferCmd error: " + text + "\n(no trace)");
    reply(CancelAttachmentTransferResult(id, false, text));
    co_return;
  }
  reply(CancelAttachmentTransferResult(id, !error, error));
}

// Both handlers get the getter rather than an object, so registration can happen before the
// actions exist.
void AppActionsBGTransfers::registerHandlers(ProcBgEntry& entry,
                                             std::function<AppActionsBGTransfers*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGTransfers::retryAttachmentTransferCmd);
  registerActionHandler(entry, actions, &AppActionsBGTransfers::cancelAttachmentTransferCmd);
}
