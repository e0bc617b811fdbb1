/*
 * Exercises format detection for attachments: extension and MIME lookups, HEIC and PNG checks on
 * raw bytes, chip labels, and the reading and stripping of JPEG metadata. The name and label tests
 * pass plain literals, while the JPEG tests assemble files from the segment builders in
 * jpeg_fixture. Expected stripped files are built from those same pieces, so a comparison covers
 * every byte and the segment order. Orientation reading, stripping and verification are also run
 * on each other's output, which ties their results together.
 */
#include "core/utilz/attachment_format_utilz.h"

#include <gtest/gtest.h>

#include "core/data/records/attachment_meta.h"
#include "core/utilz/jpeg_test_fixture.h"

using namespace jpeg_fixture;
using U = AttachmentFormatUtilz;

namespace {

TEST(AttachmentFormatNames, MimeTypesByExtension) {
  // Letter case is mixed on purpose, since lookup must ignore it. An unknown extension and an
  // empty one both end at the generic octet-stream type.
  const std::pair<const char*, const char*> cases[] = {
      {"JPG", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"HeIc", "image/heic"},
      {"svg", "image/svg+xml"},
      {"mkv", "video/x-matroska"},
      {"m4a", "audio/mp4"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"7z", "application/x-7z-compressed"},
      {"gz", "application/gzip"},
      {"htm", "text/html"},
      {"xyz", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [ext, mime] : cases) {
    EXPECT_EQ(U::mimeTypeForExtension(ext), QString(mime)) << ext;
  }
}

TEST(AttachmentFormatNames, ImageNamesAndPassthrough) {
  EXPECT_EQ(U::imageMimeTypeForFileName("scan.PDF"), std::nullopt);
  // A name without a dot is taken as the extension itself, so "png" matches. "photo." has a dot
  // with nothing after it and gives no type.
  EXPECT_EQ(U::imageMimeTypeForFileName("png"), QString("image/png"));
  EXPECT_EQ(U::imageMimeTypeForFileName("a.b.Jpeg"), QString("image/jpeg"));
  EXPECT_EQ(U::imageMimeTypeForFileName(""), std::nullopt);
  EXPECT_EQ(U::imageMimeTypeForFileName("photo."), std::nullopt);

  EXPECT_TRUE(U::isImageFileName("IMG.TIF"));
  EXPECT_TRUE(U::isImageFileName("heif"));
  EXPECT_FALSE(U::isImageFileName("clip.mov"));
  // Only the text after the last dot counts, so "gif.txt" is a text file.
  EXPECT_FALSE(U::isImageFileName("gif.txt"));
  EXPECT_TRUE(U::isPassthroughImageFormat("anim.GIF"));
  EXPECT_TRUE(U::isPassthroughImageFormat("logo.svg"));
  EXPECT_FALSE(U::isPassthroughImageFormat("photo.jpg"));
}

TEST(AttachmentFormatNames, HeicByNameAndType) {
  EXPECT_TRUE(U::isHeicHeifExtension(QString("HEIF")));
  EXPECT_FALSE(U::isHeicHeifExtension(std::nullopt));
  EXPECT_FALSE(U::isHeicHeifExtension(QString("")));
  EXPECT_FALSE(U::isHeicHeifExtension(QString("jpg")));

  EXPECT_TRUE(U::isHeicHeifPath("/a.b/IMG_1.HEIC"));
  EXPECT_FALSE(U::isHeicHeifPath("/a.heic/IMG"));  // the last "." is in a folder name
  // Unlike the image name lookup above, the path check needs a real dot: a bare "heic" is a file
  // name without an extension.
  EXPECT_FALSE(U::isHeicHeifPath("heic"));
  EXPECT_FALSE(U::isHeicHeifPath("photo."));

  EXPECT_TRUE(U::isHeicHeifMime("Image/HEIC"));
  // The MIME comparison ignores case but covers the whole string; a prefix match would wrongly
  // accept this sequence type.
  EXPECT_FALSE(U::isHeicHeifMime("image/heic-sequence"));
  EXPECT_FALSE(U::isHeicHeifMime(""));

  EXPECT_TRUE(U::isHeicHeifAttachment("image/heif", std::nullopt));
  // Either sign is enough: a generic MIME type with a HEIC extension still counts.
  EXPECT_TRUE(U::isHeicHeifAttachment("application/octet-stream", QString("HEIC")));
  EXPECT_FALSE(U::isHeicHeifAttachment("image/jpeg", QString("JPG")));

  const std::string id = "k1zxmb0a3c4d5e6f7g8h9i0j";
  // The name's extension decides here although the declared type says JPEG. The next record has no
  // extension, so its type decides.
  EXPECT_TRUE(U::isHeicHeifAttachment(AttachmentMeta(id, "IMG_1.heic", "image/jpeg", 10)));
  EXPECT_TRUE(U::isHeicHeifAttachment(AttachmentMeta(id, "IMG_1", "image/HEIF", 10)));
  EXPECT_FALSE(U::isHeicHeifAttachment(AttachmentMeta(id, "heic.", "image/png", 10)));
}

TEST(AttachmentFormatBytes, HeicAndAvifBrands) {
  // Bytes 0-3 hold the box size, 4-7 must spell "ftyp" and 8-11 hold the brand, so 12 bytes are
  // the least that can match. The size is 0x18 throughout, which leaves the type, the brand and
  // the input length as the deciding parts.
  const std::pair<const char*, bool> cases[] = {
      {"00 00 00 18 66 74 79 70 6D 69 66 31", true},     // mif1
      {"00 00 00 18 66 74 79 70 68 65 69 63 00", true},  // heic
      {"00 00 00 18 66 74 79 70 68 65 69 78", true},     // heix
      {"00 00 00 18 66 74 79 70 68 65 76 63", true},     // hevc
      {"00 00 00 18 66 74 79 70 68 65 76 78", true},     // hevx
      {"00 00 00 18 66 74 79 70 61 76 69 66", false},    // avif
      {"00 00 00 18 66 74 79 70 4D 49 46 31", false},    // brands are case-sensitive
      {"00 00 00 18 66 74 79 71 6D 69 66 31", false},    // not an ftyp box
      {"00 00 00 18 66 74 79 70 6D 69 66", false},       // 11 bytes
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(U::isHeicHeifBytes(hex(bytes)), expected) << bytes;
  }
}

TEST(AttachmentFormatBytes, PngBitDepth) {
  // Signature, IHDR length and type, width 1, height 1, then the bit depth at byte 24.
  const QByteArray header =
      hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 01 00 00 00 01");
  // The first added byte lands at index 24 and is the bit depth: 0x10 is 16 bits per channel, 0x08
  // in the next check is 8.
  EXPECT_TRUE(U::isPngHighBitDepth(header + hex("10 02 00 00 00")));
  EXPECT_FALSE(U::isPngHighBitDepth(header + hex("08 06 00 00 00")));
  EXPECT_FALSE(U::isPngHighBitDepth(header));  // 24 bytes
  // The depth byte still says 16 here, so only the broken signature can make the answer false.
  QByteArray notPng = header + hex("10");
  notPng[1] = 'Q';
  EXPECT_FALSE(U::isPngHighBitDepth(notPng));
}

TEST(AttachmentFormatNames, ChipLabel) {
  // The extension is preferred. Without one, or with an empty one, the label is the upper-cased
  // part after the slash in the MIME type; if that part is empty or there is no slash, there is no
  // label.
  EXPECT_EQ(U::imageChipLabel("image/jpeg", QString("JPG")), QString("JPG"));
  EXPECT_EQ(U::imageChipLabel("image/svg+xml", std::nullopt), QString("SVG+XML"));
  EXPECT_EQ(U::imageChipLabel("image/png", QString("")), QString("PNG"));
  EXPECT_EQ(U::imageChipLabel("image/", std::nullopt), std::nullopt);
  EXPECT_EQ(U::imageChipLabel("png", std::nullopt), std::nullopt);

  const std::string id = "k1zxmb0a3c4d5e6f7g8h9i0j";
  EXPECT_EQ(U::imageChipLabel(AttachmentMeta(id, "photo.heic", "image/heic", 10)), QString("HEIC"));
  EXPECT_EQ(U::imageChipLabel(AttachmentMeta(id, "scan", "image/webp", 10)), QString("WEBP"));
}

// An expected value of 1 also stands for "nothing usable found", because upright is the default
// orientation.
struct OrientationCase {
  const char* name;
  QByteArray data;
  int expected;
};

// A directory that the first EXIF segment can only reach when its offset wraps around in
// 32 bits: a wrapped walk would read orientation 5 from the APP0 payload.
QByteArray wrappedOffsetJpeg() {
  // A complete little-endian directory: one entry, tag 0x0112, type 3 (short), count 1, value 5,
  // then a zero next-directory offset.
  QByteArray decoy = hex("01 00 12 01 03 00 01 00 00 00 05 00 00 00 00 00 00 00");
  const QByteArray app0 = segment(0xE0, decoy);  // decoy directory at byte 6
  // Position of the TIFF block in the file: 2 bytes of start marker, the APP0 segment, then 4
  // bytes of segment header and 6 of "Exif\0\0". With the 18-byte decoy, APP0 is 22 bytes and this
  // gives 34.
  const std::uint32_t tiffAt = 2 + app0.size() + 10;
  TiffWriter w(true);
  w.out.append("II");
  w.u16(42);
  // The offset is 2^32 - 28, and 34 plus that wraps to 6, where the decoy starts. A bounds check
  // done in 32 bits would accept it.
  w.u32(std::uint32_t(0x100000000ULL - (tiffAt - 6)));
  return jpeg(app0 + exifSegment(w.out + QByteArray(20, '\0')));
}

TEST(AttachmentFormatJpeg, ReadsOrientation) {
  const QByteArray le6 = orientationSegment(true, 6);
  QByteArray hugeCount = le6;
  // The index skips 4 bytes of segment header, 6 of "Exif\0\0" and the 8-byte TIFF header.
  // Orientation is the second entry, so it must be found before the false count leads past the
  // data.
  hugeCount[4 + 6 + 8] = char(0xFF);  // entry count 0xFFFF, only two entries present
  hugeCount[4 + 6 + 9] = char(0xFF);
  QByteArray farDirectory = orientationSegment(false, 6);
  // Overwrites the main directory's offset, which sits at byte 4 of the TIFF header, with a
  // big-endian value far beyond the file.
  farDirectory.replace(4 + 6 + 4, 4, hex("FF FF FF F0"));

  const OrientationCase cases[] = {
      {"little-endian 6", jpeg(le6), 6},
      {"big-endian 6", jpeg(orientationSegment(false, 6)), 6},
      {"big-endian 8", jpeg(orientationSegment(false, 8)), 8},
      {"value 9", jpeg(orientationSegment(true, 9)), 1},
      {"value 0", jpeg(orientationSegment(false, 0)), 1},
      {"no EXIF", jpeg(jfifSegment() + quantSegment()), 1},
      {"XMP before EXIF", jpeg(jfifSegment() + xmpSegment() + orientationSegment(true, 3)), 3},
      {"markers without length first", jpeg(hex("FF 01 FF D3") + orientationSegment(true, 7)), 7},
      {"EXIF after the scan", hex("FF D8") + scanAndEnd() + orientationSegment(true, 6), 1},
      {"not a JPEG", hex("FF D9") + le6, 1},
      {"huge entry count", jpeg(hugeCount), 6},
      {"directory past the end", jpeg(farDirectory), 1},
      {"offset that wraps in 32 bits", wrappedOffsetJpeg(), 1},
      {"segment length below 2", hex("FF D8 FF E0 00 01") + le6, 1},
      {"three bytes", hex("FF D8 FF"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U::readJpegExifOrientation(c.data), c.expected) << c.name;
  }
}

TEST(AttachmentFormatJpeg, MinimalOrientationSegment) {
  // The length 0x22 is 34: 2 for itself, 6 for "Exif\0\0", 8 for the TIFF header and 18 for a
  // one-entry directory. With the marker the segment takes 36 bytes.
  EXPECT_EQ(U::buildMinimalExifOrientation(6),
            hex("FF E1 00 22 45 78 69 66 00 00 49 49 2A 00 08 00 00 00 01 00 12 01 03 00 "
                "01 00 00 00 06 00 00 00 00 00 00 00"));
  for (int o = 1; o <= 8; ++o) {
    EXPECT_EQ(
        U::readJpegExifOrientation(hex("FF D8") + U::buildMinimalExifOrientation(o) + scanAndEnd()),
        o);
  }
}

TEST(AttachmentFormatJpeg, StripsApp1AndApp13KeepingOrientation) {
  // The segments that must survive stripping, in their original order.
  const QByteArray kept = jfifSegment() + quantSegment();
  const QByteArray rotated = jpeg(orientationSegment(false, 6) + jfifSegment() + xmpSegment() +
                                  iptcSegment() + quantSegment());
  const QByteArray stripped = U::stripJpegExifInPlace(rotated);
  // The rebuilt segment goes directly after the start marker and is little-endian, even though the
  // source EXIF was big-endian.
  EXPECT_EQ(stripped, hex("FF D8") + U::buildMinimalExifOrientation(6) + kept + scanAndEnd());
  EXPECT_FALSE(U::verifyExifStripped(stripped));  // the minimal segment is EXIF itself
  EXPECT_EQ(U::readJpegExifOrientation(stripped), 6);
  EXPECT_EQ(U::stripJpegExifInPlace(stripped), stripped);  // the minimal segment is replaced

  // Orientation 1 is the default, so no replacement segment is written and no EXIF remains.
  const QByteArray upright = jpeg(orientationSegment(true, 1) + kept + iptcSegment());
  const QByteArray strippedUpright = U::stripJpegExifInPlace(upright);
  EXPECT_EQ(strippedUpright, hex("FF D8") + kept + scanAndEnd());
  EXPECT_TRUE(U::verifyExifStripped(strippedUpright));

  const QByteArray xmpOnly = jpeg(xmpSegment() + kept);
  EXPECT_EQ(U::stripJpegExifInPlace(xmpOnly), hex("FF D8") + kept + scanAndEnd());
  // Verification looks for EXIF only: a file with just XMP passes, although stripping does remove
  // that XMP.
  EXPECT_TRUE(U::verifyExifStripped(xmpOnly));
  EXPECT_FALSE(U::verifyExifStripped(rotated));
}

TEST(AttachmentFormatJpeg, NothingToStripGivesTheSameBytes) {
  for (const QByteArray& data : {jpeg(jfifSegment() + quantSegment()), hex("89 50 4E 47"),
                                 QByteArray(), hex("FF D8") + scanAndEnd() + xmpSegment()}) {
    const QByteArray out = U::stripJpegExifInPlace(data);
    EXPECT_EQ(out, data);
    // Equal data pointers show that the input's shared buffer was returned, not an equal copy.
    EXPECT_EQ(out.constData(), data.constData());
    EXPECT_TRUE(U::verifyExifStripped(data));
  }
}

// Each input starts with a removable segment, so the output really is rebuilt. In the first, 0x40
// claims 64 bytes where two follow, and those are copied unchanged. In the last, the marker with
// the bad length is left out too.
TEST(AttachmentFormatJpeg, StripsDamagedTails) {
  // A last segment that claims more bytes than there are is dropped up to the end.
  EXPECT_EQ(U::stripJpegExifInPlace(hex("FF D8") + xmpSegment() + hex("FF DB 00 40 01 02")),
            hex("FF D8 FF DB 00 40 01 02"));
  // A byte that is not a marker ends the walk; the rest is copied as it is.
  EXPECT_EQ(U::stripJpegExifInPlace(hex("FF D8") + iptcSegment() + hex("FF D0 12 34 FF E1")),
            hex("FF D8 FF D0 12 34 FF E1"));
  // A length below 2 ends the output.
  EXPECT_EQ(U::stripJpegExifInPlace(hex("FF D8") + xmpSegment() + hex("FF DB 00 01 AA BB")),
            hex("FF D8"));
}

TEST(AttachmentFormatJpeg, EveryPrefixOfADamagedFileIsSafe) {
  const QByteArray full = jpeg(hex("FF D0") + orientationSegment(false, 8) + xmpSegment() +
                               iptcSegment() + quantSegment());
  // Runs from the empty input up to and including the complete file, so each segment is cut at
  // every byte.
  for (qsizetype cut = 0; cut <= full.size(); ++cut) {
    const QByteArray part = full.left(cut);
    const int orientation = U::readJpegExifOrientation(part);
    EXPECT_TRUE(orientation == 1 || orientation == 8) << cut;
    const QByteArray stripped = U::stripJpegExifInPlace(part);
    // Output may outgrow the input only by the 36-byte minimal orientation segment.
    EXPECT_LE(stripped.size(), part.size() + 36) << cut;
    EXPECT_EQ(U::readJpegExifOrientation(stripped), orientation) << cut;
  }
  // Makes sure the loop did not pass merely because every prefix read as 1.
  EXPECT_EQ(U::readJpegExifOrientation(full), 8);
}

}  // namespace
