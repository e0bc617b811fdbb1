/*
 * Turns picked files into prepared attachments and keeps them by package until they are sent,
 * removed or disposed of. For a package, each path not yet prepared is read, named, converted or
 * stripped where it is a picture, and given an encrypted thumbnail; the resulting items go into
 * preparedPackages. That map is the shared state: while a preparation waits, removal or disposal
 * may change it, so it is searched anew after waits instead of keeping an iterator. An item owns
 * its thumbnail file, so code that drops items also deletes their thumbnails, apart from those a
 * sent message still needs.
 */
#include "core/proc/attachments/app_actions_bg_prepare.h"

#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/bloc/channel_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/records/channel_data.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/seams/ui_send_abstract.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/attachment_naming_utilz.h"
#include "core/utilz/error_text.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "vessa/prefault.h"

namespace {

using Fmt = AttachmentFormatUtilz;

std::string str(const QString& s) { return s.toStdString(); }
// A missing value becomes a null Value, so the key stays in the map and the reader can tell "not
// known" from 0.
vessa::Value optional(const std::optional<int64_t>& v) {
  return v ? vessa::Value(*v) : vessa::Value();
}
vessa::Value optional(const std::optional<std::string>& v) {
  return v ? vessa::Value(*v) : vessa::Value();
}

// For log lines: 2000 and 1500 give " (2000→1500 bytes)".
std::string sizes(qsizetype before, qsizetype after) {
  return " (" + num(before) + "→" + num(after) + " bytes)";
}

// Ends the activity on every way out, but never on an object that closed meanwhile.
struct ActivityEnd {
  UISendAbstract& ui;
  std::string id;
  // Held by reference, so the guard must be declared before this object; locals are destroyed in
  // reverse order, and the destructor below still asks it.
  TaskScope::Guard& guard;
  ~ActivityEnd() {
    if (!guard.closed()) ui.endBackgroundActivity(id);
  }
};

// Only reports. A picture in which a marker is still found is sent all the same, so the log is the
// one place where this shows.
void logExifLeft(const QByteArray& bytes, const std::string& warning) {
  if (!Fmt::verifyExifStripped(bytes)) Qlog::log().warning(warning);
}

}  // namespace

// The form in which an item travels to the UI in the answer to the prepare command. The thumbnail
// goes as its id and size, not as bytes.
vessa::Map PreparedAttachmentItem::toMap() const {
  return {{"sourcePath", sourcePath},
          {"originalName", originalName},
          {"outputName", outputName},
          {"displayTitle", displayTitle},
          {"fileCuid", fileCuid},
          {"thumbCuid", optional(thumbCuid)},
          {"mimeType", mimeType},
          {"sizeBytes", sizeBytes},
          {"width", optional(width)},
          {"height", optional(height)},
          {"thumbSizeBytes", optional(thumbSizeBytes)},
          {"encryptedSizeBytes", encryptedSizeBytes}};
}

AppActionsBGPrepare::AppActionsBGPrepare(AttachmentFileManager& files, ChannelLookup channels,
                                         UISendAbstract& ui, AppActionsBGTransfers& transfers)
    : files_(files), channels_(std::move(channels)), ui_(ui), transfers_(transfers) {}

// Joins the names with commas, as in "a.png, b.heic". The callers pass at least one name; an empty
// list would leave a gap in the sentence.
std::string AppActionsBGPrepare::metadataKeptText(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  return "Metadata could not be removed from " + list +
         " on this platform. These files will be sent with their metadata.";
}

// ---- naming and conversion ----

QString AppActionsBGPrepare::pickedName(const std::vector<std::string>& names, size_t position,
                                        const std::string& path) {
  // The list of names may be shorter than the list of paths, or hold blanks. Trimming serves the
  // test alone; a name that has content is used with its spaces.
  if (position < names.size() && !QString::fromStdString(names[position]).trimmed().isEmpty())
    return QString::fromStdString(names[position]);  // untrimmed
  // "/a/b/c.heic" gives "c.heic". Without a slash rfind returns npos, and npos + 1 wraps to 0, so
  // the whole path is the name.
  return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

// A file that cannot be opened throws with the system's reason. In a package this ends just the
// one path, which is then counted as failed.
QByteArray AppActionsBGPrepare::readPickedFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path + ": " + str(file.errorString()));
  return file.readAll();
}

