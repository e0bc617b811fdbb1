/*
 * Turns an outside file name into a free path in a folder and copies a file there. The name is
 * reduced to one path component, then tried plain and with numbers until nothing stands at the
 * path. That check does not reserve the name, so the copy creates the file exclusively, and the
 * search starts again when the name was taken in between. Failed system calls travel as
 * std::system_error with their errno, which the retry reads.
 */
#include "core/utilz/pathz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr int kMaxNumberedNames = 999;
// An extension longer than this is cut like the rest of the name.
constexpr int kPathzMaxKeptExtensionBytes = 32;

// Whether anything, a dangling link included, stands at the path.
bool pathzTaken(const QString& path) {
  const std::filesystem::path fsPath(QFile::encodeName(path).toStdString());
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(fsPath, ec);
  // A missing path may set `ec` as well, so the type is tested first; otherwise a free name could
  // end in the throw below.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw std::filesystem::filesystem_error("cannot check whether a file exists", fsPath, ec);
  return true;
}

// The longest start of `text` at a grapheme boundary whose UTF-8 form fits `maxBytes`.
QString pathzCutAtBoundary(const QString& text, int maxBytes) {
  if (text.toUtf8().size() <= maxBytes) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype best = 0;
  while (true) {
    const qsizetype next = finder.toNextBoundary();
    // With "aé" and a limit of 2, the boundary after "a" fits with 1 byte and the next needs 3, so
    // "a" is kept. A first character that is already too long leaves an empty text.
    if (next < 0 || text.left(next).toUtf8().size() > maxBytes) break;
    best = next;
  }
  return text.left(best);
}

[[noreturn]] void pathzFail(const char* what) {
  // errno is read before unwinding closes any descriptor, since close may change it.
  throw std::system_error(errno, std::generic_category(), what);
}

struct PathzFd {
  int fd;
  explicit PathzFd(int f) : fd(f) {}
  ~PathzFd() {
    if (fd >= 0) ::close(fd);
  }
  PathzFd(const PathzFd&) = delete;
  PathzFd& operator=(const PathzFd&) = delete;
};

}  // namespace

QString Pathz::fitNameBytes(const QString& name, int maxBytes) {
  if (name.toUtf8().size() <= maxBytes) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString suffix = dot >= 1 ? name.mid(dot) : QString();
  // A dropped extension is not lost outright: the whole name is then cut as one text. With a limit
  // of 255, 300 letters and ".jpg" become 251 letters and ".jpg".
  if (suffix.toUtf8().size() > kPathzMaxKeptExtensionBytes || suffix.toUtf8().size() >= maxBytes)
    suffix.clear();
  const QString base = suffix.isEmpty() ? name : name.left(dot);
  return pathzCutAtBoundary(base, maxBytes - static_cast<int>(suffix.toUtf8().size())) + suffix;
}

QString Pathz::safeFileName(const QString& fileName) {
  // Skipping empty parts makes "a/b/" give "b", while "/" alone leaves no part and ends in the
  // neutral name.
  const QStringList parts = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString name = parts.isEmpty() ? QString() : parts.last();
  for (QChar& c : name) {
    if (c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F ||
        c.category() == QChar::Other_Control)
      c = QLatin1Char('_');
  }
  // Joined to a folder, "." and ".." would name the folder itself or its parent.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return kNeutralFileName;
  }
  return fitNameBytes(name, kMaxFileNameBytes);
}

QString Pathz::uniqueDestPath(const QString& directory, const QString& fileName) {
  if (directory.isEmpty()) throw std::invalid_argument("uniqueDestPath: no directory given");
  const QString name = safeFileName(fileName);
  const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + u'/';
  const QString first = prefix + name;
  if (!pathzTaken(first)) return first;

  // A leading dot (".profile") belongs to the base, not to a suffix.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot >= 1 ? name.left(dot) : name;
  const QString suffix = dot >= 1 ? name.mid(dot) : QString();
  const auto numbered = [&](qint64 number) {
    // For number 1 and ".jpg" the tail " (1).jpg" takes 8 bytes, which leaves 247 for the base.
    const QString tail = QStringLiteral(" (") + QString::number(number) + u')' + suffix;
    // A name at the length limit gives room for its number.
    return prefix + pathzCutAtBoundary(base, kMaxFileNameBytes - int(tail.toUtf8().size())) + tail;
  };
  for (int i = 1; i <= kMaxNumberedNames; ++i) {
    const QString candidate = numbered(i);
    if (!pathzTaken(candidate)) return candidate;
  }
  return numbered(QDateTime::currentMSecsSinceEpoch());
}

void Pathz::copyToNewFile(const QString& source, const QString& dest, bool mayReplace) {
  const QByteArray src = QFile::encodeName(source);
  const QByteArray dst = QFile::encodeName(dest);
  PathzFd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) pathzFail("cannot open the file to copy");
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (mayReplace) {
    struct stat st {};
    if (::lstat(dst.constData(), &st) == 0) {
      // Only a regular file is replaced; a link, a folder or a device is left alone.
      if (!S_ISREG(st.st_mode)) {
        // lstat succeeded and set no error, so errno is filled in by hand for pathzFail to read.
        errno = EEXIST;
        pathzFail("the destination is not a regular file");
      }
      // Without O_CREAT, a file that vanished since lstat makes open fail; O_NOFOLLOW does the
      // same for a link put there since.
      flags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    }
  }
  PathzFd out(::open(dst.constData(), flags, 0600));
  if (out.fd < 0) pathzFail("cannot create the destination");
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      pathzFail("cannot read the file to copy");
    }
    ssize_t done = 0;
    // write may take fewer bytes than asked, so the rest of the block is offered again from
    // `done`.
    while (done < n) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        pathzFail("cannot write the destination");
      }
      done += w;
    }
  }
  // Write errors that the system reports late surface here, before the caller is told the copy is
  // done.
  if (::fsync(out.fd) != 0) pathzFail("cannot flush the destination");
}

QString Pathz::saveCopyInto(const QString& source, const QString& directory,
                            const QString& fileName) {
  // Only EEXIST leads to another round, and the ninth failure is passed on. The path search stands
  // outside the try, so its own errors leave at once.
  for (int attempt = 0;; ++attempt) {
    const QString dest = uniqueDestPath(directory, fileName);
    try {
      copyToNewFile(source, dest);
      return dest;
    } catch (const std::system_error& e) {
      // Someone else took the name between the check and the create: the next free one.
      if (e.code().value() != EEXIST || attempt >= 8) throw;
    }
  }
}
