// The three validated inputs. Each widget is the input's state: it owns its text controller
// from creation until `dispose`, keeps the last error of `validate` and shows an error only
// through showValidationError / clearValidationError (typing does not clear it).
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>

#include "app/input/input_text_abstract.h"
#include "app/theme/theme.h"
#include "app/widgetz/std_widgetz.h"

// The host name in the host input's error text.
inline const QString kExampleRelayHost = QStringLiteral("relay.example.com");

class InputTextBase : public QWidget, public InputTextAbstract {
  Q_OBJECT

 public:
  ~InputTextBase() override;
  TextController* controller() override { return controller_; }
  void showValidationError() override;
  void clearValidationError() override;
  void dispose() override;

  std::optional<QString> lastError() const { return lastError_; }
  std::optional<QString> shownError() const { return shownError_; }
  QString label() const { return label_; }

 protected:
  struct BoxOptions {
    QString label;
    std::optional<QColor> fillColor;
    std::optional<int> maxLines;
    int minLines = 1;
    std::optional<TextStyle> style;
    std::optional<StdWidgetz::KeyboardType> keyboardType;
  };
  explicit InputTextBase(BoxOptions options, QWidget* parent = nullptr);
  // The field's text, or empty once disposed.
  QString currentText() const;
  void writeBack(const QString& text);
  void rebuild();

  std::optional<QString> lastError_;

 private:
  BoxOptions options_;
  QString label_;
  TextController* controller_;
  std::optional<QString> shownError_;
  QWidget* box_ = nullptr;
};

// A host: an IPv4 address or a DNS name, labelled "Host".
class InputTextIP final : public InputTextBase {
  Q_OBJECT

 public:
  explicit InputTextIP(std::optional<TextStyle> style = std::nullopt, QWidget* parent = nullptr);
  std::optional<QString> validate() override;
  // The error for an already trimmed text, none when it is a valid host.
  static std::optional<QString> check(const QString& trimmed);
};

// A port number up to 65535 with at most `maxDigits` digits, labelled "Port".
class InputTextNum final : public InputTextBase {
  Q_OBJECT

 public:
  static constexpr int kMaxValue = 65535;
  explicit InputTextNum(int maxDigits, std::optional<TextStyle> style = std::nullopt,
                        QWidget* parent = nullptr);
  std::optional<QString> validate() override;
  static std::optional<QString> check(const QString& trimmed, int maxDigits);

 private:
  int maxDigits_;
};

// Free text between a minimum and a maximum length, on one or several lines.
class InputTextLen final : public InputTextBase {
  Q_OBJECT

 public:
  struct Options {
    std::optional<QColor> fillColor;
    std::optional<int> maxLines;
    int minLines = 1;
    bool required = true;
  };
  InputTextLen(const QString& label, int minLength, int maxLength, std::optional<TextStyle> style,
               Options options, QWidget* parent = nullptr);
  std::optional<QString> validate() override;
  static std::optional<QString> check(const QString& trimmed, int minLength, int maxLength);

 private:
  int minLength_, maxLength_;
  bool required_;
};
