/*
 * Turns a card button's kind into the look handed to KitButton; the theme's colours are read once,
 * when the button is built, and any kind but tonal gets the text look.
 */
#include "app/widgetz/card_buttons.h"

#include "app/theme/theme_factory.h"

namespace {

KitButton::Look cbLook(CardButton::Kind kind) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  KitButton::Look look;
  look.kind = KitButton::Kind::text;
  look.foreground = cs.primary;
  if (kind == CardButton::Kind::tonal) {
    look.kind = KitButton::Kind::tonal;
    look.background = cs.secondaryContainer;
    look.foreground = cs.onSecondaryContainer;
  }
  return look;
}

}  // namespace

CardButton::CardButton(Kind kind, const QString& label, QWidget* parent)
    : KitButton({}, label, cbLook(kind), parent) {}
