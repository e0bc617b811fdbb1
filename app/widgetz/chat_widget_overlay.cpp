// The chat column's overlay slot: its kinds, its state, the operations that open and close it,
// the channel menu and the contents.
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_relay_rotate_sheet_w.h"
#include "app/dialogs/channel_share_w.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/messages_sheet_w.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widget_chatz/reaction_views.h"
#include "app/widgetz/alias_setup_card.h"
#include "app/widgetz/channel_details_content.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/delete_confirm_card.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/mood_selector.h"
#include "app/widgetz/overlay_slot.h"
#include "app/widgetz/relay_pool_details_overlay.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/data/records/attachment_meta.h"
#include "core/utilz/qlog.h"

// Drives one overlay slot from a single state record: the show functions write overlay_, then hand
// the slot a kind number, and the slot calls back for presentation, content, placement, dismissal
// and reset. buildOverlayContent turns the kind into a widget built from overlay_, so what a kind
// needs has to be stored before it is shown. The contents act through callbacks that hold the
// column as a QPointer, and many end in hideOverlay or switchOverlay. ExportWait links the export
// popup to the coroutine waiting for it: completeExport delivers one answer, and the shared wait
// can outlive the column.
struct ChatWidget::OverlayState::ExportWait {
  // Owns nothing, so it is safe to await as a temporary.
  struct Await {
    // The coroutine that awaits must own the ExportWait itself, as showAttachmentExportOverlay
    // does with its local shared pointer.
    ExportWait* wait;
    // An answer given before the await means no suspension: the result is read at once.
    bool await_ready() const noexcept { return wait->done; }
    // There is room for one handle, so an ExportWait can be awaited by one coroutine; a second
    // would overwrite the first, which then never resumes.
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    AttachmentExportResult await_resume() const { return wait->result; }
  };

  bool done = false;
  AttachmentExportResult result;
  std::coroutine_handle<> waiter;
};

namespace {

using namespace std::chrono_literals;

void cwoDetachedError(const std::string& error) { Qlog::log().error("[ChatWidget] ERR: " + error); }

QString cwoQ(const std::string& s) { return QString::fromStdString(s); }

// A kept settings value back in its form type (the two switches are flags).
QVariant cwoFormValue(const std::string& key, const std::string& value) {
  // Undoes the toString in cwoEditChannelSheet, where a QVariant holding true became the text
  // "true". Any other text gives false.
  if (key == "pushNotificationsEnabled" || key == "othersCanShare") return value == "true";
  return cwoQ(value);
}

// A card on the surface colour: a title, what the caller adds, a row of buttons.
OverlaySlotW::Presentation cwoPresentation(ChatOverlayType type) {
  using P = OverlaySlotW::Presentation;
  switch (type) {
    case ChatOverlayType::moodSelector:
    case ChatOverlayType::editChannel:
    case ChatOverlayType::shareChannel:
    case ChatOverlayType::tagsSelector:
    case ChatOverlayType::attachmentPicker:
    case ChatOverlayType::attachmentProgress:
    case ChatOverlayType::attachmentBulkExport:
    case ChatOverlayType::rotateRelay:
    case ChatOverlayType::messages:
      return P::bottomSheet;
    case ChatOverlayType::channelMenu:
      return P::anchoredMenu;
    case ChatOverlayType::reactionMenu:
      return P::positionedPopup;
    // Details, delete confirmation, alias card, export popup, reaction details and relay pool land
    // here, as does any new kind not listed above.
    default:
      return P::centredPopup;
  }
}

// The channel menu's entries when the application set no builder of its own.
std::vector<StyledMenuItem> cwoDefaultMenuItems(const std::shared_ptr<ChannelStateUI>& channel,
                                                const ChannelMenuCallbacks& cb) {
  std::vector<StyledMenuItem> items;
  const QColor ink = ThemeFactory::current().scheme.onSurface;
  const auto add = [&](const char* label, const std::function<void()>& action, QIcon icon = {},
                       bool destructive = false) {
    items.push_back({std::move(icon), QString::fromUtf8(label), action, destructive});
  };
  add("Details", cb.onDetails);
  add("Settings", cb.onSettings, kitIcon(KitIcon::edit, ink));
  add("Share", cb.onShare, kitIcon(KitIcon::share, ink));
  add("Tags", cb.onTags);
  add("Relay Pool", cb.onShowRelayPool);
  // The entry appears only if the application set the hook and it accepts this channel. With a
  // show-all callback the list has 9 entries, or 10 with this one.
  const auto& canRotate = ChatColumnActions::current().canRotateOrchRelay;
  if (canRotate && canRotate(*channel)) add("Rotate Relay", cb.onRotateRelay);
  add("Messages", cb.onMessages);
  add(channel->isStarred() ? "Unstar" : "Star", cb.onToggleStar);
  if (cb.onShowAllDetails) add("Show All", cb.onShowAllDetails);
  add("Delete", cb.onDelete, kitIcon(KitIcon::remove, QColor(0xD3, 0x2F, 0x2F)), true);
  return items;
}

int cwoChatColumns(int windowWidth) {
  if (const auto& hook = ChatColumnActions::current().calculateChatColumns) {
    return hook(windowWidth);
  }
  // Two columns of 374 px need 748. A width of 747 gives 1, 748 gives 2, 1121 still gives 2 and
  // 1122 gives 3.
  return windowWidth < 748 ? 1 : std::min(999, windowWidth / 374);
}

// The settings sheet; in the multi-column layout its tags button swaps it for the tags sheet,
// keeping what was typed.
QWidget* cwoEditChannelSheet(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  QVariantMap initial;
  if (const auto& kept = column->overlayState().pendingEditValues)
    for (const auto& [key, value] : *kept) initial.insert(cwoQ(key), cwoFormValue(key, value));
  std::function<void(QVariantMap)> onOpenTags;
  if (cwoChatColumns(column->window()->width()) >= 2) {
    onOpenTags = [self](QVariantMap values) {
      if (!self) return;
      std::map<std::string, std::string> kept;
      for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!it.value().isNull())
          kept[it.key().toStdString()] = it.value().toString().toStdString();
      self->onEditChannelOpenTags(std::move(kept));
    };
  }
  return new ChannelEditW(
      column->channel(),
      [self] {
        if (self) self->hideOverlay();
      },
      std::move(onOpenTags), std::move(initial));
}

