#include "app/theme/theme.h"

#include <algorithm>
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

namespace {
double themeLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
}  // namespace

double relativeLuminance(const QColor& c) {
  return 0.2126 * themeLinear(c.redF()) + 0.7152 * themeLinear(c.greenF()) +
         0.0722 * themeLinear(c.blueF());
}

QColor composeOver(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableLinkColor(const QColor& wanted, const QColor& background, const QColor& page,
                         const QColor& text) {
  const QColor under = composeOver(background, page);
  const auto reads = [&](const QColor& c) {
    return contrastRatio(composeOver(c, under), under) >= kMinLinkContrast;
  };
  if (reads(wanted)) return wanted;
  if (reads(text)) return text;
  // Even the bubble's text colour falls short there: black or white, whichever reads better.
  const QColor black(Qt::black), white(Qt::white);
  return contrastRatio(black, under) >= contrastRatio(white, under) ? black : white;
}

namespace {
// The least contrast of `c` against each of `backgrounds` (`c` laid over each).
double themeLeastContrast(const QColor& c, std::initializer_list<QColor> backgrounds) {
  double least = 21;
  for (const QColor& b : backgrounds) least = std::min(least, contrastRatio(composeOver(c, b), b));
  return least;
}

QColor themeMix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}
}  // namespace

QColor readableTextColor(const QColor& wanted, std::initializer_list<QColor> backgrounds) {
  if (backgrounds.size() == 0 || themeLeastContrast(wanted, backgrounds) >= kMinTextContrast)
    return wanted;
  const QColor start = composeOver(wanted, *backgrounds.begin());
  const QColor black(Qt::black), white(Qt::white);
  // A colour that has to move goes a little past the least, so that the thin, smoothed strokes
  // of small text still read at it.
  constexpr double kAim = kMinTextContrast + 0.3;
  // The smallest step towards black or towards white that reads, in hundredths.
  for (int step = 1; step <= 100; ++step) {
    for (const QColor& end : {black, white}) {
      const QColor c = themeMix(start, end, step / 100.0);
      if (themeLeastContrast(c, backgrounds) >= kAim) return c;
    }
  }
  return themeLeastContrast(black, backgrounds) >= themeLeastContrast(white, backgrounds) ? black
                                                                                          : white;
}