namespace {

// Reads [offset, offset + size) of the file into `into`, making its pages resident first;
// the bytes read (fewer at the file's end), or -1 with errno.
int64_t readSlice(int fd, uint8_t* into, int64_t offset, int64_t size) {
  vessa::prefaultPages(into, static_cast<size_t>(size));
  int64_t have = 0;
  while (have < size) {
    // pread takes its offset as an argument and leaves the descriptor's own position alone, so
    // several threads can read through the same descriptor at once.
    const ssize_t n = ::pread(fd, into + have, static_cast<size_t>(size - have), offset + have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // The end of the file came earlier than expected. The caller compares the count with the
    // slice's size to notice it.
    if (n == 0) break;
    have += n;
  }
  return have;
}

}  // namespace

// roomBehind is spare capacity past the content: a caller can append that many bytes without the
// whole buffer being moved. The length of the result is the content alone.
vessa::Bytes AppActionsBGPrepare::readPickedBytes(const std::string& path, size_t roomBehind) {
  // A large file is read in slices by a few threads at once: most of what reading it costs is
  // the kernel's clearing and copying of fresh pages, which they share.
  constexpr int64_t kSliceFrom = 16 * 1024 * 1024;
  constexpr int64_t kSliceAlign = 2 * 1024 * 1024;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path + ": " + str(file.errorString()));
  // May be 0 for a file that has content but tells no size; the read at the end of this method
  // then fetches all of it.
  const qint64 expected = std::max<qint64>(file.size(), 0);
  vessa::Bytes out;
  out.reserve(static_cast<size_t>(expected) + roomBehind);
  // Large files fill fresh pages: asked for in huge pages, they cost a small part of what
  // page-by-page faults would (a file of 200 MiB took about 100 ms more so).
  vessa::adviseHugePages(out.data(), out.capacity());
  // Done after the advice above, because resizing may already touch the pages, and before the
  // reading, because the threads need a buffer that no longer moves. It stays within the reserved
  // capacity.
  out.resize(static_cast<size_t>(expected));
  // hardware_concurrency may answer 0 when the number is unknown; the clamp makes that one slice.
  // More than four are never used.
  const int slices =
      expected < kSliceFrom
          ? 1
          : static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
  // Rounded up to a multiple of 2 MiB. With 100 MiB in 4 slices, 25 becomes 26 MiB, so the slices
  // hold 26, 26, 26 and 22 MiB. For a small file the slice is larger than the file, and the min
  // calls below cut it down.
  const int64_t slice = (expected / slices + kSliceAlign - 1) / kSliceAlign * kSliceAlign;
  std::vector<int64_t> got(static_cast<size_t>(slices), 0);
  std::vector<int> errors(static_cast<size_t>(slices), 0);
  // Each call writes to its own part of the buffer and its own elements of got and errors, which
  // is why no lock is needed.
  auto readOne = [&](int k) {
    const int64_t from = std::min<int64_t>(slice * k, expected);
    const int64_t size = std::min<int64_t>(slice, expected - from);
    got[k] = readSlice(file.handle(), out.data() + from, from, size);
    // errno belongs to the thread that made the call, so it has to be saved here; the loop that
    // throws runs on the calling thread.
    if (got[k] < 0) errors[k] = errno;
  };
  {
    // The closing brace joins the helpers, so all slices are finished before their results are
    // read. The calling thread takes slice 0 itself, and with a single slice no thread is started.
    std::vector<std::jthread> helpers;
    for (int k = 1; k < slices; ++k) helpers.emplace_back(readOne, k);
    readOne(0);
  }
  // What was read up to the first slice that came back short (a file that shrank meanwhile).
  int64_t have = 0;
  // Bytes behind a short slice would follow a gap, so counting stops there. If the file of 100 MiB
  // shrank to 60, the slices return 26, 26, 8 and 0 MiB and have ends at 60. An error in a slice
  // behind the short one is not looked at.
  for (int k = 0; k < slices; ++k) {
    if (got[k] < 0)
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(errors[k]));
    have += got[k];
    if (got[k] < std::min<int64_t>(slice, expected - std::min<int64_t>(slice * k, expected))) break;
  }
  out.resize(static_cast<size_t>(have));
  // A file that grew meanwhile is read to its end (one that tells no size, from its start).
  if (have == expected && (expected == 0 || file.seek(expected))) {
    // The slices never moved QFile's own position, which is still the start; hence the seek in the
    // condition. Without it this would append the whole file a second time.
    const QByteArray rest = file.readAll();
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

// Has to name the same cases as the two branches of prepareAttachmentInputs. It is false exactly
// for files that method passes through unchanged.
bool AppActionsBGPrepare::takesPictureSteps(const QString& sourcePath, const QString& exportName,
                                            const QByteArray& bytes) {
  return Fmt::isHeicHeifPath(exportName) || Fmt::isHeicHeifPath(sourcePath) ||
         Fmt::isHeicHeifBytes(bytes) || Fmt::isImageFileName(exportName) ||
         Fmt::isImageFileName(sourcePath);
}

// "IMG_1.HEIC" becomes "IMG_1.jpg", and "IMG_1_compat.jpg" with the suffix "compat". A dot in
// first place does not start an extension, so ".heic" becomes ".heic.jpg".
QString AppActionsBGPrepare::replaceExtWithJpg(const QString& name,
                                               const std::optional<QString>& suffix) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString stem = dot > 0 ? name.left(dot) : name;
  if (suffix) stem += QLatin1Char('_') + *suffix;
  return stem + QStringLiteral(".jpg");
}

