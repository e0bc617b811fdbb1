// The chat-space list as a column of the multi-column page: the list of the channel list page
// (same arrangement, its own collapsed sections, restoration key
// "DesktopChannelSpacesListColumn", no trailing space) with an overlay slot of its own, so that
// the channel menu and every chat-space view open inside this column and the other columns stay
// usable meanwhile.
//
// A row's menu button (on press-down) opens the menu at the press; its entries open the views in
// the slot, replacing the menu without the slot closing in between. Every content closes with
// the slot's `hideOverlay`; a content that needs a chat space is empty without one, except the
// relay pool popup, which is then given no pool. The tags sheet's close stores the tags (not
// awaited) only when they changed while it was open. The star entry tells its outcome for 2 s.
#pragma once

#include <QtCore/QPoint>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pagez/channel_spaces_list_w.h"
#include "app/widgetz/overlay_slot.h"
#include "core/async/clock.h"

class ChannelStateUI;
struct StyledMenuItem;

// What the column's overlay slot shows, in index order.
enum class ColumnOverlayType {
  none,
  channelMenu,
  channelDetails,
  editChannel,
  shareChannel,
  tagsSelector,
  messages,
  deleteConfirm,
  relayPoolDetails,
  rotateRelay
};

class ChannelSpacesColumnW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kRestorationKey = "DesktopChannelSpacesListColumn";
  static constexpr std::chrono::milliseconds kStarAlertDuration{2000};

  ChannelSpacesColumnW(ChannelListSource source,
                       std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelTap,
                       Clock& clock = Clock::system(), QWidget* parent = nullptr);

  static OverlaySlotW::Presentation presentation(ColumnOverlayType type);

  ChannelSpacesListW* list() const { return list_; }
  OverlaySlotW* overlaySlot() const { return slot_; }
  ColumnOverlayType activeOverlay() const { return activeOverlay_; }
  const std::shared_ptr<ChannelStateUI>& overlayChannel() const { return overlayChannel_; }
  const std::optional<QPoint>& menuTapPosition() const { return menuTapPosition_; }

  // Shows `type` about `channel` (none: the current chat space stays) with the menu's press at
  // `tapPosition` (global); runs the slot's animation from its start.
  void showOverlay(ColumnOverlayType type, std::shared_ptr<ChannelStateUI> channel = nullptr,
                   std::optional<QPoint> tapPosition = std::nullopt);
  // Runs the animation back; the slot clears when that run completes.
  void hideOverlay();

  // The menu's entries for the overlay's chat space, with this column's actions.
  std::vector<StyledMenuItem> menuItems();

 private:
  QWidget* buildOverlayContent(ColumnOverlayType type);
  QWidget* buildMenuPopup();
  QWidget* buildTagsSelectorContent();
  void resetOverlay();

  ChannelSpacesListW* list_;
  OverlaySlotW* slot_;
  ColumnOverlayType activeOverlay_ = ColumnOverlayType::none;
  std::shared_ptr<ChannelStateUI> overlayChannel_;
  std::optional<QPoint> menuTapPosition_;
};