// The tags sheet: back to the settings sheet when opened from it (whose Save stores the tags),
// else it stores the tags itself when they changed.
QWidget* cwoTagsSelectorSheet(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  const auto channel = column->channel();
  // Snapshot for the comparison on closing. With no tags at opening and "work" at closing, "work"
  // is saved; from "work" to none, an empty string is saved; unchanged, nothing is stored.
  const std::optional<std::string> tagsAtOpen = channel->tags;
  return new ChannelTagsSelectorW(
      channel, AppState::instance().connectionState.channelStates(), std::nullopt,
      [self, channel, tagsAtOpen] {
        if (!self) return;
        // This way neither saves nor hides: the settings sheet replaces this one in the same slot.
        if (self->overlayState().returnToEditAfterTags) {
          self->onTagsSelectorReturnToEdit();
          return;
        }
        if (channel->tags != tagsAtOpen)
          startDetached(AppActionsUI::saveChannelTags(channel, channel->tags.value_or("")),
                        cwoDetachedError);
        self->hideOverlay();
      });
}

}  // namespace

ChatColumnActions& ChatColumnActions::current() {
  // One set of hooks for the process, handed out by reference, so what the application assigns is
  // seen by the next caller of current().
  static ChatColumnActions actions;
  return actions;
}

const char* chatOverlayTypeName(ChatOverlayType type) {
  // Indexed by the enum value without a range check, so names and enumerators must keep the same
  // order and count: reactionMenu is 12 and finds the thirteenth name.
  static constexpr const char* kNames[] = {
      "none",          "channelDetails",   "moodSelector",         "editChannel",
      "shareChannel",  "tagsSelector",     "channelMenu",          "deleteConfirm",
      "aliasSelector", "attachmentPicker", "attachmentProgress",   "attachmentExport",
      "reactionMenu",  "reactionDetails",  "attachmentBulkExport", "relayPoolDetails",
      "rotateRelay",   "messages"};
  return kNames[static_cast<int>(type)];
}

