/*
 * Turns encoded picture bytes into fresh JPEG or PNG bytes, working synchronously on the calling
 * thread. The leading bytes choose the decoder, and both decoders hand over a QImage, so shrinking
 * and encoding are the same for either source. A step that fails, or throws a standard exception,
 * ends as a failure result with its text. The libheif objects are owned by smart pointers inside
 * the decoding function, and only a copied image leaves it.
 */
#include "core/proc/attachments/plugin_native_image_converter.h"

#include <libheif/heif.h>

#include <QtGui/QImage>
#include <memory>

#include "core/proc/attachments/software_image_codec.h"
#include "core/utilz/attachment_format_utilz.h"

namespace {

// The primary picture of an ISO media file, with its rotation and mirroring applied.
std::optional<QImage> decodeHeif(const QByteArray& bytes, std::string& error) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                             heif_context_free);
  if (!ctx) {
    error = "libheif: no context";
    return std::nullopt;
  }
  // The context reads straight from `bytes`, so the array must stay alive and unchanged until the
  // context is freed; both hold here, since the context dies on return.
  heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(),
                                                              size_t(bytes.size()), nullptr);
  if (err.code != heif_error_Ok) {
    error = std::string("libheif: ") + err.message;
    return std::nullopt;
  }
  heif_image_handle* rawHandle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
  if (err.code != heif_error_Ok) {
    error = std::string("libheif: ") + err.message;
    return std::nullopt;
  }
  // Owned only after the error check: on failure there is no handle to release.
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      rawHandle, heif_image_handle_release);
  heif_image* rawImage = nullptr;
  err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr);
  if (err.code != heif_error_Ok) {
    error = std::string("libheif: ") + err.message;
    return std::nullopt;
  }
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
  int stride = 0;
  // Rows may be padded, so the stride reported here goes to QImage rather than a computed width *
  // 4.
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved,
                                                       &stride);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0) {
    error = "libheif: no picture plane";
    return std::nullopt;
  }
  // Copied out: the plane goes away with the libheif image.
  return QImage(plane, w, h, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

QCoro::Task<NativeConvertResult> PluginNativeImageConverter::convert(NativeOutputFormat format,
                                                                     QByteArray bytes,
                                                                     int quality,
                                                                     NativeResizeMode resize) {
  // Contains no wait: the whole conversion blocks the calling thread. The by-value parameters live
  // in the coroutine frame, so `convertNow` may take them by reference.
  co_return convertNow(format, bytes, quality, resize);
}

NativeConvertResult PluginNativeImageConverter::convertNow(NativeOutputFormat format,
                                                           const QByteArray& bytes, int quality,
                                                           const NativeResizeMode& resize) {
  try {
    std::optional<QImage> image;
    // Stays the failure text when Qt's reader gives no image; `decodeHeif` overwrites it with its
    // own reason.
    std::string error = "the picture could not be decoded";
    // An ISO media file has "ftyp" at bytes 4 to 7 and its brand at 8 to 11, hence the minimum of
    // 12 bytes.
    if (AttachmentFormatUtilz::isHeicHeifBytes(bytes) ||
        (bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp" &&
         (bytes.mid(8, 4) == "avif" || bytes.mid(8, 4) == "avis"))) {
      image = decodeHeif(bytes, error);
    } else {
      image = SoftwareImageCodec::decode(bytes);
    }
    if (!image) return NativeConvertResult::failure(error);
    if (const auto* fit = std::get_if<NativeFitResizeMode>(&resize)) {
      if (fit->width <= 0 || fit->height <= 0)
        return NativeConvertResult::failure("the fit box is empty");
      // Only a picture that exceeds the box on some side is scaled, and its ratio is kept:
      // 4000x3000 in a 400x400 box becomes 400x300, while 300x200 stays as it is.
      if (image->width() > fit->width || image->height() > fit->height)
        *image = image->scaled(fit->width, fit->height, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    }
    QByteArray out = format == NativeOutputFormat::png
                         ? SoftwareImageCodec::encodePng(*image, quality)
                         : SoftwareImageCodec::encodeJpeg(*image, quality);
    if (out.isEmpty()) return NativeConvertResult::failure("the picture could not be encoded");
    return NativeConvertResult::success(out);
  } catch (const std::exception& e) {
    return NativeConvertResult::failure(e.what());
  }
}
