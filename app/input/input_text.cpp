/*
 * Implements the text inputs of a form: a shared base that draws the field and its error, and
 * three kinds that differ in their check. The text lives in a controller outside the visible box,
 * so the box can be thrown away and rebuilt whenever the shown error changes. validate trims the
 * text, writes it back and records the error without drawing it; showValidationError or
 * clearValidationError then changes what the user sees. After dispose the controller is null and
 * these steps leave the field alone.
 */
#include "app/input/input_text.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "app/input/text_controller.h"

// label_ is read from options_, not from the moved parameter, which relies on options_ being
// declared before it. The layout must exist before rebuild, which adds the box to it.
InputTextBase::InputTextBase(BoxOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      label_(options_.label),
      controller_(new TextController(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

InputTextBase::~InputTextBase() = default;

QString InputTextBase::currentText() const { return controller_ ? controller_->text() : QString(); }

void InputTextBase::writeBack(const QString& text) {
  if (controller_) controller_->setText(text);
}

// Shows the error of the last validate, so that has to run first; with none recorded the box stays
// as it is.
void InputTextBase::showValidationError() {
  if (!lastError_) return;
  shownError_ = lastError_;
  rebuild();
}

void InputTextBase::clearValidationError() {
  shownError_.reset();
  rebuild();
}

// The box goes before the controller it was built on. A second call returns at once.
void InputTextBase::dispose() {
  if (!controller_) return;
  delete box_;
  box_ = nullptr;
  delete controller_;
  controller_ = nullptr;
}

void InputTextBase::rebuild() {
  if (!controller_) return;
  QWidget* next = StdWidgetz::inputBox(this, options_.label, controller_, shownError_,
                                       options_.fillColor, options_.maxLines, options_.minLines,
                                       options_.style, options_.keyboardType);
  // Asked before the old box is deleted, since afterwards there is no telling whether it held the
  // focus.
  const bool hadFocus = box_ && box_->isAncestorOf(QApplication::focusWidget());
  if (box_) {
    delete layout()->replaceWidget(box_, next);  // the old box's layout item is ours
    delete box_;
  } else {
    layout()->addWidget(next);
  }
  box_ = next;
  if (hadFocus) box_->setFocus();
}

InputTextIP::InputTextIP(std::optional<TextStyle> style, QWidget* parent)
    : InputTextBase({QStringLiteral("Host"), std::nullopt, std::nullopt, 1, style, std::nullopt},
                    parent) {}

std::optional<QString> InputTextIP::check(const QString& trimmed) {
  // Each of the four numbers is 0 to 255 (one or two leading zeros allowed). The alternatives
  // are grouped before the dot, so 250 to 255 are accepted in every place, not only the last.
  static const QRegularExpression ipv4(QStringLiteral(
      R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)"));
  static const QRegularExpression hostname(QStringLiteral(
      R"(^[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\.[a-zA-Z]{2,}$)"));
  if (trimmed.isEmpty()) return QStringLiteral("Input cannot be empty");
  if (ipv4.match(trimmed).hasMatch() || hostname.match(trimmed).hasMatch()) return std::nullopt;
  return QStringLiteral("Invalid IP address or hostname (192.168.1.1 or %1)")
      .arg(kExampleRelayHost);
}

std::optional<QString> InputTextIP::validate() {
  lastError_.reset();
  const QString trimmed = currentText().trimmed();
  // The validated text is what the form reads afterwards.
  writeBack(trimmed);
  // The trimmed text has been written back by now, so the field keeps it even when this check
  // fails.
  lastError_ = check(trimmed);
  return lastError_;
}

InputTextNum::InputTextNum(int maxDigits, std::optional<TextStyle> style, QWidget* parent)
    : InputTextBase({QStringLiteral("Port"), std::nullopt, std::nullopt, 1, style,
                     StdWidgetz::KeyboardType::number},
                    parent),
      maxDigits_(maxDigits) {}

// The tests run from the cheapest to the most specific, and the first failure gives the message.
// With maxDigits 5, "123456" is too long, "12a" is not a number, "70000" has a fitting length but
// exceeds 65535, and "-5" is not positive.
std::optional<QString> InputTextNum::check(const QString& trimmed, int maxDigits) {
  if (trimmed.isEmpty()) return QStringLiteral("Input cannot be empty");
  if (trimmed.size() > maxDigits) {
    return QStringLiteral("Input must not exceed %1 numbers").arg(maxDigits);
  }
  bool ok = false;
  // Parsed as 64 bits, so a number well above the port limit still gets the message about the
  // maximum rather than the one about an invalid number.
  const qlonglong value = trimmed.toLongLong(&ok, 10);
  if (!ok) return QStringLiteral("Input must be a valid number");
  if (value > kMaxValue) return QStringLiteral("Value must not exceed %1").arg(kMaxValue);
  // Port 0 is no port a relay can listen on.
  if (value <= 0) return QStringLiteral("Value must be a positive number");
  return std::nullopt;
}

std::optional<QString> InputTextNum::validate() {
  lastError_.reset();
  const QString trimmed = currentText().trimmed();
  writeBack(trimmed);
  lastError_ = check(trimmed, maxDigits_);
  return lastError_;
}

InputTextLen::InputTextLen(const QString& label, int minLength, int maxLength,
                           std::optional<TextStyle> style, Options options, QWidget* parent)
    : InputTextBase(
          {label, options.fillColor, options.maxLines, options.minLines, style, std::nullopt},
          parent),
      minLength_(minLength),
      maxLength_(maxLength),
      required_(options.required) {}

// Both bounds are inclusive: with 3 and 10, texts of 3 and of 10 characters pass. An empty text is
// refused even when the minimum is 0. The length counts UTF-16 units, so an emoji may count as two
// or more.
std::optional<QString> InputTextLen::check(const QString& trimmed, int minLength, int maxLength) {
  if (trimmed.isEmpty()) {
    return QStringLiteral("required, minimum %1 characters, no whitespace").arg(minLength);
  }
  if (trimmed.size() < minLength) {
    return QStringLiteral("Input must be at least %1 characters long").arg(minLength);
  }
  if (trimmed.size() > maxLength) {
    return QStringLiteral("Input must be less than %1 characters long").arg(maxLength);
  }
  return std::nullopt;
}

std::optional<QString> InputTextLen::validate() {
  // An optional field left empty has to pass here, because check refuses an empty text whatever
  // the minimum.
  if (!required_ && currentText().isEmpty()) return std::nullopt;
  lastError_.reset();
  const QString trimmed = currentText().trimmed();
  writeBack(trimmed);
  lastError_ = check(trimmed, minLength_, maxLength_);
  return lastError_;
}
