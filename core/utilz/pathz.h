// Path helpers for saving files into a folder the user chose.
#pragma once

#include <QtCore/QString>

class Pathz {
 public:
  // Name used when a given file name leaves nothing usable.
  static inline const QString kNeutralFileName = QStringLiteral("attachment");

  // A path inside `directory` for a file called `fileName` that does not exist yet: the name
  // itself, else "base (1).ext" up to "base (999).ext", else "base (<epoch ms>).ext".
  //
  // The name usually comes from someone else's device, so only its last path component is
  // used, backslashes and NUL become "_", and an empty name, "." or ".." becomes
  // kNeutralFileName: the result always lies directly inside `directory`. A link that
  // already stands at a candidate path counts as taken, even when it points nowhere.
  //
  // Throws std::invalid_argument for an empty directory and std::filesystem::filesystem_error
  // when the file system cannot tell whether a candidate exists.
  static QString uniqueDestPath(const QString& directory, const QString& fileName);

  // The part of an outside file name that can safely name a file inside a folder.
  static QString safeFileName(const QString& fileName);
};
