/*
 * Carries one attachment send from the picked files to the message that announces them.
 * sendAttachmentsCmd() puts a time limit around sendAttachmentsFromUI(), which wraps send() with
 * the background activity, failure handling and package cleanup. send() encrypts the files into
 * the channel's store, writes a record of them and hands over to upload(), which streams the
 * stored files to a relay and then has deliverMessage() send the notification. The stages share a
 * Run, and from the stored record onwards they read that record again rather than trust what was
 * in memory. The order matters: files, record, upload, message, so that a failure at any stage
 * leaves a record that can be retried. After a wait the scope guard is asked whether the scope has
 * closed before members are used again.
 */
#include "core/proc/attachments/app_actions_bg_attachment_send.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "core/async/time_limit.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_prepare.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/cmd/iso_fields.h"
#include "core/proc/seams/ui_send_abstract.h"
#include "core/relay/relay_state.h"
#include "core/utilz/attachment_naming_utilz.h"
#include "core/utilz/error_text.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// The unit behind both mb() and the time limit, so 1572864 bytes are logged as 1.50.
constexpr double kMiB = 1024.0 * 1024.0;
// Spare room behind a picked file's bytes for what the cipher chain adds: nonces and tags,
// and padding of at most 128 KiB whatever the channel's settings. Capacity left untouched
// costs no memory.
constexpr size_t kCipherRoom = 256 * 1024;

// These go to the UI worker as plain numbers inside UIAttachmentProgressCmd, so renumbering them
// changes the protocol. kSending also covers the time between the last chunk and the notification;
// kComplete follows only once the message went or was queued.
enum ProgressStatus : int64_t { kEncrypting = 0, kSending = 1, kComplete = 2, kFailed = 3 };

// snprintf cuts a text that would not fit the buffer instead of writing past its end.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}
std::string mb(int64_t bytes) { return fixed(static_cast<double>(bytes) / kMiB, 2); }

using Steady = std::chrono::steady_clock;
// Uses the steady clock, so a change of the system time during a send cannot give a negative or
// inflated duration.
int64_t msSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

}  // namespace

// The working state of one send, dropped at its end.
struct AppActionsBGAttachmentSend::Run {
  explicit Run(SendAttachmentsCmd c) : cmd(std::move(c)) {}
  SendAttachmentsCmd cmd;
  Steady::time_point start = Steady::now();
  std::string activity;
  // Thumbnails of the prepared package that the new record points at. They are handed to the
  // package cleanup at the end of the send, because the record still needs them.
  std::set<std::string> keptThumbnails;
  // Set once the record is stored: what a failure after that must mark.
  std::string boxName;
  // Turned on only after the store call has returned, so a store that throws does not make the
  // failure path mark a record that was never written.
  bool recordStored = false;
};

AppActionsBGAttachmentSend::AppActionsBGAttachmentSend(Services services)
    : s_(std::move(services)) {}

// The returned function keeps a reference to the store, so the store must outlive it and whatever
// Services it is put into.
AppActionsBGAttachmentSend::QueueForResend AppActionsBGAttachmentSend::durableQueueOf(
    MyVessa& store) {
  return [&store](const RelayMsgData& msg, int64_t timestampMs) {
    // Stored locally already (the notification's build stored it): the resend sends it only.
    return store.storeMsgOut(msg.channelDbid, msg.msgOptions, msg.encData, timestampMs,
                             msg.senderCounter, msg.senderUuid, true);
  };
}

// The counterpart of durableQueueOf(): it deletes the entry that function made, once the relay has
// taken the message. The same lifetime rule holds for the store.
AppActionsBGAttachmentSend::WithdrawResend AppActionsBGAttachmentSend::durableWithdrawOf(
    MyVessa& store) {
  return [&store](const MsgDataOutCache& entry) { store.deleteMsgOut(entry); };
}

// Missing paths and directories count as zero, in line with send(), which skips them too.
int64_t AppActionsBGAttachmentSend::existingFilesSize(const std::vector<std::string>& paths) {
  int64_t total = 0;
  for (const auto& path : paths) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.exists() && info.isFile()) total += info.size();
  }
  return total;
}

// Allows 10 seconds per MiB, 5 per listed file and 30 as a base, then clamps the sum to the
// class's limits. Two files of 12 MiB together give 120 + 10 + 30 = 160 seconds before the clamp.
// The count takes in listed paths that do not exist, though their size adds nothing.
std::chrono::seconds AppActionsBGAttachmentSend::sendTimeLimit(
    const std::vector<std::string>& paths) {
  const double megabytes = static_cast<double>(existingFilesSize(paths)) / kMiB;
  const int64_t seconds =
      std::llround(megabytes * 10) + 5 * static_cast<int64_t>(paths.size()) + 30;
  return std::chrono::seconds(
      std::clamp<int64_t>(seconds, kMinTimeLimit.count(), kMaxTimeLimit.count()));
}

// ---- the send ----

