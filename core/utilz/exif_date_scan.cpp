/*
 * Finds the date a picture was taken by walking the JPEG segments up to the first EXIF segment
 * that yields one. Scanner goes from the segment to its TIFF header and main directory, and from
 * there through a pointer entry to the EXIF directory. trySegment sets the TIFF start, the segment
 * end and the byte order that walkDirectory relies on, so they must be set before any directory is
 * walked. Reads past the end throw ReadPastEnd, which scan turns into an error text, leaving the
 * date empty.
 */
#include "core/utilz/exif_date_scan.h"

#include <stdexcept>

#include "core/utilz/jpeg_segment_walk.h"

namespace {

constexpr std::uint32_t kMaxDirectoryEntries = 500;
constexpr std::uint32_t kTypeText = 2;
constexpr std::uint32_t kTypeU32 = 4;
constexpr std::uint32_t kMinDateTextCount = 19;
constexpr std::uint32_t kMaxDateTextCount = 24;

struct ReadPastEnd : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first text and the first 32-bit value found for each of two tags of one directory.
struct DirectoryValues {
  std::optional<std::string> textA;
  std::optional<std::string> textB;
  std::optional<std::uint32_t> valueA;
};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string_view text) {
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && isSpace(text[from])) ++from;
  while (to > from && isSpace(text[to - 1])) --to;
  return std::string(text.substr(from, to - from));
}

class Scanner {
 public:
  explicit Scanner(ExifDateScan::Bytes data) : data_(data), size_(data.size()) {}

  std::optional<ExifDateFields> run() {
    if (size_ < 12 || data_[0] != 0xFF || data_[1] != 0xD8) return std::nullopt;
    // Positions are 64 bits wide, so adding 32-bit offsets from the file cannot wrap around.
    std::uint64_t i = 2;
    while (i + 4 < size_) {
      // 0xDA starts the compressed picture data, after which no more header segments are looked
      // for.
      if (byteAt(i) != 0xFF || byteAt(i + 1) == 0xDA) return std::nullopt;
      const std::uint32_t length = u16(i + 2, false);
      if (length < 2) return std::nullopt;
      // The length counts its own two bytes but not the marker: a segment at 2 with length 16 ends
      // at 20.
      const std::uint64_t end = i + 2 + length;
      if (byteAt(i + 1) == 0xE1) {
        if (size_ < end) return std::nullopt;
        // An APP1 segment may hold something other than EXIF, such as XMP, so the walk goes on
        // when it gives no date.
        if (auto date = trySegment(i, end)) return date;
      }
      i = end;
    }
    return std::nullopt;
  }

 private:
  std::uint8_t byteAt(std::uint64_t pos) const {
    if (pos >= size_) throw ReadPastEnd("read of 1 byte at " + std::to_string(pos) + " past end");
    return data_[pos];
  }

  std::uint32_t u16(std::uint64_t pos, bool le) const {
    return orThrow(JpegSegmentWalk::readU16(data_, pos, le), 2, pos);
  }

  std::uint32_t u32(std::uint64_t pos, bool le) const {
    return orThrow(JpegSegmentWalk::readU32(data_, pos, le), 4, pos);
  }

  std::uint32_t orThrow(std::optional<std::uint32_t> value, int width, std::uint64_t pos) const {
    if (!value) {
      throw ReadPastEnd("read of " + std::to_string(width) + " bytes at " + std::to_string(pos) +
                        " past end " + std::to_string(size_));
    }
    return *value;
  }

  std::optional<ExifDateFields> trySegment(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t payload = start + 4;
    // The 14 bytes are the 6-byte EXIF header and the 8-byte TIFF header.
    if (end < payload + 14 || !JpegSegmentWalk::hasExifHeader(data_, payload)) return std::nullopt;
    // Offsets inside EXIF are relative to the TIFF header of their own segment.
    tiff_ = payload + 6;
    segmentEnd_ = end;
    const char order0 = static_cast<char>(byteAt(tiff_));
    const char order1 = static_cast<char>(byteAt(tiff_ + 1));
    if (order0 == 'I' && order1 == 'I') {
      le_ = true;
    } else if (order0 == 'M' && order1 == 'M') {
      le_ = false;
    } else {
      return std::nullopt;
    }
    if (u16(tiff_ + 2, le_) != 42) return std::nullopt;
    const std::uint32_t firstDirectory = u32(tiff_ + 4, le_);
    if (firstDirectory == 0) return std::nullopt;

    const DirectoryValues main = walkDirectory(tiff_ + firstDirectory, ExifDateScan::kDateTimeTag,
                                               0, ExifDateScan::kExifDirectoryTag);
    DirectoryValues exif;
    if (main.valueA) {
      exif = walkDirectory(tiff_ + *main.valueA, ExifDateScan::kOriginalDateTag,
                           ExifDateScan::kDigitizedDateTag, 0);
    }
    // The original date is preferred, then the digitized one, then the main directory's. The
    // choice is by presence, before any parsing.
    const std::optional<std::string>& text =
        exif.textA ? exif.textA : (exif.textB ? exif.textB : main.textA);
    if (!text) return std::nullopt;
    return ExifDateScan::parseDateText(*text);
  }