// The test for a dot matters because section returns the whole text when there is none: a file
// called just "png" would otherwise count as PNG. Any other ending gives JPEG.
NativeOutputFormat AppActionsBGPrepare::outputFormatForImage(const QString& name) {
  const QString last = name.section(QLatin1Char('.'), -1).toLower();
  return name.contains(QLatin1Char('.')) && last == QLatin1String("png") ? NativeOutputFormat::png
                                                                         : NativeOutputFormat::jpeg;
}

// None means that there is no converted picture, whether the platform cannot convert, the picture
// is skipped or the converter failed. The callers choose the fallback, so no exception is thrown
// for these cases.
QCoro::Task<std::optional<QByteArray>> AppActionsBGPrepare::tryConvertImage(
    QByteArray bytes, MediaImageResizeOption resize, NativeOutputFormat format, int quality) {
  if (!ProcBgAttachments::supportsNativeConversion()) co_return std::nullopt;
  const bool resizing = resize != MediaImageResizeOption::original;
  // Concerns resizing alone: a 16-bit PNG that keeps its size still goes to the converter.
  if (resizing && Fmt::isPngHighBitDepth(bytes)) {
    Qlog::log().info(
        "[AABG] Skipping native resize for 16-bit PNG (CGBitmapContextCreate crash). Sending "
        "as-is.");
    co_return std::nullopt;
  }
  // Stays as it is for the original size. The other options give a square bounding box, such as
  // 2048 by 2048.
  NativeResizeMode mode = NativeOriginalResizeMode{};
  switch (resize) {
    case MediaImageResizeOption::original:
      break;
    case MediaImageResizeOption::fit2048:
      mode = NativeFitResizeMode{2048, 2048};
      break;
    case MediaImageResizeOption::fit1280:
      mode = NativeFitResizeMode{1280, 1280};
      break;
    case MediaImageResizeOption::fit1024:
      mode = NativeFitResizeMode{1024, 1024};
      break;
    case MediaImageResizeOption::fit720:
      mode = NativeFitResizeMode{720, 720};
      break;
  }
  // The converter outlives this call even when the worker installs another meanwhile.
  std::shared_ptr<NativeImageConverter> converter = ProcBgAttachments::nativeConverter();
  // Tasks are named before they are awaited: GCC 12 destroys temporaries of a co_await twice.
  auto converting = converter->convert(format, std::move(bytes), quality, mode);
  const NativeConvertResult result = co_await std::move(converting);
  if (result.ok()) co_return result.bytes();
  Qlog::log().warning("[AABG] Image conversion failed (format=" + toString(format) +
                      ", q=" + num(quality) + "): " + result.error());
  co_return std::nullopt;
}

QCoro::Task<std::vector<PreparedAttachmentInput>> AppActionsBGPrepare::prepareAttachmentInputs(
    QString sourcePath, MediaImageExportMode mode, MediaImageResizeOption resize,
    QString exportName, QByteArray bytes, bool strip) {
  auto guard = scope_.enter();
  const bool heic = Fmt::isHeicHeifPath(exportName) || Fmt::isHeicHeifPath(sourcePath) ||
                    Fmt::isHeicHeifBytes(bytes);
  // Tested before the general picture test, because only this branch knows the export mode and can
  // return two inputs for one file. The bytes are looked at as well, so a HEIC file under a wrong
  // name comes here too.
  if (heic) {
    // The two helpers take bytes and names by reference. These are parameters of this coroutine
    // and live in its frame, which stays until the helper has been awaited.
    auto making = heicInputs(bytes, mode, resize, exportName, strip);
    auto inputs = co_await std::move(making);
    guard.check();
    co_return inputs;
  }
  if (Fmt::isImageFileName(exportName) || Fmt::isImageFileName(sourcePath)) {
    auto making = imageInput(bytes, resize, exportName, strip);
    auto input = co_await std::move(making);
    guard.check();
    co_return std::vector<PreparedAttachmentInput>{std::move(input)};
  }
  // A file that is no picture goes on unchanged under its export name; mode and resize do not
  // apply to it.
  co_return std::vector<PreparedAttachmentInput>{{bytes, exportName}};
}

