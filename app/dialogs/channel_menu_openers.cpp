#include "app/dialogs/channel_menu_openers.h"

#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/delete_channel_dialog.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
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

QString cmoName(const ChannelStateUI& channel) { return QString::fromStdString(channel.name()); }

// A view that is still to come: its title, the chat space's name and "Close".
QWidget* cmoStandIn(const QString& title, const ChannelStateUI& channel,
                    std::function<void()> onClose, QStringList more = {}) {
  return relayStandInCard(title, QStringList{cmoName(channel)} + more, std::move(onClose));
}

// A card placed directly in a column's slot: on a rounded surface of its own.
QWidget* cmoOnSurface(QWidget* card) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("ColumnStandIn"));
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setStyleSheet(QStringLiteral("#ColumnStandIn { background: %1; border-radius: 16px; }")
                         .arg(ThemeFactory::current().scheme.surface.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 8, 8, 8);
  column->addWidget(card);
  box->setMinimumWidth(280);
  return box;
}

QWidget* cmoSlotStandIn(const QString& title, const ChannelStateUI& channel,
                        std::function<void()> onClose, QStringList more = {}) {
  return cmoOnSurface(cmoStandIn(title, channel, std::move(onClose), std::move(more)));
}

// Opens `content` as a modal sheet; nobody waits for it. Without a page nothing opens.
void cmoOpenSheet(QWidget* context, QWidget* content) {
  if (!context) {
    delete content;
    return;
  }
  startDetached(
      [](QWidget* page, QWidget* sheet) -> QCoro::Task<void> {
        co_await StyledSheetContainer::show(page, sheet);
      }(context, content),
      cmoDetachedError);
}

QStringList cmoDetailsLines(const ChannelDetailsFlags& flags) {
  const auto open = [](bool on) { return on ? QStringLiteral("open") : QStringLiteral("closed"); };
  return {QStringLiteral("Members: %1, %2")
              .arg(open(flags.somebodyExpanded),
                   flags.somebodyFirst ? QStringLiteral("first") : QStringLiteral("last")),
          QStringLiteral("Details: %1").arg(open(flags.detailsExpanded))};
}

ChannelMenuOpeners cmoDefaults() {
  ChannelMenuOpeners o;
  o.details = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    if (!context) return;
    ModalOptions options;
    options.layout = [](QWidget* content, const QRect& overlay) {
      const int w = std::min(StyledSheetContainer::kMaxWidth, overlay.width() - 32);
      const int h = content->sizeHint().height();
      content->setGeometry(overlay.center().x() - w / 2, overlay.center().y() - h / 2, w, h);
    };
    auto* card = cmoStandIn(QStringLiteral("Details"), *channel, nullptr,
                            cmoDetailsLines(ChannelDetailsFlags{}));
    startDetached(
        [](QWidget* page, QWidget* content, ModalOptions opts) -> QCoro::Task<void> {
          co_await ModalHost::show(page, new StyledSheetContainer(content), std::move(opts));
        }(context, card, std::move(options)),
        cmoDetachedError);
  };
  o.settings = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    cmoOpenSheet(context, new ChannelEditW(std::move(channel)));
  };
  o.share = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    cmoOpenSheet(context, cmoStandIn(QStringLiteral("Share Chat Space"), *channel, nullptr));
  };
  o.messages = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    cmoOpenSheet(context, cmoStandIn(QStringLiteral("Messages"), *channel, nullptr));
  };
  o.rotateRelay = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    cmoOpenSheet(context, cmoStandIn(QStringLiteral("Rotate Relay"), *channel, nullptr));
  };
  o.tags = [](QWidget* context, ChannelMenuOpeners::Channel channel,
              std::vector<ChannelMenuOpeners::Channel> all) -> QCoro::Task<std::optional<QString>> {
    if (!context) co_return std::nullopt;
    const std::optional<QVariant> result =
        co_await StyledSheetContainer::show(context, new ChannelTagsSelectorW(channel, all));
    if (!result || !result->canConvert<QString>() || result->isNull()) co_return std::nullopt;
    co_return result->toString();
  };
  o.relayPool = [](QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
    return showRelayPoolDetailsPopup(context, std::move(pool));
  };
  o.deleteChannel = [](QWidget* context, ChannelMenuOpeners::Channel channel) {
    return DeleteChannelDialog::show(context, std::move(channel));
  };

  o.detailsContent = [](ChannelMenuOpeners::Channel channel, ChannelDetailsFlags flags,
                        ChannelMenuOpeners::Close onClose) -> QWidget* {
    return cmoSlotStandIn(QStringLiteral("Details"), *channel, std::move(onClose),
                          cmoDetailsLines(flags));
  };
  o.shareContent = [](ChannelMenuOpeners::Channel channel, ChannelMenuOpeners::Close onClose) {
    return cmoStandIn(QStringLiteral("Share Chat Space"), *channel, std::move(onClose));
  };
  o.messagesContent = [](ChannelMenuOpeners::Channel channel, ChannelMenuOpeners::Close onClose) {
    return cmoStandIn(QStringLiteral("Messages"), *channel, std::move(onClose));
  };
  o.rotateRelayContent = [](ChannelMenuOpeners::Channel channel,
                            ChannelMenuOpeners::Close onClose) {
    return cmoSlotStandIn(QStringLiteral("Rotate Relay"), *channel, std::move(onClose));
  };
  o.deleteConfirmContent = [](ChannelMenuOpeners::Channel channel,
                              ChannelMenuOpeners::Close onCancel,
                              ChannelMenuOpeners::Close onDeleted) -> QWidget* {
    // The slot bounds it; the card itself is never wider than its maximum.
    return new ChatColumnOverlayDelete(std::move(channel), std::move(onCancel),
                                       std::move(onDeleted), 2 * ChatColumnOverlayDelete::kMaxWidth);
  };
  o.relayPoolContent = [](std::shared_ptr<RelayPoolUI> pool, ChannelMenuOpeners::Close onClose) {
    const QStringList lines{pool ? QString::fromStdString(pool->relayPoolData->name)
                                 : QStringLiteral("This chat space has no relay pool.")};
    return cmoOnSurface(relayStandInCard(QStringLiteral("Relay Pool"), lines, std::move(onClose)));
  };
  return o;
}

}  // namespace

ChannelMenuOpeners& ChannelMenuOpeners::current() {
  static ChannelMenuOpeners openers = cmoDefaults();
  return openers;
}

void ChannelMenuOpeners::resetForTests() { current() = cmoDefaults(); }
