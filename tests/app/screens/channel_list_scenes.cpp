// channel-list-*: the channel list page's chat-space list over a dozen chat spaces (tags, one
// starred, the support chat spaces of the first-run seed on the pool that reaches the local
// relay), in smart and tag order, with "Starred" collapsed, and with a row's menu open.
#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/pagez/channel_spaces_list_w.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "core/async/clock.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

using vornel_test::TestChannel;

// Registers screenshots of the channel list, built over a fixed set of made-up chat spaces.
// buildChannelListScene creates the window, the model and the list, and channelListShot turns them
// into a ScreenShot, with an optional action that runs just before the grab. Actions such as
// collapsing a section or pressing a menu button belong in that callback, not in the build step.
// This clock supplies both the time the model is made for and the time the list works with, so the
// two agree.
VirtualClock& channelSceneClock() {
  static VirtualClock clock;
  return clock;
}

// The tags are one comma-separated string, so "Family,Starred" puts a chat space under two tags.
// "Starred" is also the section that the collapsed scene toggles. The rows include a very long
// name and one with neither tags nor a pool, as layout edge cases.
std::vector<TestChannel> channelSceneChannels() {
  const std::string local = "beta1 pool";  // reaches the relay on 127.0.0.1:19760
  return {
      {"lobby", "Vornel Beta Support", 2, true, local, 3, 1},
      {"bug reports", "Vornel Beta Support", {}, true, local, 0, 1},
      {"feedback and support", "Vornel Beta Support", {}, true, local, 0, 1},
      {"Family", "Family,Starred", 30, false, "Home pool", 12, 2},
      {"Work team", "Work", 1, false, "Office pool", 1000, 3},
      {"Design review", "Work,Important", 50, false, "Office pool", 0, 4},
      {"Book club", "Friends", 200, false, "Home pool", 0, 5},
      {"Climbing", "Friends,Sport", 5, false, "Home pool", 2, 6},
      {"Weekend plans", "Friends", {}, false, "Home pool", 0, 7},
      {"Project Atlas: launch checklist, release notes and the long tail of follow-ups", "Work", 12,
       false, "Office pool", 0, 8},
      {"Neighbours", {}, {}, false, std::nullopt, 0, 9},
      {"Old school friends", "Friends", 400, false, "Home pool", 0, 10},
  };
}

// The page stand-in: a title and the list, over a fixed model.
struct ChannelListScene {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  // Owned by the window through Qt's parent link, so it must not be deleted separately or used
  // after the window is gone.
  ChannelSpacesListW* list = nullptr;
};

ChannelListScene buildChannelListScene(SortOption order) {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  AnimationController::setZeroLength(true);
  ChannelListScene scene;
  // Held by shared pointer because the source hands out a bare pointer to the vector. The getter
  // captures the shared pointer, so the model lives as long as a copy of that getter does.
  auto model = std::make_shared<std::vector<std::shared_ptr<ChannelStateUI>>>(
      vornel_test::makeTestChannels(channelSceneChannels(), channelSceneClock().nowMs()));
  ChannelListSource source;
  source.channelStates = [model] { return model.get(); };
  // The order is fixed for the whole life of the scene.
  source.sortOption = [order] { return order; };
  scene.window->resize(420, 900);
  scene.window->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(scene.window.get());
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Chat Spaces"), scene.window.get());
  QFont f = title->font();
  f.setPixelSize(22);
  title->setFont(f);
  title->setContentsMargins(16, 16, 16, 8);
  column->addWidget(title);
  scene.list = new ChannelSpacesListW(source, nullptr, channelSceneClock(), scene.window.get());
  // The stretch factor gives the list all the height left below the title.
  column->addWidget(scene.list, 1);
  return scene;
}

// Builds the scene at once but leaves then for the grab. With no action, beforeGrab stays empty.
ScreenShot channelListShot(SortOption order, std::function<void(ChannelSpacesListW*)> then) {
  ChannelListScene scene = buildChannelListScene(order);
  // The bare pointer stays valid when the window is moved into the shot, since moving the
  // unique_ptr leaves the widgets where they are.
  ChannelSpacesListW* list = scene.list;
  ScreenShot shot;
  shot.window = std::move(scene.window);
  if (then) shot.beforeGrab = [list, then] { then(list); };
  return shot;
}

const bool kSmartRegistered = registerScreenScene(QStringLiteral("channel-list-smart"), [] {
  return channelListShot(SortOption::smart, nullptr);
});

const bool kTagsRegistered = registerScreenScene(
    QStringLiteral("channel-list-tags"), [] { return channelListShot(SortOption::tags, nullptr); });

// Toggling flips the section's state, so this relies on a freshly built list in which "Starred" is
// still open.
const bool kCollapsedRegistered = registerScreenScene(QStringLiteral("channel-list-collapsed"), [] {
  return channelListShot(SortOption::starred, [](ChannelSpacesListW* list) {
    list->toggleSection(QStringLiteral("Starred"));
  });
});

const bool kMenuRegistered = registerScreenScene(QStringLiteral("channel-menu"), [] {
  return channelListShot(SortOption::smart, [](ChannelSpacesListW* list) {
    // A press on the menu button of the third row.
    const auto buttons = list->findChildren<QAbstractButton*>();
    QAbstractButton* target = nullptr;
    int seen = 0;
    // The counter goes up only for visible buttons with the right accessible name, because &&
    // stops at the first false test. The third match, in the order findChildren returns them,
    // becomes the target. With fewer than three matches the target stays null and no menu is
    // opened.
    for (auto* b : buttons)
      if (b->accessibleName() == QStringLiteral("Channel menu") && b->isVisible() && ++seen == 3)
        target = b;
    if (!target) return;
    const QPointF local = target->rect().center();
    // A mouse event needs the position both within the button and on the screen. Only a press is
    // sent, with no release after it.
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // Opening the menu can queue further events while earlier ones are handled, so several passes
    // are made.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  });
});

}  // namespace
