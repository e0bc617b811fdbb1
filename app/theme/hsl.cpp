/*
 * Converts 8-bit RGB to HSL and back through double arithmetic, with saturation, lightness and
 * alpha clamped and hue wrapped on the way back, so callers may shift an Hsl freely between the
 * two calls.
 */
#include "app/theme/hsl.h"

#include <algorithm>
#include <cmath>

Hsl rgbToHsl(QRgb rgb) {
  const double r = qRed(rgb) / 255.0, g = qGreen(rgb) / 255.0, b = qBlue(rgb) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Hsl out;
  out.l = (mx + mn) / 2;
  const double d = mx - mn;
  // A grey leaves here with hue and saturation 0, before the divisions by d.
  if (d == 0) return out;
  out.s = out.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  if (mx == r) {
    // The 6 lifts a negative sextant: 0xFF0080 gives about -0.502, so 5.498, or 329.9 degrees.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  out.h = std::fmod(h * 60, 360.0);
  return out;
}

namespace {
double hslChannelFromHue(double p, double q, double t) {
  // One turn is enough, since callers pass a hue in [0, 1) shifted by a third at most.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}
int hslTo8Bit(double v) { return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255); }
}  // namespace

QRgb hslToRgb(const Hsl& hsl, int alpha) {
  const double s = std::clamp(hsl.s, 0.0, 1.0), l = std::clamp(hsl.l, 0.0, 1.0);
  double h = std::fmod(hsl.h, 360.0);
  if (h < 0) h += 360;
  h /= 360;
  if (s == 0) {
    const int v = hslTo8Bit(l);
    return qRgba(v, v, v, alpha);
  }
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return qRgba(hslTo8Bit(hslChannelFromHue(p, q, h + 1.0 / 3)),
               hslTo8Bit(hslChannelFromHue(p, q, h)),
               hslTo8Bit(hslChannelFromHue(p, q, h - 1.0 / 3)), std::clamp(alpha, 0, 255));
}
