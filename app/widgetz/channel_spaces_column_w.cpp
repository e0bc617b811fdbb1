/*
 * Shows the chat-space list as a column and runs one overlay at a time over it: the menu of a chat
 * space, or the popup or sheet that a menu entry opens. The list reports a chat space and a point,
 * `showOverlay` records them with the kind, and the slot then calls back into this class to pick
 * the presentation, build the content and place it. Those callbacks read the recorded kind, chat
 * space and point, so these must be set before the slot is shown; the slot's reset callback clears
 * them. Menu entries come back through `showOverlay`, replacing the menu with their own content.
 */
#include "app/widgetz/channel_spaces_column_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_menu_openers.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

void cscDetachedError(const std::string& error) {
  Qlog::log().error("[ChannelSpacesColumn] Error: " + error);
}

// Toggles the star; the outcome shows for 2 s (a failure has shown its own alert).
QCoro::Task<void> cscToggleStar(std::shared_ptr<ChannelStateUI> channel) {
  // `channel` is taken by value so that the coroutine's frame owns it across this suspension; a
  // reference could dangle by the time the toggle resumes. If the toggle throws, no outcome is
  // shown.
  const bool starred = co_await AppActionsUI::toggleStarredTag(channel);
  GlobalUIAlert::showInfo(
      starred ? QStringLiteral("Channel starred") : QStringLiteral("Channel unstarred"),
      ChannelSpacesColumnW::kStarAlertDuration);
}

}  // namespace

ChannelSpacesColumnW::ChannelSpacesColumnW(
    ChannelListSource source, std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelTap,
    Clock& clock, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ChannelSpacesColumn"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  list_ = new ChannelSpacesListW(std::move(source), std::move(onChannelTap), clock, this);
  QPointer<ChannelSpacesColumnW> self(this);
  list_->useAsColumn(QString::fromLatin1(kRestorationKey),
                     [self](std::shared_ptr<ChannelStateUI> channel, QPoint at) {
                       if (self) self->showOverlay(ColumnOverlayType::channelMenu, channel, at);
                     });
  column->addWidget(list_);

  OverlaySlotW::Owner owner;
  owner.presentation = [](int kind) { return presentation(static_cast<ColumnOverlayType>(kind)); };
  owner.build = [this](int kind) {
    return buildOverlayContent(static_cast<ColumnOverlayType>(kind));
  };
  // Only the menu gets a computed rectangle; other kinds, a missing point or chat space, or an
  // empty slot give an empty one. The recorded point is in global coordinates, hence the mapping.
  // The height comes from the entry count, not from the hint: with 3 entries it is three row
  // heights plus the padding twice. The count must therefore match the entries that
  // `buildMenuPopup` puts in.
  owner.place = [this](QSize slot, QSize hint) -> QRect {
    if (activeOverlay_ != ColumnOverlayType::channelMenu || !menuTapPosition_ || !overlayChannel_ ||
        slot.isEmpty())
      return {};
    const int n = static_cast<int>(menuItems().size());
    const QPoint at = StyledPopupMenu::placement(mapFromGlobal(*menuTapPosition_), slot, n);
    return QRect(at, QSize(std::max(StyledPopupMenuContent::kMinWidth, hint.width()),
                           n * StyledPopupMenuContent::kRowHeight +
                               2 * StyledPopupMenuContent::kVerticalPadding));
  };
  owner.onReset = [this] { resetOverlay(); };
  slot_ = new OverlaySlotW(std::move(owner), this);
}

OverlaySlotW::Presentation ChannelSpacesColumnW::presentation(ColumnOverlayType type) {
  using P = OverlaySlotW::Presentation;
  switch (type) {
    case ColumnOverlayType::channelMenu:
      return P::anchoredMenu;
    case ColumnOverlayType::channelDetails:
    case ColumnOverlayType::deleteConfirm:
    case ColumnOverlayType::relayPoolDetails:
      return P::centredPopup;
    // The edit, share, tags, messages and rotate-relay contents fall through to here, and so would
    // a newly added kind.
    default:
      return P::bottomSheet;
  }
}

void ChannelSpacesColumnW::showOverlay(ColumnOverlayType type,
                                       std::shared_ptr<ChannelStateUI> channel,
                                       std::optional<QPoint> tapPosition) {
  activeOverlay_ = type;
  // A null chat space keeps the one already recorded, whereas the tap position is overwritten on
  // each call, even with nothing.
  if (channel) overlayChannel_ = std::move(channel);
  menuTapPosition_ = tapPosition;
  slot_->show(static_cast<int>(type));
}

// The recorded state is not cleared here; that is left to `resetOverlay`, which the slot calls
// through `onReset`.
void ChannelSpacesColumnW::hideOverlay() { slot_->hide(); }

void ChannelSpacesColumnW::resetOverlay() {
  activeOverlay_ = ColumnOverlayType::none;
  overlayChannel_.reset();
  menuTapPosition_.reset();
}

