// Colour schemes derived from key colours through HSL tones: Qt has no seed-scheme generator, so
// the roles a theme does not list come from these tones (a tone is a lightness 0..100 at the key's
// hue). The themes then set their listed roles exactly.
#pragma once

#include <QtGui/QRgb>

#include "app/theme/theme.h"

struct SchemeKeys {
  QRgb primary;
  QRgb secondary;
  QRgb tertiary;
  QRgb error;
  QRgb neutral;  // hue and saturation of surfaces and outlines
};

// Keys for a single seed: secondary and tertiary turn the seed's hue and soften it, the way
// tonal palettes do; neutral surfaces keep a trace of the seed's hue.
SchemeKeys keysFromSeed(QRgb seed);

// A full scheme for `brightness` from `keys`; `monochromeSurfaces` makes surfaces pure greys.
ColorScheme schemeFromKeys(const SchemeKeys& keys, Brightness brightness,
                           bool monochromeSurfaces = false);

// The colour at `tone` (0..100) of `key`'s hue, its saturation scaled by `chroma`.
QColor toneOf(QRgb key, double tone, double chroma = 1.0);
