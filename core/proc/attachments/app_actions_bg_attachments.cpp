/*
 * Reads, exports and deletes a channel's attachments for the background worker. A read finds the
 * channel, derives the crypto context from it and lets the file manager decrypt by id; an export
 * runs that same read and writes the plain bytes into the temp folder. The waiting operations
 * enter scope_ first and check their guard after a wait, because the object may have been closed
 * meanwhile and its members must not be touched then. Ordinary failures are logged and become none
 * or an error text, while a close is passed on as an exception. The command handlers turn both
 * into a reply.
 */
#include "core/proc/attachments/app_actions_bg_attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/channel_data.h"
#include "core/proc/bg/action_handler.h"
#include "core/utilz/error_text.h"
#include "core/utilz/pathz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/unique_fd.h"
#include "core/utilz/user_text.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

namespace fs = std::filesystem;

using Fd = UniqueFd;

// Takes the reason from errno, so it has to follow the failed system call directly; any call in
// between could replace the value. Descriptors opened so far are closed by their Fd owners while
// the exception unwinds.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

AppActionsBGAttachments::AppActionsBGAttachments(std::string appDataDir,
                                                 AttachmentFileManager& files,
                                                 MyVessaAttachments& boxes, ChannelLookup channels,
                                                 MessageDeleter deleteMessage,
                                                 TransferCanceller cancelTransfer)
    : dataDir_(std::move(appDataDir)),
      files_(files),
      boxes_(boxes),
      channels_(std::move(channels)),
      deleteMessage_(std::move(deleteMessage)),
      cancelTransfer_(std::move(cancelTransfer)) {}

AttachmentCryptoContext AppActionsBGAttachments::buildAttachmentCryptoContext(
    const ChannelData& channel) {
  ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(channel.zaq.get());
  // isOwnOutgoing stays false even for files this device sent. The sender must derive the same
  // parameters as the receivers, and those see the message as incoming; a true here would give own
  // files a context of their own.
  ZaqPhase1KeyMaterial material = ZaqKeySchedule::buildMessageParams(
      profile.params(), channel.zaq.get(), channel.uuid, /*isOwnOutgoing=*/false);
  return AttachmentCryptoContext(profile.cipherSequence(), std::move(material.params));
}

std::shared_ptr<MsgDataAttachments> AppActionsBGAttachments::loadAttachmentsMeta(
    int64_t channelDbid, int64_t key) {
  auto& log = Qlog::log();
  try {
    const auto channel = channels_(channelDbid);
    if (!channel) {
      log.error("[AABG] loadAttachmentsMeta() channel not found: " + std::to_string(channelDbid));
      return nullptr;
    }
    // A null record means that nothing is stored under this key. It is passed on as null without
    // an error line, and the trace then counts 0 attachments.
    auto record = boxes_.loadAttachments(channelDbid, channel->attachmentsBoxCuid, key);
    log.trace("[AABG] loadAttachmentsMeta() loaded " +
              std::to_string(record ? record->items.size() : 0) +
              " attachments for key: " + std::to_string(key));
    return record;
  } catch (const std::exception& e) {
    // Covers exceptions derived from std::exception, including one thrown by the channel lookup.
    // The caller sees the same null as for a missing record; only the log tells the two apart.
    log.error("[AABG] loadAttachmentsMeta() error for key " + std::to_string(key) + ":\n" +
                  e.what(),
              {}, "(no trace)");
    return nullptr;
  }
}

// Not a coroutine itself: it hands back the task of loadDecrypted, whose frame owns the moved id
// for as long as the read takes.
QCoro::Task<std::optional<vessa::Bytes>> AppActionsBGAttachments::loadAttachmentFile(
    int64_t channelDbid, std::string fileId) {
  return loadDecrypted(channelDbid, std::move(fileId), false);
}

