// The one action menu of a chat space: the entries for its current state, each running the
// caller's callback or, when the caller gives none, the menu's own default action. Opened at a
// tap position by the channel list page's rows (`show`).
//
// Default actions open their view over the caller's page (ChannelMenuOpeners) without waiting
// for it; Tags stores only a text that its sheet returns; the star entry toggles the "Starred"
// tag (every spelling of it when unstarring) and tells the user the outcome for 4 s; Delete opens
// DeleteChannelDialog.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPoint>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/widgetz/styled_popup_menu.h"

class ChannelStateUI;

struct ChannelMenuOptions {
  // Every chat space in the caller's order (for the tags sheet); none: not given.
  std::optional<std::vector<std::shared_ptr<ChannelStateUI>>> allChannels;
  std::function<void()> onDelete;
  std::function<void()> onDetails;
  std::function<void()> onMessages;
  std::function<void()> onRotateRelay;
  std::function<void()> onSettings;
  std::function<void()> onShare;
  std::function<void()> onShowAllDetails;  // also makes the "Show All" entry
  std::function<void()> onShowRelayPool;
  std::function<void()> onTags;
  std::function<void()> onToggleStar;
};

class ChannelMenuPopup {
 public:
  static constexpr std::chrono::milliseconds kStarAlertDuration{4000};

  // Whether the chat space's relay can be rotated (AppActionsUI.canRotateOrchRelay); while
  // unset the menu has no "Rotate Relay" entry.
  static inline std::function<bool(const ChannelStateUI&)> canRotateOrchRelay;

  // The entries in their fixed order: Details, Settings, Share, Tags, Relay Pool, Rotate Relay
  // (when the relay can be rotated), Messages, Star or Unstar, Show All (when asked for), Delete.
  static std::vector<StyledMenuItem> buildMenuItems(std::shared_ptr<ChannelStateUI> channel,
                                                    QWidget* context,
                                                    ChannelMenuOptions options = {});

  // Opens the menu of `channel` at `globalPosition` with every default action and no "Show
  // All"; completes once the menu has closed.
  static QCoro::Task<void> show(std::vector<std::shared_ptr<ChannelStateUI>> allChannels,
                                std::shared_ptr<ChannelStateUI> channel, QWidget* context,
                                QPoint globalPosition);
};
