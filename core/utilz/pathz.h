// Path helpers for saving files into a folder the user chose.
#pragma once

#include <QtCore/QString>
#include <string>

class Pathz {
 public:
  // Name used when a given file name leaves nothing usable.
  static inline const QString kNeutralFileName = QStringLiteral("attachment");
  // The longest file name (in UTF-8 bytes) the usual Linux file systems accept.
  static constexpr int kMaxFileNameBytes = 255;

  // A path inside `directory` for a file called `fileName` that does not exist yet: the name
  // itself, else "base (1).ext" up to "base (999).ext", else "base (<epoch ms>).ext".
  //
  // The name usually comes from someone else's device, so it first goes through safeFileName:
  // the result always lies directly inside `directory`. A link that already stands at a
  // candidate path counts as taken, even when it points nowhere.
  //
  // Throws std::invalid_argument for an empty directory and std::filesystem::filesystem_error
  // when the file system cannot tell whether a candidate exists.
  static QString uniqueDestPath(const QString& directory, const QString& fileName);

  // The part of an outside file name that can safely name a file inside a folder: only its last
  // path component; backslashes, NUL and other control characters become "_"; an empty name,
  // "." or ".." becomes kNeutralFileName; at most kMaxFileNameBytes bytes (fitNameBytes).
  static QString safeFileName(const QString& fileName);

  // `name` cut to at most `maxBytes` UTF-8 bytes: the extension (the last "." and what follows,
  // when that is short) is kept and the base is cut back at a whole character.
  static QString fitNameBytes(const QString& name, int maxBytes);

  // Copies `source` to a new file at `dest`, mode 0600. The file is created exclusively and never
  // through a link: an existing file or link at `dest` fails with EEXIST, unless `mayReplace`
  // (a path the user confirmed in a save dialog), which lets it replace a regular file, still
  // never through a link. Throws std::system_error with the errno of the failing step.
  static void copyToNewFile(const QString& source, const QString& dest, bool mayReplace = false);

  // Copies `source` into `directory` under uniqueDestPath(directory, fileName), retrying with the
  // next free name when another writer took it meanwhile. The path written.
  static QString saveCopyInto(const QString& source, const QString& directory,
                              const QString& fileName);
};
