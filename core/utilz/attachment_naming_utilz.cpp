/*
 * Picks a date for a picture and writes it in two forms, a display title and an export name. The
 * date sources are tried in order, and a later one is asked only when the earlier ones gave
 * nothing: EXIF data, the file's modification time, the clock. A scan or file system error is
 * logged and turned into an empty optional, so the next source takes over. Both texts are made
 * from the same date, so title and export name agree.
 */
#include "core/utilz/attachment_naming_utilz.h"

#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <QtCore/QTime>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/exif_date_scan.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// Wider than the image list in AttachmentFormatUtilz: avif and jfif get date-based names too.
const QStringList kNamedImageExtensions = {"jpg", "jpeg", "png",  "gif", "webp", "bmp",  "tiff",
                                           "tif", "heic", "heif", "svg", "ico",  "avif", "jfif"};
const QString kDefaultExtension = QStringLiteral("jpg");
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

// Through the worker's current logger at each line: a logger kept from an earlier call
// would miss (and could outlive) the file logger that the worker installs later.
void logDebug(const QString& message) { Qlog::log().debug(message.toStdString()); }

// Names must not follow the process locale, only the process time zone.
const QLocale& usEnglish() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

QString displayTitleFor(const QDateTime& date) {
  return usEnglish().toString(date, QStringLiteral("MMM d, yyyy h:mm AP"));
}

QString exportNameFor(const QDateTime& date, const QString& extension) {
  return QStringLiteral("QEX_") + usEnglish().toString(date, QStringLiteral("yyyyMMdd_HHmmss")) +
         u'.' + extension;
}

// The local date and time of the fields; hour, minute and second past their range carry
// over into the next unit, as does a day past the month's end.
QDateTime localDateTime(const ExifDateFields& f) {
  // 23:59:60 on March 4 makes 86400 seconds, which is one whole day with 0 seconds left, so the
  // result is midnight at the start of March 5.
  const qint64 seconds = qint64(f.hour) * 3600 + qint64(f.minute) * 60 + f.second;
  // Counting from the first of the month keeps the date valid: February 31, 2025 becomes February
  // 1 plus 30 days, March 3, where QDate(2025, 2, 31) would be invalid.
  const QDate date = QDate(f.year, f.month, 1).addDays(f.day - 1 + seconds / kSecondsPerDay);
  const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds % kSecondsPerDay));
  return QDateTime(date, time);
}

// The file's modification time when the file exists.
std::optional<QDateTime> modificationTime(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  namespace fs = std::filesystem;
  const fs::path fsPath(QFile::encodeName(path).toStdString());
  std::error_code ec;
  // The error_code overloads report trouble without throwing. A missing file is not an error here
  // and leaves ec clear, so it returns none further down without a log line.
  const bool exists = fs::exists(fsPath, ec);
  fs::file_time_type modified;
  if (!ec && exists) modified = fs::last_write_time(fsPath, ec);
  if (ec) {
    logDebug(QStringLiteral("[NAMING] Tier 2 failed for %1: %2")
                 .arg(path, QString::fromStdString(ec.message())));
    return std::nullopt;
  }
  if (!exists) return std::nullopt;
  // The file clock's epoch is up to the library, so the time is moved to the system clock before
  // Qt reads it as milliseconds since 1970.
  const auto sinceEpoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

QString dateText(const QDateTime& date) { return date.toString(Qt::ISODate); }

}  // namespace

QString ResolvedAttachmentNames::toString() const {
  return QStringLiteral("ResolvedAttachmentNames(displayTitle: %1, exportName: %2)")
      .arg(displayTitle, exportName);
}

bool AttachmentNamingUtilz::isImageExtension(const QString& extension) {
  return kNamedImageExtensions.contains(extension.toLower());
}

std::optional<QDateTime> AttachmentNamingUtilz::tryExtractExifDate(const QByteArray& bytes) {
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()));
  const ExifDateScanResult result = ExifDateScan::scan(view);
  if (!result.error.empty()) {
    logDebug(QStringLiteral("[NAMING] EXIF scan error: ") + QString::fromStdString(result.error));
  }
  if (!result.date) return std::nullopt;
  return localDateTime(*result.date);
}

ResolvedAttachmentNames AttachmentNamingUtilz::resolveAttachmentNames(const QString& path,
                                                                      const QString& fileName,
                                                                      const QByteArray& bytes) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A name with no extension, such as "photo" or "photo.", counts as jpg and so is treated as a
  // picture.
  const QString extension =
      dot < 0 || dot == fileName.size() - 1 ? kDefaultExtension : fileName.mid(dot + 1).toLower();
  if (!isImageExtension(extension)) return {fileName, fileName};

  // The scan reads JPEG data alone, so a PNG, for instance, goes on to the next source.
  std::optional<QDateTime> date = tryExtractExifDate(bytes);
  if (date) {
    logDebug(QStringLiteral("[NAMING] Tier 1 (EXIF): %1 for %2")
                 .arg(dateText(*date), UserText(fileName).fingerprintQ()));
  } else if ((date = modificationTime(path))) {
    logDebug(QStringLiteral("[NAMING] Tier 2 (mod date): %1 for %2")
                 .arg(dateText(*date), UserText(fileName).fingerprintQ()));
  } else {
    date = QDateTime::currentDateTime();
    logDebug(QStringLiteral("[NAMING] Tier 3 (now): fallback for %1")
                 .arg(UserText(fileName).fingerprintQ()));
  }
  return {displayTitleFor(*date), exportNameFor(*date, extension)};
}

QString AttachmentNamingUtilz::adjustDisplayTitleForHeicConversion(const QString& displayTitle,
                                                                   const QString& exportName) {
  const qsizetype titleDot = displayTitle.lastIndexOf(QLatin1Char('.'));
  // A dot at position 0 is not taken as the start of an extension, so ".heic" stays as it is.
  if (titleDot <= 0) return displayTitle;
  const QString titleExtension = displayTitle.mid(titleDot + 1).toLower();
  if (!AttachmentFormatUtilz::isHeicHeifExtension(titleExtension)) return displayTitle;
  const qsizetype exportDot = exportName.lastIndexOf(QLatin1Char('.'));
  if (exportDot <= 0) return displayTitle;
  const QString exportExtension = exportName.mid(exportDot + 1).toLower();
  if (exportExtension == titleExtension) return displayTitle;
  // "IMG_1.heic" with an export name ending in ".jpg" becomes "IMG_1.jpg".
  return displayTitle.left(titleDot) + u'.' + exportExtension;
}