QCoro::Task<AppActionsBGAttachmentSend::Answer> AppActionsBGAttachmentSend::sendAttachmentsFromUI(
    SendAttachmentsCmd cmd) {
  // Wraps send() so that the closing steps run once for success and failure alike. The exception
  // is carried out of the catch block as a pointer, and turned into an Answer only after it is
  // known that the scope is still open.
  auto guard = scope_.enter();
  Run run(std::move(cmd));
  const SendAttachmentsCmd& c = run.cmd;
  // The activity needs an id that begin, update and end agree on. Without a transfer id, channel
  // and timestamp stand in: channel 7 at ts 1000 gives "attachment_send:7:1000".
  run.activity =
      "attachment_send:" + (c.transferId.empty() ? num(c.channel) + ":" + num(c.ts) : c.transferId);
  const std::string activity = run.activity;
  // An empty package id means the same as none, so the cleanup below is not asked for a package
  // without a name.
  const std::optional<std::string> package =
      c.package && !c.package->empty() ? c.package : std::nullopt;
  s_.ui.beginBackgroundActivity(
      activity, "Processing 0/" + num(static_cast<int64_t>(c.files.size())) + " attachments",
      "Processing attachments");
  Answer answer;
  std::exception_ptr failure;
  try {
    auto sending = send(run);
    answer = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  // With the scope closed, the services must not be touched any more, so this leaves before the
  // activity end and the package cleanup. If send() finished without an exception, a
  // TaskScopeClosed is made here, so the caller never takes the result for an ordinary answer.
  if (guard.closed())
    std::rethrow_exception(
        failure ? failure : std::make_exception_ptr(TaskScopeClosed("AppActionsBGAttachmentSend")));
  if (failure) {
    const std::string text = errorText(failure);
    auto& log = Qlog::log();
    log.error("[AABG] ========== ATTACHMENT SEND FAILED ==========");
    log.error("[AABG] Error after " + num(msSince(run.start)) + "ms: " + text + "\n(no trace)");
    // A stored record would otherwise stay "transferring" with nothing moving it on; the
    // user's retry or cancel by transfer id still works from here.
    if (run.recordStored) {
      try {
        s_.transfers.markAttachmentsStatus(c.channel, run.boxName, c.ts, AttachmentStatus::error);
      } catch (...) {  // the send's own failure is the answer
      }
      s_.transfers.clearTransferState(c.transferId);
    }
    // A failure that arrives as an exception is answered without an attachment key, whereas the
    // failures upload() returns itself carry the timestamp as key.
    answer = Answer{false, std::nullopt, text};
  }
  s_.ui.endBackgroundActivity(activity);
  // Runs after a failed send as well, so a package serves one send only. By then
  // run.keptThumbnails lists the thumbnails the metadata took over from it.
  if (package) s_.prepare.cleanupPreparedPackageAfterSend(c.channel, *package, run.keptThumbnails);
  co_return answer;
}

// Turns each picked file into encrypted files and metadata, stores the record and continues with
// upload(). A file that fails is reported and skipped, so the send goes on with the rest and gives
// up only when nothing is left.
QCoro::Task<AppActionsBGAttachmentSend::Answer> AppActionsBGAttachmentSend::send(Run& run) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const SendAttachmentsCmd& cmd = run.cmd;
  const int64_t channelDbid = cmd.channel;
  const std::string n = num(static_cast<int64_t>(cmd.files.size()));
  const auto channel = s_.channels ? s_.channels(channelDbid) : nullptr;
  if (!channel || !channel->channelData) {
    log.error("[AABG] sendAttachmentsFromUI() channel not found: " + num(channelDbid));
    co_return Answer{false, std::nullopt, "Channel not found"};
  }
  const ChannelData& data = *channel->channelData;
  log.info("[AABG] ========== ATTACHMENT SEND START ==========");
  log.info("[AABG] Files: " + n + ", Channel: " + num(channelDbid));
  int64_t total = 0;
  for (const auto& path : cmd.files) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists() || !info.isFile()) continue;
    log.info("[AABG] File: " + userPathLogForm(path) + " (" + mb(info.size()) + " MB)");
    total += info.size();
  }
  log.info("[AABG] Total size: " + mb(total) + " MB");
  // Only a warning: the size does not stop the send.
  if (total > kLargeAttachmentBytes) {
    log.warning("[AABG] ⚠️ LARGE ATTACHMENT WARNING: " + mb(total) +
                " MB exceeds 3.0MB wire limit");
    log.warning("[AABG] Transfer may be slow or fail. Consider using smaller files.");
  }
  const auto mode = exportModeAt(cmd.mode);
  const auto resize = resizeOptionAt(cmd.resize);

  // A copy: the registry may change while this send waits.
  std::optional<PreparedAttachmentPackage> package;
  if (cmd.package && !cmd.package->empty()) {
    // The package contributes nothing but ready thumbnails; the file contents are prepared from
    // the picked paths in any case. An unknown package id therefore costs only the work of writing
    // the thumbnails again.
    const auto found = s_.prepare.preparedPackages.find(*cmd.package);
    if (found != s_.prepare.preparedPackages.end()) {
      // Both the database id and the uuid must match, since the thumbnails were prepared for one
      // channel. On a mismatch the send goes on without the package.
      if (found->second.channelDbid == channelDbid && found->second.channelUuid == data.uuid)
        package = found->second;
      else
        log.warning("[AABG] sendAttachmentsFromUI() prepared package/channel mismatch, package=" +
                    *cmd.package);
    }
  }

  // Counts, per path, how many prepared items have been used. A path picked twice takes item 0 for
  // its first input and item 1 for the next; when the list runs out, the thumbnail is written
  // afresh.
  std::map<std::string, size_t> usedItems;
  std::vector<AttachmentMeta> metas;
  ProcBgAttachments processor;
  // Counts finished inputs, not picks, and gives the position shown to the user. If the first of
  // three files is missing, the second is shown as 1/3.
  int64_t k = 0;
  int64_t processedBytes = 0;
  for (size_t i = 0; i < cmd.files.size(); ++i) {
    const std::string& path = cmd.files[i];
    const auto pathStart = Steady::now();
    log.info("[AABG] [" + num(k + 1) + "/" + n + "] Processing: " + userPathLogForm(path));
    const QString qpath = QString::fromStdString(path);
    if (!QFileInfo(qpath).isFile()) {
      log.warning("[AABG] File not found, skipping: " + userPathLogForm(path));
      continue;
    }
    try {
      const QString name = AppActionsBGPrepare::pickedName(cmd.names, i, path);
      // The file is read once, into storage the encryption can run in. A file that no step
      // changes is seen through a view of it and encrypted from it without a copy (large
      // files cost most here); a picture, whose steps may hand its bytes to other threads,
      // gets bytes of its own.
      vessa::Bytes picked = AppActionsBGPrepare::readPickedBytes(path, kCipherRoom);
      // fromRawData() makes a view that does not own its bytes: picked must stay alive and unmoved
      // for as long as bytes, or anything sharing its data, is read.
      QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picked.data()),
                                                 static_cast<qsizetype>(picked.size()));
      const ResolvedAttachmentNames names =
          AttachmentNamingUtilz::resolveAttachmentNames(qpath, name, bytes);
      if (AppActionsBGPrepare::takesPictureSteps(qpath, names.exportName, bytes) ||
          ProcBgAttachments::detectMimeType(bytes, names.exportName)
              .startsWith(QLatin1String("image/"))) {
        // The deep copy has to come first: until it is made, bytes still points into picked, which
        // the swap on the next line frees. An emptied picked also tells the later check that there
        // is no storage to hand over.
        bytes = QByteArray(bytes.constData(), bytes.size());
        vessa::Bytes().swap(picked);
      }
      auto making = s_.prepare.prepareAttachmentInputs(qpath, mode, resize, names.exportName, bytes,
                                                       cmd.strip);
      std::vector<PreparedAttachmentInput> inputs = co_await std::move(making);
      guard.check();
      // Drops this reference to the contents, so that for large files only the prepared inputs
      // still hold them.
      bytes.clear();
      if (inputs.empty()) {
        log.warning("[AABG] No prepared inputs, skipping: " +
                    userPathLogForm(names.exportName.toStdString()));
        continue;
      }
      for (PreparedAttachmentInput& input : inputs) {
        const std::string exportName = input.exportName.toStdString();
        if (input.metadataKept)
          log.warning("[AABG] Metadata could not be stripped, sending with it: " +
                      userPathLogForm(exportName));
        std::optional<PreparedAttachmentItem> item;
        if (package) {
          const auto listed = package->itemsBySource.find(path);
          if (listed != package->itemsBySource.end() && usedItems[path] < listed->second.size())
            item = listed->second[usedItems[path]++];
        }
        auto processing = processor.processBytes(input.bytes, input.exportName);
        AttachmentProcessResult processed = co_await std::move(processing);
        guard.check();
        input.bytes.clear();
        const std::string fileCuid = processed.fileCuid.toStdString();
        // Every image is expected to leave processing with both thumbnail bytes and a thumbnail
        // cuid. The message lists the export settings because they decide which steps the picture
        // went through.
        if (processed.mimeType.startsWith(QLatin1String("image/")) &&
            (!processed.thumbBytes || !processed.thumbCuid))
          log.fatal("[AABG] FATAL: THUMBNAIL NOT GENERATED during sendAttachmentsFromUI file=" +
                    userPathLogForm(exportName) + ", mime=" + processed.mimeType.toStdString() +
                    ", bytes=" + num(processed.sizeBytes) + ", channel=" + num(channelDbid) +
                    ", exportMode=" + mediaImageExportModeToString(mode) +
                    ", resize=" + mediaImageResizeOptionToString(resize) +
                    ", strip=" + (cmd.strip ? "true" : "false"));
        const std::string position = num(k + 1) + "/" + n;
        // Progress in this phase counts plain bytes against the size of the picked files. upload()
        // starts again from its own total, the bytes of the encrypted files.
        s_.transfers.sendUIAttachmentProgressCmd(
            UIAttachmentProgressCmd(channelDbid, fileCuid, processedBytes, total, kEncrypting,
                                    cmd.transferId, "Encrypting " + position + "..."));

        const AttachmentCryptoContext ctx =
            AppActionsBGAttachments::buildAttachmentCryptoContext(data);
        const auto writeStart = Steady::now();
        // Compares addresses, not contents: the same start and length mean that processing passed
        // the view of picked through untouched. A picture never matches, because picked was
        // emptied for it.
        const bool unchanged =
            !picked.empty() && processed.bytes.size() == static_cast<qsizetype>(picked.size()) &&
            processed.bytes.constData() == reinterpret_cast<const char*>(picked.data());
        // An unchanged file gives its storage, with the spare room behind it, to the encryption;
        // anything else is copied. The exchange leaves picked empty, so a further input from the
        // same file cannot claim that storage again.
        vessa::Bytes plain = unchanged
                                 ? std::exchange(picked, vessa::Bytes())
                                 : vessa::Bytes(processed.bytes.begin(), processed.bytes.end());
        auto writing = s_.files.writeAttachment(channelDbid, data.uuid, fileCuid, std::move(plain),
                                                ctx.params(), ctx.cipherSequence());
        // Released before the wait: a view would point into storage that now belongs to the write,
        // and a copy would hold the plain bytes in memory a second time.
        processed.bytes.clear();
        const int64_t encrypted = co_await std::move(writing);
        guard.check();
        log.debug("[AABG] Wrote " + num(encrypted) + " bytes in " + num(msSince(writeStart)) +
                  "ms");

        std::optional<std::string> thumbCuid;
        std::optional<int64_t> thumbSize;
        // A thumbnail from the prepared package is already in the store, so only its cuid and size
        // are taken over. Otherwise the one made by processing is encrypted with the same context
        // as its file.
        if (!item || !item->thumbCuid) {
          if (processed.thumbBytes && processed.thumbCuid) {
            thumbCuid = processed.thumbCuid->toStdString();
            auto thumbWriting = s_.files.writeThumbnail(
                channelDbid, data.uuid, *thumbCuid,
                vessa::Bytes(processed.thumbBytes->begin(), processed.thumbBytes->end()),
                ctx.params(), ctx.cipherSequence());
            thumbSize = co_await std::move(thumbWriting);
            guard.check();
          }
        } else {
          // Entered in keptThumbnails as soon as the metadata refers to it. Left out, it would not
          // be named to the package cleanup as still in use.
          thumbCuid = item->thumbCuid;
          thumbSize = item->thumbSizeBytes;
          run.keptThumbnails.insert(*item->thumbCuid);
        }

        AttachmentMetaOptions options;
        options.thumbCuid = thumbCuid;
        if (processed.width) options.width = *processed.width;
        if (processed.height) options.height = *processed.height;
        // The record is stored before a single byte goes out, so its items start as transferring.
        // Each later way out must move them to complete or error.
        options.status = AttachmentStatus::transferring;
        options.thumbSizeBytes = thumbSize;
        options.encryptedSizeBytes = encrypted;
        options.displayTitle = AttachmentNamingUtilz::adjustDisplayTitleForHeicConversion(
                                   names.displayTitle, input.exportName)
                                   .toStdString();
        metas.emplace_back(fileCuid, exportName, processed.mimeType.toStdString(),
                           processed.sizeBytes, options);

        processedBytes += processed.sizeBytes;
        s_.transfers.sendUIAttachmentProgressCmd(
            UIAttachmentProgressCmd(channelDbid, fileCuid, processedBytes, total, kEncrypting,
                                    cmd.transferId, "Encrypted " + position));
        s_.ui.updateBackgroundActivity(run.activity, "Processed " + position + " attachments");
        log.info("[AABG] [" + position + "] ✓ " + userPathLogForm(exportName) + " (" +
                 processed.mimeType.toStdString() + ", " +
                 fixed(static_cast<double>(processed.sizeBytes) / 1024.0, 1) + " KB) in " +
                 num(msSince(pathStart)) + "ms");
        ++k;
      }
    } catch (const TaskScopeClosed&) {
      // A closed scope ends the whole send; it must not be counted as one bad file.
      throw;
    } catch (...) {
      // Other errors can also surface because the scope closed under the work. Only with the scope
      // still open is the error this file's own, and then the loop moves on to the next file.
      if (guard.closed()) throw;
      log.error("[AABG] Error processing attachment " + userPathLogForm(path) + ": " +
                errorText(std::current_exception()) + "\n(no trace)");
      // The file's cuid may not exist yet when processing fails, so the command carries the word
      // "error" in its place.
      s_.transfers.sendUIAttachmentProgressCmd(UIAttachmentProgressCmd(
          channelDbid, "error", 0, 0, kFailed, cmd.transferId, "Processing failed"));
    }
  }
  if (metas.empty()) {
    log.error("[AABG] sendAttachmentsFromUI() no files processed successfully");
    co_return Answer{false, std::nullopt, "No files could be processed"};
  }

  log.info("[AABG] Storing metadata to Vessa...");
  const auto storeStart = Steady::now();
  // Kept in the run so that upload and failure handling address the same record, even if the
  // channel's box changes during the waits.
  run.boxName = data.attachmentsBoxCuid;
  auto record = std::make_shared<MsgDataAttachments>(std::move(metas));
  // Until its message went, the record holds what the message is to say: a retry after a
  // failed or cut-off send sends it then.
  record->unsentText = cmd.text;
  s_.boxes.storeAttachments(channelDbid, run.boxName, cmd.ts, record);
  s_.transfers.rememberUnsent(channelDbid, cmd.ts);
  run.recordStored = true;
  log.info("[AABG] Stored to Vessa in " + num(msSince(storeStart)) + "ms");
  auto uploading = upload(run);
  Answer answer = co_await std::move(uploading);
  guard.check();
  if (answer.success) {
    log.info("[AABG] Total: " + mb(total) + " MB in " + num(msSince(run.start)) + "ms");
  }
  co_return answer;
}