QCoro::Task<std::optional<vessa::Bytes>> AppActionsBGAttachments::loadAttachmentThumbnail(
    int64_t channelDbid, std::string thumbId) {
  return loadDecrypted(channelDbid, std::move(thumbId), true);
}

QCoro::Task<std::optional<vessa::Bytes>> AppActionsBGAttachments::loadDecrypted(
    int64_t channelDbid, std::string id, bool thumbnail) {
  const std::string op = thumbnail ? "[AABG] loadAttachmentThumbnail()" : "[AABG] loadAttachmentFile()";
  // Entered before the first wait, so that a close at any later point is noticed by the checks
  // below.
  auto guard = scope_.enter();
  std::optional<vessa::Bytes> out;
  std::exception_ptr failure;
  try {
    const auto channel = channels_(channelDbid);
    if (!channel) {
      Qlog::log().error(op + " channel not found: " + std::to_string(channelDbid));
      co_return std::nullopt;
    }
    // Kept as a local of the coroutine: the read below works with its parameters and cipher
    // sequence, so it has to live until that wait is over.
    const AttachmentCryptoContext ctx = buildAttachmentCryptoContext(*channel);
    // No co_await inside a conditional expression: GCC 12 destroys its result twice.
    vessa::Bytes plain;
    if (thumbnail)
      plain = co_await files_.readThumbnail(channelDbid, channel->uuid, id, ctx.params(),
                                            ctx.cipherSequence());
    else
      plain = co_await files_.readAttachment(channelDbid, channel->uuid, id, ctx.params(),
                                             ctx.cipherSequence());
    // Throws when the object was closed during the read. From the catch below the exception then
    // goes on to the waiting caller, and the bytes are dropped.
    guard.check();
    Qlog::log().trace(op + " read " + std::to_string(plain.size()) + " bytes for " + id);
    out = std::move(plain);
  } catch (...) {
    failure = std::current_exception();
  }
  // After a close any failure is rethrown, not just the scope's own exception. Returning none
  // would look like an unreadable file to a caller that is itself being ended.
  if (failure && guard.closed()) std::rethrow_exception(failure);
  if (failure)
    Qlog::log().error(op + " error for " + id + ":\n" + errorText(failure), {}, "(no trace)");
  co_return out;
}

// Replaces byte by byte, so the length stays the same: "a/b:c.txt" becomes "a_b_c.txt". A name of
// ".." comes through as it is, and the "<ms>_" that the export puts in front makes it an ordinary
// file name.
std::string AppActionsBGAttachments::cleanExportName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Compared as unsigned, since a plain char may be negative for bytes from 0x80 up and would
    // then count as a control character. The two bytes of "é", C3 and A9, are kept this way.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|')
      c = '_';
  }
  // The copy's name is "<ms>_" and this: cut so that the whole stays a valid file name.
  if (out.size() <= static_cast<size_t>(kMaxCleanExportNameBytes)) return out;
  // With the limit of 235 bytes, a name of 300 bytes is cut to at most 235; a 13-digit time and
  // its underscore add 14, which makes 249 and stays within 255.
  return Pathz::fitNameBytes(QString::fromStdString(out), kMaxCleanExportNameBytes).toStdString();
}

std::string AppActionsBGAttachments::tempDirPath() const {
  // Without this check the result would be the relative path "tmp", and the clean-up would then
  // remove a folder of that name in the working directory.
  if (dataDir_.empty()) return {};
  return (fs::path(dataDir_) / kTempFolder).string();
}