void ChatWidget::makeOverlaySlot() {
  OverlaySlotW::Owner owner;
  owner.presentation = [](int kind) { return cwoPresentation(static_cast<ChatOverlayType>(kind)); };
  owner.build = [this](int kind) { return buildOverlayContent(kind); };
  owner.canDismissByBarrier = [this] { return canDismissActiveOverlayByBarrier(); };
  owner.place = [this](QSize slot, QSize hint) -> QRect {
    if (overlay_.type == ChatOverlayType::channelMenu) {
      // An empty rectangle means no place yet: the anchor is missing or the slot has no size.
      if (!overlay_.menuPosition || slot.isEmpty()) return {};
      const int n = menuItemCount();
      const QPoint at = StyledPopupMenu::placement(mapFromGlobal(*overlay_.menuPosition), slot, n);
      // The height comes from the entry count, not from the content's hint, so the count has to
      // match what buildMenu builds: 9 entries take 9 row heights plus the padding above and
      // below.
      return QRect(at, QSize(std::max(StyledPopupMenuContent::kMinWidth, hint.width()),
                             n * StyledPopupMenuContent::kRowHeight +
                                 2 * StyledPopupMenuContent::kVerticalPadding));
    }
    // Everything but the channel menu is placed as the reaction popup, so another kind with its
    // own position needs a branch before this.
    if (!overlay_.reactionPosition || !overlay_.reactionMessage || slot.isEmpty()) return {};
    const QPoint at =
        MessageReactionMenu::placement(slot, mapFromGlobal(*overlay_.reactionPosition),
                                       overlay_.reactionMessage->me, overlay_.reactionExpanded);
    Qlog::log().info("[REACTION-OVERLAY] at " + std::to_string(at.x()) + "," +
                     std::to_string(at.y()));
    return QRect(at, hint);
  };
  owner.onReset = [this] { resetOverlayState(); };
  slot_ = new OverlaySlotW(std::move(owner), this);
}

bool ChatWidget::canDismissActiveOverlayByBarrier() const {
  // The type is tested along with the flag because showOverlay itself does not clear cannotClose
  // when another kind follows the alias card. Only the barrier is held back; hideOverlay does not
  // ask here.
  if (overlay_.type == ChatOverlayType::aliasSelector && overlay_.cannotClose) return false;
  if (overlay_.type == ChatOverlayType::attachmentPicker && overlay_.pickerHasSelection) {
    return false;
  }
  return true;
}

void ChatWidget::showOverlay(ChatOverlayType type, std::optional<QPoint> menuPosition,
                             bool somebodyFirst) {
  // State first, slot last: building and placing read overlay_. Data of a single kind, such as the
  // reaction message, isn't set here, so the callers below store it before calling.
  overlay_.type = type;
  overlay_.menuPosition = menuPosition;
  overlay_.somebodyFirst = somebodyFirst;
  overlay_.somebodyExpanded = true;
  overlay_.detailsExpanded = false;
  // A leftover true would stop the barrier from closing a fresh picker.
  if (type == ChatOverlayType::attachmentPicker) overlay_.pickerHasSelection = false;
  slot_->show(static_cast<int>(type));
}

void ChatWidget::switchOverlay(ChatOverlayType type, bool somebodyFirst, bool somebodyExpanded,
                               bool detailsExpanded) {
  overlay_.type = type;
  // Clearing the position means the channel menu can't be opened this way, since
  // buildOverlayContent gives no menu without one.
  overlay_.menuPosition.reset();
  overlay_.somebodyFirst = somebodyFirst;
  overlay_.somebodyExpanded = somebodyExpanded;
  overlay_.detailsExpanded = detailsExpanded;
  slot_->show(static_cast<int>(type));
}

// Only tells the slot to close; overlay_ is cleared when the slot calls onReset.
void ChatWidget::hideOverlay() { slot_->hide(); }

void ChatWidget::resetOverlayState() {
  OverlayState& s = overlay_;
  s.type = ChatOverlayType::none;
  s.menuPosition.reset();
  s.somebodyFirst = false;
  s.somebodyExpanded = true;
  s.detailsExpanded = false;
  s.cannotClose = false;
  s.aliasChannel.reset();
  // Has to run before exportCompleter is dropped, since completeExport finds the waiting coroutine
  // through it; otherwise that coroutine would never resume. After a real choice this call does
  // nothing.
  completeExport(AttachmentExportResult{AttachmentExportAction::cancel});
  s.exportMeta.reset();
  s.exportCompleter.reset();
  s.reactionPosition.reset();
  s.reactionMessage.reset();
  s.reactionChannel.reset();
  s.reactionExpanded = false;
  s.reactionDetailsEmoji.reset();
  s.reactionDetailsNames.reset();
  s.pickerHasSelection = false;
}

