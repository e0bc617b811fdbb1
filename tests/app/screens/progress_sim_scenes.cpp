// attachment-progress-tests: the developer page's attachment-progress simulator with its sheet
// open during an upload (the real-size set, 30 % sent), on virtual time.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>

#include "app/devtools/test_attachment_progress_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/navigator.h"
#include "core/async/clock.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// One clock for the navigator, the animations and the page, so a single advance moves them all
// together. Being static, it outlives the widgets that refer to it.
VirtualClock& progressSimClock() {
  static VirtualClock clock;
  return clock;
}

ScreenShot progressSimScene() {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
  // The clock and the zero length are settings for the whole process and are made before the
  // navigator, so that whatever it creates already uses them.
  AnimationController::setDefaultClock(&progressSimClock());
  AnimationController::setZeroLength(true);
  auto navigator = std::make_unique<Navigator>(nullptr, &progressSimClock());
  navigator->resize(760, 900);
  navigator->push(Route::instant([] { return new QWidget; }, {QStringLiteral("/below"), {}}));
  navigator->push(Route::instant([] { return new TestAttachmentProgressPage(progressSimClock()); },
                                 {QStringLiteral("/TestAttachmentProgressPage"), {}}));
  // Puts the global settings back when the window goes, so that later scenes run on the real clock
  // with normal animations.
  QObject::connect(navigator.get(), &QObject::destroyed, [] {
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  });
  // Taken before the unique_ptr is moved into the result; the navigator itself stays at the same
  // address.
  Navigator* nav = navigator.get();
  return {std::move(navigator), [nav] {
            auto* page = nav->findChild<TestAttachmentProgressPage*>();
            if (!page) return;
            // The card is found by its title, so this text must match the page's exactly. Without
            // a match no upload starts and the picture shows the page alone.
            if (QAbstractButton* card =
                    page->testCard(QStringLiteral("Full upload flow (3 images, 30MB)")))
              card->click();
            // Tick 45: the sheet has opened and the files are on their way.
            for (int i = 0; i < 45; ++i) {
              // Moves one tick at a time and handles events in between, so that work posted by one
              // tick is done before the next, as it would be in real time.
              progressSimClock().advance(TestAttachmentProgressPage::kTick);
              QCoreApplication::processEvents();
            }
          }};
}

// The returned bool only gives the registration a variable to initialize, so that it runs before
// main().
const bool progressSimScenesRegistered =
    registerScreenScene(QStringLiteral("attachment-progress-tests"), progressSimScene);

}  // namespace
