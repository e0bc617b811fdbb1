// The desktop's share sheet: a window titled as the caller asks, listing the files, with "Copy"
// (one image: the picture; one text file: its text; else the files as a URI list), "Open" (the
// default application, never for a file that could run code) and "Close". `shareFiles` returns
// when the window closes.
#pragma once

#include <QtCore/QStringList>
#include <functional>

#include "app/ui_utilz/platform_services.h"

class QDialog;

class AttachmentShareSheet final : public ShareSheetService {
 public:
  // `present` shows the built window and returns when it closed (a modal run unless a test
  // gives its own).
  explicit AttachmentShareSheet(std::function<void(QDialog*)> present = {});
  void shareFiles(const QStringList& paths, const QString& title) override;

  // Builds the window (the caller owns it).
  static QDialog* build(const QStringList& paths, const QString& title);
  // What "Copy" puts on the clipboard for these files.
  static void copyToClipboard(const QStringList& paths);
  // "Open": false (with the error alert) when a file is missing, could run code or nothing
  // opened it.
  static bool openFiles(const QStringList& paths);

 private:
  std::function<void(QDialog*)> present_;
};
