/*
 * Turns eight anchor colours per theme and brightness into a closed ring of 128 colours and hands
 * the rings out by reference. A request goes from getColors128 to colorPalettes, whose first call
 * runs the ten generators. Each generator only supplies anchors to generateColorGradient, which
 * blends neighbours through lerpColor at eased steps. The finished map is the one piece of shared
 * state and is not written again; shuffleColors works on a copy.
 */
#include <QtCore/QRandomGenerator>
#include <algorithm>

#include "app/theme/hsl.h"
#include "app/theme/theme_factory.h"

// Both halves give 0.5 at t = 0.5, so the curve has no jump. t = 0.25 gives 4 * 0.015625 = 0.0625,
// and t = 0.75 gives u = -0.5 and so 0.9375, its mirror image.
double ThemeFactory::easeInOutCubic(double t) {
  if (t < 0.5) return 4 * t * t * t;
  const double u = 2 * t - 2;
  return u * u * u / 2 + 1;
}

QRgb ThemeFactory::lerpColor(QRgb a, QRgb b, double e) {
  const Hsl x = rgbToHsl(a), y = rgbToHsl(b);
  const Hsl mid{x.h + (y.h - x.h) * e, x.s + (y.s - x.s) * e, x.l + (y.l - x.l) * e};
  // Alpha is blended from its 0 to 255 value and rounded at the end: 255 and 0 at e = 0.5 give
  // 127.5, stored as 128.
  const double alpha = (qAlpha(a) + (qAlpha(b) - qAlpha(a)) * e) / 255.0;
  return hslToRgb(mid, static_cast<int>(std::lround(alpha * 255)));
}

ThemeFactory::Palette ThemeFactory::generateColorGradient(const Anchors& anchors) {
  constexpr int kStepsPerSegment = 16;
  Palette out;
  out.reserve(anchors.size() * kStepsPerSegment);
  for (size_t i = 0; i < anchors.size(); ++i) {
    // The modulo joins the last anchor to the first (7 + 1 becomes 0), so a view that runs past
    // colour 127 back to 0 sees no break.
    const QRgb from = anchors[i], to = anchors[(i + 1) % anchors.size()];
    // j stops at 15, before the segment's end, because the next segment starts with that anchor.
    // Anchor i therefore sits at colour 16 * i, and j = 8 is the midpoint between two anchors.
    for (int j = 0; j < kStepsPerSegment; ++j) {
      out.push_back(lerpColor(from, to, easeInOutCubic(static_cast<double>(j) / kStepsPerSegment)));
    }
  }
  return out;
}

