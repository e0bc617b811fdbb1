// The main window of the program: a plain window without fields of its own. It stays hidden at
// launch until the application library has set it up and shows it.
#pragma once

#include <QtWidgets/QMainWindow>

class MainHostWindow final : public QMainWindow {
  Q_OBJECT

 public:
  using QMainWindow::QMainWindow;
};
