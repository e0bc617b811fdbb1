#include "app/theme/theme_factory.h"

#include <QtWidgets/QApplication>
#include <array>
#include <functional>

#include "app/theme/theme_builders.h"

namespace {
Theme& themeInForce() {
  static Theme theme = ThemeFactory::getTheme(ThemeOptions::vornel, false);
  return theme;
}

QString themeCssColor(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}
}  // namespace

namespace {
struct ThemeBuilderPair {
  std::function<Theme(bool)> light, dark;
};

// The builders of each option, in the enumeration's order.
const ThemeBuilderPair& themeBuildersOf(ThemeOptions option) {
  static const std::array<ThemeBuilderPair, 5> builders = {{
      {getCyberPindleLight, getCyberPindleDark},
      {[](bool) { return AppThemeHippieBlue::light(); },
       [](bool) { return AppThemeHippieBlue::dark(); }},
      {getHackerLightTheme, getHackerDarkTheme},
      {getCyberpunkLightTheme, getCyberpunkDarkTheme},
      {getRetroLightTheme, getRetroDarkTheme},
  }};
  const auto index = static_cast<size_t>(themeOptionIndex(option));
  return index < builders.size() ? builders[index] : builders[0];
}
}  // namespace

Theme ThemeFactory::getTheme(ThemeOptions option, bool themeFont) {
  return applySolidTapEffect(themeBuildersOf(option).light(themeFont));
}

Theme ThemeFactory::getDarkTheme(ThemeOptions option, bool themeFont) {
  return applySolidTapEffect(themeBuildersOf(option).dark(themeFont));
}

Theme ThemeFactory::applySolidTapEffect(Theme theme) {
  theme.splash = false;
  theme.splashColor = Qt::transparent;
  theme.highlightColor = withOpacity(theme.scheme.primary, 0.12);
  return theme;
}

const Theme& ThemeFactory::current() { return themeInForce(); }

QPalette ThemeFactory::palette(const Theme& t) {
  const ColorScheme& c = t.scheme;
  QPalette p;
  p.setColor(QPalette::Window, t.scaffoldBackground);
  p.setColor(QPalette::WindowText, c.onSurface);
  p.setColor(QPalette::Base, c.surface);
  p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
  p.setColor(QPalette::Text, c.onSurface);
  p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
  p.setColor(QPalette::Button, t.buttonColor.value_or(c.surfaceContainerHigh));
  p.setColor(QPalette::ButtonText, c.primary);
  p.setColor(QPalette::BrightText, c.error);
  p.setColor(QPalette::Highlight, c.primary);
  p.setColor(QPalette::HighlightedText, c.onPrimary);
  p.setColor(QPalette::Link, c.primary);
  p.setColor(QPalette::ToolTipBase, c.surfaceContainerHigh);
  p.setColor(QPalette::ToolTipText, c.onSurface);
  p.setColor(QPalette::Light, c.surfaceContainerHighest);
  p.setColor(QPalette::Mid, c.outlineVariant);
  p.setColor(QPalette::Dark, c.outline);
  p.setColor(QPalette::Shadow, c.shadow);
  return p;
}

QString ThemeFactory::styleSheet(const Theme& t) {
  const ColorScheme& c = t.scheme;
  QString css;
  // No ripple: a pressed control is tinted with the highlight colour.
  css += QStringLiteral("QPushButton:pressed, QToolButton:pressed { background-color: %1; }\n")
             .arg(themeCssColor(t.highlightColor));
  css += QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; }\n")
             .arg(themeCssColor(c.onSurface), themeCssColor(c.surfaceContainerHigh),
                  themeCssColor(c.outlineVariant));
  if (t.divider) {
    css += QStringLiteral("QFrame[frameShape=\"4\"] { color: %1; max-height: %2px; }\n")
               .arg(themeCssColor(t.divider->color))
               .arg(qMax(1, qRound(t.divider->thickness)));
  }
  return css;
}

void ThemeFactory::apply(const Theme& theme) {
  themeInForce() = theme;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  // The family follows the theme; the default face is remembered from before the first change.
  static const QFont defaultFont = QApplication::font();
  QFont font = defaultFont;
  if (!theme.fontFamily.isEmpty()) font.setFamilies({theme.fontFamily});
  QApplication::setFont(font);
  QApplication::setPalette(palette(theme));
  app->setStyleSheet(styleSheet(theme));
}