// Gathers what the stored record refers to: the encrypted files as upload chunks and the encrypted
// thumbnails by cuid. An item whose file cannot be opened adds no chunks but still gets its
// thumbnail. logReads is off for repeated calls, which would only log the same reads again.
AppActionsBGAttachmentSend::Collected AppActionsBGAttachmentSend::collect(
    int64_t channelDbid, const MsgDataAttachments& record, bool logReads) const {
  auto& log = Qlog::log();
  Collected out;
  // The files are opened now and read chunk by chunk as the upload goes: never held whole,
  // nor joined.
  std::vector<AppActionsBGTransfers::UploadFile> files;
  for (const AttachmentMeta& item : record.items) {
    try {
      files.push_back(AppActionsBGTransfers::uploadFileOf(
          s_.files.openEncryptedFile(channelDbid, item.fileCuid)));
      if (logReads)
        log.debug("[AABG] Read encrypted file " + item.fileCuid + ": " + num(files.back().size) +
                  " bytes");
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception&) {
      if (logReads)
        log.error("[AABG] Encrypted file not found: " + s_.files.getChannelPath(channelDbid) + "/" +
                  item.fileCuid);
    }
    if (!item.thumbCuid) continue;
    try {
      vessa::Bytes thumb = s_.files.readEncryptedThumbnail(channelDbid, *item.thumbCuid);
      if (logReads)
        log.debug("[AABG] Read thumbnail " + *item.thumbCuid + ": " + num(thumb.size()) + " bytes");
      out.thumbs.set(*item.thumbCuid, std::move(thumb));
    } catch (const std::exception&) {  // a missing thumbnail is left out
    }
  }
  out.chunks = AppActionsBGTransfers::uploadChunksOf(std::move(files));
  return out;
}

