// splash, fatal-error, intro-first, intro-decision, intro-tech-last: the start-up screens.
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/intro_wizard_dialog.h"
#include "app/pagez/fatal_error_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// `page` is already built when the theme is applied here; a view that reads the theme in its
// constructor needs it applied earlier, as introScene does. The layout hands the page to the
// window, which then owns it.
ScreenShot splashSceneWindow(QWidget* page, QSize size = QSize(800, 700)) {
  ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, true));
  auto window = std::make_unique<QWidget>();
  auto* fill = new QVBoxLayout(window.get());
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(page);
  window->resize(size);
  return {std::move(window), {}};
}

// Walks a new wizard to `page` by its own steps. Pages before the decision page are not walked to:
// the wizard stays where it opens.
ScreenShot introScene(int page) {
  // The photo shows the page after its cross-fade.
  AnimationController::setZeroLength(true);
  ThemeFactory::apply(ThemeFactory::getDarkTheme(ThemeOptions::vornel, true));
  auto* wizard = new IntroWizardDialog(false);
  if (page >= IntroWizardDialog::kDecisionPage)
    for (int i = 0; i < IntroWizardDialog::kDecisionPage; ++i) wizard->goToNext();
  // Pages past the decision page are reached through the tech branch. For 9, goToNext repeats
  // until currentPage() says 9, so `page` must be one the wizard can reach, or the loop never
  // ends.
  if (page > IntroWizardDialog::kDecisionPage) {
    wizard->handleShowMeTech();
    while (wizard->currentPage() < page) wizard->goToNext();
  }
  ScreenShot shot = splashSceneWindow(wizard);
  // The setting is static and holds for the whole process, so it is put back for scenes built
  // later.
  AnimationController::setZeroLength(false);
  return shot;
}

// Only the lambdas are stored at static initialisation; the widgets in them are built when a scene
// is asked for, after main has made the QApplication that they need.
const bool splashScenesRegistered = [] {
  registerScreenScene("splash", [] { return splashSceneWindow(new SplashPageVideo); });
  registerScreenScene("fatal-error", [] {
    return splashSceneWindow(new FatalErrorPage(QVariant(QStringLiteral(
        "Data directory: /home/user/Documents/qex0\n\nError: the store is locked by another "
        "process\n\n#0 AppState.init: ProcMain.getIsoInitResult\n#1 AppState.init: "
        "ProcMain.create\n#2 AppState.init: Qlog.logFileConsoleUI\n#3 AppState.init: dataDir"))));
  });
  registerScreenScene("intro-first", [] { return introScene(0); });
  registerScreenScene("intro-decision", [] { return introScene(IntroWizardDialog::kDecisionPage); });
  registerScreenScene("intro-tech-last", [] { return introScene(9); });
  return true;
}();

}  // namespace
