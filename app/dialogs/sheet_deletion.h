// The run of a deleting sheet once its "Delete" is tapped, the same for every record kind: the
// sheet turns busy, its dependent records are deleted one after another (a refusal is passed
// over and the next one follows), then the record itself; the sheet closes and says how it went
// (2 s success, 3 s failure). A throw anywhere logs "<tag> Error: <text>", shows the sheet's
// error text for 3 s and leaves the sheet open and usable again. Once the sheet has closed or
// gone (a tap beside it), the run changes nothing more of it, but its outcome is still shown:
// the user would otherwise never learn whether the record went.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/async/detached.h"

class QVBoxLayout;

struct SheetDeletion {
  static constexpr std::chrono::milliseconds kSuccessAlert{2000};
  static constexpr std::chrono::milliseconds kErrorAlert{3000};

  using Step = std::function<QCoro::Task<bool>()>;
  // Deleted first, in order; their answers are not looked at.
  std::vector<Step> dependents;
  // The record itself: its answer picks the alert.
  Step record;
  QString deletedText;
  QString failedText;
  // The error alert for a thrown error's text.
  std::function<QString(const QString& error)> errorText;
  // The log line's tag, e.g. "[RelayDeleteSheetW]".
  std::string logTag;
};

// What the run needs of the sheet. Each is called only while `shown` says true, except `shown`.
struct SheetDeletionView {
  // The sheet still lives and has not closed.
  std::function<bool()> shown;
  // Sets the sheet's busy flag and redraws it.
  std::function<void(bool busy)> setBusy;
  std::function<void()> close;
};

// The view of a sheet with a public `closeSheet`, given its closed and busy flags and its
// redraw (the flags are read only while the sheet lives).
template <class Sheet>
SheetDeletionView sheetDeletionView(Sheet* sheet, const bool& closed, bool& busy,
                                    void (Sheet::*redraw)()) {
  QPointer<Sheet> self(sheet);
  const bool* closedFlag = &closed;
  bool* busyFlag = &busy;
  SheetDeletionView view;
  view.shown = [self, closedFlag] { return self && !*closedFlag; };
  view.setBusy = [self, busyFlag, redraw](bool on) {
    *busyFlag = on;
    ((*self).*redraw)();
  };
  view.close = [self] { self->closeSheet(); };
  return view;
}

// A deletion without a record does nothing (a sheet that is busy or closed asks for none).
QCoro::Task<void> runSheetDeletion(SheetDeletionView view, SheetDeletion deletion);

// What every deleting sheet draws: a bold centred title over its body (10 px gaps), then the
// "Cancel" / "Delete" row (the delete button in the error colour), the body at half opacity and
// without input while busy.
struct DeleteSheetFrame {
  QWidget* sheet;
  QWidget* content;  // replaces the previous one in the sheet's own column
  QVBoxLayout* column;
  QWidget* body;
  QVBoxLayout* bodyColumn;
};
// Hides and releases `content`, and starts the new one (kept in `content`).
DeleteSheetFrame beginDeleteSheet(QWidget* sheet, QWidget*& content, const QString& title,
                                  const QString& bodyName);
void endDeleteSheet(const DeleteSheetFrame& frame, bool busy, std::function<void()> onCancel,
                    std::function<void()> onDelete);
// The same with the sheet's public `handleCancel` and `handleDelete` as the two buttons.
template <class Sheet>
void endDeleteSheet(Sheet* sheet, const DeleteSheetFrame& frame, bool busy) {
  QPointer<Sheet> self(sheet);
  endDeleteSheet(
      frame, busy,
      [self] {
        if (self) self->handleCancel();
      },
      [self] {
        if (self) startDetached(self->handleDelete(), {});
      });
}
// An information icon beside a small muted text.
QWidget* deleteSheetNote(const QWidget* page, const QString& text, const QString& objectName = {});
// A divider line with `label` ("Optional") at its middle.
QWidget* deleteSheetDivider(const QWidget* page, const QString& label);
// A checkbox row: the box, its title and a subtitle of at most two lines under it (muted, or in
// the error colour). The box is redrawn by its change, so `onToggle` runs from the event loop,
// after the toggle has returned, while `owner` lives. The title and subtitle labels are named
// `objectName` + "Title" / "Subtitle".
QWidget* deleteSheetOption(QWidget* owner, const QString& objectName, const QString& title,
                           const QString& subtitle, bool checked, bool enabled,
                           std::function<void(bool)> onToggle, bool errorSubtitle = false);
