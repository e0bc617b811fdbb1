#include "core/utilz/pathz.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr int kMaxNumberedNames = 999;

// Whether anything, a dangling link included, stands at the path.
bool taken(const QString& path) {
  const std::filesystem::path fsPath(QFile::encodeName(path).toStdString());
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(fsPath, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw std::filesystem::filesystem_error("cannot check whether a file exists", fsPath, ec);
  return true;
}

}  // namespace

QString Pathz::safeFileName(const QString& fileName) {
  const QStringList parts = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString name = parts.isEmpty() ? QString() : parts.last();
  name.replace(QLatin1Char('\\'), QLatin1Char('_'));
  name.replace(QChar(u'\0'), QLatin1Char('_'));
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return kNeutralFileName;
  }
  return name;
}

QString Pathz::uniqueDestPath(const QString& directory, const QString& fileName) {
  if (directory.isEmpty()) throw std::invalid_argument("uniqueDestPath: no directory given");
  const QString name = safeFileName(fileName);
  const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + u'/';
  const QString first = prefix + name;
  if (!taken(first)) return first;

  // A leading dot (".profile") belongs to the base, not to a suffix.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot >= 1 ? name.left(dot) : name;
  const QString suffix = dot >= 1 ? name.mid(dot) : QString();
  const auto numbered = [&](qint64 number) {
    return prefix + base + QStringLiteral(" (") + QString::number(number) + u')' + suffix;
  };
  for (int i = 1; i <= kMaxNumberedNames; ++i) {
    const QString candidate = numbered(i);
    if (!taken(candidate)) return candidate;
  }
  return numbered(QDateTime::currentMSecsSinceEpoch());
}
