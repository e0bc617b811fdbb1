/*
 * Decides whether a file counts as code, from its names, its execute permission and its content.
 * isBlocked runs these checks from cheap to costly and stops at the first hit, using
 * isBlockedExtension for names and isBlockedMimeType for the detected type. Both compare against
 * fixed sets that are built on first use and then only read. A false result means that no check
 * matched; it does not say that the file exists.
 */
#include "app/ui_utilz/executable_files.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QMimeType>
#include <QtCore/QSet>

namespace {

// Entries must be lower case and without the dot, because the lookup lowers its input and compares
// whole strings. Only the part after the last dot is looked up, so a double extension such as
// "tar.gz" would not match here.
const QSet<QString>& efExtensions() {
  static const QSet<QString> list = {
      // programs, libraries and launchers
      "exe", "com", "scr", "pif", "cpl", "dll", "sys", "so", "dylib", "bin", "elf", "out", "run",
      "desktop", "appimage", "app", "action", "command", "workflow", "ko", "o",
      // scripts
      "sh", "bash", "zsh", "ksh", "csh", "fish", "py", "pyc", "pyw", "pl", "rb", "php", "lua",
      "tcl", "js", "mjs", "cjs", "vbs", "vbe", "jse", "wsf", "wsh", "ps1", "psm1", "bat", "cmd",
      "hta", "scpt", "applescript", "awk",
      // java, installers and packages
      "jar", "jnlp", "class", "msi", "msix", "msp", "appx", "appxbundle", "deb", "rpm", "apk",
      "xapk", "pkg", "mpkg", "dmg", "snap", "flatpak", "flatpakref", "flatpakrepo", "reg", "lnk",
      "inf", "url", "xpi", "crx", "vsix"};
  return list;
}

// Media types (and their parents) that mark code.
const QSet<QString>& efMimeTypes() {
  // Names are compared exactly, including case. Listing a general type also covers the types that
  // the system's media type database derives from it, through the ancestor check in
  // isBlockedMimeType.
  static const QSet<QString> list = {"application/x-executable",
                                     "application/x-sharedlib",
                                     "application/x-pie-executable",
                                     "application/x-elf",
                                     "application/x-object",
                                     "application/x-core",
                                     "application/x-shellscript",
                                     "application/x-desktop",
                                     "application/x-appimage",
                                     "application/vnd.appimage",
                                     "application/x-iso9660-appimage",
                                     "application/x-ms-dos-executable",
                                     "application/x-msdownload",
                                     "application/vnd.microsoft.portable-executable",
                                     "application/x-dosexec",
                                     "application/x-msi",
                                     "application/x-ms-installer",
                                     "application/x-ms-shortcut",
                                     "application/x-java-archive",
                                     "application/java-archive",
                                     "application/x-java-jnlp-file",
                                     "application/x-java",
                                     "application/x-deb",
                                     "application/vnd.debian.binary-package",
                                     "application/x-rpm",
                                     "application/x-redhat-package-manager",
                                     "application/vnd.android.package-archive",
                                     "application/vnd.flatpak",
                                     "application/vnd.flatpak.ref",
                                     "application/vnd.snap",
                                     "application/x-perl",
                                     "application/x-python",
                                     "text/x-python",
                                     "text/x-python3",
                                     "application/x-ruby",
                                     "application/x-php",
                                     "text/x-php",
                                     "application/javascript",
                                     "text/javascript",
                                     "application/x-bat",
                                     "application/x-msdos-program",
                                     "text/x-sh",
                                     "application/x-csh",
                                     "text/x-csh",
                                     "application/x-tcl",
                                     "text/x-tcl",
                                     "application/x-lua",
                                     "text/x-lua",
                                     "application/x-powershell",
                                     "application/x-executable-script"};
  return list;
}

}  // namespace

bool ExecutableFiles::isBlockedExtension(const QString& extension) {
  return efExtensions().contains(extension.toLower());
}

bool ExecutableFiles::isBlockedMimeType(const QString& mimeType) {
  // The direct lookup comes first, so a listed name is blocked even when the database does not
  // know it.
  if (efMimeTypes().contains(mimeType)) return true;
  const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
  // An unknown name has no parents or aliases to examine, so the set alone has decided.
  if (!type.isValid()) return false;
  // Ancestors include indirect parents, so a type two levels below a listed one is caught as well.
  for (const QString& parent : type.allAncestors())
    if (efMimeTypes().contains(parent)) return true;
  // One type may go by several names; the database can report one that is not in the set while an
  // alias of it is.
  for (const QString& alias : type.aliases())
    if (efMimeTypes().contains(alias)) return true;
  return false;
}

bool ExecutableFiles::isBlocked(const QString& path, const QString& displayName) {
  // Both names are tested and either one is enough: a file stored as "data.bin" is blocked even if
  // it is displayed as "photo.jpg". An empty display name is skipped.
  for (const QString& name : {displayName, QFileInfo(path).fileName()}) {
    if (name.isEmpty()) continue;
    // The last dot counts: "photo.jpg.exe" gives "exe" and is blocked. A name such as ".sh" has
    // its dot at 0 and gives "sh", while a name without a dot gives -1 and moves on to the later
    // checks.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && isBlockedExtension(name.mid(dot + 1))) return true;
  }
  // Directories usually carry the execute permission too, where it means that they can be entered,
  // so the check below applies to regular files only.
  const QFileInfo info(path);
  // Anything the file system lets run is not opened either.
  if (info.exists() && info.isFile() && info.isExecutable()) return true;
  // Matching by content ignores the name: a shell script saved as "photo.jpg" passes the extension
  // test, but its "#!" line gives it away here.
  const QMimeType byContent = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
  return byContent.isValid() && isBlockedMimeType(byContent.name());
}
