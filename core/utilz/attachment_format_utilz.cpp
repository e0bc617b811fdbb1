/*
 * Answers questions about attachment formats from three kinds of evidence: the extension, the
 * media type and the first bytes. Extensions and media types are lower-cased before they are
 * compared with lower-case entries, while the byte checks test the length before they read. The
 * overloads for attachment records convert the record's standard strings and hand over to the
 * overloads for Qt strings. JPEG orientation work is passed on to JpegSegmentWalk, with
 * conversions between Qt byte arrays and plain byte views around it.
 */
#include "core/utilz/attachment_format_utilz.h"

#include <QtCore/QStringList>
#include <cstdint>
#include <span>
#include <utility>

#include "core/data/records/attachment_meta.h"
#include "core/utilz/jpeg_segment_walk.h"

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

// Searched from the top with a lower-cased extension, so a key with a capital letter would never
// match.
constexpr std::pair<const char*, const char*> kMimeTypes[] = {
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"wmv", "video/x-ms-wmv"},
    {"m4v", "video/x-m4v"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"aac", "audio/aac"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"wma", "audio/x-ms-wma"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"txt", "text/plain"},
    {"rtf", "application/rtf"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
};

// Kept apart from the media type table: a new image format needs an entry in both, or the name
// checks disagree.
const QStringList kImageExtensions = {"jpg",  "jpeg", "png",  "gif",  "webp", "bmp",
                                      "tiff", "tif",  "heic", "heif", "svg",  "ico"};
const QStringList kPassthroughExtensions = {"gif", "svg", "ico"};
const QStringList kHeicHeifExtensions = {"heic", "heif"};
// Compared with the exact bytes of the file, so case matters here.
const QStringList kHeicHeifBrands = {"heic", "heix", "mif1", "hevc", "hevx"};

// The text after the last "."; the whole name when it has none.
QString extensionOf(const QString& fileName) {
  // lastIndexOf gives -1 without a dot, so mid starts at 0 and returns the whole name; "a.tar.gz"
  // gives "gz" and "name." gives an empty text.
  return fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1);
}

bool inSet(const QStringList& set, const QString& extension) {
  return set.contains(extension.toLower());
}

std::optional<QString> fromStd(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

// The result borrows the array's memory, so the array must outlive it and stay unchanged
// meanwhile.
JpegSegmentWalk::Bytes view(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

}  // namespace

QString AttachmentFormatUtilz::mimeTypeForExtension(const QString& extension) {
  const QString lower = extension.toLower();
  for (const auto& [ext, mime] : kMimeTypes) {
    if (lower == QLatin1String(ext)) return QString::fromLatin1(mime);
  }
  return kOctetStream;
}

std::optional<QString> AttachmentFormatUtilz::imageMimeTypeForFileName(const QString& fileName) {
  if (fileName.isEmpty()) return std::nullopt;
  QString mime = mimeTypeForExtension(extensionOf(fileName));
  // Other known types and the octet-stream default end here: "notes.txt" maps to text/plain and
  // gives none.
  if (!mime.startsWith(QLatin1String("image/"))) return std::nullopt;
  return mime;
}

bool AttachmentFormatUtilz::isImageFileName(const QString& fileName) {
  return inSet(kImageExtensions, extensionOf(fileName));
}

bool AttachmentFormatUtilz::isPassthroughImageFormat(const QString& fileName) {
  return inSet(kPassthroughExtensions, extensionOf(fileName));
}

bool AttachmentFormatUtilz::isHeicHeifExtension(const std::optional<QString>& extension) {
  return extension && !extension->isEmpty() && inSet(kHeicHeifExtensions, *extension);
}

bool AttachmentFormatUtilz::isHeicHeifPath(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // Unlike extensionOf, this refuses a path without a dot, so a file called just "heic" does not
  // count.
  if (dot < 0 || dot == path.size() - 1) return false;
  return isHeicHeifExtension(path.mid(dot + 1));
}

bool AttachmentFormatUtilz::isHeicHeifMime(const QString& mimeType) {
  const QString lower = mimeType.toLower();
  return lower == QLatin1String("image/heic") || lower == QLatin1String("image/heif");
}

bool AttachmentFormatUtilz::isHeicHeifAttachment(const QString& mimeType,
                                                 const std::optional<QString>& fileExtension) {
  return isHeicHeifMime(mimeType) || isHeicHeifExtension(fileExtension);
}

bool AttachmentFormatUtilz::isHeicHeifAttachment(const AttachmentMeta& meta) {
  return isHeicHeifAttachment(QString::fromStdString(meta.mimeType), fromStd(meta.fileExtension()));
}

bool AttachmentFormatUtilz::isHeicHeifBytes(const QByteArray& bytes) {
  // An ISO media file opens with a 4-byte box size, the type "ftyp" and the 4-byte major brand,
  // hence 12 bytes. The compatible brands listed after it are not looked at.
  if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") return false;
  return kHeicHeifBrands.contains(QString::fromLatin1(bytes.mid(8, 4)));
}

bool AttachmentFormatUtilz::isPngHighBitDepth(const QByteArray& bytes) {
  static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
  // Byte 24 is the bit depth: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width
  // and 4 of height come before it. A depth of 16 passes, 8 does not.
  return bytes.size() >= 25 && bytes.startsWith(kSignature) &&
         static_cast<std::uint8_t>(bytes[24]) > 8;
}

std::optional<QString> AttachmentFormatUtilz::imageChipLabel(
    const QString& mimeType, const std::optional<QString>& fileExtension) {
  if (fileExtension && !fileExtension->isEmpty()) return *fileExtension;
  const qsizetype slash = mimeType.lastIndexOf(QLatin1Char('/'));
  // Without a subtype there is no label; "image/svg+xml" gives "SVG+XML".
  if (slash < 0 || slash == mimeType.size() - 1) return std::nullopt;
  return mimeType.mid(slash + 1).toUpper();
}

std::optional<QString> AttachmentFormatUtilz::imageChipLabel(const AttachmentMeta& meta) {
  return imageChipLabel(QString::fromStdString(meta.mimeType), fromStd(meta.fileExtension()));
}

int AttachmentFormatUtilz::readJpegExifOrientation(const QByteArray& bytes) {
  return JpegSegmentWalk::readOrientation(view(bytes));
}

QByteArray AttachmentFormatUtilz::stripJpegExifInPlace(const QByteArray& bytes) {
  const auto stripped = JpegSegmentWalk::strip(view(bytes));
  if (!stripped) return bytes;
  // Copies the bytes, since the stripped buffer is a local that is gone on return.
  return QByteArray(reinterpret_cast<const char*>(stripped->data()),
                    static_cast<qsizetype>(stripped->size()));
}

QByteArray AttachmentFormatUtilz::buildMinimalExifOrientation(int orientation) {
  const auto segment = JpegSegmentWalk::minimalExifOrientation(orientation);
  return QByteArray(reinterpret_cast<const char*>(segment.data()),
                    static_cast<qsizetype>(segment.size()));
}

bool AttachmentFormatUtilz::verifyExifStripped(const QByteArray& bytes) {
  return JpegSegmentWalk::exifStripped(view(bytes));
}
