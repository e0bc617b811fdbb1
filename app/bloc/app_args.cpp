/*
 * Builds a map with at most one key, "dataDir", holding a cleaned absolute path: "--dataDir=../x"
 * with the working folder "/home/a" gives "/home/x".
 */
#include "app/bloc/app_args.h"

#include <QtCore/QDir>

QMap<QString, QString> parseArgs(const QStringList& args, const QString& workingDir) {
  static const QString kDataDirOption = QStringLiteral("--dataDir=");
  QMap<QString, QString> parsed;
  for (const QString& arg : args) {
    if (!arg.startsWith(kDataDirOption)) continue;
    const QString value = arg.mid(kDataDirOption.size());
    if (value.isEmpty()) continue;
    parsed.insert(QStringLiteral("dataDir"),
                  QDir::cleanPath(QDir(workingDir).absoluteFilePath(value)));
  }
  return parsed;
}
