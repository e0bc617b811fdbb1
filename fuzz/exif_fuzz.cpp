// Arbitrary bytes through the EXIF date search and the orientation reading: no crash, no
// read outside the buffer, and any date found has the range the search promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utilz/exif_date_scan.h"
#include "core/utilz/jpeg_segment_walk.h"

namespace {

void checkRange(const ExifDateFields& f) {
  if (f.year < 1970 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 ||
      f.hour < 0 || f.hour > 99 || f.minute < 0 || f.minute > 99 || f.second < 0 || f.second > 99) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExifDateScan::Bytes bytes(data, size);
  const ExifDateScanResult result = ExifDateScan::scan(bytes);
  if (result.date) checkRange(*result.date);
  if (result.date && !result.error.empty()) std::abort();
  const auto parsed =
      ExifDateScan::parseDateText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed) checkRange(*parsed);
  const int orientation = JpegSegmentWalk::readOrientation(bytes);
  if (orientation < 1 || orientation > 8) std::abort();
  return 0;
}
