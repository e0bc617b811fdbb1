/*
 * Builds the inputs of a form on demand and reads, fills, validates and disposes them by position.
 * A factory holds a build function and a guarded pointer to what it built; the manager reaches
 * inputs through that pointer, so widgets() has to run before the other calls have anything to act
 * on.
 */
#include "app/input/input_form_manager.h"

#include "app/input/text_controller.h"

InputTextFactory InputTextFactory::ip(std::optional<TextStyle> style) {
  return InputTextFactory([style] { return new InputTextIP(style); });
}

InputTextFactory InputTextFactory::number(int maxDigits, std::optional<TextStyle> style) {
  return InputTextFactory([maxDigits, style] { return new InputTextNum(maxDigits, style); });
}

// The lambda runs later, in widget(), so it captures copies; a reference to the label could be
// gone by then.
InputTextFactory InputTextFactory::length(const QString& label, int minLength, int maxLength,
                                          std::optional<TextStyle> style,
                                          InputTextLen::Options options) {
  return InputTextFactory(
      [=] { return new InputTextLen(label, minLength, maxLength, style, options); });
}

// The pointer turns null when the widget is deleted, so a later call builds a fresh input without
// the old text. The new widget has no parent until the caller places it.
QWidget* InputTextFactory::widget() {
  if (!key_) key_ = build_();
  return key_;
}

InputTextAbstract* InputTextFactory::inputAbstract() const { return key_.data(); }

QList<QWidget*> InputFormManager::widgets() {
  QList<QWidget*> out;
  for (auto& f : factories) out.append(f.widget());
  return out;
}

// Inputs not built stay in the list as null, so that positions match `factories`; callers must
// test each entry.
QList<InputTextAbstract*> InputFormManager::inputs() const {
  QList<InputTextAbstract*> out;
  for (const auto& f : factories) out.append(f.inputAbstract());
  return out;
}

InputTextAbstract* InputFormManager::at(int index) const {
  if (index < 0 || index >= static_cast<int>(factories.size())) return nullptr;
  return factories[static_cast<size_t>(index)].inputAbstract();
}

QString InputFormManager::getValue(int index) const {
  InputTextAbstract* input = at(index);
  TextController* c = input ? input->controller() : nullptr;
  return c ? c->text() : QString();
}

void InputFormManager::setValue(int index, const QString& text) {
  InputTextAbstract* input = at(index);
  if (TextController* c = input ? input->controller() : nullptr) c->setText(text);
}

bool InputFormManager::validateAll() {
  bool valid = true;
  for (InputTextAbstract* input : inputs()) {
    if (!input) continue;
    // validate returns the error, so a value here means the input is invalid.
    if (input->validate()) {
      input->showValidationError();
      valid = false;
    } else {
      input->clearValidationError();
    }
  }
  return valid;
}

void InputFormManager::dispose() {
  for (InputTextAbstract* input : inputs()) {
    if (input) input->dispose();
  }
}
