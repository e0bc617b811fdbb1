#include "app/widgetz/card_buttons.h"

#include <QtCore/QEvent>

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

void CardButton::changeEvent(QEvent* e) {
  KitButton::changeEvent(e);
  if (e->type() != QEvent::EnabledChange) return;
  // Faded by its own painter: a graphics effect here would nest inside the overlay's fade.
  setPaintOpacity(isEnabled() ? 1.0 : 0.38);
}
