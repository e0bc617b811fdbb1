// The screens program: photographs named scenes into PNG files for people to look at.
//
//   vornel_screens --out build/screens [scene ...]     (no names: every scene)
//   vornel_screens --list
#include <QtCore/QDir>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <cstdio>

#include "tests/app/screens/screen_scenes.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  QTextStream out(stdout), err(stderr);
  QString outDir = QStringLiteral("build/screens");
  QStringList names;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--list")) {
      for (const auto& [name, build] : screenScenes()) out << name << '\n';
      return 0;
    }
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size()) {
      outDir = args[++i];
    } else {
      names << args[i];
    }
  }
  if (names.isEmpty()) {
    for (const auto& [name, build] : screenScenes()) names << name;
  }
  if (!QDir().mkpath(outDir)) {
    err << "cannot create " << outDir << '\n';
    return 1;
  }
  int failures = 0;
  for (const QString& name : names) {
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
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QString file = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!shot.window->grab().save(file)) {
      err << "cannot write " << file << '\n';
      ++failures;
      continue;
    }
    out << file << '\n';
  }
  return failures == 0 ? 0 : 1;
}
