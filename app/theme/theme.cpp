#include "app/theme/theme.h"

#include <cmath>

QFont TextStyle::font(const QString& family) const {
  QFont f;
  if (!family.isEmpty()) f.setFamily(family);
  f.setPixelSize(static_cast<int>(std::lround(size)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

QColor withOpacity(QColor c, double opacity) {
  c.setAlpha(static_cast<int>(std::lround(opacity * 255)));
  return c;
}
