// The application library's entry, called by the host with the process's arguments and its main
// window. For now it sets the window up and shows the route table's home page, a stand-in; the
// root view with the application state and the splash page takes its place.
#pragma once

#include <QtCore/QStringList>

class QMainWindow;

// Returns once the window shows.
void appMain(const QStringList& arguments, QMainWindow& window);
