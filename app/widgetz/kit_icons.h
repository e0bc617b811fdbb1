// The few line icons the kit draws itself (no icon font is installed): each is painted in one
// colour at any size.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>

enum class KitIcon { close, check, backArrow, edit, remove, share, add };

QIcon kitIcon(KitIcon icon, QColor color, int size = 24);
