/*
 * Builds the text field of the validated inputs as a small widget tree: an outer box, a rounded
 * filled panel holding the label and one editor, and an optional error line under the panel. The
 * text belongs to the TextController: the editor starts from it, and two connections then carry
 * changes across in both directions. Colours and font are read from the current theme while the
 * box is being built.
 */
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "app/input/text_controller.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"

namespace {
constexpr double kInputBoxRadius = 6;

// The filled field: label on top, editor below, no border line.
class InputBoxField final : public QWidget {
 public:
  explicit InputBoxField(QColor fill) : fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kInputBoxRadius, kInputBoxRadius);
    p.fillPath(path, fill_);
  }

 private:
  QColor fill_;
};

void inputBoxSetEditorColors(QWidget* editor, const QColor& text) {
  QPalette pal = editor->palette();
  // Base is the role a text editor fills its background with, so a transparent one lets the
  // rounded panel show through.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, text);
  editor->setPalette(pal);
  editor->setAutoFillBackground(false);
  // The application's style sheet would otherwise paint the editor's own box over the fill.
  editor->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
}
}  // namespace

// The box is returned without a parent, so the caller has to place it in a layout or give it one.
QWidget* StdWidgetz::inputBox(QWidget* page, const QString& label, TextController* controller,
                              const std::optional<QString>& errorText,
                              std::optional<QColor> fillColor, std::optional<int> maxLines,
                              int minLines, const std::optional<TextStyle>& style,
                              std::optional<KeyboardType> keyboardType) {
  Q_UNUSED(page);
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& c = theme.scheme;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("InputBox"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* field = new InputBoxField(fillColor.value_or(c.surfaceContainerHighest));
  auto* inner = new QVBoxLayout(field);
  inner->setContentsMargins(12, 6, 12, 6);
  inner->setSpacing(0);
  auto* labelView = MyText::label(label, TextStyle{c.onSurfaceVariant, 12}, field);
  inner->addWidget(labelView);

  const TextStyle textStyle = style.value_or(theme.textTheme.bodyLarge);
  const QFont font = textStyle.font(theme.fontFamily);
  const QColor textColor = textStyle.color.isValid() ? textStyle.color : c.onSurface;
  // Two or more minimum lines bring the multi-line editor even without a keyboard type. With
  // minLines 1 and no type the result is a QLineEdit, and maxLines has no effect.
  const bool multiLine = minLines >= 2 || keyboardType == KeyboardType::multiline;
  if (multiLine) {
    auto* editor = new QPlainTextEdit(field);
    editor->setObjectName(QStringLiteral("InputBoxEditor"));
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(font);
    inputBoxSetEditorColors(editor, textColor);
    editor->setPlainText(controller->text());
    const int line = QFontMetrics(font).lineSpacing();
    // With a line spacing of 20, minLines 3 gives at least 68 pixels and maxLines 5 at most 108. A
    // minLines of 0 counts as one line.
    editor->setMinimumHeight(line * std::max(minLines, 1) + 8);
    if (maxLines) editor->setMaximumHeight(line * *maxLines + 8);
    QObject::connect(editor, &QPlainTextEdit::textChanged, controller,
                     [editor, controller] { controller->setText(editor->toPlainText()); });
    QObject::connect(controller, &TextController::textChanged, editor, [editor](const QString& t) {
      // Typing comes back here through the controller with the same text, and the comparison ends
      // the round trip. Setting the text again would also move the cursor to the start and clear
      // the undo history.
      if (editor->toPlainText() != t) editor->setPlainText(t);
    });
    inner->addWidget(editor);
    box->setFocusProxy(editor);
  } else {
    auto* editor = new QLineEdit(field);
    editor->setObjectName(QStringLiteral("InputBoxEditor"));
    editor->setFrame(false);
    editor->setFont(font);
    inputBoxSetEditorColors(editor, textColor);
    editor->setText(controller->text());
    // This is a hint for on-screen keyboards. No validator is set, so other characters can still
    // reach the controller.
    if (keyboardType == KeyboardType::number) editor->setInputMethodHints(Qt::ImhDigitsOnly);
    QObject::connect(editor, &QLineEdit::textChanged, controller,
                     [controller](const QString& t) { controller->setText(t); });
    QObject::connect(controller, &TextController::textChanged, editor, [editor](const QString& t) {
      if (editor->text() != t) editor->setText(t);
    });
    inner->addWidget(editor);
    box->setFocusProxy(editor);
  }
  column->addWidget(field);
  // An empty string still adds the line; only an absent value leaves it out.
  if (errorText) {
    auto* error = inputErrorLabel(*errorText, box);
    error->setObjectName(QStringLiteral("InputBoxError"));
    column->addWidget(error);
  }
  return box;
}

QLabel* StdWidgetz::inputErrorLabel(const QString& text, QWidget* parent) {
  auto* error = MyText::label(text, TextStyle{ThemeFactory::current().scheme.error, 12}, parent);
  error->setWordWrap(true);
  // The same 12 pixels as the panel's side margins, which lines the message up with the label.
  error->setContentsMargins(12, 0, 12, 0);
  return error;
}
