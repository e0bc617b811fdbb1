// What the chat column asks of the rest of the application: the user actions it starts and the
// channel menu's entries. The application sets these once at start-up; a hook left empty is
// logged and does nothing (or, for the menu and the column count, falls back as noted).
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgetz/styled_popup_menu.h"
#include "core/bloc/channel_state_ui.h"

class QWidget;

// The callbacks the chat column hands to the channel menu's entry builder.
struct ChannelMenuCallbacks {
  std::function<void()> onDetails, onSettings, onShare, onTags, onShowRelayPool, onRotateRelay,
      onMessages, onToggleStar, onShowAllDetails, onDelete;
};

struct ChatColumnActions {
  // Shows the message at once and sends it; the column does not wait.
  std::function<void(std::shared_ptr<ChannelStateUI>, MsgDataUIPtr)> sendMessageOut;
  // The new starred state; a failure reports itself.
  std::function<QCoro::Task<bool>(std::shared_ptr<ChannelStateUI>)> toggleStarredTag;
  std::function<bool(const ChannelStateUI&)> canRotateOrchRelay;
  // The channel menu's entries; empty: the column's own list of the same entries.
  std::function<std::vector<StyledMenuItem>(const std::shared_ptr<ChannelStateUI>&,
                                            const ChannelMenuCallbacks&)>
      buildMenuItems;
  // The number of chat columns the window's width gives; empty: the column counts itself.
  std::function<int(int windowWidth)> calculateChatColumns;

  static ChatColumnActions& current();
};
