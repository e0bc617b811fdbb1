/*
 * Turns a chat space and the caller's options into menu entries, and opens them at a tap position.
 * Each entry runs the caller's callback if there is one, else a default that looks up its hook in
 * ChannelMenuOpeners or starts one of the flows below. The flows are coroutines run detached, with
 * errors written to the log. Callbacks hold the chat space by shared pointer and the page by a
 * guarded pointer, since both the menu and the page can be gone before a flow ends. Log lines
 * carry a fingerprint of the chat space's name instead of the name.
 */
#include "app/dialogs/channel_menu_popup.h"

#include <QtCore/QPointer>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_menu_openers.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/channel_icons.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr const char* kMenuTag = "[ChannelMenuPopupW] ";

void menuLog(const std::string& line) { Qlog::log().info(kMenuTag + line); }

QCoro::Task<void> menuStarFlow(std::shared_ptr<ChannelStateUI> channel) {
  // Taken before the wait, so both log lines show the same fingerprint even if the chat space is
  // renamed in between.
  const std::string name = secretFingerprint(channel->name());
  menuLog("Star channel: " + name + " (UI)");
  const bool starred = co_await AppActionsUI::toggleStarredTag(channel);
  // The alert follows the state that the toggle reports back, not the label the menu was built
  // with.
  GlobalUIAlert::showInfo(
      starred ? QStringLiteral("Channel starred") : QStringLiteral("Channel unstarred"),
      ChannelMenuPopup::kStarAlertDuration);
  menuLog("Starred tag toggled for channel: " + name +
          ", isStarred: " + (starred ? "true" : "false"));
}

// The tags flow: the sheet over every chat space; only a returned text is stored.
QCoro::Task<void> menuTagsFlow(
    QPointer<QWidget> context, std::shared_ptr<ChannelStateUI> channel,
    std::optional<std::vector<std::shared_ptr<ChannelStateUI>>> allChannels) {
  const std::string name = secretFingerprint(channel->name());
  menuLog("Edit tags for channel: " + name + " (UI)");
  // None means the caller gave no list and leads to a warning; a list that is given but empty
  // still opens the sheet.
  if (!allChannels) {
    Qlog::log().warning(std::string(kMenuTag) + "No channel list provided for tags dialog");
    GlobalUIAlert::showWarning(QStringLiteral("Unable to show tags"));
    co_return;
  }
  const std::optional<QString> tags =
      co_await ChannelMenuOpeners::current().tags(context, channel, std::move(*allChannels));
  // Cancel and dismissal give none and leave the tags alone. An empty text is an answer and is
  // saved.
  if (!tags) co_return;
  try {
    co_await AppActionsUI::saveChannelTags(channel, tags->toStdString());
    menuLog("Tags saved for channel: " + name);
  } catch (const TaskScopeClosed&) {
    // Passed on, so that the end of the task scope is not logged as a failed save.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string(kMenuTag) + "Error saving tags: " + e.what());
  }
}

QCoro::Task<void> menuDeleteFlow(QPointer<QWidget> context,
                                 std::shared_ptr<ChannelStateUI> channel) {
  menuLog("Delete channel: " + secretFingerprint(channel->name()) + " (UI)");
  co_await ChannelMenuOpeners::current().deleteChannel(context, channel);
}

void menuDetachedError(const std::string& error) {
  Qlog::log().error(std::string(kMenuTag) + "Error: " + error);
}

}  // namespace

