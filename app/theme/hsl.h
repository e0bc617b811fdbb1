// Double-precision HSL. QColor's HSL form is quantised to integers, which moves palette entries
// and derived tones by a step; these conversions keep full precision until the final rounding.
#pragma once

#include <QtGui/QRgb>

struct Hsl {
  double h = 0;  // degrees in [0, 360); a grey has hue 0
  double s = 0;  // [0, 1]
  double l = 0;  // [0, 1]
};

Hsl rgbToHsl(QRgb rgb);
// Each channel takes the nearest 8-bit value; `alpha` is 0..255.
QRgb hslToRgb(const Hsl& hsl, int alpha = 255);
