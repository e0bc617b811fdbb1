// The screen shown when the UI side's start-up failed: what happened, the failure details to
// copy for support, and a way to close the application. Nothing leads away from it.
//
// Route "/FatalErrorPage", argument: the failure text (the unknown-error text without one).
#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>
#include <chrono>

#include "app/widgetz/navigator.h"

class Clock;
class KitButton;
class QPlainTextEdit;

class FatalErrorPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static constexpr int kMaxColumnWidth = 520;
  static constexpr std::chrono::milliseconds kCopiedLength{4000};

  explicit FatalErrorPage(const QVariant& argument, Clock* clock = nullptr,
                          QWidget* parent = nullptr);

  static QString unknownErrorText();
  const QString& details() const { return details_; }
  QPlainTextEdit* detailsBox() const { return detailsBox_; }
  KitButton* copyButton() const { return copy_; }
  KitButton* closeButton() const { return close_; }

  // Puts the details on the clipboard and tells so for a while.
  void copyError();
  // Flushes the UI log and ends the process at once with status 0 (no static destructors;
  // the worker ends when its port closes).
  [[noreturn]] static void closeApp();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString details_;
  Clock* clock_;
  QPlainTextEdit* detailsBox_;
  KitButton* copy_;
  KitButton* close_;
};