QCoro::Task<std::vector<PreparedAttachmentInput>> AppActionsBGPrepare::heicInputs(
    const QByteArray& bytes, MediaImageExportMode mode, MediaImageResizeOption resize,
    const QString& exportName, bool strip) {
  auto& log = Qlog::log();
  // Log lines show a file name as its fingerprint.
  const std::string name = secretFingerprint(str(exportName));
  // Converted before the mode is looked at, because the modes differ mainly in which picture is
  // sent and under what name. The JPEG already has the requested size.
  auto converting = tryConvertImage(bytes, resize, NativeOutputFormat::jpeg, kJpegQuality);
  const std::optional<QByteArray> jpeg = co_await std::move(converting);
  const bool resizing = resize != MediaImageResizeOption::original;
  auto checkExif = [&](const QByteArray& converted) {
    if (strip)
      logExifLeft(converted, "[AABG] ⚠ EXIF marker detected after HEIC→JPEG strip! file=" + name);
  };
  // The original under its own name; without a conversion a requested strip did not happen.
  const PreparedAttachmentInput original{bytes, exportName, false, strip && !jpeg};
  switch (mode) {
    case MediaImageExportMode::originalOnly:
      // Even with "original only", a strip or resize request needs the converted picture. The HEIC
      // itself is sent when neither was asked for or when the conversion gave nothing; in the
      // second case its metadataKept mark tells whether a strip was missed.
      if ((!strip && !resizing) || !jpeg) co_return std::vector{original};
      checkExif(*jpeg);
      log.info("[AABG] originalOnly + strip/resize for HEIC/HEIF; sending converted JPEG (" +
               num(bytes.size()) + "→" + num(jpeg->size()) + " bytes)");
      co_return std::vector<PreparedAttachmentInput>{{*jpeg, replaceExtWithJpg(exportName)}};
    case MediaImageExportMode::hybridOriginalPlusJpg:
      // With a JPEG, one picked file becomes two inputs, for instance IMG_1.HEIC and
      // IMG_1_compat.jpg. Without one, the original goes alone.
      if (!jpeg) co_return std::vector{original};
      co_return std::vector<PreparedAttachmentInput>{
          {bytes, exportName}, {*jpeg, replaceExtWithJpg(exportName, QStringLiteral("compat"))}};
    case MediaImageExportMode::compatibleJpgOnly:
      break;
  }
  if (!jpeg) {
    log.warning(
        "[AABG] compatibleJpgOnly requested but conversion unavailable (platform lacks native "
        "support); sending HEIC as-is: " +
        name);
    // The first flag makes the package's answer mention the unsupported HEIC, the second, set only
    // if stripping was asked for, makes it name the file as keeping its metadata.
    co_return std::vector<PreparedAttachmentInput>{{bytes, exportName, true, strip}};
  }
  checkExif(*jpeg);
  co_return std::vector<PreparedAttachmentInput>{{*jpeg, replaceExtWithJpg(exportName)}};
}