std::vector<StyledMenuItem> ChannelMenuPopup::buildMenuItems(
    std::shared_ptr<ChannelStateUI> channel, QWidget* context, ChannelMenuOptions options) {
  const QColor ink = ThemeFactory::current().scheme.onSurface;
  const QPointer<QWidget> page(context);
  // The caller's callback, or the default: the entry's log line (when it has one), then its view
  // opened over the page, not awaited.
  using Opener = std::function<void(QWidget*, std::shared_ptr<ChannelStateUI>)>;
  // Captures locals by reference, which is fine as it runs only inside buildMenuItems. The
  // callback it returns outlives that call and therefore copies what it needs; `line` points to a
  // string literal or is null.
  const auto action = [&](std::function<void()> given, const char* line,
                          Opener ChannelMenuOpeners::*opener) {
    if (given) return given;
    return std::function<void()>([line, opener, page, channel] {
      if (line) menuLog(line + secretFingerprint(channel->name()) + " (UI)");
      // `opener` names a member, and the hook is read from current() at tap time, so a hook
      // replaced after the menu was built is still used. An empty hook does nothing.
      if (const auto& open = ChannelMenuOpeners::current().*opener) open(page, channel);
    });
  };
  std::vector<StyledMenuItem> items;
  const auto add = [&](ChannelIcon icon, const char* label, std::function<void()> onTap,
                       bool destructive = false) {
    items.push_back(StyledMenuItem{channelIcon(icon, ink), QString::fromUtf8(label),
                                   std::move(onTap), destructive});
  };
  add(ChannelIcon::infoOutline, "Details",
      action(options.onDetails, nullptr, &ChannelMenuOpeners::details));
  add(ChannelIcon::settings, "Settings",
      action(options.onSettings, "Edit channel: ", &ChannelMenuOpeners::settings));
  add(ChannelIcon::shareOutline, "Share",
      action(options.onShare, "Share channel: ", &ChannelMenuOpeners::share));
  std::function<void()> onTags = options.onTags;
  if (!onTags) {
    // The list is copied into the callback and again into each flow, so the flow may move its own
    // copy out and the entry still works when tapped again.
    onTags = [page, channel, all = options.allChannels] {
      startDetached(menuTagsFlow(page, channel, all), menuDetachedError);
    };
  }
  add(ChannelIcon::priceTag, "Tags", std::move(onTags));
  std::function<void()> onPool = options.onShowRelayPool;
  if (!onPool) {
    onPool = [page, channel] {
      // The pool is read at tap time, so the popup gets the one the chat space has then.
      startDetached(ChannelMenuOpeners::current().relayPool(page, channel->relayPoolUI),
                    menuDetachedError);
    };
  }
  add(ChannelIcon::cloud, "Relay Pool", std::move(onPool));
  // The predicate is tested first because calling an empty std::function throws. It governs the
  // entry even when the caller supplies onRotateRelay.
  if (canRotateOrchRelay && canRotateOrchRelay(*channel))
    add(ChannelIcon::rotateRight, "Rotate Relay",
        action(options.onRotateRelay, nullptr, &ChannelMenuOpeners::rotateRelay));
  add(ChannelIcon::autoDelete, "Messages",
      action(options.onMessages, "Messages: ", &ChannelMenuOpeners::messages));
  std::function<void()> onStar = options.onToggleStar;
  if (!onStar) {
    onStar = [channel] {
      startDetached(menuStarFlow(channel), [](const std::string& error) {
        Qlog::log().error(std::string(kMenuTag) + "Error toggling starred tag: " + error);
      });
    };
  }
  // Icon and label are fixed when the menu is built; a later change of the star shows in the next
  // menu.
  const bool starred = channel->isStarred();
  add(starred ? ChannelIcon::star : ChannelIcon::starOutline, starred ? "Unstar" : "Star",
      std::move(onStar));
  // The one entry without a default action: no callback, no entry.
  if (options.onShowAllDetails)
    add(ChannelIcon::visibility, "Show All", std::move(options.onShowAllDetails));
  std::function<void()> onDelete = options.onDelete;
  if (!onDelete) {
    onDelete = [page, channel] { startDetached(menuDeleteFlow(page, channel), menuDetachedError); };
  }
  add(ChannelIcon::deleteOutline, "Delete", std::move(onDelete), true);
  return items;
}

QCoro::Task<void> ChannelMenuPopup::show(std::vector<std::shared_ptr<ChannelStateUI>> allChannels,
                                         std::shared_ptr<ChannelStateUI> channel, QWidget* context,
                                         QPoint globalPosition) {
  // Both are needed below, for the window and for the chat space's state, so without either of
  // them the call completes with no menu.
  if (!context || !channel) co_return;
  ChannelMenuOptions options;
  options.allChannels = std::move(allChannels);
  std::vector<StyledMenuItem> items = buildMenuItems(channel, context, std::move(options));
  // The menu is placed in window coordinates. For a window whose content starts at (100, 50), a
  // tap at (340, 210) on the screen becomes (240, 160).
  const QPoint inWindow = context->window()->mapFromGlobal(globalPosition);
  co_await StyledPopupMenu::show(context, std::move(items), inWindow);
}
