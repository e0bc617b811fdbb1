/*
 * Walks JPEG segments from the start marker up to the image data, to find, read or drop metadata.
 * findSegment is the shared search: readOrientation and exifStripped ask it for an EXIF segment,
 * strip for anything it would remove. strip then makes a second pass that copies what stays, and
 * carries the orientation over in a small segment of its own. A segment's position is that of its
 * FF byte, and its length field counts itself but not the marker, so the next segment starts at
 * position + 2 + length.
 */
#include "core/utilz/jpeg_segment_walk.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp13 = 0xED;

bool isImageDataMarker(std::uint8_t marker) {
  return marker == kEndOfImage || marker == kStartOfScan;
}

bool isWanted(JpegSegmentWalk::Bytes data, std::uint64_t p, std::uint8_t marker,
              JpegSegmentWalk::Target target) {
  if (target == JpegSegmentWalk::Target::strippable) return marker == kApp1 || marker == kApp13;
  // Marker and length take two bytes each, so the payload starts at p + 4.
  return marker == kApp1 && JpegSegmentWalk::hasExifHeader(data, p + 4);
}

void append(std::vector<std::uint8_t>& out, JpegSegmentWalk::Bytes data, std::uint64_t from,
            std::uint64_t to) {
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
             data.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

bool JpegSegmentWalk::isStandaloneMarker(std::uint8_t marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

std::optional<std::uint32_t> JpegSegmentWalk::readU16(Bytes data, std::uint64_t pos,
                                                      bool littleEndian) {
  const std::uint64_t n = data.size();
  // Subtracting after the first test avoids pos + 2, which could wrap around for a huge pos.
  if (pos > n || n - pos < 2) return std::nullopt;
  const std::uint32_t a = data[pos];
  const std::uint32_t b = data[pos + 1];
  return littleEndian ? (b << 8) | a : (a << 8) | b;
}

std::optional<std::uint32_t> JpegSegmentWalk::readU32(Bytes data, std::uint64_t pos,
                                                      bool littleEndian) {
  // In little-endian data the high half comes second: 08 00 00 00 gives low 8 and high 0, so 8.
  const auto high = readU16(data, littleEndian ? pos + 2 : pos, littleEndian);
  const auto low = readU16(data, littleEndian ? pos : pos + 2, littleEndian);
  if (!high || !low) return std::nullopt;
  return (*high << 16) | *low;
}

bool JpegSegmentWalk::hasExifHeader(Bytes data, std::uint64_t pos) {
  static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  const std::uint64_t n = data.size();
  if (pos > n || n - pos < sizeof kHeader) return false;
  for (std::size_t k = 0; k < sizeof kHeader; ++k) {
    if (data[pos + k] != kHeader[k]) return false;
  }
  return true;
}

std::optional<std::uint64_t> JpegSegmentWalk::findSegment(Bytes data, Target target) {
  const std::uint64_t n = data.size();
  if (n < 4 || data[0] != kMarkerPrefix || data[1] != kStartOfImage) return std::nullopt;
  std::uint64_t p = 2;
  while (p + 1 < n && data[p] == kMarkerPrefix) {
    const std::uint8_t marker = data[p + 1];
    if (isStandaloneMarker(marker)) {
      p += 2;
      continue;
    }
    if (isImageDataMarker(marker)) return std::nullopt;
    const auto length = readU16(data, p + 2, false);
    // The length includes its own two bytes, so a smaller value is malformed and ends the search.
    if (!length || *length < 2) return std::nullopt;
    // Only the start of the segment is known to lie inside the data; its claimed end may not, so
    // callers must bound their own reads.
    if (isWanted(data, p, marker, target)) return p;
    p += 2 + *length;
  }
  return std::nullopt;
}

int JpegSegmentWalk::readOrientation(Bytes data) {
  const auto segment = findSegment(data, Target::exif);
  if (!segment) return 1;
  const std::uint64_t n = data.size();
  // Ten bytes precede the TIFF header: marker 2, length 2, EXIF header 6. Offsets inside the TIFF
  // data count from here.
  const std::uint64_t tiff = *segment + 10;
  if (n < tiff + 8) return 1;
  // Any byte order mark other than "II" is read as big-endian.
  const bool le = data[tiff] == 'I' && data[tiff + 1] == 'I';
  // A read past the end counts as 0, which can only lead to "not found" below.
  const std::uint64_t dir = tiff + readU32(data, tiff + 4, le).value_or(0);
  if (n < dir + 2) return 1;
  const std::uint32_t count = readU16(data, dir, le).value_or(0);
  for (std::uint64_t i = 0; i < count; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries, each with its tag at 0 and its
    // value at 8. With the directory at tiff + 8, the first entry is at tiff + 10 and its value at
    // tiff + 18.
    const std::uint64_t entry = dir + 2 + 12 * i;
    if (n < entry + 12) break;
    if (readU16(data, entry, le).value_or(0) != kOrientationTag) continue;
    const std::uint32_t value = readU16(data, entry + 8, le).value_or(0);
    // The first orientation entry decides, even when its value is out of range.
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

std::array<std::uint8_t, JpegSegmentWalk::kMinimalExifSize> JpegSegmentWalk::minimalExifOrientation(
    int orientation) {
  const auto low = static_cast<std::uint8_t>(orientation & 0xFF);
  const auto high = static_cast<std::uint8_t>((orientation >> 8) & 0xFF);
  return {0xFF, kApp1, 0x00, 0x22,              // marker, length 34
          'E',  'x',   'i',  'f',  0x00, 0x00,  // EXIF header
          'I',  'I',   0x2A, 0x00,              // little-endian TIFF, 42
          0x08, 0x00,  0x00, 0x00,              // first directory at 8
          0x01, 0x00,                           // one entry
          0x12, 0x01,  0x03, 0x00,              // orientation, 16-bit unsigned
          0x01, 0x00,  0x00, 0x00,              // count 1
          low,  high,  0x00, 0x00,              // value, padded to 4 bytes
          0x00, 0x00,  0x00, 0x00};             // no next directory
}

std::optional<std::vector<std::uint8_t>> JpegSegmentWalk::strip(Bytes data) {
  if (!findSegment(data, Target::strippable)) return std::nullopt;
  const std::uint64_t n = data.size();
  std::vector<std::uint8_t> out;
  // Upper bound of the output: nothing but the minimal segment is ever added.
  out.reserve(n + kMinimalExifSize);
  out.push_back(kMarkerPrefix);
  out.push_back(kStartOfImage);
  // Must be read from the input, since the copy below drops the APP1 segment that holds it.
  const int orientation = readOrientation(data);
  if (orientation != 1) {
    const auto minimal = minimalExifOrientation(orientation);
    out.insert(out.end(), minimal.begin(), minimal.end());
  }
  // The start marker is already written, so copying begins behind it.
  std::uint64_t i = 2;
  while (i + 1 < n) {
    const std::uint8_t marker = data[i + 1];
    if (data[i] != kMarkerPrefix || isImageDataMarker(marker)) {
      // Scan data and whatever follows it are copied as they are.
      append(out, data, i, n);
      break;
    }
    if (isStandaloneMarker(marker)) {
      append(out, data, i, i + 2);
      i += 2;
      continue;
    }
    const auto length = readU16(data, i + 2, false);
    // Without a usable length the next segment cannot be located, so the result ends with what has
    // been copied so far.
    if (!length || *length < 2) break;
    // A segment may claim more than is left: at i = 100 with length 50 and n = 120, the end is 120
    // and not 152. This keeps the copy within the buffer.
    const std::uint64_t end = std::min<std::uint64_t>(i + 2 + *length, n);
    if (marker != kApp1 && marker != kApp13) append(out, data, i, end);
    i = end;
  }
  return out;
}

bool JpegSegmentWalk::exifStripped(Bytes data) {
  // Also true for data that are not a JPEG, or whose segments break off before an EXIF one is
  // found.
  return !findSegment(data, Target::exif).has_value();
}
