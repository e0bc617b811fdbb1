/*
 * Takes a file from raw bytes to a finished result: the type is decided first, and only image
 * types go on to the picture steps. Those try up to three native attempts, each less demanding of
 * the converter, and a result from them is final even without a thumbnail; only an empty answer
 * leads on to the software job in the pool. A native path that fails for good or throws sets a
 * process-wide switch, so later pictures go straight to software. After a wait, the scope guard is
 * checked before the object is used again.
 */
#include "core/proc/attachments/proc_bg_attachments.h"

#include <exception>

#include "core/crypto/crypto_worker_pool.h"
#include "core/proc/attachments/no_op_native_image_converter.h"
#include "core/proc/attachments/software_image_codec.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// Plain values of the single-threaded background worker: no lock.
std::shared_ptr<NativeImageConverter>& converterSlot() {
  // Returned by reference, so an assignment through it replaces the converter for every
  // ProcBgAttachments. The slot never holds null, because `setNativeConverter` puts a no-op in its
  // place; callers therefore use it unchecked.
  static std::shared_ptr<NativeImageConverter> converter =
      std::make_shared<NoOpNativeImageConverter>();
  return converter;
}
// Set when the second convert-only attempt fails or the native path throws, and cleared only by
// `resetForNewWorker`.
bool conversionDisabled = false;

// The converter's platform library could not be loaded: no later size can do better.
constexpr const char* kLibraryLoadFailure = "Failed to load dynamic library";

QString freshCuid() { return QString::fromStdString(IdUtilz::cuid2()); }

std::string stdText(const QString& s) { return s.toStdString(); }

