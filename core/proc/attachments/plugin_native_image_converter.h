// The platform converter of this system: decoding through libheif for HEIC / HEIF / AVIF
// pictures and through Qt's readers for the rest, orientation applied first, then the
// optional fit into a box and a fresh JPEG or PNG encoding that carries no metadata.
#pragma once

#include "core/proc/attachments/native_image_converter.h"

class PluginNativeImageConverter final : public NativeImageConverter {
 public:
  QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray bytes,
                                           int quality, NativeResizeMode resize) override;

  // The synchronous work behind `convert`.
  static NativeConvertResult convertNow(NativeOutputFormat format, const QByteArray& bytes,
                                        int quality, const NativeResizeMode& resize);
};