void ChatWidget::showAliasSetupOverlay(std::shared_ptr<ChannelStateUI> channel, bool cannotClose,
                                       bool showAliasOptions,
                                       std::shared_ptr<SomebodyStateUI> somebody) {
  overlay_.aliasChannel = std::move(channel);
  overlay_.aliasSomebody = std::move(somebody);
  overlay_.cannotClose = cannotClose;
  overlay_.showAliasOptions = showAliasOptions;
  showOverlay(ChatOverlayType::aliasSelector);
}

void ChatWidget::showReactionOverlay(std::shared_ptr<ChannelStateUI> channel, QPoint globalPosition,
                                     MsgDataUIPtr message) {
  overlay_.reactionChannel = std::move(channel);
  // Stays global here; the slot's place callback maps it into the column each time it runs.
  overlay_.reactionPosition = globalPosition;
  overlay_.reactionMessage = std::move(message);
  showOverlay(ChatOverlayType::reactionMenu);
}

void ChatWidget::showReactionDetailsOverlay(const std::string& emoji,
                                            const std::vector<std::string>& names) {
  overlay_.reactionDetailsEmoji = emoji;
  overlay_.reactionDetailsNames = names;
  showOverlay(ChatOverlayType::reactionDetails);
}

void ChatWidget::showAttachmentProgressOverlay(const MsgDataAttachments& attachments,
                                               const std::optional<std::string>& progressKey,
                                               const MsgDataUIPtr& message) {
  overlay_.progressAttachments = attachments;
  overlay_.progressKey = progressKey;
  overlay_.progressMessage = message;
  showOverlay(ChatOverlayType::attachmentProgress);
}

QCoro::Task<AttachmentExportResult> ChatWidget::showAttachmentExportOverlay(
    const AttachmentMeta& meta) {
  // An earlier row still waiting is answered before its completer is replaced.
  completeExport(AttachmentExportResult{AttachmentExportAction::cancel});
  // A fresh object per call, so the earlier waiter still reads its cancel from its own while the
  // new one waits.
  auto wait = std::make_shared<OverlayState::ExportWait>();
  // The parameter is a reference and may be gone once this coroutine suspends, so it is copied
  // before the await.
  overlay_.exportMeta = std::make_shared<AttachmentMeta>(meta);
  overlay_.exportCompleter = wait;
  showOverlay(ChatOverlayType::attachmentExport);
  // Only the shared wait is touched from here on: the column may be gone when this resumes.
  co_return co_await OverlayState::ExportWait::Await{wait.get()};
}

void ChatWidget::completeExport(AttachmentExportResult result) {
  // The local pointer keeps the wait alive while callers drop exportCompleter. The done test lets
  // the first answer win: a choice followed by the reset's cancel stays the choice.
  const auto wait = overlay_.exportCompleter;
  if (!wait || wait->done) return;
  wait->done = true;
  wait->result = result;
  // No handle means nobody has suspended yet; await_ready then sees done.
  if (const auto h = wait->waiter) {
    // Cleared so the handle is resumed once. The call is posted to the application object because
    // one posted to the column would be dropped with it, and the lambda holds wait because Await
    // has only a raw pointer.
    wait->waiter = nullptr;
    // From the event loop, never inside the call that answered (a closing or dying column).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h, wait] { h.resume(); }, Qt::QueuedConnection);
  }
}

void ChatWidget::setPickerHasSelection(bool on) {
  if (overlay_.pickerHasSelection == on) return;
  overlay_.pickerHasSelection = on;
}

void ChatWidget::onEditChannelOpenTags(std::map<std::string, std::string> formValues) {
  overlay_.pendingEditValues = std::move(formValues);
  // Makes the tags sheet's close callback go to onTagsSelectorReturnToEdit instead of saving.
  overlay_.returnToEditAfterTags = true;
  showOverlay(ChatOverlayType::tagsSelector);
}

