// The application library's entry, called by the host with the process's arguments and its main
// window: logging held back, the start-up video's hold on the first frame, the window's options,
// the application state and the deep links, the command line, then the root view. A start on a
// data folder that another instance already runs hands its link (or a raise request) over and
// ends the program.
#pragma once

#include <QtCore/QStringList>
#include <optional>

class QMainWindow;

// Returns once the root view runs (none), or with the exit code when the program ends at once
// because the running instance took over.
std::optional<int> appMain(const QStringList& arguments, QMainWindow& window);

// Logs that the audio session needs nothing on this platform; never fails.
void configureAudioSession();
