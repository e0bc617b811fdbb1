// The two buttons of the column cards and sheets: a text button ("Cancel") and a tonal filled
// one ("Save", "Delete"), in the theme's colours; a disabled one is drawn faded.
#pragma once

#include <QtWidgets/QWidget>

#include "app/widgetz/kit_button.h"

class CardButton final : public KitButton {
  Q_OBJECT

 public:
  enum class Kind { text, tonal };
  CardButton(Kind kind, const QString& label, QWidget* parent = nullptr);
};
