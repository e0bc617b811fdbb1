// What every validated input offers its form: its text, a check of the text, and its own error
// text under the field.
#pragma once

#include <QtCore/QString>
#include <optional>

class TextController;

class InputTextAbstract {
 public:
  virtual ~InputTextAbstract() = default;
  // The field's text; none after `dispose`.
  virtual TextController* controller() = 0;
  // Checks the current text, keeps the error text and returns it; none when the text is valid.
  virtual std::optional<QString> validate() = 0;
  // Shows the kept error under the field, when there is one.
  virtual void showValidationError() = 0;
  virtual void clearValidationError() = 0;
  // Releases the text controller.
  virtual void dispose() = 0;
};
