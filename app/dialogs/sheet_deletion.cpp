/*
 * Runs the deletion confirmed in a sheet and builds the widgets such a sheet is drawn from. The
 * run is a coroutine that reaches the sheet through the callbacks of its view, because the sheet
 * may go away while a step is awaited. Drawing comes in two halves: beginDeleteSheet swaps the old
 * content for a new one and hands out a frame, the caller fills its bodyColumn, and endDeleteSheet
 * adds the body and buttons and puts the content into the sheet. The note, divider and option
 * builders return rows without a parent, for the caller to place in a layout.
 */
#include "app/dialogs/sheet_deletion.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "core/utilz/qlog.h"

// Both arguments are taken by value so that the coroutine frame owns them; references could dangle
// once the first co_await suspends and the caller moves on.
QCoro::Task<void> runSheetDeletion(SheetDeletionView view, SheetDeletion deletion) {
  // Tested before setBusy, so that a run without a record does not leave the sheet busy.
  if (!deletion.record) co_return;
  // This call does not ask `shown` first, so the run must be started while the sheet lives.
  view.setBusy(true);
  bool deleted = false;
  std::string error;
  // Kept apart from the text, since what() may be empty for a real exception.
  bool threw = false;
  try {
    // A step that answers false is passed over, but one that throws leaves the loop: if the second
    // of three throws, the first stays deleted and neither the third nor the record is tried.
    for (const SheetDeletion::Step& step : deletion.dependents) co_await step();
    deleted = co_await deletion.record();
  } catch (const std::exception& e) {
    threw = true;
    error = e.what();
  }
  if (threw) {
    Qlog::log().error(deletion.logTag + " Error: " + error);
    GlobalUIAlert::showError(deletion.errorText(QString::fromStdString(error)),
                             SheetDeletion::kErrorAlert);
    // The sheet may have been destroyed during an await, and setBusy writes straight into it, so
    // `shown` has to be asked again here.
    if (view.shown()) view.setBusy(false);
    co_return;
  }
  if (view.shown()) view.close();
  if (deleted)
    GlobalUIAlert::showSuccess(deletion.deletedText, SheetDeletion::kSuccessAlert);
  else
    GlobalUIAlert::showError(deletion.failedText, SheetDeletion::kErrorAlert);
}

DeleteSheetFrame beginDeleteSheet(QWidget* sheet, QWidget*& content, const QString& title,
                                  const QString& bodyName) {
  if (content) {
    // Hiding takes the old content off the screen at once, while deleteLater keeps it alive until
    // the event loop runs, so a redraw started from a signal of one of its widgets does not delete
    // the sender.
    content->hide();
    content->deleteLater();
  }
  content = new QWidget(sheet);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  TextStyle titleStyle = MyText::title(sheet);
  titleStyle.weight = 700;
  auto* header = MyText::label(title, titleStyle);
  header->setWordWrap(true);
  header->setAlignment(Qt::AlignCenter);
  column->addWidget(header);
  // The body has no parent until endDeleteSheet adds it to the column, so each begin needs its
  // matching end.
  auto* body = new QWidget;
  body->setObjectName(bodyName);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(10);
  return {sheet, content, column, body, bodyColumn};
}

void endDeleteSheet(const DeleteSheetFrame& frame, bool busy, std::function<void()> onCancel,
                    std::function<void()> onDelete) {
  relaySheetBusy(frame.body, busy);
  frame.column->addWidget(frame.body);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  frame.column->addWidget(StdWidgetz::sheetActionButtons(
      frame.sheet, busy, std::move(onCancel), std::move(onDelete),
      relayIcon(RelayIcon::bin, cs.onError), QStringLiteral("Delete"), cs.error));
  // The cast is unchecked: the sheet's own layout must exist and be a QVBoxLayout. The content was
  // already a child of the sheet, but takes its place in the layout only here.
  static_cast<QVBoxLayout*>(frame.sheet->layout())->addWidget(frame.content);
  frame.sheet->updateGeometry();
}

QWidget* deleteSheetNote(const QWidget* page, const QString& text, const QString& objectName) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* note = new QWidget;
  note->setObjectName(objectName);
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setPixmap(relayIconPixmap(RelayIcon::info, cs.onSurfaceVariant, 18));
  row->addWidget(icon, 0, Qt::AlignTop);
  TextStyle style = MyText::subtitle(page);
  style.color = cs.onSurfaceVariant;
  auto* label = MyText::label(text, style);
  label->setWordWrap(true);
  // Without this test an unnamed note would still get a label named "Text".
  if (!objectName.isEmpty()) label->setObjectName(objectName + QStringLiteral("Text"));
  row->addWidget(label, 1);
  return note;
}

QWidget* deleteSheetDivider(const QWidget* page, const QString& label) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  TextStyle style = MyText::subtitle(page);
  style.color = cs.onSurfaceVariant;
  auto* divider = new QWidget;
  auto* row = new QHBoxLayout(divider);
  row->setContentsMargins(0, 0, 0, 0);
  for (int side = 0; side < 2; ++side) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1").arg(cs.outlineVariant.name()));
    row->addWidget(line, 1);
    // The label goes in after the first line, giving line, label, line; both lines have stretch 1,
    // which keeps the label centred.
    if (side == 0) row->addWidget(MyText::label(label, style));
  }
  return divider;
}

QWidget* deleteSheetOption(QWidget* owner, const QString& objectName, const QString& title,
                           const QString& subtitle, bool checked, bool enabled,
                           std::function<void(bool)> onToggle, bool errorSubtitle) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* box = new QCheckBox;
  box->setObjectName(objectName);
  // Set before the signal is connected, so the initial state does not call onToggle.
  box->setChecked(checked);
  box->setEnabled(enabled);
  QPointer<QWidget> alive(owner);
  QObject::connect(box, &QCheckBox::toggled, owner, [alive, onToggle](bool on) {
    // The new state is captured at the toggle, so two quick changes arrive as two calls in their
    // order, each with its own value.
    QMetaObject::invokeMethod(
        alive,
        [alive, onToggle, on] {
          if (alive) onToggle(on);
        },
        Qt::QueuedConnection);
  });
  h->addWidget(box, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  TextStyle titleStyle = MyText::body3(owner);
  if (!enabled) titleStyle.color = cs.onSurfaceVariant;
  auto* titleLabel = MyText::label(title, titleStyle);
  titleLabel->setWordWrap(true);
  titleLabel->setObjectName(objectName + QStringLiteral("Title"));
  texts->addWidget(titleLabel);
  TextStyle subStyle = MyText::subtitle(owner);
  subStyle.color = errorSubtitle ? cs.error : cs.onSurfaceVariant;
  auto* subLabel = MyText::label(subtitle, subStyle);
  subLabel->setWordWrap(true);
  // Caps the height at two lines plus 2 px: a line spacing of 15 px gives 32 px.
  subLabel->setMaximumHeight(subLabel->fontMetrics().lineSpacing() * 2 + 2);
  subLabel->setObjectName(objectName + QStringLiteral("Subtitle"));
  texts->addWidget(subLabel);
  h->addLayout(texts, 1);
  return row;
}
