// The "What's New" dialog: the changes of the recent versions, offered until the user confirms
// the current one with "Got it!". A tap outside closes it without storing anything, so it is
// offered again at the next check.
//
//   if (co_await ChangeLogDialog::shouldShowChangeLog()) co_await ChangeLogDialog::show(page);
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

class QWidget;
struct Theme;

class ChangeLogDialog {
 public:
  static constexpr int kMaxContentWidth = 400;
  static constexpr double kContentHeightShare = 0.6;
  // The dialog keeps 40 clear on each side of the window.
  static constexpr int kDialogInset = 40;

  struct VersionEntry {
    QString version;
    QStringList lines;
  };
  // Newest first; the first is the current version.
  static const std::vector<VersionEntry>& entries();

  // True unless the stored last version is exactly the current one (none stored included).
  static QCoro::Task<bool> shouldShowChangeLog();
  // Shows the dialog over `page`'s window; ends when it closes.
  static QCoro::Task<void> show(QWidget* page);

  // The dialog card itself (what `show` puts over the window).
  static QWidget* buildDialog();
  static QWidget* buildChangeLogContent();
  static QWidget* buildVersionEntry(const QStringList& lines, const Theme& theme,
                                    const QString& version);
  // The content's size in a window of `window` size.
  static QSize contentSize(QSize window);
};