std::string AppActionsBGAttachments::writeTempFile(const std::string& fileName,
                                                   const vessa::Bytes& bytes) const {
  if (dataDir_.empty()) throw std::runtime_error("No data directory for exported copies");
  Fd data(::open(dataDir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (data.get() < 0) fail("Cannot open the data directory");
  // EEXIST is no failure here, though what exists may be a plain file or a link. The open that
  // follows settles it: O_DIRECTORY refuses the first and O_NOFOLLOW the second.
  if (::mkdirat(data.get(), kTempFolder, 0700) != 0 && errno != EEXIST)
    fail("Cannot create the export folder");
  Fd tmp(::openat(data.get(), kTempFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (tmp.get() < 0) fail("Cannot open the export folder");
  // Opened relative to the folder's descriptor, so swapping "tmp" for a link after the check above
  // does not change where the copy lands. That holds only for a name without slashes, which
  // cleanExportName provides.
  Fd file(::openat(tmp.get(), fileName.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) fail("Cannot create the exported copy");
  // An earlier copy of the same name keeps its mode on O_TRUNC.
  if (::fchmod(file.get(), 0600) != 0) fail("Cannot restrict the exported copy");
  size_t done = 0;
  // write may take fewer bytes than asked: of 10000 bytes it may take 4096, and the next round
  // goes on at offset 4096 with the remaining 5904. A call interrupted by a signal before it wrote
  // anything is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write the exported copy");
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show up only when the data is flushed. Waiting for it here means that the
  // caller gets a path only after the system has reported the content as written.
  if (::fsync(file.get()) != 0) fail("Cannot flush the exported copy");
  return (fs::path(tempDirPath()) / fileName).string();
}

QCoro::Task<std::optional<std::string>> AppActionsBGAttachments::exportAttachmentToTemp(
    int64_t channelDbid, std::string fileId, std::string name) {
  // Needs a guard of its own although loadAttachmentFile enters the scope too: that one covers the
  // read, this one the steps after it, which use members again.
  auto guard = scope_.enter();
  std::optional<std::string> out;
  std::exception_ptr failure;
  try {
    const std::optional<vessa::Bytes> bytes = co_await loadAttachmentFile(channelDbid, fileId);
    guard.check();
    // An attachment that decrypts to zero bytes is treated like a failed read, so no empty copy is
    // written for it.
    if (!bytes || bytes->empty()) {
      Qlog::log().error("[AABG] exportAttachmentToTemp() no bytes for " + fileId);
      co_return std::nullopt;
    }
    // The time in front keeps exports of the same name apart. Two within the same millisecond
    // would share one file, and the later one truncates and rewrites it.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string path =
        writeTempFile(std::to_string(millis) + "_" + cleanExportName(name), *bytes);
    Qlog::log().info("[AABG] exportAttachmentToTemp() wrote " + std::to_string(bytes->size()) +
                     " bytes → " + userPathLogForm(path));
    out = path;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && guard.closed()) std::rethrow_exception(failure);
  if (failure)
    Qlog::log().error("[AABG] exportAttachmentToTemp() error for " + fileId + ":\n" +
                          errorText(failure),
                      {}, "(no trace)");
  co_return out;
}

void AppActionsBGAttachments::cleanupTempAttachments() {
  try {
    if (dataDir_.empty()) return;
    const fs::path tmp = tempDirPath();
    // symlink_status: a linked "tmp" is removed as the link, its target is left alone.
    const fs::file_status st = fs::symlink_status(tmp);
    // A folder that was never created, or is already gone, is the normal case and leaves no log
    // line.
    if (!fs::exists(st)) return;
    // remove_all does not follow links found inside the folder either; it removes them as links.
    // Anything that is not a directory takes the plain remove.
    if (fs::is_directory(st))
      fs::remove_all(tmp);
    else
      fs::remove(tmp);
    Qlog::log().info("[AABG] cleanupTempAttachments() deleted temp dir");
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] cleanupTempAttachments() error:\n") + e.what(), {},
                      "(no trace)");
  }
}

// Goes from the outside in: cancel the transfer, delete the files, then their record, then the
// message. A missing channel ends it before anything is touched.
QCoro::Task<std::optional<std::string>> AppActionsBGAttachments::deleteAttachmentMessage(
    int64_t channelDbid, int64_t key, std::optional<int64_t> serial,
    std::optional<std::string> transferId) {
  auto guard = scope_.enter();
  // Called through copies: a function's captures must outlive the wait on what it returns.
  const TransferCanceller cancelTransfer = cancelTransfer_;
  const MessageDeleter deleteMessage = deleteMessage_;
  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    const auto channel = channels_(channelDbid);
    if (!channel) co_return std::string("Channel not found");
    if (transferId && !transferId->empty()) {
      std::exception_ptr cancelFailure;
      try {
        co_await cancelTransfer(channelDbid, *transferId);
      } catch (...) {
        cancelFailure = std::current_exception();
      }
      // Runs before the cancel failure is looked at. If the object closed during the wait, the
      // whole deletion has to end here and must not carry on with a mere warning.
      guard.check();
      if (cancelFailure)
        Qlog::log().warning("[AABG] deleteAttachmentMessage() cancel failed, continuing: " +
                            errorText(cancelFailure));
    }
    // The record is the list of the files, so it goes last; removed first, a failure in between
    // would leave files that nothing names any more. When the record is missing or unreadable,
    // both steps are skipped and the message is still deleted.
    if (const auto record = loadAttachmentsMeta(channelDbid, key)) {
      files_.deleteMessageAttachments(channelDbid, *record);
      boxes_.deleteAttachments(channelDbid, channel->attachmentsBoxCuid, key);
    }
    // Answers none, which the handler reports as success, although just the attachment files and
    // their record were removed and the message itself was not looked for.
    if (!serial) {
      Qlog::log().warning(
          "[AABG] deleteAttachmentMessage() no messageSerial provided, cannot delete message "
          "record");
      co_return std::nullopt;
    }
    const bool deleted = co_await deleteMessage(channelDbid, *serial);
    guard.check();
    // By now the files and the record are gone, so this error tells only that the message was
    // missing, not that nothing was deleted.
    if (!deleted)
      answer = "Message not found for deletion (serial=" + std::to_string(*serial) + ")";
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && guard.closed()) std::rethrow_exception(failure);
  if (failure) {
    answer = errorText(failure);
    Qlog::log().error("[AABG] deleteAttachmentMessage() error: " + *answer, {}, "(no trace)");
  }
  co_return answer;
}

// ---- handlers ----

namespace {

// The escaping error's log line: the handler's prefix, the error, a line for the trace.
std::string handlerError(const std::string& prefix, const std::exception_ptr& failure) {
  const std::string text = errorText(failure);
  Qlog::log().error(prefix + text + "\n(no trace)");
  return text;
}

}  // namespace

QCoro::Task<void> AppActionsBGAttachments::loadAttachmentsMetaCmd(const LoadAttachmentsMetaCmd& cmd,
                                                                  Send reply) {
  Qlog::log().trace("[PBGi] _loadAttachmentsMetaCmd() channel=" + std::to_string(cmd.channel) +
                    ", key=" + std::to_string(cmd.key));
  try {
    // Nothing waits in this handler, so cmd can be used up to the reply without copying its id
    // first.
    const auto record = loadAttachmentsMeta(cmd.channel, cmd.key);
    std::optional<vessa::Map> meta;
    if (record) meta = record->toMap();
    reply(LoadAttachmentsMetaResult(cmd.id, record != nullptr, std::move(meta)));
  } catch (...) {
    handlerError("[PBGi] _loadAttachmentsMetaCmd error: ", std::current_exception());
    reply(LoadAttachmentsMetaResult(cmd.id, false, std::nullopt));
  }
  co_return;
}

QCoro::Task<void> AppActionsBGAttachments::loadAttachmentFileCmd(const LoadAttachmentFileCmd& cmd,
                                                                 Send reply) {
  // Copied before the wait, because cmd is a reference and the reply is sent after it. The other
  // waiting handlers do the same.
  const int64_t id = cmd.id;
  Qlog::log().trace("[PBGi] _loadAttachmentFileCmd() channel=" + std::to_string(cmd.channel) +
                    ", file=" + cmd.file);
  std::optional<vessa::Bytes> bytes;
  std::exception_ptr failure;
  try {
    bytes = co_await loadAttachmentFile(cmd.channel, cmd.file);
  } catch (...) {
    failure = std::current_exception();
  }
  // A close arrives here as well. From this point the handler uses its own locals and the reply
  // function, no members, so it can still answer after the object has gone.
  if (failure) {
    handlerError("[PBGi] _loadAttachmentFileCmd error: ", failure);
    bytes.reset();
  }
  // Tells that the read succeeded, not that there is content: an empty file is reported as found
  // with zero bytes.
  const bool found = bytes.has_value();
  reply(LoadAttachmentFileResult(id, found, std::move(bytes)));
}

QCoro::Task<void> AppActionsBGAttachments::loadAttachmentThumbnailCmd(
    const LoadAttachmentThumbnailCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  Qlog::log().trace("[PBGi] _loadAttachmentThumbnailCmd() channel=" + std::to_string(cmd.channel) +
                    ", thumb=" + cmd.thumb);
  std::optional<vessa::Bytes> bytes;
  std::exception_ptr failure;
  try {
    bytes = co_await loadAttachmentThumbnail(cmd.channel, cmd.thumb);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    handlerError("[PBGi] _loadAttachmentThumbnailCmd error: ", failure);
    bytes.reset();
  }
  const bool found = bytes.has_value();
  reply(LoadAttachmentThumbnailResult(id, found, std::move(bytes)));
}

QCoro::Task<void> AppActionsBGAttachments::exportAttachmentToTempCmd(
    const ExportAttachmentToTempCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  Qlog::log().trace("[PBGi] _exportAttachmentToTempCmd() channel=" + std::to_string(cmd.channel) +
                    ", file=" + cmd.file + ", name=" + UserText(cmd.name));
  std::optional<std::string> path;
  std::exception_ptr failure;
  try {
    path = co_await exportAttachmentToTemp(cmd.channel, cmd.file, cmd.name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    handlerError("[PBGi] _exportAttachmentToTempCmd error: ", failure);
    path.reset();
  }
  const bool written = path.has_value();
  reply(ExportAttachmentToTempResult(id, written, std::move(path)));
}

QCoro::Task<void> AppActionsBGAttachments::deleteAttachmentMessageCmd(
    const DeleteAttachmentMessageCmd& cmd, Send reply) {
  const int64_t id = cmd.id;
  Qlog::log().info("[PBGi] _deleteAttachmentMessageCmd() channel=" + std::to_string(cmd.channel) +
                   ", key=" + std::to_string(cmd.key));
  std::optional<std::string> error;
  std::exception_ptr failure;
  try {
    error = co_await deleteAttachmentMessage(cmd.channel, cmd.key, cmd.serial, cmd.transferId);
  } catch (...) {
    failure = std::current_exception();
  }
  // Both ways to fail end in the one error text: the operation's own answer, or the text of an
  // exception that escaped it. Success is derived from the absence of that text.
  if (failure) error = handlerError("[PBGi] _deleteAttachmentMessageCmd error: ", failure);
  const bool deleted = !error.has_value();
  reply(DeleteAttachmentMessageResult(id, deleted, std::move(error)));
}

// A command gets its handler only through a line here, so a new handler method has to be added to
// this list as well.
void AppActionsBGAttachments::registerHandlers(ProcBgEntry& entry,
                                               std::function<AppActionsBGAttachments*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGAttachments::loadAttachmentsMetaCmd);
  registerActionHandler(entry, actions, &AppActionsBGAttachments::loadAttachmentFileCmd);
  registerActionHandler(entry, actions, &AppActionsBGAttachments::loadAttachmentThumbnailCmd);
  registerActionHandler(entry, actions, &AppActionsBGAttachments::exportAttachmentToTempCmd);
  registerActionHandler(entry, actions, &AppActionsBGAttachments::deleteAttachmentMessageCmd);
}
