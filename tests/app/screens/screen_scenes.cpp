/*
 * Keeps one table of scene builders by name, filled by other files at start-up and read by the
 * program later, and wraps a view in a window for the photograph.
 */
#include "tests/app/screens/screen_scenes.h"

#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/styled_sheet_container.h"

namespace {
std::map<QString, ScreenSceneBuilder>& sceneTable() {
  // Made on first use, so registering works whichever file's statics are initialised first.
  static std::map<QString, ScreenSceneBuilder> scenes;
  return scenes;
}
}  // namespace

bool registerScreenScene(const QString& name, ScreenSceneBuilder build) {
  // A name already taken keeps its first builder, and the result is false.
  return sceneTable().emplace(name, std::move(build)).second;
}

const std::map<QString, ScreenSceneBuilder>& screenScenes() { return sceneTable(); }

ScreenShot sceneInWindow(QWidget* view, QSize size, bool inSheet) {
  auto window = std::make_unique<QWidget>();
  window->resize(size);
  window->setAutoFillBackground(true);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, ThemeFactory::current().scheme.surfaceContainerHigh);
  window->setPalette(pal);
  auto* column = new QVBoxLayout(window.get());
  column->setContentsMargins(inSheet ? 16 : 0, inSheet ? 16 : 0, inSheet ? 16 : 0, 0);
  column->addWidget(inSheet ? new StyledSheetContainer(view) : view);
  return {std::move(window), {}};
}
