/*
 * Answers a conversion at once with one fixed failure text, looking at none of its arguments.
 */
#include "core/proc/attachments/no_op_native_image_converter.h"

QCoro::Task<NativeConvertResult> NoOpNativeImageConverter::convert(NativeOutputFormat, QByteArray,
                                                                   int, NativeResizeMode) {
  co_return NativeConvertResult::failure(kUnsupportedMessage);
}
