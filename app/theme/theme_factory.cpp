#include "app/theme/theme_factory.h"

#include <QtWidgets/QApplication>
#include <algorithm>
#include <array>
#include <functional>

#include "app/theme/theme_builders.h"

namespace {
Theme& themeInForce() {
  static Theme theme = ThemeFactory::getTheme(ThemeOptions::vornel, false);
  return theme;
}

uint64_t& themesApplied() {
  static uint64_t count = 0;
  return count;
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

uint64_t ThemeFactory::generation() { return themesApplied(); }

QPalette ThemeFactory::palette(const Theme& t) {
  const ColorScheme& c = t.scheme;
  // Every text role reads on the ground it is drawn on, whatever the theme's colours. Qt draws
  // drop-downs (their values and placeholders) on the button role: a surface tone, not the
  // theme's legacy button colour (its primary colour in several themes, which no text of the
  // primary colour or placeholder reads on). A selected row draws on the highlight.
  const QColor window = t.scaffoldBackground;
  const QColor base = composeOver(c.surface, window);
  const QColor button = composeOver(c.surfaceContainerHigh, window);
  // Styles draw a raised control in a lighter, greyer tone of the button role (most where it is
  // dark): its text must read on that too.
  QColor raised = button.lighter(100 + std::max(1, (180 - qGray(button.rgb())) / 6));
  raised.setHsv(raised.hue(), raised.saturation() * 3 / 4, raised.value());
  QPalette p;
  p.setColor(QPalette::Window, t.scaffoldBackground);
  p.setColor(QPalette::WindowText, readableTextColor(c.onSurface, {window}));
  p.setColor(QPalette::Base, c.surface);
  p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
  p.setColor(QPalette::Text, readableTextColor(c.onSurface, {base}));
  p.setColor(QPalette::PlaceholderText,
             readableTextColor(c.onSurfaceVariant, {base, button, raised}));
  p.setColor(QPalette::Button, c.surfaceContainerHigh);
  p.setColor(QPalette::ButtonText, readableTextColor(c.primary, {button, raised}));
  p.setColor(QPalette::BrightText, c.error);
  p.setColor(QPalette::Highlight, c.primary);
  p.setColor(QPalette::HighlightedText,
             readableTextColor(c.onPrimary, {composeOver(c.primary, base)}));
  p.setColor(QPalette::Link, c.primary);
  p.setColor(QPalette::ToolTipBase, c.surfaceContainerHigh);
  p.setColor(QPalette::ToolTipText, c.onSurface);
  p.setColor(QPalette::Light, c.surfaceContainerHighest);
  p.setColor(QPalette::Mid, c.outlineVariant);
  p.setColor(QPalette::Dark, c.outline);
  p.setColor(QPalette::Shadow, c.shadow);
  return p;
}

QString ThemeFactory::cssColor(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

TextStyle ThemeFactory::appBarTitleStyle(const Theme& t) {
  TextStyle style = t.appBar.titleStyle.color.isValid() ? t.appBar.titleStyle : t.textTheme.titleLarge;
  const QColor wanted = style.color.isValid() ? style.color : t.scheme.onSurface;
  style.color = readableTextColor(wanted, {composeOver(t.appBar.background, t.scaffoldBackground)});
  return style;
}

QString ThemeFactory::styleSheet(const Theme& t) {
  const ColorScheme& c = t.scheme;
  QString css;
  // No ripple: a pressed control is tinted with the highlight colour.
  css += QStringLiteral("QPushButton:pressed, QToolButton:pressed { background-color: %1; }\n")
             .arg(cssColor(t.highlightColor));
  css += QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; }\n")
             .arg(cssColor(c.onSurface), cssColor(c.surfaceContainerHigh),
                  cssColor(c.outlineVariant));
  if (t.divider) {
    css += QStringLiteral("QFrame[frameShape=\"4\"] { color: %1; max-height: %2px; }\n")
               .arg(cssColor(t.divider->color))
               .arg(qMax(1, qRound(t.divider->thickness)));
  }
  return css;
}

void ThemeFactory::apply(const Theme& theme) {
  themeInForce() = theme;
  ++themesApplied();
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
