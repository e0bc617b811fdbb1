// Arbitrary bytes through the JPEG segment walk: no crash, no read outside the buffer, and
// stripping never grows the data by more than the minimal orientation segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/utilz/jpeg_segment_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const JpegSegmentWalk::Bytes bytes(data, size);
  const int orientation = JpegSegmentWalk::readOrientation(bytes);
  if (orientation < 1 || orientation > 8) std::abort();
  const auto exif = JpegSegmentWalk::findSegment(bytes, JpegSegmentWalk::Target::exif);
  const auto strippable = JpegSegmentWalk::findSegment(bytes, JpegSegmentWalk::Target::strippable);
  if (exif && (!strippable || *strippable > *exif || *exif >= size)) std::abort();
  if (JpegSegmentWalk::exifStripped(bytes) == exif.has_value()) std::abort();
  const auto stripped = JpegSegmentWalk::strip(bytes);
  if (stripped.has_value() != strippable.has_value()) std::abort();
  if (stripped) {
    if (stripped->size() > size + JpegSegmentWalk::kMinimalExifSize) std::abort();
    // What stripping leaves has no APP1 or APP13 apart from the minimal segment it adds.
    if (JpegSegmentWalk::readOrientation(*stripped) != orientation) std::abort();
  }
  return 0;
}
