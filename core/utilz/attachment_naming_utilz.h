// Titles and export names of attachments, from the date a picture was taken.
//
// Titles and names are written with fixed English (United States) date symbols whatever
// the process locale; dates are local times of the process's time zone.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

struct ResolvedAttachmentNames {
  QString displayTitle;
  QString exportName;

  QString toString() const;
  bool operator==(const ResolvedAttachmentNames&) const = default;
};

class AttachmentNamingUtilz {
 public:
  // Extensions (any case) that get date-based names.
  static bool isImageExtension(const QString& extension);

  // The local date and time the JPEG data say the picture was taken, or none.
  static std::optional<QDateTime> tryExtractExifDate(const QByteArray& bytes);

  // A picture is named by its EXIF date, else by the modification time of the file at
  // `path`, else by the current time: title "Mar 4, 2025 9:05 PM", export name
  // "QEX_20250304_210502.jpg". Any other file keeps `fileName` for both. Never fails.
  static ResolvedAttachmentNames resolveAttachmentNames(const QString& path,
                                                        const QString& fileName,
                                                        const QByteArray& bytes);

  // After a HEIC/HEIF picture was converted, a title that still ends in ".heic" or ".heif"
  // takes the export name's extension instead.
  static QString adjustDisplayTitleForHeicConversion(const QString& displayTitle,
                                                     const QString& exportName);
};
