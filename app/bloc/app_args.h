// The command line of the UI program. The only option is "--dataDir=<folder>": the data folder
// to use in place of the default one. Everything after the first "=" is the folder (so a folder
// named "data=1" stays whole); an empty value counts as absent; a relative folder is taken from
// the working folder; a later option replaces an earlier one; anything else is ignored.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

QMap<QString, QString> parseArgs(const QStringList& args, const QString& workingDir);
