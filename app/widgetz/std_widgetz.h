// The shared building blocks of every page: sheet buttons, confirmation dialogs and the
// validated text field. A "page" argument is any widget of the page: the kit finds its window,
// insets and theme from it.
#pragma once

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <functional>
#include <optional>

#include "app/theme/theme.h"

class KitButton;
class QLabel;
class QWidget;
class TextController;

struct SecondaryButtonOptions {
  std::optional<QColor> backgroundColor;
  std::optional<QColor> foregroundColor;  // default: the theme's on-surface colour
  bool isProcessing = false;
  QWidget* processingWidget = nullptr;  // taken by the button
  bool shrinkWrap = false;
};

class StdWidgetz {
 public:
  // The window's height minus the top inset minus 20.
  static int sheetMaxHeight(const QWidget* page);
  // A frameless area that scrolls `content` (taken) up and down, the page showing through.
  static QWidget* plainScrollArea(QWidget* content, const QString& objectName);

  static KitButton* sheetSecondaryButton(QWidget* page, const QIcon& icon, const QString& label,
                                         std::function<void()> onTap,
                                         SecondaryButtonOptions options = {});
  // "Cancel" and the main button side by side; while processing both are invisible and the row
  // takes no taps.
  static QWidget* sheetActionButtons(QWidget* page, bool processing, std::function<void()> onCancel,
                                     std::function<void()> onMain, const QIcon& mainIcon,
                                     const QString& mainLabel,
                                     std::optional<QColor> primaryColor = std::nullopt);

  // "no" first, then "yes"; true only for "yes" (a dismissed dialog gives false).
  static QCoro::Task<bool> showNoYesDialog(QWidget* page, const QString& message,
                                           const QString& noLabel, const QString& title,
                                           const QString& yesLabel);
  static inline const QString kRelayExistsTitle = QStringLiteral("Relay Already Exists");
  static inline const QString kRelayExistsMessage =
      QStringLiteral("This relay is already in your app. Update its credentials?");
  // kRelayExistsTitle: "Update" first, then "Cancel"; true for "Update".
  static QCoro::Task<bool> showYesNoDialog(QWidget* page);
  // The card both dialogs show: title, message, and the "no" button first when `noFirst`.
  // Its buttons close the modal that holds it with false ("no") or true ("yes").
  static QWidget* dialogCard(bool noFirst, const QString& title, const QString& message,
                             const QString& noLabel, const QString& yesLabel);

  enum class KeyboardType { text, number, multiline };
  // The filled text field of the validated inputs, bound to `controller`.
  static QWidget* inputBox(QWidget* page, const QString& label, TextController* controller,
                           const std::optional<QString>& errorText, std::optional<QColor> fillColor,
                           std::optional<int> maxLines, int minLines,
                           const std::optional<TextStyle>& style,
                           std::optional<KeyboardType> keyboardType = std::nullopt);
  // The message under a field that failed its check, as the validated inputs show it (error
  // colour, 12 px, indented to the field's text); plain text.
  static QLabel* inputErrorLabel(const QString& text, QWidget* parent = nullptr);

 private:
  static QCoro::Task<bool> showDialog(QWidget* page, bool noFirst, const QString& title,
                                      const QString& message, const QString& noLabel,
                                      const QString& yesLabel);
};
