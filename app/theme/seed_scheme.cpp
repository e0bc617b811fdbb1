/*
 * Builds a whole colour scheme by re-lighting a few key colours. A seed is first spread into five
 * keys, then each role takes a fixed tone of its key through toneOf, with the light or dark tone
 * chosen by brightness.
 */
#include "app/theme/seed_scheme.h"

#include <algorithm>

#include "app/theme/hsl.h"

QColor toneOf(QRgb key, double tone, double chroma) {
  Hsl hsl = rgbToHsl(key);
  hsl.s = std::clamp(hsl.s * chroma, 0.0, 1.0);
  hsl.l = std::clamp(tone / 100.0, 0.0, 1.0);
  return QColor::fromRgba(hslToRgb(hsl));
}

SchemeKeys keysFromSeed(QRgb seed) {
  const Hsl s = rgbToHsl(seed);
  auto turned = [&](double hueShift, double chroma) {
    Hsl h = s;
    // The sum may pass 360, which hslToRgb wraps: a seed at 330 degrees gives a tertiary at 30.
    h.h += hueShift;
    h.s *= chroma;
    return hslToRgb(h);
  };
  return {seed, turned(0, 0.35), turned(60, 0.5), qRgb(0xB3, 0x26, 0x1E), turned(0, 0.1)};
}

ColorScheme schemeFromKeys(const SchemeKeys& k, Brightness brightness, bool monochromeSurfaces) {
  const bool light = brightness == Brightness::light;
  const double neutralChroma = monochromeSurfaces ? 0.0 : 1.0;
  // Tones of a role family: the role, its "on" colour, its container and the container's "on".
  auto family = [&](QRgb key, QColor& role, QColor& on, QColor& container, QColor& onContainer) {
    role = toneOf(key, light ? 40 : 80);
    on = toneOf(key, light ? 100 : 20);
    container = toneOf(key, light ? 90 : 30);
    onContainer = toneOf(key, light ? 10 : 90);
  };
  ColorScheme c;
  family(k.primary, c.primary, c.onPrimary, c.primaryContainer, c.onPrimaryContainer);
  family(k.secondary, c.secondary, c.onSecondary, c.secondaryContainer, c.onSecondaryContainer);
  // The scheme holds tertiary as an optional, which cannot bind to family's QColor reference, so
  // it goes through a local.
  QColor tertiary;
  family(k.tertiary, tertiary, c.onTertiary, c.tertiaryContainer, c.onTertiaryContainer);
  c.tertiary = tertiary;
  family(k.error, c.error, c.onError, c.errorContainer, c.onErrorContainer);
  auto neutral = [&](double tone, double chroma = 1.0) {
    return toneOf(k.neutral, tone, chroma * neutralChroma);
  };
  c.surface = neutral(light ? 98 : 6);
  c.onSurface = neutral(light ? 10 : 90);
  // The 2.0 doubles the neutral key's saturation, up to the clamp in toneOf; with
  // monochromeSurfaces the product is still 0.
  c.onSurfaceVariant = neutral(light ? 30 : 80, 2.0);
  c.surfaceContainerLow = neutral(light ? 96 : 10);
  c.surfaceContainerHigh = neutral(light ? 92 : 17);
  c.surfaceContainerHighest = neutral(light ? 90 : 22);
  c.outline = neutral(light ? 50 : 60, 2.0);
  c.outlineVariant = neutral(light ? 80 : 30, 2.0);
  c.shadow = QColor(0, 0, 0);
  c.background = c.surface;
  c.onBackground = c.onSurface;
  return c;
}
