// The validated inputs of one form, in the order the form shows them.
//
//   InputFormManager form;
//   form.factories.push_back(InputTextFactory::ip());
//   form.factories.push_back(InputTextFactory::number(5));
//   for (QWidget* w : form.widgets()) layout->addWidget(w);
//   if (form.validateAll()) save(form.getValue(0), form.getValue(1));
//
// An input's state is reached through a guarded pointer: it is none before the form has built
// the input and after the input is gone, and the manager skips such inputs.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <functional>
#include <optional>
#include <vector>

#include "app/input/input_text.h"

class InputTextFactory {
 public:
  static InputTextFactory ip(std::optional<TextStyle> style = std::nullopt);
  static InputTextFactory number(int maxDigits, std::optional<TextStyle> style = std::nullopt);
  static InputTextFactory length(const QString& label, int minLength, int maxLength,
                                 std::optional<TextStyle> style = std::nullopt,
                                 InputTextLen::Options options = {});

  // The input's view, built on the first call and the same widget while it lives.
  QWidget* widget();
  // The input's state while it exists, else none.
  InputTextAbstract* inputAbstract() const;

 private:
  explicit InputTextFactory(std::function<InputTextBase*()> build) : build_(std::move(build)) {}

  std::function<InputTextBase*()> build_;
  QPointer<InputTextBase> key_;
};

class InputFormManager {
 public:
  std::vector<InputTextFactory> factories;

  QList<QWidget*> widgets();
  QList<InputTextAbstract*> inputs() const;
  // The input's current text, unchanged; empty for an index out of range or an input not built.
  QString getValue(int index) const;
  // Replaces the input's text when the index is in range and the input exists.
  void setValue(int index, const QString& text);
  // Validates every existing input (also after a failure), each showing or clearing its own
  // error; true when all of them are valid.
  bool validateAll();
  void dispose();

 private:
  InputTextAbstract* at(int index) const;
};
