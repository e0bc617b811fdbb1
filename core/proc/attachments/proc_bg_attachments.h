// Turns the bytes of a file about to be attached into an `AttachmentProcessResult`: MIME
// type by content (else by the name's extension), a fresh file id, and for pictures the
// dimensions and a thumbnail. Pictures try the platform converter first while it is usable
// and the software thumbnail job on the shared worker pool behind it. Nothing here fails
// outward: every converter, codec or job failure gives a result with fewer fields and a log
// line.
//
// The converter in use and the session switch that turns it off are process-wide values of
// the single-threaded background worker; the objects themselves hold no state but their task
// scope: destroying one while it waits on the converter or the pool ends its processing with
// TaskScopeClosed (and leaves the session switch alone).
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "core/async/task_scope.h"
#include "core/proc/attachments/attachment_process_result.h"
#include "core/proc/attachments/native_image_converter.h"
#include "vessa/value.h"

class ProcBgAttachments {
 public:
  // The thumbnail job shares the pool with the cipher jobs; a user waits on it.
  static constexpr int kThumbnailJobPriority = 1;
  static constexpr int kConvertOnlyQualityFirst = 90;
  static constexpr int kConvertOnlyQualitySecond = 70;
  static constexpr int kProbeQuality = 30;

  QCoro::Task<AttachmentProcessResult> processBytes(QByteArray bytes, QString name);

  static QString detectMimeType(const QByteArray& bytes, const QString& name);

  // True while the session switch is off and a real converter is installed.
  static bool supportsNativeConversion();
  static std::shared_ptr<NativeImageConverter> nativeConverter();
  // Set by the worker's entry at start-up.
  static void setNativeConverter(std::shared_ptr<NativeImageConverter> converter);
  static bool nativeConversionDisabled();
  // A worker that starts again: the no-op converter and the switch back on.
  static void resetForNewWorker();

  // The thumbnail job, run in a pool worker: keys "bytes", "maxDim", "maxSize", "quality",
  // "minQuality" in; "ok", and with it "width", "height", "thumbBytes" out.
  static vessa::Map thumbnailWorker(const vessa::Map& input);

  // The shrink of the native path, on the calling thread: thumbnail (when one fits) and the
  // oriented dimensions; none when the bytes do not decode.
  struct SoftwareResize {
    std::optional<QByteArray> thumb;
    int width = 0;
    int height = 0;
  };
  static std::optional<SoftwareResize> softwareResizeJpeg(const QByteArray& bytes);

 private:
  struct Dimensions {
    std::optional<int> width;
    std::optional<int> height;
  };
  QCoro::Task<AttachmentProcessResult> processImage(AttachmentProcessResult base);
  QCoro::Task<std::optional<AttachmentProcessResult>> processImageNative(
      const AttachmentProcessResult& base);
  QCoro::Task<std::optional<AttachmentProcessResult>> nativeAttempts(
      const AttachmentProcessResult& base);
  QCoro::Task<AttachmentProcessResult> processImageSoftware(AttachmentProcessResult base);
  QCoro::Task<std::optional<QByteArray>> nativeConvertAndResize(const QByteArray& bytes);
  QCoro::Task<std::optional<QByteArray>> nativeConvertOnly(const QByteArray& bytes, int quality);
  QCoro::Task<Dimensions> extractOriginalDimensions(const QByteArray& bytes,
                                                    const QString& mimeType);
  static AttachmentProcessResult buildNativeResult(AttachmentProcessResult base,
                                                   const QByteArray& thumb, Dimensions dims);

  TaskScope scope_{"ProcBgAttachments"};
};

// The pool's entry for the thumbnail job.
vessa::Map procBgAttachmentsThumbnailWorker(const vessa::Map& input);
