// A chat column in a shown window over the application state started on the fake background
// port: what the column's cards ask of the worker can be read and answered. Animations are at
// zero length on the fixture's virtual clock.
#pragma once

#include <memory>
#include <vector>

#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/overlay_slot.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace vornel_test {

class ColumnOnPortTest : public AppStateFixture {
 public:
  ColumnOnPortTest() {
    AnimationController::setZeroLength(true);
    AnimationController::setDefaultClock(&clock);
  }
  ~ColumnOnPortTest() override {
    delete column;
    window.reset();
    pumpEvents();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }

  // Starts the state with `channels` and shows the first in a column.
  void start(const std::vector<std::shared_ptr<ChannelStateUI>>& channels) {
    std::vector<vessa::Map> maps;
    for (const auto& c : channels) maps.push_back(c->toMap());
    runInit(
        IsoInitResult(maps, MyselfData::blank()->toMap(), astSettingsMap(0, false), true, true));
    channel = state().connectionState.getChannelByDbid(channels.front()->dbid);
    window->resize(420, 700);
    window->show();
    column = new ChatWidget(
        channel, std::make_shared<DynamicMessagesNotify>(clock),
        std::make_shared<ChatWidgetController>(), [] {}, window.get(), &clock);
    column->setGeometry(0, 0, 420, 700);
    column->show();
    pumpEvents();
  }
  // The content `type` of the column's slot, shown now.
  template <typename W>
  W* shown(ChatOverlayType type) {
    if (column->overlayType() != type) column->showOverlay(type);
    pumpEvents();
    QWidget* content = column->overlaySlot()->content();
    return content ? content->findChild<W*>() : nullptr;
  }

  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  std::shared_ptr<ChannelStateUI> channel;
  ChatWidget* column = nullptr;
};

}  // namespace vornel_test
