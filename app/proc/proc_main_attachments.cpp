// The request table: attachments, and the joined, throttled loads of attachment metadata.
#include <algorithm>

#include "app/proc/proc_main.h"
#include "app/proc/proc_main_request_util.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

// None on success, else the error text or `fallback`.
template <class R>
std::optional<std::string> procAttachmentsErrorOf(const R& r, const char* fallback) {
  // A failed result without its own text still yields `fallback`, so an empty optional means
  // success and nothing else. A text that is present but empty is passed on as it stands, so
  // callers should test for presence, not for emptiness.
  if (r.success) return std::nullopt;
  return r.error.value_or(fallback);
}

// Passed by name as the converter for replies whose caller wants the flag and the text together.
// Unlike procAttachmentsErrorOf it adds no fallback, so a failure may arrive with no text.
template <class R>
ProcOkError procAttachmentsOkError(const R& r) {
  return ProcOkError{r.success, r.error};
}

// Builds the one key shared by the in-flight and both backoff maps. The colon keeps pairs apart:
// channel 1 with key 23 gives "1:23", channel 12 with key 3 gives "12:3", while bare digits would
// give "123" for both.
std::string procAttachmentsMetaKey(int64_t channelDbid, int64_t key) {
  return std::to_string(channelDbid) + ":" + std::to_string(key);
}

}  // namespace

// The command takes its arguments in another order than this method: names, package and text come
// before ts, and mode and resize are split by strip. ts, mode and resize are all int64_t, so a
// swapped pair would compile without complaint.
QCoro::Task<ProcSendAttachments> ProcMain::sendAttachments(
    int64_t channelDbid, std::vector<std::string> files, int64_t ts, int64_t mode, int64_t resize,
    std::string text, std::vector<std::string> names, std::optional<std::string> package,
    bool strip, std::string transferId) {
  return procReplyThen<SendAttachmentsResult, ProcSendAttachments>(
      request(SendAttachmentsCmd(nextRequestId(), channelDbid, std::move(files), std::move(names),
                                 std::move(package), std::move(text), ts, std::move(transferId),
                                 mode, strip, resize)),
      [](const SendAttachmentsResult& r) {
        return ProcSendAttachments{r.success, r.attachmentKey, r.error};
      });
}

QCoro::Task<ProcPreparedAttachments> ProcMain::prepareAttachments(
    int64_t channelDbid, std::string package, std::vector<std::string> files, int64_t mode,
    int64_t resize, std::vector<std::string> names, bool stripMetadata) {
  return procReplyThen<PrepareAttachmentsResult, ProcPreparedAttachments>(
      request(PrepareAttachmentsCmd(nextRequestId(), channelDbid, std::move(package),
                                    std::move(files), std::move(names), mode, stripMetadata,
                                    resize)),
      [](const PrepareAttachmentsResult& r) {
        // A failed preparation is returned as a value with success and error filled from the
        // reply, so callers have to look at success before using package or items.
        return ProcPreparedAttachments{r.success, r.package, r.items, r.error};
      });
}

QCoro::Task<std::optional<std::string>> ProcMain::removePreparedAttachment(int64_t channelDbid,
                                                                           std::string package,
                                                                           std::string item) {
  return procReplyThen<RemovePreparedAttachmentResult, std::optional<std::string>>(
      request(RemovePreparedAttachmentCmd(nextRequestId(), channelDbid, std::move(package),
                                          std::move(item))),
      [](const RemovePreparedAttachmentResult& r) {
        return procAttachmentsErrorOf(r, "Remove prepared attachment failed");
      });
}

QCoro::Task<std::optional<std::string>> ProcMain::disposePreparedPackage(int64_t channelDbid,
                                                                         std::string package) {
  return procReplyThen<DisposePreparedPackageResult, std::optional<std::string>>(
      request(DisposePreparedPackageCmd(nextRequestId(), channelDbid, std::move(package))),
      [](const DisposePreparedPackageResult& r) {
        return procAttachmentsErrorOf(r, "Dispose prepared package failed");
      });
}

QCoro::Task<std::optional<vessa::Bytes>> ProcMain::loadAttachmentThumbnail(int64_t channelDbid,
                                                                           std::string thumb) {
  // Only the bytes are handed on; the caller sees an empty optional when the reply has none, with
  // no reason attached. loadAttachmentFile works the same way.
  return procReplyThen<LoadAttachmentThumbnailResult, std::optional<vessa::Bytes>>(
      request(LoadAttachmentThumbnailCmd(nextRequestId(), channelDbid, std::move(thumb))),
      [](const LoadAttachmentThumbnailResult& r) { return r.bytes; });
}