// Tries the gentlest way first: leave the bytes alone, then strip a JPEG in place, then re-encode
// through the native converter. The in-place result is kept as a fallback for when the last step
// fails.
QCoro::Task<PreparedAttachmentInput> AppActionsBGPrepare::imageInput(const QByteArray& bytes,
                                                                     MediaImageResizeOption resize,
                                                                     const QString& exportName,
                                                                     bool strip) {
  auto& log = Qlog::log();
  // Log lines show a file name as its fingerprint.
  const std::string name = secretFingerprint(str(exportName));
  const bool resizing = resize != MediaImageResizeOption::original;
  if (Fmt::isPassthroughImageFormat(exportName) || (!strip && !resizing))
    co_return PreparedAttachmentInput{bytes, exportName};
  const NativeOutputFormat format = outputFormatForImage(exportName);
  const bool jpeg = format == NativeOutputFormat::jpeg;
  // The in-place strip keeps the orientation; it also stands in when a JPEG that had to be
  // resized cannot be converted, so that asked-for stripping never silently falls away.
  std::optional<QByteArray> stripped;
  if (strip && jpeg) {
    const QByteArray result = Fmt::stripJpegExifInPlace(bytes);
    // Stripping removes bytes, so an unchanged size is read as "nothing was found" and stripped
    // stays empty.
    if (result.size() != bytes.size()) stripped = result;
  }
  // Ends here without re-encoding, so the picture loses no quality and no native converter is
  // needed. A requested resize cannot be met this way and goes on below.
  if (stripped && !resizing) {
    log.info("[AABG] EXIF/IPTC stripped in-place (orientation preserved): " + name +
             sizes(bytes.size(), stripped->size()));
    co_return PreparedAttachmentInput{*stripped, exportName};
  }
  if (strip && jpeg && !resizing)
    log.debug("[AABG] In-place strip found no metadata; falling through to native: " + name);

  const int quality = jpeg ? kJpegQuality : kPngQuality;
  // Starts from the original bytes, not from the stripped ones. On this way the metadata has to go
  // through the re-encoding, which is why the result is checked afterwards.
  auto converting = tryConvertImage(bytes, resize, format, quality);
  const std::optional<QByteArray> converted = co_await std::move(converting);
  if (!converted) {
    log.warning("[AABG] Native conversion unavailable; sending as-is: " + name);
    // Reached when a resize was wanted as well: the picture then goes out in its full size but
    // stripped.
    if (stripped) {
      log.info("[AABG] EXIF/IPTC stripped in-place (orientation preserved): " + name +
               sizes(bytes.size(), stripped->size()));
      co_return PreparedAttachmentInput{*stripped, exportName};
    }
    // A JPEG whose in-place strip found nothing carries no metadata to remove.
    co_return PreparedAttachmentInput{bytes, exportName, false, strip && !jpeg};
  }
  if (strip)
    logExifLeft(*converted, "[AABG] ⚠ EXIF marker detected after strip re-encode! file=" + name +
                                ", format=" + toString(format));
  QString outName = exportName;
  // The bytes are JPEG now, so the name has to say so: "scan.tiff" would become "scan.jpg", while
  // "a.JPEG" keeps its name. PNG output keeps the name it had.
  if (jpeg && !outName.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) &&
      !outName.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
    outName = replaceExtWithJpg(outName);
  log.info("[AABG] Image converted: format=" + toString(format) + ", resize=" +
           mediaImageResizeOptionToString(resize) + ", strip=" + (strip ? "true" : "false") +
           ", name=" + secretFingerprint(str(outName)) + sizes(bytes.size(), converted->size()));
  co_return PreparedAttachmentInput{*converted, outName};
}

// ---- packages ----

