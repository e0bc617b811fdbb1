// list-column-*, delete-dialog, selector-panel: the chat-space list column of the multi-column
// page with its channel menu, the details popup and the settings sheet open in its own slot; the
// delete confirmation over a page; the chat-space selector's panel with the sort chips open.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/delete_channel_dialog.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

using vornel_test::TestChannel;

// Nothing here advances this clock. The channels' times are counted from it and the list column
// reads it too, so ages come out the same in each run.
VirtualClock& menuSceneClock() {
  static VirtualClock clock;
  return clock;
}

// Each call makes a new set of channels, so changes in one scene do not reach another. The last
// row leaves out the tags and the pool, which puts a chat space without them in the list.
std::vector<std::shared_ptr<ChannelStateUI>> menuSceneChannels() {
  auto model = vornel_test::makeTestChannels(
      {
          {"lobby", "Vornel Beta Support", 2, true, "beta1 pool", 3, 1},
          {"Family", "Family,Starred", 30, true, "Home pool", 12, 2},
          {"Work team", "Work", 1, false, "Office pool", 1000, 3},
          {"Design review", "Work,Important", 50, false, "Office pool", 0, 4},
          {"Book club", "Friends", 200, true, "Home pool", 0, 5},
          {"Climbing", "Friends,Sport", 5, false, "Home pool", 2, 6},
          {"Neighbours", {}, {}, false, std::nullopt, 0, 9},
      },
      menuSceneClock().nowMs());
  // Position 1 is "Family", the chat space the delete dialog uses; marking it as administered
  // selects what an admin sees.
  model[1]->isAdmin = true;
  return model;
}

void menuSceneSettle() {
  // One pass may post new events, for instance when a shown widget asks for a layout, so several
  // passes are made. The number is fixed, which means this cannot hang on something that keeps
  // posting.
  for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// The light theme, no motion, and a list source over the scene's chat spaces in smart order.
ChannelListSource menuSceneSource() {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  // With zero-length animations, overlays reach their final state as soon as events are handled,
  // with no time having to pass. The setting is static and stays on for later scenes in the
  // process.
  AnimationController::setZeroLength(true);
  // The source hands out a bare pointer to this vector. The lambda holds a shared pointer to it,
  // so the list lives as long as some copy of the source does.
  auto model = std::make_shared<std::vector<std::shared_ptr<ChannelStateUI>>>(menuSceneChannels());
  ChannelListSource source;
  source.channelStates = [model] { return model.get(); };
  source.sortOption = [] { return SortOption::smart; };
  // Choosing another order has no effect, so the list stays in smart order even when the sort
  // chips are shown.
  source.setSortOption = [](SortOption) {};
  return source;
}

// The list column beside a chat column's place, as the multi-column page shows it.
ScreenShot listColumnShot(std::function<void(ChannelSpacesColumnW*)> then) {
  const ChannelListSource source = menuSceneSource();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(840, 800);
  shot.window->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(shot.window.get());
  row->setContentsMargins(0, 0, 0, 0);
  auto* column = new ChannelSpacesColumnW(source, nullptr, menuSceneClock());
  // Both halves have stretch 1, so they share the 840 pixels equally, about 420 each if their size
  // limits allow it.
  row->addWidget(column, 1);
  auto* other = new QLabel(QStringLiteral("Select a channel"));
  other->setAlignment(Qt::AlignCenter);
  row->addWidget(other, 1);
  // The first settling lets the rows be created and placed, since the callback may ask for a row's
  // position. The second lets the overlay it opens be laid out. The callback is captured by value,
  // because the parameter ends with this function.
  shot.beforeGrab = [column, then] {
    menuSceneSettle();
    then(column);
    menuSceneSettle();
  };
  return shot;
}

// Despite its name, index is compared with dbid and is not a position in the sorted list. If no
// channel has that id, no menu opens and the photo shows the plain list.
void openListColumnMenu(ChannelSpacesColumnW* column, int index) {
  const auto& channels = column->list()->sortedChannelStates();
  for (const auto& c : channels)
    if (c->dbid == index) {
      QWidget* rowWidget = column->list()->rowOf(c->dbid);
      // The press point is 24 pixels in from the row's right edge and 36 down: (396, 36) in a row
      // 420 wide. It is converted to global coordinates. If the channel has no row widget, a fixed
      // point in the column is used.
      const QPoint press = rowWidget ? rowWidget->mapToGlobal(QPoint(rowWidget->width() - 24, 36))
                                     : column->mapToGlobal(QPoint(380, 200));
      column->showOverlay(ColumnOverlayType::channelMenu, c, press);
    }
}

const bool kListMenuRegistered = registerScreenScene(QStringLiteral("list-column-menu"), [] {
  return listColumnShot([](ChannelSpacesColumnW* column) { openListColumnMenu(column, 2); });
});

// The overlay is opened directly for the channel with id 2, and no press point is passed, unlike
// for the menu.
const bool kListDetailsRegistered = registerScreenScene(QStringLiteral("list-column-details"), [] {
  return listColumnShot([](ChannelSpacesColumnW* column) {
    for (const auto& c : column->list()->sortedChannelStates())
      if (c->dbid == 2) column->showOverlay(ColumnOverlayType::channelDetails, c);
  });
});

const bool kListSettingsRegistered =
    registerScreenScene(QStringLiteral("list-column-settings"), [] {
      return listColumnShot([](ChannelSpacesColumnW* column) {
        for (const auto& c : column->list()->sortedChannelStates())
          if (c->dbid == 2) column->showOverlay(ColumnOverlayType::editChannel, c);
      });
    });

const bool kDeleteDialogRegistered = registerScreenScene(QStringLiteral("delete-dialog"), [] {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  AnimationController::setZeroLength(true);
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(600, 700);
  shot.window->setAutoFillBackground(true);
  QWidget* page = shot.window.get();
  // The dialog is opened in the hook, when the page already exists. show() is started detached
  // because nobody answers the question in this scene, so waiting for its result would never end.
  shot.beforeGrab = [page] {
    const auto channel = menuSceneChannels()[1];
    startDetached(DeleteChannelDialog::show(page, channel), nullptr);
    menuSceneSettle();
  };
  return shot;
});

const bool kSelectorPanelRegistered = registerScreenScene(QStringLiteral("selector-panel"), [] {
  const ChannelListSource source = menuSceneSource();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(520, 700);
  shot.window->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(shot.window.get());
  column->setContentsMargins(12, 12, 12, 12);
  // Position 2 in the unsorted vector is "Work team", which is the channel shown as selected.
  auto* selector = new ChannelSelectorDropdownW(
      (*source.channelStates())[2], nullptr, QStringLiteral("Select channel..."), std::nullopt, [] {},
      source);
  column->addWidget(selector);
  column->addStretch(1);
  shot.beforeGrab = [selector] {
    menuSceneSettle();
    // The overlay is opened before its content is asked for, and the chips are toggled on that
    // content. The settling before gives the selector its place first, and the one after lays out
    // the opened chips.
    selector->showOverlay();
    selector->content()->toggleSortChips();
    menuSceneSettle();
  };
  return shot;
});

}  // namespace
