// Safe-area insets and the keyboard's height, as a page sees them. On the desktop both are 0;
// tests set insets on a window to check layouts that depend on them.
#pragma once

#include <QtCore/QMargins>

class QWidget;

class SafeArea {
 public:
  // The insets of the window that holds `page` (0 unless set).
  static QMargins insets(const QWidget* page);
  static void setInsets(QWidget* window, QMargins insets);
  // The on-screen keyboard's height: none on the desktop.
  static int keyboardHeight(const QWidget*) { return 0; }
};