QCoro::Task<std::optional<vessa::Bytes>> ProcMain::loadAttachmentFile(int64_t channelDbid,
                                                                      std::string file) {
  return procReplyThen<LoadAttachmentFileResult, std::optional<vessa::Bytes>>(
      request(LoadAttachmentFileCmd(nextRequestId(), channelDbid, std::move(file))),
      [](const LoadAttachmentFileResult& r) { return r.bytes; });
}

QCoro::Task<std::shared_ptr<const MsgDataAttachments>> ProcMain::loadAttachmentsMetaFromBg(
    int64_t channelDbid, int64_t key) {
  return procReplyThen<LoadAttachmentsMetaResult, std::shared_ptr<const MsgDataAttachments>>(
      request(LoadAttachmentsMetaCmd(nextRequestId(), channelDbid, key)),
      [](const LoadAttachmentsMetaResult& r) -> std::shared_ptr<const MsgDataAttachments> {
        // A refused request and a reply without a map both become null. loadAttachments treats
        // that null like metadata with no items and starts or lengthens its backoff.
        if (!r.success || !r.meta) return nullptr;
        return std::make_shared<const MsgDataAttachments>(MsgDataAttachments::fromMap(*r.meta));
      });
}

QCoro::Task<std::optional<std::string>> ProcMain::exportAttachmentToTemp(int64_t channelDbid,
                                                                         std::string file,
                                                                         std::string name) {
  return procReplyThen<ExportAttachmentToTempResult, std::optional<std::string>>(
      request(ExportAttachmentToTempCmd(nextRequestId(), channelDbid, std::move(file),
                                        std::move(name))),
      [](const ExportAttachmentToTempResult& r) { return r.path; });
}

QCoro::Task<std::optional<std::string>> ProcMain::cancelAttachmentTransfer(int64_t channelDbid,
                                                                           std::string transferId) {
  return procReplyThen<CancelAttachmentTransferResult, std::optional<std::string>>(
      request(CancelAttachmentTransferCmd(nextRequestId(), channelDbid, std::move(transferId))),
      [](const CancelAttachmentTransferResult& r) {
        return procAttachmentsErrorOf(r, "Cancel failed");
      });
}

QCoro::Task<ProcOkError> ProcMain::retryAttachmentTransfer(int64_t channelDbid, int64_t key,
                                                           std::optional<std::string> transferId) {
  return procReplyThen<RetryAttachmentTransferResult, ProcOkError>(
      request(RetryAttachmentTransferCmd(nextRequestId(), channelDbid, key, std::move(transferId))),
      procAttachmentsOkError<RetryAttachmentTransferResult>);
}

// The method takes ingestOrderLocal before transferId, while the command wants them the other way
// round. Either may be empty and is forwarded that way.
QCoro::Task<ProcOkError> ProcMain::deleteAttachmentMessage(int64_t channelDbid, int64_t key,
                                                           std::optional<int64_t> ingestOrderLocal,
                                                           std::optional<std::string> transferId) {
  return procReplyThen<DeleteAttachmentMessageResult, ProcOkError>(
      request(DeleteAttachmentMessageCmd(nextRequestId(), channelDbid, key, std::move(transferId),
                                         ingestOrderLocal)),
      procAttachmentsOkError<DeleteAttachmentMessageResult>);
}

void ProcMain::cleanupTempAttachments() {
  // Without a port there is nobody to ask, so this returns before drawing a request id. With one,
  // the command goes out and no reply is awaited.
  if (!backgroundSendPort_) return;
  try {
    send(CleanupTempAttachmentsCmd(nextRequestId()));
  } catch (const BgServiceError&) {
    // The port went meanwhile: nothing to clean up through it.
  }
}

// ---- attachment metadata: joined per message, backed off while it is not there ----

