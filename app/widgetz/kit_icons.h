// The few line icons the kit draws itself (no icon font is installed): each is painted in one
// colour at any size.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <functional>

enum class KitIcon { close, check, backArrow, edit, remove, share, add };

QIcon kitIcon(KitIcon icon, QColor color, int size = 24);
// The icon's outline on the 24-unit grid.
QPainterPath kitIconPath(KitIcon icon);

// A pixmap of `size` that `draw` paints on the kit's 24-unit grid, the line pen in `color`
// already set; drawn at twice the size for dense screens.
QPixmap kitIconPixmap(QColor color, int size, const std::function<void(QPainter&)>& draw);
