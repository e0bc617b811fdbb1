/*
 * Connects views to application state and actions by assigning the hooks they call.
 * `wireRootSeams` stores the hooks without running them; the lambdas fetch their singleton or the
 * navigator when called, so they see the state of that moment. A message from a chat column leaves
 * as a detached task whose errors end in the log.
 */
#include "app/root/root_seams.h"

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/root/my_app.h"
#include "app/utilz/deep_link_handler.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"

namespace {

void rootLogDetachedError(const std::string& e) { Qlog::log().error("[MyApp] " + e); }

}  // namespace

void wireRootSeams() {
  AppLinksState::instance().handler = &DeepLinkHandler::handle;
  // The home page shows the change log of a new version before the first screen.
  SplashPageVideo::hooks().shouldShowChangeLog = [](QWidget*) -> QCoro::Task<bool> {
    return ChangeLogDialog::shouldShowChangeLog();
  };
  SplashPageVideo::hooks().showChangeLog = [](QWidget* page) -> QCoro::Task<void> {
    return ChangeLogDialog::show(page);
  };
  // Stores an address inside the `AppState` singleton, so the observer must outlive the pages' use
  // of it.
  chatPagesEnv().routeObserver = &AppState::instance().routeObserver;

  AlertPresenterSettings::alertAnimationIndex = [] {
    return static_cast<long long>(AppState::instance().settingsState.userSettings->alertAnimation);
  };

  ChatColumnActions& column = ChatColumnActions::current();
  column.sendMessageOut = [](std::shared_ptr<ChannelStateUI> channel, MsgDataUIPtr message) {
    // Arguments, not captures: the task's frame then owns channel and message after both this hook
    // and the inner lambda are gone.
    startDetached(
        [](std::shared_ptr<ChannelStateUI> c, MsgDataUIPtr m) -> QCoro::Task<void> {
          co_await AppActionsUI::sendMessageOut(std::move(c), std::move(m));
        }(std::move(channel), std::move(message)),
        rootLogDetachedError);
  };
  column.toggleStarredTag = &AppActionsUI::toggleStarredTag;
  column.canRotateOrchRelay = &AppActionsUI::canRotateOrchRelay;
  // The same predicate as the column's, so the menu and the column agree on a channel.
  ChannelMenuPopup::canRotateOrchRelay = &AppActionsUI::canRotateOrchRelay;
  column.buildMenuItems = [](const std::shared_ptr<ChannelStateUI>& channel,
                             const ChannelMenuCallbacks& callbacks) {
    ChannelMenuOptions options;
    options.onDelete = callbacks.onDelete;
    options.onDetails = callbacks.onDetails;
    options.onMessages = callbacks.onMessages;
    options.onRotateRelay = callbacks.onRotateRelay;
    options.onSettings = callbacks.onSettings;
    options.onShare = callbacks.onShare;
    options.onShowAllDetails = callbacks.onShowAllDetails;
    options.onShowRelayPool = callbacks.onShowRelayPool;
    options.onTags = callbacks.onTags;
    options.onToggleStar = callbacks.onToggleStar;
    // The navigator is read as the menu is built; before `MyApp::run` has stored one it is null.
    return ChannelMenuPopup::buildMenuItems(channel, MyApp::navigatorKey(), options);
  };
  column.calculateChatColumns = [](int width) { return calculateChatColumns(width); };

  AppActionsUI::tagsProcMain = [] { return AppState::instance().getProcInitSafe(); };
  AppActionsUI::tagsNotifyUI = [](const std::shared_ptr<ChannelStateUI>& channel) {
    // Checked because `notifyUI` is given the channel itself, and a null pointer may not be
    // dereferenced.
    if (channel) AppActionsUI::notifyUI(*channel);
  };
  AppActionsUI::popChatPage = [] {
    Navigator* nav = MyApp::navigatorKey();
    if (!nav) return;
    // The test is true for a route that is not a chat page, so a run of chat pages on top is
    // closed in one call and the page below stays.
    nav->popUntil([](const Route& route) { return route.settings().name != ChatPage::kRouteName; });
    AppActionsUI::viewChannelListPage();
  };
}
