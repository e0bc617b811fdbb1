// The content of a button while its work runs: a small ring in place of the icon and a text
// such as "Saving…".
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

class QWidget;

QWidget* busyRingLabel(const QString& text, QColor color);