QCoro::Task<AppActionsBGPrepare::PrepareAnswer> AppActionsBGPrepare::prepareAttachmentsForPackage(
    const PrepareAttachmentsCmd& cmd) {
  // cmd is a reference, and its files and names are read again after waits, so the caller has to
  // keep it alive until this task has ended.
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const std::string packageId = cmd.package;
  const int64_t channelDbid = cmd.channel;
  const size_t n = cmd.files.size();
  const std::string total = num(static_cast<int64_t>(n));
  const std::string activity = "attachment_prepare:" + packageId;
  ui_.beginBackgroundActivity(activity, "Preparing 0/" + total + " attachments",
                              "Preparing attachments");
  // Declared after the guard, so it is destroyed before it, and ahead of the first co_return, so
  // early answers end the activity too.
  ActivityEnd end{ui_, activity, guard};
  PrepareAnswer answer{false, packageId, {}, std::nullopt};
  try {
    // A lookup function that was never set counts as a channel that was not found.
    const auto channel = channels_ ? channels_(channelDbid) : nullptr;
    if (!channel || !channel->channelData) {
      answer.error = "Channel not found";
      co_return answer;
    }
    const std::string uuid = channel->channelData->uuid;
    // Does nothing when the package exists, so files can be added to a package by further calls
    // with the same id.
    auto [found, created] =
        preparedPackages.try_emplace(packageId, PreparedAttachmentPackage{channelDbid, uuid, {}});
    // The uuid is compared as well as the dbid, so a package started for another channel is
    // refused even if the dbid is the same.
    if (found->second.channelDbid != channelDbid || found->second.channelUuid != uuid) {
      answer.error = kMismatch;
      co_return answer;
    }
    const auto mode = exportModeAt(cmd.mode);
    const auto resize = resizeOptionAt(cmd.resize);
    const std::string modeText = mediaImageExportModeToString(mode);
    const std::string resizeText = mediaImageResizeOptionToString(resize);
    const std::string stripText = cmd.stripMetadata ? "true" : "false";
    int failures = 0;
    bool heicAsIs = false;
    std::vector<std::string> metadataKept;
    ProcBgAttachments processor;

    for (size_t i = 0; i < n; ++i) {
      const std::string path = cmd.files[i];
      const std::string position = num(static_cast<int64_t>(i + 1));
      {
        // A path prepared earlier, by another call or further up in this list, is not read again
        // and is no failure. Its stored items still get into the answer, which is built from the
        // map at the end.
        auto package = preparedPackages.find(packageId);
        if (package != preparedPackages.end() && package->second.itemsBySource.contains(path))
          continue;
      }
      const QString qpath = QString::fromStdString(path);
      if (!QFileInfo::exists(qpath)) {
        ++failures;
        continue;
      }
      // Gathered outside the map and moved in once the whole path has succeeded, so a HEIC file
      // that should give two items is never stored with one.
      std::vector<PreparedAttachmentItem> items;
      std::vector<std::string> pathKept;
      bool pathHeicAsIs = false;
      const QString name = pickedName(cmd.names, i, path);
      try {
        const QByteArray bytes = readPickedFile(path);
        const ResolvedAttachmentNames names =
            AttachmentNamingUtilz::resolveAttachmentNames(qpath, name, bytes);
        auto making = prepareAttachmentInputs(qpath, mode, resize, names.exportName, bytes,
                                              cmd.stripMetadata);
        auto inputs = co_await std::move(making);
        guard.check();
        for (const PreparedAttachmentInput& input : inputs) {
          const std::string exportName = str(input.exportName);
          if (input.heicSentAsIs) {
            log.warning("[AABG] HEIC/HEIF conversion failed for " + secretFingerprint(exportName) +
                        " on this platform — sending as-is");
            pathHeicAsIs = true;
          }
          if (input.metadataKept) {
            log.warning("[AABG] Metadata could not be stripped, sending with it: " +
                        secretFingerprint(exportName));
            // Named as the user picked it: pictures are sent under a date-based name.
            if (pathKept.empty()) pathKept.push_back(str(name));
          }
          auto processing = processor.processBytes(input.bytes, input.exportName);
          AttachmentProcessResult processed = co_await std::move(processing);
          guard.check();
          if (processed.mimeType.startsWith(QLatin1String("image/")) && !processed.thumbBytes)
            log.fatal(
                "[AABG] FATAL: THUMBNAIL NOT GENERATED during prepareAttachmentsForPackage file=" +
                secretFingerprint(exportName) + ", mime=" + str(processed.mimeType) +
                ", bytes=" + num(processed.sizeBytes) + ", channel=" + num(channelDbid) +
                ", package=" + packageId + ", exportMode=" + modeText + ", resize=" + resizeText +
                ", strip=" + stripText);
          PreparedAttachmentItem item;
          item.sourcePath = path;
          item.originalName = str(names.exportName);
          item.outputName = exportName;
          item.displayTitle = str(AttachmentNamingUtilz::adjustDisplayTitleForHeicConversion(
              names.displayTitle, input.exportName));
          item.mimeType = str(processed.mimeType);
          // The size of what will be sent, after conversion or stripping, not that of the picked
          // file.
          item.sizeBytes = input.bytes.size();
          if (processed.width) item.width = *processed.width;
          if (processed.height) item.height = *processed.height;
          if (processed.thumbBytes && processed.thumbCuid) {
            const AttachmentCryptoContext ctx =
                AppActionsBGAttachments::buildAttachmentCryptoContext(*channel->channelData);
            const std::string thumbId = str(*processed.thumbCuid);
            vessa::Bytes plain(processed.thumbBytes->begin(), processed.thumbBytes->end());
            auto writing = files_.writeThumbnail(channelDbid, uuid, thumbId, std::move(plain),
                                                 ctx.params(), ctx.cipherSequence());
            item.thumbSizeBytes = co_await std::move(writing);
            guard.check();
            // Set only after the write has succeeded, so an id in an item means that there is a
            // thumbnail file to delete when the item is dropped.
            item.thumbCuid = thumbId;
          }
          items.push_back(std::move(item));
        }
      } catch (const TaskScopeClosed&) {
        throw;
      } catch (...) {
        // Comes before the clean-up below, because that uses files_, which must not be touched
        // once the object has closed.
        if (guard.closed()) throw;
        log.error("[AABG] prepareAttachmentsForPackage() failed for " + secretFingerprint(path) +
                  ":\n" + errorText(std::current_exception()) + "\n(no trace)");
        ++failures;
        // Thumbnails of this path already written belong to no item: nothing would delete them.
        for (const auto& item : items)
          if (item.thumbCuid) files_.deleteThumbnail(channelDbid, *item.thumbCuid);
        continue;
      }
      if (!items.empty()) {
        // Searched again, because the package may have been erased during the waits above and an
        // iterator from before them would no longer be valid.
        auto package = preparedPackages.find(packageId);
        if (package == preparedPackages.end() || package->second.channelDbid != channelDbid) {
          // Disposed (or replaced) while this path was prepared: nobody would clean these up.
          for (const auto& item : items)
            if (item.thumbCuid) files_.deleteThumbnail(channelDbid, *item.thumbCuid);
          ++failures;
          continue;
        }
        package->second.itemsBySource[path] = std::move(items);
      }
      // Taken over only now, so that a path that failed or was dropped does not add a notice about
      // a file that is not sent.
      heicAsIs = heicAsIs || pathHeicAsIs;
      metadataKept.insert(metadataKept.end(), pathKept.begin(), pathKept.end());
      // Counts the position in the list, not the successes: with 5 files and the second missing,
      // the reports run 1, 3, 4, 5.
      transfers_.sendUIAttachmentProgressCmd(UIAttachmentProgressCmd(
          channelDbid, packageId, static_cast<int64_t>(i + 1), static_cast<int64_t>(n), 1,
          packageId, "Preparing " + position + "/" + total + "..."));
      ui_.updateBackgroundActivity(activity,
                                   "Preparing " + position + "/" + total + " attachments");
    }

    if (auto package = preparedPackages.find(packageId); package != preparedPackages.end()) {
      // Follows the order of the command, not the map's own. Items of paths prepared by earlier
      // calls but not listed now are left out, and a package disposed of meanwhile gives an empty
      // answer.
      for (const std::string& path : cmd.files) {
        auto items = package->second.itemsBySource.find(path);
        if (items == package->second.itemsBySource.end()) continue;
        for (const auto& item : items->second) answer.items.push_back(item.toMap());
      }
    }
    // One prepared item is enough for success, and an error text may come with it. Of three files
    // with one missing, the answer is success with two files' items and "Some files could not be
    // prepared". That text takes precedence over the HEIC notice.
    answer.success = !answer.items.empty();
    if (answer.items.empty())
      answer.error = "No files could be prepared";
    else if (failures > 0)
      answer.error = "Some files could not be prepared";
    else if (heicAsIs)
      answer.error = kHeicUnsupported;
    // The user asked for stripping: files that keep their metadata are named, whatever else
    // the answer says.
    if (answer.success && !metadataKept.empty())
      answer.error =
          (answer.error ? *answer.error + " " : std::string()) + metadataKeptText(metadataKept);
    transfers_.sendUIAttachmentProgressCmd(
        UIAttachmentProgressCmd(channelDbid, packageId, static_cast<int64_t>(n),
                                static_cast<int64_t>(n), answer.success ? 2 : 3, packageId,
                                answer.success ? "Thumbnails ready" : "Thumbnails failed"));
    co_return answer;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (...) {
    if (guard.closed()) throw;
    const std::string text = errorText(std::current_exception());
    log.error("[AABG] prepareAttachmentsForPackage() error:\n" + text + "\n(no trace)");
    // Items stored before the failure stay in the map although the answer lists none, so the
    // package still has to be disposed of.
    co_return PrepareAnswer{false, packageId, {}, text};
  }
}

std::optional<std::string> AppActionsBGPrepare::removePreparedAttachment(
    int64_t channelDbid, const std::string& packageId, const std::string& sourcePath) {
  try {
    auto package = preparedPackages.find(packageId);
    // An unknown package, like an unknown path below, answers none, which means success: the item
    // is gone either way, so a repeated removal does no harm.
    if (package == preparedPackages.end()) return std::nullopt;
    if (package->second.channelDbid != channelDbid) return std::string(kMismatch);
    auto& bySource = package->second.itemsBySource;
    auto items = bySource.find(sourcePath);
    if (items == bySource.end()) return std::nullopt;
    // Moved out and erased before the files are deleted. If a deletion throws, the map no longer
    // offers an item whose thumbnail may be gone.
    const std::vector<PreparedAttachmentItem> removed = std::move(items->second);
    bySource.erase(items);
    for (const auto& item : removed)
      if (item.thumbCuid) files_.deleteThumbnail(channelDbid, *item.thumbCuid);
    // An empty package is dropped. A preparation of that package that is still waiting then finds
    // it missing, deletes its own new thumbnails and counts the path as failed.
    if (bySource.empty()) preparedPackages.erase(package);
    return std::nullopt;
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    Qlog::log().error("[AABG] removePreparedAttachment() error:\n" + text + "\n(no trace)");
    return text;
  }
}

std::optional<std::string> AppActionsBGPrepare::disposePreparedPackage(
    int64_t channelDbid, const std::string& packageId) {
  try {
    auto found = preparedPackages.find(packageId);
    if (found == preparedPackages.end()) return std::nullopt;
    if (found->second.channelDbid != channelDbid) return std::string(kMismatch);
    const PreparedAttachmentPackage package = std::move(found->second);
    // Taken out of the map before the files go, so a preparation that is still running sees the
    // package as gone and cleans up after itself. The empty set below means that no thumbnail is
    // kept.
    preparedPackages.erase(found);
    deletePreparedPackageArtifacts(channelDbid, package, {});
    return std::nullopt;
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    Qlog::log().error("[AABG] disposePreparedPackage() error:\n" + text + "\n(no trace)");
    return text;
  }
}

void AppActionsBGPrepare::deletePreparedPackageArtifacts(int64_t channelDbid,
                                                         const PreparedAttachmentPackage& package,
                                                         const std::set<std::string>& keep) {
  // Deletes the thumbnails that keep does not name: with t1 and t2 in the package and t2 in keep,
  // only t1 goes. The picked source files are not touched.
  for (const auto& [path, items] : package.itemsBySource)
    for (const auto& item : items)
      if (item.thumbCuid && !keep.contains(*item.thumbCuid))
        files_.deleteThumbnail(channelDbid, *item.thumbCuid);
}

// Ends a package once its message is on its way. keptThumbnails holds the ids the message still
// uses; the rest belong to items that were not sent. Unlike the removal methods it catches
// nothing, so a failed deletion reaches the caller.
void AppActionsBGPrepare::cleanupPreparedPackageAfterSend(
    int64_t channelDbid, const std::string& packageId,
    const std::set<std::string>& keptThumbnails) {
  auto found = preparedPackages.find(packageId);
  if (found == preparedPackages.end()) return;
  if (found->second.channelDbid != channelDbid) {
    Qlog::log().warning("[AABG] _cleanupPreparedPackageAfterSend() package/channel mismatch");
    return;  // left in place: it belongs to another channel's picker
  }
  const PreparedAttachmentPackage package = std::move(found->second);
  preparedPackages.erase(found);
  deletePreparedPackageArtifacts(channelDbid, package, keptThumbnails);
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGPrepare::prepareAttachmentsCmd(const PrepareAttachmentsCmd& cmd,
                                                             Send reply) {
  // The id and the package are copied because the failure reply below is built after the wait. A
  // close also ends there and is answered from these locals, without using members.
  const int64_t id = cmd.id;
  const std::string packageId = cmd.package;
  Qlog::log().info("[PBGi] _prepareAttachmentsCmd() channel=" + num(cmd.channel) + ", package=" +
                   packageId + ", files=" + num(static_cast<int64_t>(cmd.files.size())));
  std::exception_ptr failure;
  PrepareAnswer answer;
  try {
    auto preparing = prepareAttachmentsForPackage(cmd);
    answer = co_await std::move(preparing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    Qlog::log().error("[PBGi] _prepareAttachmentsCmd error: " + text + "\n(no trace)");
    reply(PrepareAttachmentsResult(id, false, packageId, {}, text));
    co_return;
  }
  reply(PrepareAttachmentsResult(id, answer.success, answer.package, std::move(answer.items),
                                 answer.error));
}

QCoro::Task<void> AppActionsBGPrepare::removePreparedAttachmentCmd(
    const RemovePreparedAttachmentCmd& cmd, Send reply) {
  Qlog::log().info("[PBGi] _removePreparedAttachmentCmd() channel=" + num(cmd.channel) +
                   ", package=" + cmd.package);
  // The item field carries the source path, which is the key of the package's map, so it removes
  // whatever that path produced, both pictures of a HEIC file included.
  const auto error = removePreparedAttachment(cmd.channel, cmd.package, cmd.item);
  reply(RemovePreparedAttachmentResult(cmd.id, !error, error));
  co_return;
}

QCoro::Task<void> AppActionsBGPrepare::disposePreparedPackageCmd(
    const DisposePreparedPackageCmd& cmd, Send reply) {
  Qlog::log().info("[PBGi] _disposePreparedPackageCmd() channel=" + num(cmd.channel) +
                   ", package=" + cmd.package);
  // Runs without waiting, so cmd is still valid for the reply. Having no error text is what counts
  // as success, also for a package that was already gone.
  const auto error = disposePreparedPackage(cmd.channel, cmd.package);
  reply(DisposePreparedPackageResult(cmd.id, !error, error));
  co_return;
}

void AppActionsBGPrepare::registerHandlers(ProcBgEntry& entry,
                                           std::function<AppActionsBGPrepare*()> actions) {
  registerActionHandler(entry, actions, &AppActionsBGPrepare::prepareAttachmentsCmd);
  registerActionHandler(entry, actions, &AppActionsBGPrepare::removePreparedAttachmentCmd);
  registerActionHandler(entry, actions, &AppActionsBGPrepare::disposePreparedPackageCmd);
}