void ChatWidget::onTagsSelectorReturnToEdit() {
  overlay_.returnToEditAfterTags = false;
  showOverlay(ChatOverlayType::editChannel);  // built from the kept values
  // The kept values are dropped in a later turn of the event loop, so that the sheet can take them
  // first; a settings sheet opened from the menu afterwards starts without them.
  QPointer<ChatWidget> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->overlay_.pendingEditValues.reset();
      },
      Qt::QueuedConnection);
}

void ChatWidget::onChannelDeleted() {
  hideOverlay();
  if (leaveAction_) leaveAction_();
}

int ChatWidget::menuItemCount() const {
  ChannelMenuCallbacks cb;
  // Only needs to be non-null: buildMenu sets this callback, and the default list adds Show All
  // only when it is there. Without it a list of 9 would be counted as 8 and the menu placed one
  // row short.
  cb.onShowAllDetails = [] {};
  // The list is built just to be counted, so an application hook must return as many entries for
  // these nearly empty callbacks as for the full set in buildMenu.
  const auto& build = ChatColumnActions::current().buildMenuItems;
  return static_cast<int>(build ? build(channel_, cb).size()
                                : cwoDefaultMenuItems(channel_, cb).size());
}

QRect ChatWidget::menuGeometry() const {
  if (overlay_.type != ChatOverlayType::channelMenu || !slot_->content()) return {};
  return slot_->content()->isVisible() ? slot_->content()->geometry() : QRect();
}

QWidget* ChatWidget::buildMenu() {
  ChannelMenuCallbacks cb;
  QPointer<ChatWidget> self(this);
  const auto switchTo = [self](ChatOverlayType type) {
    return [self, type] {
      if (self) self->switchOverlay(type);
    };
  };
  cb.onDetails = [self] {
    if (self) self->switchOverlay(ChatOverlayType::channelDetails, false, false, true);
  };
  cb.onSettings = switchTo(ChatOverlayType::editChannel);
  cb.onShare = switchTo(ChatOverlayType::shareChannel);
  cb.onTags = switchTo(ChatOverlayType::tagsSelector);
  cb.onShowRelayPool = switchTo(ChatOverlayType::relayPoolDetails);
  cb.onRotateRelay = switchTo(ChatOverlayType::rotateRelay);
  cb.onMessages = switchTo(ChatOverlayType::messages);
  cb.onDelete = switchTo(ChatOverlayType::deleteConfirm);
  cb.onToggleStar = [self] {
    if (self) startDetached(self->toggleStar(), cwoDetachedError);
  };
  cb.onShowAllDetails = [self] {
    if (!self) return;
    self->hideOverlay();
    self->toggleShowDetails();
  };
  const auto& build = ChatColumnActions::current().buildMenuItems;
  auto items = std::make_shared<std::vector<StyledMenuItem>>(
      build ? build(channel_, cb) : cwoDefaultMenuItems(channel_, cb));
  // A chosen entry closes the menu first, then acts (an action that opens another content
  // replaces the closing menu).
  return new StyledPopupMenuContent(*items, [self, items](int index) {
    if (!self) return;
    self->hideOverlay();
    // An index outside the list, such as -1, only closes the menu.
    if (index >= 0 && index < static_cast<int>(items->size())) {
      if (const auto& action = (*items)[static_cast<size_t>(index)].onTap) action();
    }
  });
}

QCoro::Task<void> ChatWidget::toggleStar() {
  QPointer<ChatWidget> self(this);
  hideOverlay();
  const auto toggle = ChatColumnActions::current().toggleStarredTag;
  if (!toggle) co_return;
  bool starred = false;
  try {
    starred = co_await toggle(channel_);
  } catch (const std::exception&) {
    co_return;  // the action showed its own error alert
  }
  if (!self) co_return;
  GlobalUIAlert::showInfo(
      starred ? QStringLiteral("Channel starred") : QStringLiteral("Channel unstarred"), 2s);
}

QWidget* ChatWidget::buildAliasCard() {
  QPointer<ChatWidget> self(this);
  return new ChatColumnOverlayAlias(
      overlay_.aliasChannel ? overlay_.aliasChannel : channel_, overlay_.cannotClose,
      [self] {
        if (!self) return;
        // With these gone, a later card falls back to the column's own channel.
        self->overlay_.aliasChannel.reset();
        self->overlay_.aliasSomebody.reset();
      },
      [self] {
        if (self) self->hideOverlay();
      },
      overlay_.showAliasOptions, overlay_.aliasSomebody, window()->width());
}