ThemeFactory::Palette ThemeFactory::generatePindleColors128Light() {
  return generateColorGradient({0xFF1E90FF, 0xFF00FFFF, 0xFF20B2AA, 0xFF1F2A38, 0xFF4169E1,
                                0xFF87CEEB, 0xFF7FFFD4, 0xFF4682B4});
}
// Only the third and fourth anchors differ from the light list, so colours 17 to 63 change and the
// rest match.
ThemeFactory::Palette ThemeFactory::generatePindleColors128Dark() {
  return generateColorGradient({0xFF1E90FF, 0xFF00FFFF, 0xFFB0E0E6, 0xFF4A6FA5, 0xFF4169E1,
                                0xFF87CEEB, 0xFF7FFFD4, 0xFF4682B4});
}
ThemeFactory::Palette ThemeFactory::generateHippieBlueColors128Light() {
  return generateColorGradient({0xFF5E72E4, 0xFF825EE4, 0xFFCCCCFF, 0xFFFFFDD0, 0xFF4B0082,
                                0xFF11CDEF, 0xFFEE82EE, 0xFFE6E6FA});
}
ThemeFactory::Palette ThemeFactory::generateHippieBlueColors128Dark() {
  return generateColorGradient({0xFF5E72E4, 0xFF825EE4, 0xFFCCCCFF, 0xFFFFFFFF, 0xFF4B0082,
                                0xFF11CDEF, 0xFFEE82EE, 0xFFE6E6FA});
}
ThemeFactory::Palette ThemeFactory::generateHackerColors128Light() {
  return generateColorGradient({0xFF00FF00, 0xFF00AA00, 0xFF32CD32, 0xFF008800, 0xFF228B22,
                                0xFF668368, 0xFF2E8B57, 0xFF98FB98});
}
// Only the sixth anchor differs from the light list, which changes colours 65 to 95.
ThemeFactory::Palette ThemeFactory::generateHackerColors128Dark() {
  return generateColorGradient({0xFF00FF00, 0xFF00AA00, 0xFF32CD32, 0xFF008800, 0xFF228B22,
                                0xFFF0F0E8, 0xFF2E8B57, 0xFF98FB98});
}
ThemeFactory::Palette ThemeFactory::generateCyberpunkColors128Light() {
  return generateColorGradient({0xFF00FFFF, 0xFFFF00FF, 0xFF0099FF, 0xFFBB00FF, 0xFFFF1493,
                                0xFF0A0A14, 0xFF8B00FF, 0xFF440099});
}
ThemeFactory::Palette ThemeFactory::generateCyberpunkColors128Dark() {
  return generateColorGradient({0xFF00FFFF, 0xFFFF00FF, 0xFF0099FF, 0xFFBB00FF, 0xFFFF1493,
                                0xFF7777F4, 0xFF8B00FF, 0xFF440099});
}
ThemeFactory::Palette ThemeFactory::generateRetroColors128Light() {
  return generateColorGradient({0xFFFF6600, 0xFF0A2A4A, 0xFFFF7F50, 0xFFF3DFB7, 0xFF008080,
                                0xFF00AEEF, 0xFF847E69, 0xFF003D3D});
}
ThemeFactory::Palette ThemeFactory::generateRetroColors128Dark() {
  return generateColorGradient({0xFFFF6600, 0xFF0A2A4A, 0xFFFF7F50, 0xFFF8DBA1, 0xFF008080,
                                0xFF00AEEF, 0xFF413101, 0xFF013A3A});
}

const std::map<ThemeOptions, std::map<QString, ThemeFactory::Palette>>&
ThemeFactory::colorPalettes() {
  // A function-local static: the lambda runs once, on the first call, and references into the map
  // stay valid until the process ends.
  static const auto palettes = [] {
    std::map<ThemeOptions, std::map<QString, Palette>> m;
    auto put = [&](ThemeOptions o, Palette light, Palette dark) {
      m[o] = {{QStringLiteral("light"), std::move(light)},
              {QStringLiteral("dark"), std::move(dark)}};
    };
    put(ThemeOptions::vornel, generatePindleColors128Light(), generatePindleColors128Dark());
    put(ThemeOptions::hippieblue, generateHippieBlueColors128Light(),
        generateHippieBlueColors128Dark());
    put(ThemeOptions::hacker, generateHackerColors128Light(), generateHackerColors128Dark());
    put(ThemeOptions::cyberpunk, generateCyberpunkColors128Light(),
        generateCyberpunkColors128Dark());
    put(ThemeOptions::retro, generateRetroColors128Light(), generateRetroColors128Dark());
    return m;
  }();
  return palettes;
}

const ThemeFactory::Palette& ThemeFactory::getColors128(ThemeOptions option,
                                                        Brightness brightness) {
  const QString key =
      brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
  const auto& all = colorPalettes();
  if (auto it = all.find(option); it != all.end()) {
    if (auto k = it->second.find(key); k != it->second.end()) return k->second;
  }
  // An option without an entry falls back to vornel, for which both keys were stored above, so
  // these lookups find their palette.
  return all.at(ThemeOptions::vornel).at(key);
}

ThemeFactory::Palette ThemeFactory::shuffleColors(const Palette& colors) {
  Palette out = colors;
  // Fisher-Yates with the system's generator: every order equally likely.
  for (size_t i = out.size(); i > 1; --i) {
    // The bound is exclusive, so j lies in 0 to i - 1 and may equal i - 1, which leaves that
    // colour in place.
    const size_t j = QRandomGenerator::global()->bounded(static_cast<quint64>(i));
    std::swap(out[i - 1], out[j]);
  }
  return out;
}