// Sends the stored files to a relay, then the message about them. It returns ordinary failures as
// an Answer with the record's timestamp as key, having marked the record and cleared the transfer
// state itself; exceptions are left to sendAttachmentsFromUI(), which does the same.
QCoro::Task<AppActionsBGAttachmentSend::Answer> AppActionsBGAttachmentSend::upload(Run& run) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const SendAttachmentsCmd& cmd = run.cmd;
  const int64_t channelDbid = cmd.channel;
  const std::string transferId = cmd.transferId;
  const int64_t ts = cmd.ts;
  // Looked up again, since the registry may have changed while the files were being encrypted.
  const auto channel = s_.channels(channelDbid);
  if (!channel || !channel->channelData) throw std::runtime_error("Channel not found");
  const auto record = s_.boxes.loadAttachments(channelDbid, run.boxName, ts);
  if (!record) throw std::runtime_error("Attachment record not found after storing");

  log.info("[AABG] Preparing chunked transfer for " + num(record->count()) + " files...");
  const auto collectStart = Steady::now();
  // One token serves each attempt, and is asked after an upload error whether the user had
  // cancelled.
  AttachmentTransferCancelToken token = s_.transfers.getCancelToken(transferId);
  Collected collected = collect(channelDbid, *record, true);
  const int64_t total = collected.chunks.totalBytes();
  // Built once as a value of its own, so both attempts send the same section and the collected
  // thumbnails can be let go before the upload.
  const vessa::Bytes thumbnailSection =
      AttachmentWireData(*record, collected.thumbs).thumbnailsToBytes();
  const size_t pieces = collected.chunks.size();
  log.info("[AABG] Chunked data prepared: " + num(pieces) + " chunks, " + mb(total) +
           " MB total in " + num(msSince(collectStart)) + "ms");

  auto relay = AppActionsBGTransfers::selectRelayForAttachment(*channel);
  if (!relay) {
    // Nothing went out: the record is marked failed and the transfer forgotten, so that the
    // user's retry starts clean.
    s_.transfers.markAttachmentsStatus(channelDbid, run.boxName, ts, AttachmentStatus::error);
    s_.transfers.clearTransferState(transferId);
    co_return Answer{false, ts, "Relay pool not connected"};
  }
  // deliverMessage() finds its relay through this entry, so that the message goes to the relay
  // that holds the files.
  s_.transfers.trackTransferRelay(transferId, relay->dbid());
  log.info("[AABG] Streaming " + num(pieces) + " chunks (" + mb(total) + " MB) to relay...");

  const auto uploadStart = Steady::now();
  const auto progress = s_.transfers.progressSender();  // a copy: uploads may outlive us
  auto makeUpload = [&](AttachmentUploadChunks chunks) {
    AttachmentUploadData upload;
    upload.channelDbid = channelDbid;
    upload.transferId = transferId;
    upload.thumbnail = thumbnailSection;
    upload.chunks = std::move(chunks);
    upload.totalBytes = total;
    upload.cancelToken = token;
    // Captures copies only. The upload may outlive this coroutine, and a reference to one of its
    // locals would then dangle.
    upload.onProgress = [progress, channelDbid, transferId, total](int64_t done) {
      progress(UIAttachmentProgressCmd(channelDbid, transferId, done, total, kSending, transferId,
                                       "Sending..."));
    };
    return upload;
  };
  // The first attempt takes the chunks as they are (no copy of the whole); a reselected relay
  // gets the same data collected again from the stored files.
  std::optional<AttachmentUploadData> prepared = makeUpload(std::move(collected.chunks));
  // Frees the thumbnails now instead of holding them for the length of the upload; the chunks have
  // already moved into prepared.
  collected = Collected();
  AppActionsBGTransfers::RelayCall call = [&](RelayState& r) {
    AttachmentUploadData upload =
        prepared ? std::move(*prepared) : makeUpload(collect(channelDbid, *record, false).chunks);
    // Needed although the content was moved out: a moved-from optional still counts as filled, so
    // a second attempt would send the emptied upload instead of collecting the files again.
    prepared.reset();
    return r.sendAttachmentRPC(std::move(upload));
  };
  auto uploading = s_.transfers.withOneReselect(channel, relay, transferId, std::move(call));
  // An empty result means the upload succeeded; a text is the error.
  const std::optional<std::string> uploadError = co_await std::move(uploading);
  guard.check();
  // If no attempt took the prepared upload, its chunks are released here rather than at the end of
  // the message delivery.
  prepared.reset();

  if (uploadError) {
    // The person's own cancel is no failure of the send: it shows as cancelled.
    const bool cancelled = token.isCancelled();
    log.error("[AABG] ========== CHUNK UPLOAD FAILED ==========");
    log.error("[AABG] Error: " + *uploadError + (cancelled ? " (cancelled)" : ""));
    progress(
        UIAttachmentProgressCmd(channelDbid, transferId, 0, total, kFailed, transferId,
                                cancelled ? AppActionsBGTransfers::kCancelledText : "Send failed"));
    // The status is error in both cases; the extra flag is what tells a cancelled transfer from a
    // failed one.
    s_.transfers.markAttachmentsStatus(channelDbid, run.boxName, ts, AttachmentStatus::error,
                                       cancelled);
    s_.transfers.clearTransferState(transferId);
    if (cancelled) co_return Answer{false, ts, AppActionsBGTransfers::kCancelledText};
    co_return Answer{false, ts, "File upload failed: " + *uploadError};
  }
  const int64_t uploadMs = msSince(uploadStart);
  // 2 MiB in 4000 ms is 2048 KB / 4000 * 1000 = 512.0 KB/s. An upload that took less than a
  // millisecond is shown as 0.0 to avoid dividing by zero.
  const double rate =
      uploadMs > 0 ? static_cast<double>(total) / 1024.0 / static_cast<double>(uploadMs) * 1000.0
                   : 0.0;
  log.info("[AABG] Chunks uploaded in " + num(uploadMs) + "ms (" + fixed(rate, 1) + " KB/s)");
  // All bytes are out, yet the status stays kSending: without the message the members do not know
  // of the files.
  progress(UIAttachmentProgressCmd(channelDbid, transferId, total, total, kSending, transferId,
                                   "Sent, sending notification..."));
  log.info("[AABG] Sending notification message...");

  auto delivering = deliverMessage(channelDbid, run.boxName, ts, transferId);
  const Delivery delivery = co_await std::move(delivering);
  guard.check();
  // A queued message counts as success, because the durable queue still has it to send and the
  // files remain at the relay. The other two outcomes leave no message on its way, so they fall
  // through to the error ending.
  switch (delivery.outcome) {
    case Delivery::went:
    case Delivery::queued:
      if (delivery.outcome == Delivery::queued)
        log.warning("[AABG] Notification send failed, queued for resend: " + delivery.error);
      s_.transfers.markAttachmentsStatus(channelDbid, run.boxName, ts, AttachmentStatus::complete);
      progress(UIAttachmentProgressCmd(channelDbid, transferId, total, total, kComplete, transferId,
                                       "Transfer complete"));
      s_.transfers.clearTransferState(transferId);
      if (delivery.outcome == Delivery::went) {
        log.info("[AABG] ========== ATTACHMENT SEND COMPLETE ==========");
        log.info("[AABG] Sent " + num(record->count()) + " files via " + num(pieces) +
                 " chunks, key=" + num(ts) +
                 ", transferId=" + isoTextFieldForLog("transferId", transferId));
      }
      co_return Answer{true, ts, std::nullopt};
    case Delivery::notBuilt:
    case Delivery::refused:
      break;
  }
  s_.transfers.markAttachmentsStatus(channelDbid, run.boxName, ts, AttachmentStatus::error);
  s_.transfers.clearTransferState(transferId);
  co_return Answer{false, ts, delivery.error};
}

