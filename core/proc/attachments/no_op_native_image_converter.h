// The converter in place until the worker's entry installs the platform one: every call
// fails, which leaves each picture to the software path.
#pragma once

#include "core/proc/attachments/native_image_converter.h"

class NoOpNativeImageConverter final : public NativeImageConverter {
 public:
  static constexpr const char* kUnsupportedMessage =
      "Unsupported operation: native image conversion is not available; use the software "
      "image path instead";
  QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray bytes,
                                           int quality, NativeResizeMode resize) override;
};