  // Notes the first text of textTagA and of textTagB and the first 32-bit value of valueTag
  // (a tag of 0 is never looked for).
  DirectoryValues walkDirectory(std::uint64_t dir, std::uint32_t textTagA, std::uint32_t textTagB,
                                std::uint32_t valueTag) {
    DirectoryValues found;
    if (size_ < dir + 2) return found;
    const std::uint32_t count = u16(dir, le_);
    if (count > kMaxDirectoryEntries) return found;
    for (std::uint64_t k = 0; k < count; ++k) {
      // An entry has 12 bytes: tag 2, type 2, count 4, value or offset 4. Entries follow the
      // directory's 2-byte count, so the one with k = 3 starts at dir + 38.
      const std::uint64_t entry = dir + 2 + 12 * k;
      if (entry + 12 > segmentEnd_) break;
      const std::uint32_t tag = u16(entry, le_);
      const std::uint32_t type = u16(entry + 2, le_);
      const std::uint32_t n = u32(entry + 4, le_);
      if (type == kTypeText && n >= kMinDateTextCount && n <= kMaxDateTextCount) {
        // A text this long does not fit the 4-byte value field, which therefore holds its offset
        // from the TIFF header.
        const std::uint64_t at = tiff_ + u32(entry + 8, le_);
        if (at + n > size_) continue;
        auto* chars = reinterpret_cast<const char*>(data_.data() + at);
        // The last byte, normally the closing NUL, is left out: a count of 20 gives 19 characters.
        std::string value = trimmed(std::string_view(chars, n - 1));
        if (tag != 0 && tag == textTagA && !found.textA)
          found.textA = std::move(value);
        else if (tag != 0 && tag == textTagB && !found.textB)
          found.textB = std::move(value);
      } else if (type == kTypeU32 && n == 1) {
        // A single 32-bit value sits in the entry itself.
        if (valueTag != 0 && tag == valueTag && !found.valueA) found.valueA = u32(entry + 8, le_);
      }
    }
    return found;
  }

  ExifDateScan::Bytes data_;
  std::uint64_t size_;
  std::uint64_t tiff_ = 0;
  std::uint64_t segmentEnd_ = 0;
  bool le_ = false;
};

// Two or four decimal digits; none for anything else.
std::optional<int> number(std::string_view text, std::size_t from, std::size_t width) {
  // The caller must make sure that from + width stays within the text, as the index is not
  // checked.
  int value = 0;
  for (std::size_t k = from; k < from + width; ++k) {
    const char c = text[k];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

ExifDateScanResult ExifDateScan::scan(Bytes data) {
  ExifDateScanResult result;
  try {
    result.date = Scanner(data).run();
  } catch (const ReadPastEnd& e) {
    result.error = e.what();
  }
  return result;
}

std::optional<ExifDateFields> ExifDateScan::parseDateText(std::string_view text) {
  // The last field ends at 17 + 2 = 19. Separators are not looked at, so "2025-03-04T21:05:02"
  // reads like "2025:03:04 21:05:02".
  if (text.size() < 19) return std::nullopt;
  const auto year = number(text, 0, 4);
  const auto month = number(text, 5, 2);
  const auto day = number(text, 8, 2);
  const auto hour = number(text, 11, 2);
  const auto minute = number(text, 14, 2);
  const auto second = number(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Hour, minute and second are not limited here and can reach 99; a day of 31 passes in every
  // month.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return ExifDateFields{*year, *month, *day, *hour, *minute, *second};
}
