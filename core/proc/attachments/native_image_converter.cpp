/*
 * Gives a format's text for messages; a value other than png reads as jpeg.
 */
#include "core/proc/attachments/native_image_converter.h"

std::string toString(NativeOutputFormat format) {
  return format == NativeOutputFormat::png ? "NativeOutputFormat.png" : "NativeOutputFormat.jpeg";
}