std::vector<StyledMenuItem> ChannelSpacesColumnW::menuItems() {
  if (!overlayChannel_) return {};
  QPointer<ChannelSpacesColumnW> self(this);
  // A copy of the pointer, so the entries still hold their chat space after `resetOverlay` has
  // emptied the member.
  const auto channel = overlayChannel_;
  // Each entry names its chat space again: the menu's closing run may clear the slot first.
  const auto open = [self, channel](ColumnOverlayType type) {
    // No tap position is passed, so opening an entry's content also drops the menu's point.
    return [self, channel, type] {
      if (self) self->showOverlay(type, channel);
    };
  };
  ChannelMenuOptions options;
  options.allChannels = list_->sortedChannelStates();
  options.onDetails = open(ColumnOverlayType::channelDetails);
  options.onSettings = open(ColumnOverlayType::editChannel);
  options.onShare = open(ColumnOverlayType::shareChannel);
  options.onTags = open(ColumnOverlayType::tagsSelector);
  options.onShowRelayPool = open(ColumnOverlayType::relayPoolDetails);
  options.onRotateRelay = open(ColumnOverlayType::rotateRelay);
  options.onMessages = open(ColumnOverlayType::messages);
  options.onDelete = open(ColumnOverlayType::deleteConfirm);
  // The star opens no overlay and captures no column, so the toggle can finish even if the column
  // is gone.
  options.onToggleStar = [channel] { startDetached(cscToggleStar(channel), cscDetachedError); };
  return ChannelMenuPopup::buildMenuItems(channel, this, std::move(options));
}

QWidget* ChannelSpacesColumnW::buildMenuPopup() {
  if (!menuTapPosition_ || !overlayChannel_) return nullptr;
  // The popup and the callback work from the same entries, so an index refers to the entry that
  // was shown. The shared pointer keeps them alive for as long as the callback exists.
  auto items = std::make_shared<std::vector<StyledMenuItem>>(menuItems());
  QPointer<ChannelSpacesColumnW> self(this);
  // A chosen entry closes the menu first, then acts (an entry that opens another content
  // replaces the closing menu).
  return new StyledPopupMenuContent(*items, [self, items](int index) {
    if (!self) return;
    self->hideOverlay();
    // An index outside the list, such as -1, just closes the menu, as does an entry without an
    // action.
    if (index >= 0 && index < static_cast<int>(items->size()))
      if (const auto& action = (*items)[static_cast<size_t>(index)].onTap) action();
  });
}

QWidget* ChannelSpacesColumnW::buildTagsSelectorContent() {
  QPointer<ChannelSpacesColumnW> self(this);
  const auto channel = overlayChannel_;
  // Needs a chat space, which `buildOverlayContent` has checked before calling. Absent tags count
  // as an empty string, so going from none to empty is no change and saves nothing.
  const std::string tagsAtOpen = channel->tags.value_or("");
  return new StyledSheetContainer(new ChannelTagsSelectorW(
      channel, list_->sortedChannelStates(), std::nullopt, [self, channel, tagsAtOpen] {
        const std::string now = channel->tags.value_or("");
        // The save depends on the captured chat space alone, so changed tags are saved even when
        // the column no longer exists; only the hiding needs the column.
        if (now != tagsAtOpen)
          startDetached(AppActionsUI::saveChannelTags(channel, now), cscDetachedError);
        if (self) self->hideOverlay();
      }));
}

QWidget* ChannelSpacesColumnW::buildOverlayContent(ColumnOverlayType type) {
  const ChannelMenuOpeners& openers = ChannelMenuOpeners::current();
  QPointer<ChannelSpacesColumnW> self(this);
  const std::function<void()> close = [self] {
    if (self) self->hideOverlay();
  };
  // Handled ahead of the chat-space check because this content is also built without one, with a
  // null pool.
  if (type == ColumnOverlayType::relayPoolDetails)
    return openers.relayPoolContent(overlayChannel_ ? overlayChannel_->relayPoolUI : nullptr,
                                    close);
  if (type == ColumnOverlayType::none || !overlayChannel_) return nullptr;
  const auto& channel = overlayChannel_;
  switch (type) {
    case ColumnOverlayType::channelMenu:
      return buildMenuPopup();
    case ColumnOverlayType::channelDetails:
      return openers.detailsContent(channel, ChannelDetailsFlags{false, true, false}, close);
    case ColumnOverlayType::editChannel:
      return new StyledSheetContainer(new ChannelEditW(channel, close));
    case ColumnOverlayType::shareChannel:
      return new StyledSheetContainer(openers.shareContent(channel, close));
    case ColumnOverlayType::tagsSelector:
      return buildTagsSelectorContent();
    case ColumnOverlayType::messages:
      return new StyledSheetContainer(openers.messagesContent(channel, close));
    case ColumnOverlayType::deleteConfirm:
      // Both of the dialog's callbacks do the same thing here: they hide the overlay.
      return openers.deleteConfirmContent(channel, close, close);
    case ColumnOverlayType::rotateRelay:
      return openers.rotateRelayContent(channel, close);
    default:
      return nullptr;
  }
}
