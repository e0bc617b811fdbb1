// The page tour: the real application, started through its entry over the real background
// worker, photographed page by page. Each scenario (data folder, preferences, window size, own
// configuration folder) runs in a child process of the screens program, since the application
// state is one per process.
//
//   vornel_screens --out build/screens splash channel-list     (runs the scenarios they need)
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// The pages the tour writes, and the scenario that writes each.
const QStringList& pageTourPages();
QString pageTourScenarioOf(const QString& page);

// Runs one scenario in this process and writes its pages under `outDir`; 0 when all were written.
int runPageTourScenario(const QString& scenario, const QString& outDir);
