/*
 * Hands the Latin-1 constant to Qt as the process-wide application name.
 */
#include "core/utilz/app_name.h"

#include <QtCore/QCoreApplication>

void applyAppName() { QCoreApplication::setApplicationName(QString::fromLatin1(kAppName)); }
