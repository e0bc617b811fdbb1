/*
 * Supplies the default hook for each chat-space view and keeps the one shared set that current()
 * returns. Modal hooks open a view over the page of `context`: some start it detached and log its
 * errors, while tags, relayPool and deleteChannel return a task that the caller awaits or
 * detaches. Content hooks build a widget and hand it back for a column's slot, passing the slot's
 * close callback into it. Callers look a hook up through current() when they need it, so a
 * replaced hook takes effect from the next lookup.
 */
#include "app/dialogs/channel_menu_openers.h"

#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_relay_rotate_sheet_w.h"
#include "app/dialogs/channel_share_w.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/delete_channel_dialog.h"
#include "app/dialogs/messages_sheet_w.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/channel_details_content.h"
#include "app/widgetz/delete_confirm_card.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

void cmoDetachedError(const std::string& error) {
  Qlog::log().error("[ChannelMenuPopupW] Error: " + error);
}

// A card placed directly in a column's slot: on a rounded surface of its own.
QWidget* cmoOnSurface(QWidget* card) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("ColumnSurface"));
  box->setAttribute(Qt::WA_StyledBackground, true);
  // The selector names this one object, so the background and radius do not spread to the card's
  // own widgets. The colour is the theme's at the time the surface is built.
  box->setStyleSheet(QStringLiteral("#ColumnSurface { background: %1; border-radius: 16px; }")
                         .arg(ThemeFactory::current().scheme.surface.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(card);
  // With margins of 8 on both sides, a box of 280 leaves the card 264.
  box->setMinimumWidth(280);
  return box;
}

// Opens `content` as a modal sheet; nobody waits for it. Without a page nothing opens.
void cmoOpenSheet(QWidget* context, QWidget* content) {
  // The content was already created by the caller and has no owner yet, so it is deleted here
  // rather than leaked.
  if (!context) {
    delete content;
    return;
  }
  // The page and sheet are passed as parameters, not captured: a coroutine keeps copies of its
  // parameters, while captures would live in the temporary lambda, which is gone once this
  // statement ends.
  startDetached(
      [](QWidget* page, QWidget* sheet) -> QCoro::Task<void> {
        co_await StyledSheetContainer::show(page, sheet);
      }(context, content),
      cmoDetachedError);
}

ChannelMenuOpeners cmoDefaults() {
  ChannelMenuOpeners o;
  o.details = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    if (!context) return;
    startDetached(showChannelDetailsPopup(std::move(channel), context), cmoDetachedError);
  };
  o.settings = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    cmoOpenSheet(context, new ChannelEditW(std::move(channel)));
  };
  o.share = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    if (context) startDetached(ChannelShareW::show(context, std::move(channel)), cmoDetachedError);
  };
  o.messages = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    if (context) startDetached(MessagesSheetW::show(context, std::move(channel)), cmoDetachedError);
  };
  o.rotateRelay = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    if (context) {
      startDetached(ChannelRelayRotateSheetW::show(context, std::move(channel)), cmoDetachedError);
    }
  };
  o.tags = [](QWidget* context, ChannelMenuOpeners::Channel channel,
              std::vector<ChannelMenuOpeners::Channel> all) -> QCoro::Task<std::optional<QString>> {
    // Without a page the result is the same as after a dismissal, so callers store nothing.
    if (!context) co_return std::nullopt;
    const std::optional<QVariant> result =
        co_await StyledSheetContainer::show(context, new ChannelTagsSelectorW(channel, all));
    // A dismissed sheet, a result that is not text and a null result all become none. An empty but
    // non-null text passes, so removing all tags still counts as an answer to be saved.
    if (!result || !result->canConvert<QString>() || result->isNull()) co_return std::nullopt;
    co_return result->toString();
  };
  // The task is returned, not detached, so the caller chooses: the channel menu detaches this one
  // and awaits deleteChannel inside its own flow.
  o.relayPool = [](QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
    return showRelayPoolDetailsPopup(context, std::move(pool));
  };
  o.deleteChannel = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    return DeleteChannelDialog::show(context, std::move(channel));
  };

  // The content hooks create their widgets without a parent, so the caller has to place or delete
  // what it receives.
  o.detailsContent = [](ChannelMenuOpeners::Channel channel, ChannelDetailsFlags flags,
                        ChannelMenuOpeners::Close onClose) -> QWidget* {
    // The three flags are all bools, so the compiler would not notice if their order here were
    // mixed up.
    return new ChannelDetailsPopupContent(std::move(channel), flags.somebodyFirst,
                                          flags.somebodyExpanded, flags.detailsExpanded,
                                          std::move(onClose));
  };
  o.shareContent = [](ChannelMenuOpeners::Channel channel,
                      ChannelMenuOpeners::Close onClose) -> QWidget* {
    return new ChannelShareW(std::move(channel), std::move(onClose));
  };
  o.messagesContent = [](ChannelMenuOpeners::Channel channel,
                         ChannelMenuOpeners::Close onClose) -> QWidget* {
    return new MessagesSheetW(std::move(channel), std::move(onClose));
  };
  o.rotateRelayContent = [](ChannelMenuOpeners::Channel channel,
                            ChannelMenuOpeners::Close onClose) -> QWidget* {
    return cmoOnSurface(new ChannelRelayRotateSheetW(std::move(channel), std::move(onClose)));
  };
  // Both callbacks have the same type; their order decides which one runs on cancel and which
  // after the deletion.
  o.deleteConfirmContent = [](ChannelMenuOpeners::Channel channel,
                              ChannelMenuOpeners::Close onCancel,
                              ChannelMenuOpeners::Close onDeleted) -> QWidget* {
    // The slot bounds it; the card itself is never wider than its maximum.
    return new ChatColumnOverlayDelete(std::move(channel), std::move(onCancel),
                                       std::move(onDeleted),
                                       2 * ChatColumnOverlayDelete::kMaxWidth);
  };
  o.relayPoolContent = [](std::shared_ptr<RelayPoolUI> pool,
                          ChannelMenuOpeners::Close onClose) -> QWidget* {
    return new RelayPoolDetailsPopupContent(std::move(pool), std::move(onClose));
  };
  return o;
}

}  // namespace

// The set is built on the first call and lives until the program ends. The reference is mutable,
// so assigning to a member replaces that hook for all callers.
ChannelMenuOpeners& ChannelMenuOpeners::current() {
  static ChannelMenuOpeners openers = cmoDefaults();
  return openers;
}

// Assigns a fresh set into the same object: all hooks are reset at once, and references taken from
// current() earlier stay valid.
void ChannelMenuOpeners::resetForTests() { current() = cmoDefaults(); }
