// Search of JPEG data for the date a picture was taken, from its EXIF directories.
//
// Plain C++ without Qt: it reads outside input, so every offset is checked against the
// buffer in 64-bit arithmetic. The date comes back as its written fields; turning them into
// a local date and time is left to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The fields of an EXIF date text "YYYY:MM:DD HH:MM:SS" as written. Hour, minute and second
// are two digits each and may be out of range; they carry over when converted.
struct ExifDateFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const ExifDateFields&) const = default;
};

struct ExifDateScanResult {
  std::optional<ExifDateFields> date;
  std::string error;  // set when the search hit the end of the data
};

class ExifDateScan {
 public:
  using Bytes = std::span<const std::uint8_t>;

  static constexpr std::uint16_t kDateTimeTag = 306;
  static constexpr std::uint16_t kExifDirectoryTag = 34665;
  static constexpr std::uint16_t kOriginalDateTag = 36867;
  static constexpr std::uint16_t kDigitizedDateTag = 36868;

  // The original date, else the digitised date, else the date of the first directory, from
  // the first EXIF segment that has one.
  static ExifDateScanResult scan(Bytes data);

  // None unless the text has the date form with a year from 1970, a month 1 to 12 and a day
  // 1 to 31.
  static std::optional<ExifDateFields> parseDateText(std::string_view text);
};
