#include "app/dialogs/channel_menu_popup.h"

#include "app/bloc/app_actions_ui.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/channel_icons.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

constexpr const char* kMenuTag = "[ChannelMenuPopupW] ";

void menuLog(const std::string& line) { Qlog::log().info(kMenuTag + line); }

QCoro::Task<void> menuStarFlow(std::shared_ptr<ChannelStateUI> channel) {
  const std::string name = channel->name();
  menuLog("Star channel: " + name + " (UI)");
  const bool starred = co_await AppActionsUI::toggleStarredTag(channel);
  GlobalUIAlert::showInfo(
      starred ? QStringLiteral("Channel starred") : QStringLiteral("Channel unstarred"),
      ChannelMenuPopup::kStarAlertDuration);
  menuLog("Starred tag toggled for channel: " + name +
          ", isStarred: " + (starred ? "true" : "false"));
}

// The tags flow up to where its sheet would open.
void menuTagsDefault(const ChannelStateUI& channel, bool haveAllChannels) {
  menuLog("Edit tags for channel: " + channel.name() + " (UI)");
  if (!haveAllChannels) {
    Qlog::log().warning(std::string(kMenuTag) + "No channel list provided for tags dialog");
    GlobalUIAlert::showWarning(QStringLiteral("Unable to show tags"));
  }
}

}  // namespace

std::vector<StyledMenuItem> ChannelMenuPopup::buildMenuItems(
    std::shared_ptr<ChannelStateUI> channel, QWidget* /*context*/, ChannelMenuOptions options) {
  const QColor ink = ThemeFactory::current().scheme.onSurface;
  const std::string name = channel->name();
  // The caller's callback, or the default: a log line of the entry (and its sheet, later).
  const auto action = [&name](std::function<void()> given, std::string line) {
    if (given) return given;
    return std::function<void()>(
        [line = std::move(line), name] { menuLog(line + name + " (UI)"); });
  };
  std::vector<StyledMenuItem> items;
  const auto add = [&](ChannelIcon icon, const char* label, std::function<void()> onTap,
                       bool destructive = false) {
    items.push_back(StyledMenuItem{channelIcon(icon, ink), QString::fromUtf8(label),
                                   std::move(onTap), destructive});
  };
  add(ChannelIcon::infoOutline, "Details", action(options.onDetails, "Details: "));
  add(ChannelIcon::settings, "Settings", action(options.onSettings, "Edit channel: "));
  add(ChannelIcon::shareOutline, "Share", action(options.onShare, "Share channel: "));
  std::function<void()> onTags = options.onTags;
  if (!onTags) {
    const bool haveAll = options.allChannels.has_value();
    onTags = [channel, haveAll] { menuTagsDefault(*channel, haveAll); };
  }
  add(ChannelIcon::priceTag, "Tags", std::move(onTags));
  add(ChannelIcon::cloud, "Relay Pool", action(options.onShowRelayPool, "Relay pool: "));
  if (canRotateOrchRelay && canRotateOrchRelay(*channel))
    add(ChannelIcon::rotateRight, "Rotate Relay", action(options.onRotateRelay, "Rotate relay: "));
  add(ChannelIcon::autoDelete, "Messages", action(options.onMessages, "Messages: "));
  std::function<void()> onStar = options.onToggleStar;
  if (!onStar) {
    onStar = [channel] {
      startDetached(menuStarFlow(channel), [](const std::string& error) {
        Qlog::log().error(std::string(kMenuTag) + "Error toggling starred tag: " + error);
      });
    };
  }
  const bool starred = channel->isStarred();
  add(starred ? ChannelIcon::star : ChannelIcon::starOutline, starred ? "Unstar" : "Star",
      std::move(onStar));
  if (options.onShowAllDetails)
    add(ChannelIcon::visibility, "Show All", std::move(options.onShowAllDetails));
  add(ChannelIcon::deleteOutline, "Delete", action(options.onDelete, "Delete channel: "), true);
  return items;
}

QCoro::Task<void> ChannelMenuPopup::show(std::vector<std::shared_ptr<ChannelStateUI>> allChannels,
                                         std::shared_ptr<ChannelStateUI> channel, QWidget* context,
                                         QPoint globalPosition) {
  if (!context || !channel) co_return;
  ChannelMenuOptions options;
  options.allChannels = std::move(allChannels);
  std::vector<StyledMenuItem> items = buildMenuItems(channel, context, std::move(options));
  const QPoint inWindow = context->window()->mapFromGlobal(globalPosition);
  co_await StyledPopupMenu::show(context, std::move(items), inWindow);
}