// Builds the notification from the stored record and sends it to the relay that has the files. It
// takes keys instead of a Run and loads channel and record itself, so it depends on nothing the
// send held in memory. The record's unsentText decides whether there is still something to send.
QCoro::Task<AppActionsBGAttachmentSend::Delivery> AppActionsBGAttachmentSend::deliverMessage(
    int64_t channelDbid, std::string boxName, int64_t ts, std::string transferId) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const auto channel = s_.channels(channelDbid);
  if (!channel || !channel->channelData) throw std::runtime_error("Channel not found");
  const ChannelData& data = *channel->channelData;
  const auto record = s_.boxes.loadAttachments(channelDbid, boxName, ts);
  if (!record) throw std::runtime_error("Attachment record not found");
  // Makes a repeated call harmless: a message that already went, or is held in the queue, is
  // reported as gone and not built a second time.
  if (record->messageSent()) co_return Delivery{Delivery::went, {}};
  log.info("[AABG] Sending notification message...");

  // The relay the upload ended on; the pool's choice when that one is gone.
  std::shared_ptr<RelayState> relay;
  if (const auto tracked = s_.transfers.trackedRelayDbid(transferId);
      tracked && channel->relayPoolState)
    for (const auto& r : channel->relayPoolState->relayStates())
      if (r && r->dbid() == *tracked) relay = r;
  if (!relay) relay = AppActionsBGTransfers::selectRelayForAttachment(*channel);
  // The record keeps its unsentText on this path, so a later retry can still send the message.
  if (!relay) co_return Delivery{Delivery::refused, "Relay pool not connected"};

  // Only the thumbnails are used from this collection; the files themselves are at the relay
  // already.
  const AttachmentWireData wire(*record, collect(channelDbid, *record, false).thumbs);
  vessa::Bytes notification = wire.toNotificationBytes();
  log.info("[AABG] Notification size: " + num(notification.size()) + " bytes (metadata + " +
           num(wire.thumbnails.size()) + " thumbnails)");
  MsgDataOptions options;
  options.content2 = transferId;
  // The message gets the time the record is stored under, so both carry the same timestamp.
  options.timestamp = RecordTime::localFromMillis(ts);
  options.attachmentData = std::move(notification);
  MsgData message(*record->unsentText, MsgType::attachment, data.me ? data.me->uuid : std::string(),
                  std::move(options));
  // From here the message is on its way: a record that says so never sends it twice.
  const auto markSent = [&] {
    // Loads the record again instead of storing the copy read earlier, which would undo changes
    // made to it during the waits. If the record is gone by now, it is not brought back.
    if (auto now = s_.boxes.loadAttachments(channelDbid, boxName, ts)) {
      now->unsentText.reset();
      s_.boxes.storeAttachments(channelDbid, boxName, ts, now);
    }
  };

  auto out = std::make_shared<OutMsgData>(channelDbid, std::move(message), -1, MsgOptions::none);
  auto building = s_.buildNotification(out);
  const std::optional<RelayMsgData> built = co_await std::move(building);
  guard.check();
  if (!built) {
    // No message will point at the uploaded files, so the relay is asked to drop the transfer.
    // unsentText stays, which leaves a retry possible.
    co_await cancelAtRelay(relay, transferId);
    guard.check();
    co_return Delivery{Delivery::notBuilt, "Failed to build notification message"};
  }

  // Held in the durable outgoing queue while it is on its way, and the record says it went: a
  // worker that dies during the send sends these very bytes again at its next start (the
  // members know a copy by its counter), never a second message.
  const std::shared_ptr<MsgDataOutCache> held =
      s_.queueForResend ? s_.queueForResend(*built, ts) : nullptr;
  // Without a queue entry the mark has to wait until the relay has accepted the message. Set here,
  // it would lose the text if the send then failed.
  if (held) markSent();

  std::optional<std::string> sendError;
  try {
    auto sending = relay->sendMsgRPC(*built);
    sendError = co_await std::move(sending);
  } catch (const TaskScopeClosed&) {
    // The queue entry is deliberately not withdrawn here: whether the relay got the message is
    // unknown, and the resend settles it.
    throw;
  } catch (...) {
    // A thrown error is treated like one the relay call returns, so both take the same path below.
    sendError = errorText(std::current_exception());
  }
  guard.check();
  if (!sendError) {
    // Accepted by the relay: the held copy is removed so that the next start does not send it
    // again. The record was marked earlier in that case, and only without a held copy is it marked
    // now.
    if (held) {
      if (s_.withdrawResend) s_.withdrawResend(*held);
    } else {
      markSent();
    }
    s_.ui.sendUISentStatus(channelDbid, ts, true, std::nullopt);
    co_return Delivery{Delivery::went, {}};
  }

  // The notification carries this message's place in the sender's ratchet (and may carry a
  // key step): it must still reach the members, so it takes the ordinary resend path, and
  // the files it points at stay at the relay.
  if (held) {
    // The UI is told that the message has not been sent yet, while upload() still reports the
    // transfer as complete.
    s_.ui.sendUISentStatus(channelDbid, ts, false, std::nullopt);
    co_return Delivery{Delivery::queued, *sendError};
  }
  // Nothing will send this message again by itself, so the files at the relay are given up. The
  // record was not marked as sent, so the user's retry uploads and sends anew.
  co_await cancelAtRelay(relay, transferId);
  guard.check();
  s_.ui.sendUISentStatus(channelDbid, ts, false, std::nullopt);
  co_return Delivery{Delivery::refused, "Notification send failed: " + *sendError};
}