vessa::Bytes toBytes(const QByteArray& a) {
  return vessa::Bytes(reinterpret_cast<const uint8_t*>(a.constData()),
                      reinterpret_cast<const uint8_t*>(a.constData()) + a.size());
}
QByteArray fromBytes(const vessa::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// A missing key and a value that is not an integer both give the fallback.
int intOf(const vessa::Map& map, const char* key, int fallback) {
  const vessa::Value* v = map.find(vessa::Value(key));
  return v && v->isInt() ? static_cast<int>(v->asInt()) : fallback;
}

bool startsWith(const QByteArray& bytes, qsizetype at, std::initializer_list<uint8_t> sig) {
  // Checked before the loop, so short input is a mismatch and not a read past the end.
  if (bytes.size() < at + qsizetype(sig.size())) return false;
  qsizetype i = at;
  for (uint8_t b : sig)
    if (static_cast<uint8_t>(bytes[i++]) != b) return false;
  return true;
}

// The type by leading bytes, or none.
std::optional<QString> sniff(const QByteArray& b) {
  // Eight bytes cover the PNG signature and the "ftyp" mark at 4 to 7. Anything shorter is left to
  // the name's extension, even if it starts like a known type.
  if (b.size() < 8) return std::nullopt;
  if (startsWith(b, 0, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (startsWith(b, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (b.startsWith("GIF8")) return "image/gif";
  // RIFF is a container for other media too, so the form name at byte 8 has to be WEBP.
  if (b.startsWith("RIFF") && b.size() >= 12 && b.mid(8, 4) == "WEBP") return "image/webp";
  if (b.startsWith("BM")) return "image/bmp";
  if (startsWith(b, 0, {0x49, 0x49, 0x2A, 0x00}) || startsWith(b, 0, {0x4D, 0x4D, 0x00, 0x2A}))
    return "image/tiff";
  if (b.mid(4, 4) == "ftyp") {
    // With 8 to 11 bytes the brand is cut off, so the file gets the same type as one with an
    // unlisted brand.
    if (b.size() < 12) return "video/mp4";
    const QByteArray brand = b.mid(8, 4);
    if (brand == "heic" || brand == "heix") return "image/heic";
    if (brand == "mif1" || brand == "hevc" || brand == "hevx") return "image/heif";
    if (brand == "avif" || brand == "avis") return "image/avif";
    // Brands are four characters padded with spaces; without the trailing spaces this comparison
    // and the next would never match.
    if (brand == "qt  ") return "video/quicktime";
    if (brand == "M4A ") return "audio/mp4";
    // Brands not listed above, such as "isom", count as MP4 video.
    return "video/mp4";
  }
  if (b.startsWith("%PDF")) return "application/pdf";
  if (startsWith(b, 0, {0xFF, 0xFB}) || startsWith(b, 0, {0xFF, 0xFA})) return "audio/mpeg";
  if (b.startsWith("ID3")) return "audio/mpeg";
  return std::nullopt;
}

// Built outside the coroutine: GCC 12 mishandles braced lists of such values in one.
CryptoWorkerPool::Job thumbnailJob(const QByteArray& bytes) {
  vessa::Map input{{"bytes", toBytes(bytes)},
                   {"maxDim", SoftwareImageCodec::kThumbMaxDim},
                   {"maxSize", SoftwareImageCodec::kThumbMaxSize},
                   {"quality", SoftwareImageCodec::kThumbQuality},
                   {"minQuality", SoftwareImageCodec::kThumbMinQuality}};
  // The job owns its input map and refers to nothing of the waiting object, which may be destroyed
  // before a pool worker gets to it.
  return [input = std::move(input)] { return procBgAttachmentsThumbnailWorker(input); };
}

}  // namespace

QString ProcBgAttachments::detectMimeType(const QByteArray& bytes, const QString& name) {
  // Content wins over the name: PNG bytes named "photo.jpg" give image/png. The extension counts
  // only for unrecognised bytes.
  if (auto type = sniff(bytes)) return *type;
  const qsizetype dot = name.lastIndexOf('.');
  // Only the part after the last dot counts, in lower case: "a.tar.GZ" gives "gz". A name without
  // a dot, or ending in one, gives an empty extension.
  const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
  return AttachmentFormatUtilz::mimeTypeForExtension(ext);
}

bool ProcBgAttachments::supportsNativeConversion() {
  // The no-op converter counts as none, so pictures skip attempts that are bound to fail, along
  // with their warnings.
  return !conversionDisabled &&
         !dynamic_cast<NoOpNativeImageConverter*>(converterSlot().get());
}
std::shared_ptr<NativeImageConverter> ProcBgAttachments::nativeConverter() {
  return converterSlot();
}
void ProcBgAttachments::setNativeConverter(std::shared_ptr<NativeImageConverter> converter) {
  // Null installs the no-op. The session switch is left alone, so a converter set after native
  // conversion was disabled stays unused until `resetForNewWorker`.
  converterSlot() = converter ? std::move(converter) : std::make_shared<NoOpNativeImageConverter>();
}
bool ProcBgAttachments::nativeConversionDisabled() { return conversionDisabled; }
void ProcBgAttachments::resetForNewWorker() {
  converterSlot() = std::make_shared<NoOpNativeImageConverter>();
  conversionDisabled = false;
}

QCoro::Task<AttachmentProcessResult> ProcBgAttachments::processBytes(QByteArray bytes,
                                                                     QString name) {
  AttachmentProcessResult result;
  result.bytes = bytes;
  result.sizeBytes = bytes.size();
  result.fileCuid = freshCuid();
  result.mimeType = detectMimeType(bytes, name);
  auto& log = Qlog::log();
  log.debug("[ATTACH-PROC] Processing file: " + UserText(name));
  log.debug("[ATTACH-PROC]   Size: " + std::to_string(result.sizeBytes) +
            " bytes, MIME: " + stdText(result.mimeType));
  // Other types are complete here, without dimensions or thumbnail, and this return comes before
  // the first wait.
  if (!result.mimeType.startsWith("image/")) co_return result;
  auto guard = scope_.enter();
  AttachmentProcessResult processed = co_await processImage(std::move(result));
  // The object may have been destroyed during the wait; the check then ends the coroutine with
  // TaskScopeClosed before a member is touched. The checks after the other waits serve the same
  // purpose.
  guard.check();
  co_return processed;
}

QCoro::Task<AttachmentProcessResult> ProcBgAttachments::processImage(AttachmentProcessResult base) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  // Built now because `base` is moved into the software step below, while the messages after it
  // still need this text.
  const std::string what = stdText(base.mimeType) + ", size=" + std::to_string(base.sizeBytes);
  if (supportsNativeConversion()) {
    // Passed by reference: `base` lives in this coroutine's frame, which stays alive until the
    // call completes.
    auto native = co_await processImageNative(base);
    guard.check();
    // A native result ends the work even when it has dimensions only; the software job runs only
    // when there is no result at all.
    if (native) {
      if (!native->thumbBytes)
        log.warning(
            "[ATTACH-PROC] ⚠ THUMBNAIL MISSING: native path returned result WITHOUT thumbnail. "
            "MIME=" +
            what + ", fileCuid=" + stdText(base.fileCuid) +
            ". The chat UI will show a type chip instead.");
      co_return *native;
    }
    log.warning("[ATTACH-PROC] ⚠ All native thumbnail attempts failed for MIME=" + what +
                "; using the software worker next (it cannot decode HEIC/HEIF)");
  }
  // Kept aside for the error message, since the next line moves `base` away.
  const QString fileCuid = base.fileCuid;
  AttachmentProcessResult soft = co_await processImageSoftware(std::move(base));
  guard.check();
  if (!soft.thumbBytes)
    log.error("[ATTACH-PROC] ⚠ THUMBNAIL GENERATION FAILED COMPLETELY: MIME=" + what +
              ", fileCuid=" + stdText(fileCuid) +
              ". Neither the native nor the software path could produce a thumbnail.");
  co_return soft;
}

QCoro::Task<std::optional<AttachmentProcessResult>> ProcBgAttachments::processImageNative(
    const AttachmentProcessResult& base) {
  auto guard = scope_.enter();
  std::optional<AttachmentProcessResult> out;
  try {
    // Ordinary converter failures come back as values and are handled inside. An exception that
    // reaches this point disables native conversion for later pictures, and the empty result sends
    // this one to the software job.
    out = co_await nativeAttempts(base);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;  // closed, not a converter fault: the switch stays as it is
  } catch (const std::exception& e) {
    conversionDisabled = true;
    Qlog::log().error("[ATTACH-PROC] ⚠ Native thumbnail generation crashed (disabled for session): ",
                      e, "(no trace)");
    out.reset();
  }
  co_return out;
}

QCoro::Task<std::optional<AttachmentProcessResult>> ProcBgAttachments::nativeAttempts(
    const AttachmentProcessResult& base) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  const QByteArray& bytes = base.bytes;
  // Such a PNG is never passed to the converter with a fit box; it starts at the convert-only
  // attempts, which keep the pixel size.
  if (AttachmentFormatUtilz::isPngHighBitDepth(bytes)) {
    log.info(
        "[ATTACH-PROC] 16-bit PNG detected — skipping native resize (CGBitmapContextCreate "
        "crash). Using convert-only and software resizing instead.");
  } else {
    log.info("[ATTACH-PROC] Native attempt 1: convert+resize in one shot");
    auto thumb = co_await nativeConvertAndResize(bytes);
    guard.check();
    if (thumb) {
      // The thumbnail tells nothing about the original's size, so the dimensions are read from the
      // original bytes.
      Dimensions dims = co_await extractOriginalDimensions(bytes, base.mimeType);
      guard.check();
      co_return buildNativeResult(base, *thumb, dims);
    }
  }

  // Shared by both convert-only attempts: dimensions learned from the first survive even if only
  // the second yields a thumbnail.
  Dimensions dims;
  // Asks the converter for a full-size JPEG only and shrinks it in software, which can succeed
  // where converting and resizing in one call did not.
  auto q90 = co_await nativeConvertOnly(bytes, kConvertOnlyQualityFirst);
  guard.check();
  if (q90) {
    if (auto resized = softwareResizeJpeg(*q90)) {
      dims = {resized->width, resized->height};
      if (resized->thumb) co_return buildNativeResult(base, *resized->thumb, dims);
    }
    log.warning("[ATTACH-PROC] Software JPEG resize failed; trying a lower-quality convert");
  }

  auto q70 = co_await nativeConvertOnly(bytes, kConvertOnlyQualitySecond);
  guard.check();
  // A failure here disables the native path for the session whatever the first convert gave, and
  // the empty result hands the picture to the software job.
  if (!q70) {
    conversionDisabled = true;
    log.error("[ATTACH-PROC] ⚠ All 3 native thumbnail attempts failed for MIME=" +
              stdText(base.mimeType) + ", size=" + std::to_string(base.sizeBytes) +
              ". Native conversion disabled for this session.");
    co_return std::nullopt;
  }
  if (auto resized = softwareResizeJpeg(*q70)) {
    // Fills gaps only; values from the quality-90 picture take precedence.
    if (!dims.width) dims.width = resized->width;
    if (!dims.height) dims.height = resized->height;
    if (resized->thumb) co_return buildNativeResult(base, *resized->thumb, dims);
  }
  log.warning("[ATTACH-PROC] All resize attempts exhausted; extracting dimensions only");
  // Reached with a gap only if neither JPEG could be shrunk. A last plain decode supplies the
  // size, or 0 when that fails too, so both fields end up set.
  if (!dims.width || !dims.height) {
    const auto image = SoftwareImageCodec::decode(*q70, false);
    if (!dims.width) dims.width = image ? image->width() : 0;
    if (!dims.height) dims.height = image ? image->height() : 0;
  }
  // Returned without a thumbnail yet not empty, so `processImage` takes it as final and logs the
  // missing thumbnail.
  AttachmentProcessResult result = base;
  result.width = dims.width;
  result.height = dims.height;
  co_return result;
}

QCoro::Task<std::optional<QByteArray>> ProcBgAttachments::nativeConvertAndResize(
    const QByteArray& bytes) {
  auto guard = scope_.enter();
  // A copy of the pointer keeps this converter alive through the waits, even if the slot is given
  // another one meanwhile.
  auto converter = converterSlot();
  const auto qualities = SoftwareImageCodec::thumbnailQualities(
      SoftwareImageCodec::kThumbQuality, SoftwareImageCodec::kThumbMinQuality);
  // Sizes run from large to small and, within each, qualities from high to low, so the first
  // output within the byte cap is the largest and best of those tried. Output over the cap moves
  // to the next quality; a failed call moves to the next size.
  for (int size : SoftwareImageCodec::thumbnailSizes(SoftwareImageCodec::kThumbMaxDim)) {
    for (int q : qualities) {
      NativeConvertResult r = co_await converter->convert(NativeOutputFormat::jpeg, bytes, q,
                                                          NativeFitResizeMode{size, size});
      guard.check();
      if (!r.ok()) {
        Qlog::log().warning("[ATTACH-PROC] Native convert+resize failed at q=" +
                            std::to_string(q) + " dim=" + std::to_string(size) + ": " +
                            r.error());
        // Ends this attempt only; the convert-only attempts still follow and decide about the
        // switch.
        if (r.error().find(kLibraryLoadFailure) != std::string::npos) co_return std::nullopt;
        break;  // the next size
      }
      if (r.bytes().size() <= SoftwareImageCodec::kThumbMaxSize) co_return r.bytes();
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> ProcBgAttachments::nativeConvertOnly(
    const QByteArray& bytes, int quality) {
  auto guard = scope_.enter();
  auto converter = converterSlot();
  // A failure is logged and becomes an empty value, and its weight is up to the caller: the second
  // convert-only attempt disables the native path, whereas the dimension probe merely goes without
  // an answer.
  NativeConvertResult r =
      co_await converter->convert(NativeOutputFormat::jpeg, bytes, quality,
                                  NativeOriginalResizeMode{});
  guard.check();
  if (!r.ok()) {
    Qlog::log().warning("[ATTACH-PROC] Native convert-only (q=" + std::to_string(quality) +
                        ") failed: " + r.error());
    co_return std::nullopt;
  }
  co_return r.bytes();
}

std::optional<ProcBgAttachments::SoftwareResize> ProcBgAttachments::softwareResizeJpeg(
    const QByteArray& bytes) {
  try {
    const auto image = SoftwareImageCodec::decode(bytes);
    if (!image) return std::nullopt;
    const auto ladder = SoftwareImageCodec::runLadder(
        *image, SoftwareImageCodec::kThumbMaxDim, SoftwareImageCodec::kThumbMaxSize,
        SoftwareImageCodec::kThumbQuality, SoftwareImageCodec::kThumbMinQuality);
    // Only an encoding within the byte cap is passed on. Without one the thumbnail is empty but
    // the dimensions still count, unlike in `thumbnailWorker`, which falls back to the last
    // encoding.
    return SoftwareResize{ladder.fitting, ladder.width, ladder.height};
  } catch (const std::exception& e) {
    Qlog::log().warning("[ATTACH-PROC] Software JPEG resize failed", e);
    return std::nullopt;
  }
}

QCoro::Task<ProcBgAttachments::Dimensions> ProcBgAttachments::extractOriginalDimensions(
    const QByteArray& bytes, const QString& mimeType) {
  // The orientation is applied in this decode, so a picture stored sideways reports its width and
  // height as displayed.
  if (const auto image = SoftwareImageCodec::decode(bytes))
    co_return Dimensions{image->width(), image->height()};
  // For formats Qt cannot read, a full-size JPEG from the converter is measured instead. Its
  // quality can be low because only its dimensions are used.
  if (supportsNativeConversion()) {
    auto guard = scope_.enter();
    auto probe = co_await nativeConvertOnly(bytes, kProbeQuality);
    guard.check();
    if (probe) {
      if (const auto image = SoftwareImageCodec::decode(*probe, false))
        co_return Dimensions{image->width(), image->height()};
    }
  }
  Qlog::log().warning("[ATTACH-PROC] Could not extract original dimensions (MIME=" +
                      stdText(mimeType) + ", " + std::to_string(bytes.size()) + " bytes)");
  // Both values empty; `buildNativeResult` then measures the thumbnail.
  co_return Dimensions{};
}

AttachmentProcessResult ProcBgAttachments::buildNativeResult(AttachmentProcessResult base,
                                                             const QByteArray& thumb,
                                                             Dimensions dims) {
  // Without the original's size the thumbnail's own is used, so a 400x300 thumbnail gives 400x300,
  // and 0 stands in if it does not decode. Both values are set after this block, which the log
  // line below relies on when it dereferences them.
  if (!dims.width || !dims.height) {
    const auto image = SoftwareImageCodec::decode(thumb, false);
    if (!dims.width) dims.width = image ? image->width() : 0;
    if (!dims.height) dims.height = image ? image->height() : 0;
  }
  base.thumbBytes = thumb;
  base.thumbCuid = freshCuid();
  base.width = dims.width;
  base.height = dims.height;
  Qlog::log().debug("[ATTACH-PROC]   Native thumbnail: " + std::to_string(thumb.size()) +
                    " bytes, " + std::to_string(*dims.width) + "x" + std::to_string(*dims.height) +
                    ", CUID: " + stdText(*base.thumbCuid));
  return base;
}

QCoro::Task<AttachmentProcessResult> ProcBgAttachments::processImageSoftware(
    AttachmentProcessResult base) {
  auto guard = scope_.enter();
  auto& log = Qlog::log();
  try {
    // Decoding and repeated encoding run in a pool worker while this coroutine waits.
    vessa::Map out = co_await CryptoWorkerPool::instance().run(thumbnailJob(base.bytes),
                                                               kThumbnailJobPriority);
    guard.check();
    const vessa::Value* ok = out.find(vessa::Value("ok"));
    // A missing or non-boolean "ok" counts as failure; the file keeps its type, size and id.
    if (!ok || !ok->isBool() || !ok->asBool()) {
      log.warning("[ATTACH-PROC] Failed to decode image (worker), returning without dimensions");
      co_return base;
    }
    const vessa::Value* w = out.find(vessa::Value("width"));
    const vessa::Value* h = out.find(vessa::Value("height"));
    if (w && w->isInt()) base.width = static_cast<int>(w->asInt());
    if (h && h->isInt()) base.height = static_cast<int>(h->asInt());
    if (base.width && base.height)
      log.debug("[ATTACH-PROC]   Dimensions: " + std::to_string(*base.width) + "x" +
                std::to_string(*base.height));
    const vessa::Value* thumb = out.find(vessa::Value("thumbBytes"));
    // The dimensions set above stay in the result even when no thumbnail came back.
    if (!thumb || !thumb->is<vessa::Bytes>()) co_return base;
    base.thumbBytes = fromBytes(thumb->as<vessa::Bytes>());
    base.thumbCuid = freshCuid();
    log.debug("[ATTACH-PROC]   Thumbnail: " + std::to_string(base.thumbBytes->size()) +
              " bytes, CUID: " + stdText(*base.thumbCuid));
    co_return base;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log.error("[ATTACH-PROC] Error processing image: ", e, "(no trace)");
    // Clears whatever was filled in before the exception, so that the thumbnail and its id stay
    // paired and no half-made picture data goes out. The bytes, type, size and file id remain.
    base.width.reset();
    base.height.reset();
    base.thumbBytes.reset();
    base.thumbCuid.reset();
    co_return base;
  }
}

vessa::Map ProcBgAttachments::thumbnailWorker(const vessa::Map& input) {
  try {
    const vessa::Value* bytes = input.find(vessa::Value("bytes"));
    if (!bytes || !bytes->is<vessa::Bytes>()) return {{"ok", false}};
    const auto image = SoftwareImageCodec::decode(fromBytes(bytes->as<vessa::Bytes>()));
    if (!image) return {{"ok", false}};
    // Limits come from the job's map, with the codec's constants for those absent.
    const auto ladder = SoftwareImageCodec::runLadder(
        *image, intOf(input, "maxDim", SoftwareImageCodec::kThumbMaxDim),
        intOf(input, "maxSize", SoftwareImageCodec::kThumbMaxSize),
        intOf(input, "quality", SoftwareImageCodec::kThumbQuality),
        intOf(input, "minQuality", SoftwareImageCodec::kThumbMinQuality));
    vessa::Map out{{"ok", true}, {"width", ladder.width}, {"height", ladder.height}};
    // Past the byte cap at every size, the smallest encoding still beats no thumbnail.
    const QByteArray& thumb = ladder.fitting ? *ladder.fitting : ladder.last;
    // Empty when the last encoding failed; the key is then left out and the caller gets dimensions
    // only.
    if (!thumb.isEmpty()) out.set("thumbBytes", toBytes(thumb));
    return out;
  } catch (...) {
    // Exceptions of any type become a plain "ok" = false, so a picture that breaks a codec reads
    // like one that does not decode.
    return {{"ok", false}};
  }
}

vessa::Map procBgAttachmentsThumbnailWorker(const vessa::Map& input) {
  return ProcBgAttachments::thumbnailWorker(input);
}
