// The one list of files that are never handed to the desktop's "open with the default
// application": programs, libraries, scripts, launchers, installers and packages. A received file
// could be any of these under any name, so both its extension and the media type of its content
// count.
#pragma once

#include <QtCore/QString>

class ExecutableFiles {
 public:
  // Whether the file at `path` may run code when opened: by the extension of `displayName`
  // (the path's own file name when empty), by the path's extension, or by the media type that
  // the file's content shows.
  static bool isBlocked(const QString& path, const QString& displayName = QString());
  // By extension only (lower or upper case, without the dot).
  static bool isBlockedExtension(const QString& extension);
  // By media type name, its parents included.
  static bool isBlockedMimeType(const QString& mimeType);
};