// Takes both arguments by value, so the coroutine's own frame keeps the relay and the id alive
// across the wait.
QCoro::Task<void> AppActionsBGAttachmentSend::cancelAtRelay(std::shared_ptr<RelayState> relay,
                                                            std::string transferId) {
  // Its answer is not looked at; a failure here changes nothing about the send's outcome.
  try {
    auto cancelling = relay->cancelAttachmentRPC(transferId);
    co_await std::move(cancelling);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (...) {
    Qlog::log().warning("[AABG] Transfer cancel at the relay failed: " +
                        errorText(std::current_exception()));
  }
}

// ---- the handler ----

QCoro::Task<void> AppActionsBGAttachmentSend::sendAttachmentsCmd(const SendAttachmentsCmd& cmd,
                                                                 Send reply) {
  // Answers every command exactly once with a SendAttachmentsResult. The id is copied because cmd
  // is a reference and the reply comes after the wait. From the wait on, no member is used, so the
  // reply works even when the scope has closed in the meantime.
  const int64_t id = cmd.id;
  auto& log = Qlog::log();
  Answer answer;
  std::exception_ptr failure;
  try {
    log.info("[PBGi] _sendAttachmentsCmd() channel=" + num(cmd.channel) +
             ", files=" + num(static_cast<int64_t>(cmd.files.size())));
    const std::string megabytes = mb(existingFilesSize(cmd.files));
    const std::chrono::seconds limit = sendTimeLimit(cmd.files);
    log.info("[PBGi] Attachment timeout: " + num(limit.count()) + "s for " + megabytes + "MB");
    Clock& clock = s_.clock;
    // Passes cmd by value, so the send owns its copy and does not depend on the caller's command.
    auto sending = sendAttachmentsFromUI(cmd);
    auto limited = withTimeLimit(
        std::move(sending), std::chrono::duration_cast<std::chrono::milliseconds>(limit), clock);
    try {
      answer = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
      log.error("[PBGi] sendAttachmentsFromUI TIMEOUT after " + num(limit.count()) +
                "s for cmd.id=" + num(id));
      log.error("[PBGi] Total size was " + megabytes +
                "MB - may need larger timeout or chunked transfer");
      // A timeout becomes an ordinary failed answer with a hint for the user, without the extra
      // MiscError. It names no attachment key, since at this point it is not known whether a
      // record was stored.
      answer = Answer{false, std::nullopt,
                      "Attachment processing timeout (" + num(limit.count()) +
                          "s). Large files may need to be sent individually."};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    log.error("[PBGi] _sendAttachmentsCmd error: " + text + "\n(no trace)");
    // The result settles the command under its id, and the MiscError then repeats the text with
    // the command's name. The early return keeps the normal reply below from answering a second
    // time.
    reply(SendAttachmentsResult(id, false, std::nullopt, text));
    reply(MiscError(id, "[SendAttachmentsCmd] " + text));
    co_return;
  }
  reply(SendAttachmentsResult(id, answer.success, answer.attachmentKey, answer.error));
  log.info("[PBGi] Completed SendAttachmentsCmd id=" + num(id) +
           ", success=" + (answer.success ? "true" : "false"));
}

void AppActionsBGAttachmentSend::registerHandlers(
    ProcBgEntry& entry, std::function<AppActionsBGAttachmentSend*()> actions) {
  // What goes to the entry is a getter and a member pointer, not the object itself.
  registerActionHandler(entry, actions, &AppActionsBGAttachmentSend::sendAttachmentsCmd);
}
