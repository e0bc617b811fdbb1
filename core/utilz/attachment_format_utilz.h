// Recognising attachment formats by name, media type and leading bytes, and handling the
// orientation metadata of JPEG pictures. Stateless; nothing here logs or fails.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

class AttachmentMeta;

class AttachmentFormatUtilz {
 public:
  // Media type for an extension (any case); "application/octet-stream" when unknown.
  static QString mimeTypeForExtension(const QString& extension);

  // The image media type of a name's extension (the whole name when it has no "."), or none.
  static std::optional<QString> imageMimeTypeForFileName(const QString& fileName);

  static bool isImageFileName(const QString& fileName);
  // Formats that are sent as they are, never re-encoded.
  static bool isPassthroughImageFormat(const QString& fileName);

  static bool isHeicHeifExtension(const std::optional<QString>& extension);
  static bool isHeicHeifPath(const QString& path);
  static bool isHeicHeifMime(const QString& mimeType);
  // By an attachment record's media type and file extension.
  static bool isHeicHeifAttachment(const AttachmentMeta& meta);
  static bool isHeicHeifAttachment(const QString& mimeType,
                                   const std::optional<QString>& fileExtension);
  // An ISO media file ("ftyp" box) of one of the HEIC/HEIF brands.
  static bool isHeicHeifBytes(const QByteArray& bytes);
  // A PNG whose header chunk declares more than 8 bits per sample.
  static bool isPngHighBitDepth(const QByteArray& bytes);

  // Short label of an image attachment: its extension, else the media subtype in upper case.
  static std::optional<QString> imageChipLabel(const AttachmentMeta& meta);
  static std::optional<QString> imageChipLabel(const QString& mimeType,
                                               const std::optional<QString>& fileExtension);

  static int readJpegExifOrientation(const QByteArray& bytes);
  // Drops every APP1 and APP13 segment and keeps the orientation in a minimal segment.
  // Returns the input itself (shared, not copied) when there is nothing to strip.
  static QByteArray stripJpegExifInPlace(const QByteArray& bytes);
  static QByteArray buildMinimalExifOrientation(int orientation);
  static bool verifyExifStripped(const QByteArray& bytes);
};
