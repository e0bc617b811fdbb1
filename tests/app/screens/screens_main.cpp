// The screens program: photographs named scenes into PNG files for people to look at, and takes
// the page tour of the real application (page_tour.h), one child process per scenario.
//
//   vornel_screens --out build/screens [scene or page ...]     (no names: every one)
//   vornel_screens --out build/screens --dark [scene ...]      (each scene switched to the dark
//                                                              theme once shown: <scene>-dark.png)
//   vornel_screens --list
//   vornel_screens --out DIR --tour-scenario NAME              (the child: one scenario)
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <cstdio>

#include "app/theme/theme_factory.h"
#include "tests/app/screens/page_tour.h"
#include "tests/app/screens/screen_scenes.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  QTextStream out(stdout), err(stderr);
  QString outDir = QStringLiteral("build/screens");
  QStringList names;
  QString tourScenario;
  bool dark = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--list")) {
      for (const auto& [name, build] : screenScenes()) out << name << '\n';
      for (const QString& page : pageTourPages()) out << page << '\n';
      return 0;
    }
    if (args[i] == QStringLiteral("--dark")) {
      dark = true;
    } else if (args[i] == QStringLiteral("--out") && i + 1 < args.size()) {
      outDir = args[++i];
    } else if (args[i] == QStringLiteral("--tour-scenario") && i + 1 < args.size()) {
      tourScenario = args[++i];
    } else {
      names << args[i];
    }
  }
  if (names.isEmpty()) {
    for (const auto& [name, build] : screenScenes()) names << name;
    names << pageTourPages();
  }
  if (!QDir().mkpath(outDir)) {
    err << "cannot create " << outDir << '\n';
    return 1;
  }
  if (!tourScenario.isEmpty()) return runPageTourScenario(tourScenario, outDir);
  int failures = 0;
  // Each scenario of the tour runs once, in a child of this program, for all its pages.
  QStringList scenarios;
  for (const QString& name : names) {
    const QString scenario = pageTourScenarioOf(name);
    if (!scenario.isEmpty() && !scenarios.contains(scenario)) scenarios << scenario;
  }
  for (const QString& scenario : scenarios) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--out"), outDir, QStringLiteral("--tour-scenario"), scenario});
    if (!child.waitForFinished(180000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
      err << "the tour's scenario " << scenario << " failed\n";
      ++failures;
    }
  }
  for (const QString& name : names) {
    if (!pageTourScenarioOf(name).isEmpty()) continue;
    auto it = screenScenes().find(name);
    if (it == screenScenes().end()) {
      err << "no scene " << name << '\n';
      ++failures;
      continue;
    }
    ScreenShot shot = it->second();
    shot.window->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (shot.beforeGrab) shot.beforeGrab();
    // As a person switches "Dark Theme" on: the shown views follow the new theme.
    if (dark) ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, false));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QString file =
        QDir(outDir).filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral(".png")));
    if (!shot.window->grab().save(file)) {
      err << "cannot write " << file << '\n';
      ++failures;
      continue;
    }
    out << file << '\n';
  }
  return failures == 0 ? 0 : 1;
}
