// Small JPEG and EXIF byte fixtures built in the tests.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

namespace jpeg_fixture {

inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

inline QByteArray be16(std::uint32_t v) {
  QByteArray out;
  out.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
  return out;
}

// FF, the marker, the big-endian length (payload + 2), the payload.
inline QByteArray segment(std::uint8_t marker, const QByteArray& payload) {
  return QByteArray("\xFF", 1) + char(marker) + be16(std::uint32_t(payload.size()) + 2) + payload;
}

// One directory entry. Text entries (type 2) carry their bytes in `text`; the builder places
// them after the directories and points at them.
struct Tag {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value = 0;
  QByteArray text = {};
};

inline Tag shortTag(std::uint16_t tag, std::uint16_t value) { return {tag, 3, 1, value}; }
inline Tag textTag(std::uint16_t tag, const QByteArray& text) {
  QByteArray withNul = text + '\0';
  return {tag, 2, std::uint32_t(withNul.size()), 0, withNul};
}

class TiffWriter {
 public:
  explicit TiffWriter(bool littleEndian) : le_(littleEndian) {}
  void u16(std::uint32_t v) {
    const char a = char(v & 0xFF), b = char((v >> 8) & 0xFF);
    le_ ? out.append(a).append(b) : out.append(b).append(a);
  }
  void u32(std::uint32_t v) {
    le_ ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF));
  }
  QByteArray out;

 private:
  bool le_;
};

inline std::uint32_t directorySize(std::size_t entries) { return 2 + 12 * entries + 4; }

// A TIFF block: header, the main directory at 8, the EXIF directory right after it (pointed at
// by tag 34665 when `exif` is not empty), then the text values.
inline QByteArray tiff(bool littleEndian, std::vector<Tag> main, std::vector<Tag> exif = {}) {
  if (!exif.empty()) main.push_back({34665, 4, 1, 8 + directorySize(main.size() + 1)});
  std::uint32_t textAt =
      8 + directorySize(main.size()) + (exif.empty() ? 0 : directorySize(exif.size()));
  TiffWriter w(littleEndian);
  w.out.append(littleEndian ? "II" : "MM");
  w.u16(42);
  w.u32(8);
  QByteArray texts;
  for (const auto* dir : {&main, &exif}) {
    if (dir->empty()) continue;
    w.u16(std::uint32_t(dir->size()));
    for (const Tag& t : *dir) {
      w.u16(t.tag);
      w.u16(t.type);
      w.u32(t.count);
      if (t.type == 2) {
        w.u32(textAt + std::uint32_t(texts.size()));
        texts += t.text;
      } else if (t.type == 3 && t.count == 1) {
        w.u16(t.value);
        w.u16(0);
      } else {
        w.u32(t.value);
      }
    }
    w.u32(0);
  }
  return w.out + texts;
}

inline QByteArray exifSegment(const QByteArray& tiffBlock) {
  return segment(0xE1, QByteArray("Exif\0\0", 6) + tiffBlock);
}

inline QByteArray orientationSegment(bool littleEndian, std::uint16_t orientation) {
  return exifSegment(tiff(littleEndian, {shortTag(271, 0), shortTag(0x0112, orientation)}));
}

inline QByteArray xmpSegment() {
  return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
}
inline QByteArray iptcSegment() {
  return segment(0xED, QByteArray("Photoshop 3.0\0"
                                  "8BIM",
                                  18));
}
inline QByteArray jfifSegment() {
  return segment(0xE0, QByteArray("JFIF\0\x01\x02\0\0\x01\0\x01\0\0", 14));
}
inline QByteArray quantSegment() { return segment(0xDB, QByteArray(65, '\x10')); }

// Start of scan, a few bytes of scan data, end of image.
inline QByteArray scanAndEnd() {
  return segment(0xDA, hex("03 01 00 02 11 03 11 00 3F 00")) + hex("F8 A2 FF 00 12 34 FF D9");
}

inline QByteArray jpeg(const QByteArray& segments) {
  return hex("FF D8") + segments + scanAndEnd();
}

}  // namespace jpeg_fixture