QCoro::Task<std::shared_ptr<const MsgDataAttachments>> ProcMain::loadAttachments(
    int64_t channelDbid, int64_t key) {
  // Entered before the first suspension, so that the check after the co_await can tell whether
  // this object still exists.
  auto guard = scope_.enter();
  const std::string metaKey = procAttachmentsMetaKey(channelDbid, key);
  // The running load is looked up before the backoff, so a caller arriving during a load shares
  // its outcome instead of being turned away by an older delay.
  if (auto running = attachmentMetaInFlight_.find(metaKey);
      running != attachmentMetaInFlight_.end()) {
    // The joined caller keeps its own reference to the load, because the map entry is erased
    // before the waits are completed and the result is read from the load afterwards.
    std::shared_ptr<AttachmentMetaLoad> load = running->second;
    auto joined = std::make_shared<ReplyWait>();
    load->joined.push_back(joined);
    co_await ReplyWait::wait(joined);  // throws the load's error
    std::shared_ptr<const MsgDataAttachments> shared = load->result;
    co_return shared;
  }
  // Inside the delay the caller gets null at once and no request is sent. With an end time of
  // 10000 and a clock at 9400, waitMs is 600 and the call is throttled; at 10000 it is 0 and a new
  // load starts. The expired entries stay, since the stored delay is the base for the next
  // doubling.
  if (auto until = attachmentMetaBackoffUntil_.find(metaKey);
      until != attachmentMetaBackoffUntil_.end()) {
    const int64_t waitMs = until->second - clock_.nowMs();
    if (waitMs > 0) {
      log().trace("[MAIN] loadAttachments throttled key=" + metaKey +
                  " waitMs=" + std::to_string(waitMs));
      co_return std::shared_ptr<const MsgDataAttachments>();
    }
  }
  auto load = std::make_shared<AttachmentMetaLoad>();
  // Must be registered before the co_await below, or callers arriving during the wait would each
  // send a request of their own.
  attachmentMetaInFlight_[metaKey] = load;
  std::shared_ptr<const MsgDataAttachments> result;
  std::exception_ptr failure;
  std::string failureText;
  try {
    result = co_await loadAttachmentsMetaFromBg(channelDbid, key);
  } catch (const std::exception& e) {
    // The exception is kept rather than thrown on, so that the map is tidied and the joined
    // callers are woken first. The text is saved separately because their waits fail with a
    // string, while this caller gets the original exception back.
    failure = std::current_exception();
    failureText = e.what();
  }
  // Has to stand before the first member access after the suspension; everything below uses maps
  // that belong to this object.
  guard.check();  // a destroyed ProcMain has failed the joined callers already
  // A thrown error leaves both backoff maps alone: only an answer that came back empty counts as a
  // miss.
  if (!failure) {
    if (result && !result->items.empty()) {
      attachmentMetaBackoffMs_.erase(metaKey);
      attachmentMetaBackoffUntil_.erase(metaKey);
    } else {
      // The first miss waits kAttachmentMetaFirstBackoffMs, each further one twice the last delay,
      // capped at kAttachmentMetaMaxBackoffMs. Calling the first delay F, misses in a row wait F,
      // 2F, 4F and so on up to the cap. A load that finds items erases the entry, so the series
      // starts again at F.
      auto last = attachmentMetaBackoffMs_.find(metaKey);
      const int64_t delay = last == attachmentMetaBackoffMs_.end() || last->second <= 0
                                ? kAttachmentMetaFirstBackoffMs
                                : std::clamp(last->second * 2, kAttachmentMetaFirstBackoffMs,
                                             kAttachmentMetaMaxBackoffMs);
      attachmentMetaBackoffMs_[metaKey] = delay;
      attachmentMetaBackoffUntil_[metaKey] = clock_.nowMs() + delay;
    }
  }
  // failAttachmentMetaLoads may have emptied the map during the wait, and a later call may have
  // put a new load under the same key. Comparing the pointers keeps this load from removing that
  // newer one.
  if (auto running = attachmentMetaInFlight_.find(metaKey);
      running != attachmentMetaInFlight_.end() && running->second == load)
    attachmentMetaInFlight_.erase(running);
  // Set before any wait is completed, since joined callers read load->result as soon as they
  // resume.
  load->result = result;
  // The list is moved out before the loop, so code resumed by a wait cannot change the vector
  // being walked. The waits carry no payload, hence the nullptr; the result travels through the
  // load.
  for (auto& joined : std::exchange(load->joined, {})) {
    if (failure)
      joined->fail(failureText);
    else
      joined->complete(nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Drops the stored delay as well as the end time, so the next call may load at once and a new miss
// starts from the first delay. A load already in flight is not touched.
void ProcMain::resetAttachmentMetaLoadBackoff(int64_t channelDbid, int64_t key) {
  const std::string metaKey = procAttachmentsMetaKey(channelDbid, key);
  attachmentMetaBackoffMs_.erase(metaKey);
  attachmentMetaBackoffUntil_.erase(metaKey);
}

// Fails the joined callers only; the caller running each load still gets its own outcome. Both the
// map and each joined list are emptied before anyone is woken, so a resumed caller finds no stale
// entry and the load cannot complete the same waits a second time.
void ProcMain::failAttachmentMetaLoads(const std::string& text) {
  auto running = std::exchange(attachmentMetaInFlight_, {});
  for (auto& [metaKey, load] : running)
    for (auto& joined : std::exchange(load->joined, {})) joined->fail(text);
}
