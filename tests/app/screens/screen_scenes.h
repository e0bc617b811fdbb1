// The scenes of the screens program: each builds a window to photograph. Files that add scenes
// register them at start-up:
//
//   static const bool registered = registerScreenScene("kit_vornel_light", [] { ... });
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>

struct ScreenShot {
  std::unique_ptr<QWidget> window;
  // Runs after the window is shown and before it is photographed (to settle animations).
  std::function<void()> beforeGrab;
};

using ScreenSceneBuilder = std::function<ScreenShot()>;

bool registerScreenScene(const QString& name, ScreenSceneBuilder build);
// A window in the page colour holding `view` at `size`; in a sheet box (16 from the top and the
// sides) when asked, else filling the window.
ScreenShot sceneInWindow(QWidget* view, QSize size, bool inSheet);
const std::map<QString, ScreenSceneBuilder>& screenScenes();
