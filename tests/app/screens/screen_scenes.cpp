#include "tests/app/screens/screen_scenes.h"

namespace {
std::map<QString, ScreenSceneBuilder>& sceneTable() {
  static std::map<QString, ScreenSceneBuilder> scenes;
  return scenes;
}
}  // namespace

bool registerScreenScene(const QString& name, ScreenSceneBuilder build) {
  return sceneTable().emplace(name, std::move(build)).second;
}

const std::map<QString, ScreenSceneBuilder>& screenScenes() { return sceneTable(); }
