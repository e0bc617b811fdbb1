/*
 * Looks up text styles, mostly in the theme in force at the call, and copies font, colour and
 * shadow onto a plain-text label. The label keeps what it was given, so after a theme change
 * `applyStyle` has to run again with a newly fetched style.
 */
#include "app/widgetz/my_text.h"

#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLabel>

#include "app/theme/theme_factory.h"

TextStyle MyText::display1(const QWidget*) {
  return ThemeFactory::current().textTheme.headlineMedium;
}
TextStyle MyText::displayLarge(const QWidget*) { return TextStyle{QColor(), 24}; }
TextStyle MyText::title(const QWidget*) { return ThemeFactory::current().textTheme.titleLarge; }
TextStyle MyText::subtitle(const QWidget*) { return ThemeFactory::current().textTheme.titleSmall; }
TextStyle MyText::body2(const QWidget*) { return ThemeFactory::current().textTheme.bodyLarge; }
TextStyle MyText::body3(const QWidget*) { return ThemeFactory::current().textTheme.titleMedium; }

void MyText::applyStyle(QLabel* label, const TextStyle& style) {
  label->setFont(style.font(ThemeFactory::current().fontFamily));
  QPalette p = label->palette();
  // An invalid colour, as in `displayLarge`, leaves the label's own text colour in place.
  if (style.color.isValid()) p.setColor(QPalette::WindowText, style.color);
  label->setPalette(p);
  if (style.shadow) {
    auto* glow = new QGraphicsDropShadowEffect(label);
    glow->setColor(style.shadow->color);
    glow->setOffset(style.shadow->offset);
    glow->setBlurRadius(style.shadow->blur);
    label->setGraphicsEffect(glow);
  } else {
    // Qt deletes the previous effect here, so a restyled label loses its earlier glow.
    label->setGraphicsEffect(nullptr);
  }
}

QLabel* MyText::label(const QString& text, const TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  applyStyle(l, style);
  return l;
}
