// Byte-level walk over the segments of JPEG data: EXIF orientation, metadata stripping.
//
// Everything here reads outside input (pictures picked by the user or received from
// peers), so it is plain C++ without Qt and every offset and length is checked against
// the buffer in 64-bit arithmetic before a byte is read. Nothing throws or allocates
// more than the output it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class JpegSegmentWalk {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // Which segment a walk stops at.
  enum class Target {
    exif,        // APP1 whose payload starts with "Exif" and two zero bytes
    strippable,  // any APP1 (EXIF, XMP, ...) or APP13 (IPTC)
  };

  static constexpr std::size_t kMinimalExifSize = 36;
  static constexpr std::uint16_t kOrientationTag = 0x0112;

  // Position of the first wanted segment's marker (its FF byte) before the image data.
  static std::optional<std::uint64_t> findSegment(Bytes data, Target target);

  // Orientation 1 to 8 from the first EXIF segment; 1 when there is none or it is unreadable.
  static int readOrientation(Bytes data);

  // The data without APP1 and APP13 segments, with a minimal orientation segment after the
  // start marker when the orientation is not 1. None when there is nothing to strip, so that
  // callers can hand back their own input untouched.
  static std::optional<std::vector<std::uint8_t>> strip(Bytes data);

  // The 36-byte APP1 segment that carries only the orientation (little-endian TIFF).
  static std::array<std::uint8_t, kMinimalExifSize> minimalExifOrientation(int orientation);

  // False when the data are a JPEG with an EXIF segment before the image data.
  static bool exifStripped(Bytes data);

  // Bounded integer reads: none when the value would pass the end of the data.
  static std::optional<std::uint32_t> readU16(Bytes data, std::uint64_t pos, bool littleEndian);
  static std::optional<std::uint32_t> readU32(Bytes data, std::uint64_t pos, bool littleEndian);

  // Whether the bytes at pos are "Exif" and two zero bytes (false when they pass the end).
  static bool hasExifHeader(Bytes data, std::uint64_t pos);

  // Markers that stand alone, without a length: TEM, RST0 to RST7 and the stuffed 00.
  static bool isStandaloneMarker(std::uint8_t marker);
};
