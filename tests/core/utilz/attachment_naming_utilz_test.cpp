/*
 * Checks how an attachment's display title and export name are derived. For pictures the date
 * comes from EXIF, then from the file's modification time, then from the current time; other files
 * keep their own name. The helpers build JPEGs with chosen date tags and files with a fixed
 * modification time, so each source can be tested against the next. Time zone and default locale
 * are process-wide state, which the tests change and put back. The last test covers correcting a
 * title after a HEIC picture becomes a JPEG.
 */
#include "core/utilz/attachment_naming_utilz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/time_zone_guard.h"
#include "core/utilz/jpeg_test_fixture.h"

using namespace jpeg_fixture;
using N = AttachmentNamingUtilz;

namespace {

using vornel_test::TimeZoneGuard;

// The EXIF segment sits between two ordinary ones, so a reader has to walk the segments to reach
// it. With no `exif` tags the nested directory and its pointer are left out.
QByteArray exifJpeg(bool le, std::vector<Tag> main, std::vector<Tag> exif = {}) {
  return jpeg(jfifSegment() + exifSegment(tiff(le, std::move(main), std::move(exif))) +
              quantSegment());
}

// Tag 306 in the main directory holds a 2001 date as a decoy: a result from 2001 means the order
// of preference is wrong.
QByteArray originalDateJpeg(const QByteArray& date) {
  return exifJpeg(true, {textTag(306, "2001:02:03 04:05:06")}, {textTag(36867, date)});
}

QDateTime local(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// 2025-03-04 21:05:02 UTC.
constexpr std::time_t kModified = 1741122302;

// The time is set after the file is closed, so that creating it cannot overwrite the chosen value.
// EXPECT is used because gtest's ASSERT macros need a function returning void.
QString fileModifiedAt(const QTemporaryDir& dir, const QString& name, std::time_t when) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const utimbuf times{when, when};
  EXPECT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
  return path;
}

TEST(AttachmentNamingExif, FindsTheDateByPreference) {
  struct Case {
    const char* name;
    QByteArray data;
    std::optional<QDateTime> expected;
  };
  const QByteArray d = "2024:12:31 23:59:58";
  // Month 13 and day 0 are refused, but hour 24 and second 60 carry over: 24:30 on December 31
  // becomes 00:30 on January 1. The "too short" text is 19 characters with its padding and 16 once
  // trimmed. `mid(2)` removes the start marker, either to spoil the file or to let jpeg() put its
  // own in front.
  const Case cases[] = {
      {"original, little-endian", originalDateJpeg(d), local(2024, 12, 31, 23, 59, 58)},
      {"original, big-endian",
       exifJpeg(false, {textTag(306, "2001:02:03 04:05:06")}, {textTag(36867, d)}),
       local(2024, 12, 31, 23, 59, 58)},
      {"digitised before main",
       exifJpeg(true, {textTag(306, "2001:02:03 04:05:06")}, {textTag(36868, d)}),
       local(2024, 12, 31, 23, 59, 58)},
      {"original before digitised",
       exifJpeg(true, {}, {textTag(36868, "2001:02:03 04:05:06"), textTag(36867, d)}),
       local(2024, 12, 31, 23, 59, 58)},
      {"main directory only", exifJpeg(true, {shortTag(0x0112, 6), textTag(306, d)}),
       local(2024, 12, 31, 23, 59, 58)},
      {"leading space trimmed", originalDateJpeg("  2024:12:31 23:59:58"),
       local(2024, 12, 31, 23, 59, 58)},
      {"trailing space trimmed", originalDateJpeg("2024:12:31 23:59:58  "),
       local(2024, 12, 31, 23, 59, 58)},
      {"1969", originalDateJpeg("1969:07:20 20:17:00"), std::nullopt},
      {"month 13", originalDateJpeg("2024:13:01 00:00:00"), std::nullopt},
      {"day 0", originalDateJpeg("2024:01:00 00:00:00"), std::nullopt},
      {"not a number", originalDateJpeg("2024:1a:01 00:00:00"), std::nullopt},
      {"hour 24 carries", originalDateJpeg("2024:12:31 24:30:00"), local(2025, 1, 1, 0, 30, 0)},
      {"second 60 carries", originalDateJpeg("2024:03:04 10:59:60"), local(2024, 3, 4, 11, 0, 0)},
      {"too short once trimmed", exifJpeg(true, {}, {textTag(36867, "2024:12:31 23:59   ")}),
       std::nullopt},
      {"no EXIF", jpeg(jfifSegment()), std::nullopt},
      {"not a JPEG", originalDateJpeg(d).mid(2), std::nullopt},
      {"XMP before EXIF", jpeg(xmpSegment() + originalDateJpeg(d).mid(2)),
       local(2024, 12, 31, 23, 59, 58)},
  };
  const TimeZoneGuard zone("UTC");
  for (const auto& c : cases) {
    EXPECT_EQ(N::tryExtractExifDate(c.data), c.expected) << c.name;
  }
}

TEST(AttachmentNamingExif, DamagedDirectoriesGiveNoDate) {
  const QByteArray good = originalDateJpeg("2024:12:31 23:59:58");
  // Offsets inside EXIF count from the TIFF header, which follows the 6-byte "Exif\0\0", so the
  // patches below use that base.
  const qsizetype tiffAt = good.indexOf(QByteArray("Exif\0\0", 6)) + 6;
  // Overwrites as many bytes as it is given, so the segment lengths and the other offsets stay
  // valid.
  auto patched = [&](qsizetype at, const char* bytes) {
    QByteArray out = good;
    const QByteArray h = hex(bytes);
    out.replace(tiffAt + at, h.size(), h);
    return out;
  };
  struct Case {
    const char* name;
    QByteArray data;
    bool dated;
  };
  // Within the TIFF block, byte 0 is the byte order, 2 the magic, 4 the first directory's offset
  // and 8 its entry count; F5 01 is 501. The first entry starts at 10, with its count at 14 and
  // its text offset at 18. The text count 0x12 is 18, one less than the 19 characters of a date.
  const Case cases[] = {
      {"byte order XX", patched(0, "58 58"), false},
      {"magic 43", patched(2, "2B 00"), false},
      {"first directory 0", patched(4, "00 00 00 00"), false},
      {"first directory past the end", patched(4, "F0 FF FF FF"), false},
      {"more than 500 entries", patched(8, "F5 01"), false},
      {"cut in the EXIF segment", good.left(tiffAt + 30), false},
      {"eleven bytes", good.left(11), false},
      // Only the main directory's fallback text is damaged: the original date still wins.
      {"text offset past the end", patched(8 + 2 + 8, "F0 FF FF FF"), true},
      {"text count 18", patched(8 + 2 + 4, "12 00 00 00"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(N::tryExtractExifDate(c.data).has_value(), c.dated) << c.name;
  }
  // With the original date gone, the damaged fallback text gives nothing.
  const QByteArray mainOnly = exifJpeg(true, {textTag(306, "2024:12:31 23:59:58")});
  // Tag 306 is the first entry here as well, so the same position, 8 + 2 + 8, holds its text
  // offset.
  QByteArray farText = mainOnly;
  farText.replace(mainOnly.indexOf(QByteArray("Exif\0\0", 6)) + 6 + 8 + 2 + 8, 4,
                  hex("F0 FF FF FF"));
  EXPECT_EQ(N::tryExtractExifDate(farText), std::nullopt);
  // The undamaged file does give a date, so the empty result above comes from the patch alone.
  EXPECT_TRUE(N::tryExtractExifDate(mainOnly).has_value());
}

// Expected names for one and the same instant, kModified, as seen in a particular zone.
struct ZoneCase {
  const char* zone;
  const char* modifiedTitle;
  const char* modifiedExport;
};

class AttachmentNamingZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(AttachmentNamingZones, NamesFollowTheLocalDate) {
  const ZoneCase& c = GetParam();
  // Must be in place before any name is resolved, because the modification time is converted using
  // the zone in force at that moment.
  const TimeZoneGuard zone(c.zone);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString picked = fileModifiedAt(dir, "IMG_0001.JPG", kModified);

  // The EXIF date is a wall-clock time: the same names in every zone.
  const ResolvedAttachmentNames exif =
      N::resolveAttachmentNames(picked, "IMG_0001.JPG", originalDateJpeg("2024:12:31 23:59:58"));
  EXPECT_EQ(exif, (ResolvedAttachmentNames{"Dec 31, 2024 11:59 PM", "QEX_20241231_235958.jpg"}));

  // Without a usable EXIF date the file's modification time is shown in the local zone.
  const ResolvedAttachmentNames modified =
      N::resolveAttachmentNames(picked, "IMG_0001.JPG", originalDateJpeg("1969:07:20 20:17:00"));
  EXPECT_EQ(modified, (ResolvedAttachmentNames{c.modifiedTitle, c.modifiedExport}));

  // A name without an extension counts as a JPEG picture.
  EXPECT_EQ(N::resolveAttachmentNames(picked, "IMG", QByteArray()).exportName,
            QString(c.modifiedExport));
}

// Tokyo is nine hours ahead of UTC, so 21:05:02 on March 4 becomes 06:05:02 on March 5: the date
// changes along with the hour, in both names.
INSTANTIATE_TEST_SUITE_P(
    TwoZones, AttachmentNamingZones,
    ::testing::Values(ZoneCase{"UTC", "Mar 4, 2025 9:05 PM", "QEX_20250304_210502.jpg"},
                      ZoneCase{"Asia/Tokyo", "Mar 5, 2025 6:05 AM", "QEX_20250305_060502.jpg"}));

TEST(AttachmentNaming, IgnoresTheProcessLocale) {
  const QLocale before;
  // German would change the month name and the clock format. The title must still read "May" with
  // AM/PM, and 00:07 must show as 12:07 AM.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const ResolvedAttachmentNames names =
      N::resolveAttachmentNames(QString(), "x.jpeg", originalDateJpeg("2025:05:06 00:07:09"));
  // Restored before the comparison, since the default locale is shared by all tests in the
  // process.
  QLocale::setDefault(before);
  EXPECT_EQ(names, (ResolvedAttachmentNames{"May 6, 2025 12:07 AM", "QEX_20250506_000709.jpeg"}));
}

TEST(AttachmentNaming, FallsBackToNow) {
  // Export names carry whole seconds. A name made at 10:00:00.700 reads back as 10:00:00.000,
  // earlier than a start time taken just before, so one second of slack is allowed.
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
  const ResolvedAttachmentNames names =
      N::resolveAttachmentNames("/nonexistent/dir/a.PNG", "a.PNG", QByteArray("not a jpeg"));
  const QDateTime after = QDateTime::currentDateTime();
  ASSERT_TRUE(names.exportName.startsWith("QEX_")) << names.toString().toStdString();
  ASSERT_TRUE(names.exportName.endsWith(".png"));
  // Skips the four characters of "QEX_" and takes the 15 of the date and time. The assertions
  // above make sure the name has that shape first.
  const QDateTime named = QDateTime::fromString(names.exportName.mid(4, 15), "yyyyMMdd_HHmmss");
  EXPECT_TRUE(named >= before && named <= after) << names.toString().toStdString();
}

TEST(AttachmentNaming, OtherFilesKeepTheirName) {
  // The bytes hold a valid EXIF date, so unchanged names show that the extension is judged first.
  // The upper-case GZ must survive as well.
  const QByteArray dated = originalDateJpeg("2024:12:31 23:59:58");
  EXPECT_EQ(N::resolveAttachmentNames("/x/report.pdf", "report.pdf", dated),
            (ResolvedAttachmentNames{"report.pdf", "report.pdf"}));
  EXPECT_EQ(N::resolveAttachmentNames("", "archive.tar.GZ", dated),
            (ResolvedAttachmentNames{"archive.tar.GZ", "archive.tar.GZ"}));
  EXPECT_TRUE(N::isImageExtension("AVIF"));
  EXPECT_TRUE(N::isImageExtension("jfif"));
  EXPECT_FALSE(N::isImageExtension("pdf"));
  EXPECT_EQ(ResolvedAttachmentNames({"T", "E.jpg"}).toString(),
            QString("ResolvedAttachmentNames(displayTitle: T, exportName: E.jpg)"));
}

TEST(AttachmentNaming, HeicTitleFix) {
  // The title changes only when it has a base name with a HEIC or HEIF extension and the export
  // name is a JPEG with a base name of its own. The new extension is a lower-case ".jpg" even if
  // the export name has ".JPG".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Beach.HEIC", "QEX_20240101_120000.jpg", "Beach.jpg"},
      {"Beach.heif", "QEX_20240101_120000.JPG", "Beach.jpg"},
      {"Beach.png", "QEX_20240101_120000.jpg", "Beach.png"},
      {"Beach.HEIC", "QEX_20240101_120000.heic", "Beach.HEIC"},
      {".heic", "QEX_20240101_120000.jpg", ".heic"},
      {"Beach.heic", "noextension", "Beach.heic"},
      {"Beach.heic", ".jpg", "Beach.heic"},
      {"Mar 4, 2025 9:05 PM", "QEX_20250304_210502.jpg", "Mar 4, 2025 9:05 PM"},
  };
  for (const auto& [title, exportName, expected] : cases) {
    EXPECT_EQ(N::adjustDisplayTitleForHeicConversion(title, exportName), QString(expected))
        << title << " " << exportName;
  }
}

}  // namespace