QWidget* ChatWidget::buildOverlayContent(int kind) {
  const auto type = static_cast<ChatOverlayType>(kind);
  // The guards below are the builders' preconditions, since those dereference the optionals in
  // overlay_ unchecked. Returning nullptr means there is nothing to show for the kind.
  switch (type) {
    case ChatOverlayType::none:
      return nullptr;
    case ChatOverlayType::channelMenu:
      return overlay_.menuPosition ? buildMenu() : nullptr;
    case ChatOverlayType::aliasSelector:
      return buildAliasCard();
    case ChatOverlayType::deleteConfirm:
      return buildChatColumnDeleteCard(this);
    case ChatOverlayType::moodSelector:
      return buildChatColumnMoodSheet(this);
    case ChatOverlayType::editChannel:
      return new StyledSheetContainer(cwoEditChannelSheet(this));
    case ChatOverlayType::tagsSelector:
      return new StyledSheetContainer(cwoTagsSelectorSheet(this));
    case ChatOverlayType::channelDetails:
      return buildChatColumnChannelDetails(this);
    case ChatOverlayType::shareChannel:
      return buildChatColumnShareSheet(this);
    case ChatOverlayType::messages:
      return buildChatColumnMessagesSheet(this);
    case ChatOverlayType::rotateRelay:
      return buildChatColumnRotateRelaySheet(this);
    case ChatOverlayType::attachmentPicker:
      return buildAttachmentPicker();
    case ChatOverlayType::attachmentProgress:
      if (!overlay_.progressAttachments) return nullptr;
      return buildAttachmentProgressSheet();
    case ChatOverlayType::attachmentExport:
      if (!overlay_.exportMeta) return nullptr;
      return buildAttachmentExportPopup();
    case ChatOverlayType::reactionMenu:
      if (!overlay_.reactionPosition || !overlay_.reactionMessage || !overlay_.reactionChannel) {
        return nullptr;
      }
      return buildReactionPopup();
    case ChatOverlayType::reactionDetails:
      if (!overlay_.reactionDetailsEmoji || !overlay_.reactionDetailsNames) return nullptr;
      return buildReactionDetails();
    case ChatOverlayType::attachmentBulkExport:
      if (!overlay_.bulkExportItems || !overlay_.bulkExportChannel) return nullptr;
      return buildAttachmentBulkExportSheet();
    case ChatOverlayType::relayPoolDetails:
      return chatRelayPoolDetailsOverlay(this);
    // Each enumerator has a case above, so this is for a number outside the enum. A new kind
    // without a case would also end here and get no content.
    default:
      break;
  }
  return nullptr;
}

QWidget* ChatWidget::buildReactionPopup() {
  QPointer<ChatWidget> self(this);
  return new ReactionPopupContent(
      overlay_.reactionMessage, overlay_.reactionChannel,
      MessageReactionMenu::expandedMaxHeight(height()),
      [self](bool expanded) {
        if (!self) return;
        // Set before relayout, since the place callback reads it to find the new position.
        self->overlay_.reactionExpanded = expanded;
        self->slot_->relayout();
      },
      [self] {
        if (self) self->hideOverlay();
      },
      [self] {
        // Read at the tap, not at build time, so after a reset nothing opens. The coroutine takes
        // both shared pointers by value and goes on when the popup's state is cleared.
        if (!self || !self->overlay_.reactionMessage || !self->overlay_.reactionChannel) return;
        startDetached(self->openBulkExportSheetForMsg(self->overlay_.reactionMessage,
                                                      self->overlay_.reactionChannel),
                      cwoDetachedError);
      });
}

QWidget* ChatWidget::buildReactionDetails() {
  QPointer<ChatWidget> self(this);
  QStringList names;
  for (const auto& n : *overlay_.reactionDetailsNames) names << QString::fromStdString(n);
  return new ChatColumnOverlayReactionDetails(
      QString::fromStdString(*overlay_.reactionDetailsEmoji), names, [self] {
        if (self) self->hideOverlay();
      });
}
