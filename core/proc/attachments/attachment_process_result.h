// What one file about to become an attachment turns into: its type, size, a fresh file id
// and, for pictures, the oriented dimensions and a small JPEG thumbnail with its own id.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

struct AttachmentProcessResult {
  QByteArray bytes;  // the given bytes, unchanged
  std::optional<QByteArray> thumbBytes;
  QString mimeType;
  std::optional<int> width;
  std::optional<int> height;
  qint64 sizeBytes = 0;
  QString fileCuid;
  std::optional<QString> thumbCuid;  // present exactly when thumbBytes is
};
