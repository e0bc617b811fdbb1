#include "app/root/root_pages.h"

#include <QtCore/QPointer>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_stand_in_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/pagez/stand_in_page.h"
#include "app/root/my_app.h"
#include "app/utilz/deep_link_handler.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

// One name for two uses: `makePage` compares a requested route with it and `popChatPage`
// recognises routes by it, so both must read it from here.
const QString& rootChatPageName() {
  static const QString name = QStringLiteral("/chatpage");
  return name;
}

void rootLogDetachedError(const std::string& e) { Qlog::log().error("[MyApp] " + e); }

// A chat page around one column; it follows the channel's messages while it shows.
QWidget* rootChatPage(std::shared_ptr<ChannelStateUI> channel) {
  auto* page = new ChatStandInPage(std::move(channel), [] {
    // Looked up when the page is left, not when it is built, so a hook replaced meanwhile is the
    // one that runs.
    if (AppActionsUI::popChatPage) AppActionsUI::popChatPage();
  });
  // The page is also the connection's context, so Qt drops the connection with the page and the
  // raw pointer is not used after that.
  QObject::connect(&AppState::instance().appStateNotify, &ChangeNotifier::changed, page,
                   [page] { page->syncMessages(); });
  return page;
}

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
  chatPagesEnv().routeObserver = &AppState::instance().routeObserver;

  // Reads the setting on each call, so a change counts from the next one; `userSettings` must be
  // set by then.
  AlertPresenterSettings::alertAnimationIndex = [] {
    return static_cast<long long>(AppState::instance().settingsState.userSettings->alertAnimation);
  };

  ResponsiveLayoutHooks& layout = AlertCapableMixin::hooks();
  layout.firstColumnChannel = []() -> std::shared_ptr<ChannelStateUI> {
    const AppState& app = AppState::instance();
    // With no columns yet the answer is a null channel, since `front()` of an empty container is
    // undefined.
    return app.chatColumns.empty() ? nullptr : app.chatColumns.front().channel;
  };
  layout.currentChannel = [] { return AppState::instance().currentChannel; };
  layout.initChatColumns = [](int count) { AppState::instance().initChatColumns(count); };
  layout.setColumnChannel = [](int column, std::shared_ptr<ChannelStateUI> channel) {
    AppState::instance().setColumnChannel(column, std::move(channel));
  };
  layout.newDynamicMessagesNotify = [] { return AppState::instance().newDynamicMessagesNotify(); };
  layout.viewChannel = [](std::shared_ptr<ChannelStateUI> channel) {
    AppActionsUI::viewChannel(channel);
  };
  // The third argument is left unused: a chat page follows `appStateNotify` instead.
  layout.makePage = [](const QString& routeName, std::shared_ptr<ChannelStateUI> channel,
                       std::shared_ptr<DynamicMessagesNotify>) -> QWidget* {
    // A chat route without a channel falls through to the route table like other names.
    if (routeName == rootChatPageName() && channel) return rootChatPage(std::move(channel));
    const auto builder = AppRoutes::pageBuilders().find(routeName);
    if (builder != AppRoutes::pageBuilders().end() && builder->second)
      return builder->second(QVariant());
    return new StandInPage(routeName);
  };

  ChatColumnActions& column = ChatColumnActions::current();
  column.sendMessageOut = [](std::shared_ptr<ChannelStateUI> channel, MsgDataUIPtr message) {
    // The inner lambda captures nothing and takes both pointers as arguments: a coroutine keeps
    // its parameters in its frame, while captures would die with the temporary lambda.
    startDetached(
        [](std::shared_ptr<ChannelStateUI> c, MsgDataUIPtr m) -> QCoro::Task<void> {
          co_await AppActionsUI::sendMessageOut(std::move(c), std::move(m));
        }(std::move(channel), std::move(message)),
        rootLogDetachedError);
  };
  column.toggleStarredTag = &AppActionsUI::toggleStarredTag;
  column.canRotateOrchRelay = &AppActionsUI::canRotateOrchRelay;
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
    return ChannelMenuPopup::buildMenuItems(channel, MyApp::navigatorKey(), options);
  };
  column.calculateChatColumns = [](int width) { return calculateChatColumns(width); };

  AppActionsUI::tagsProcMain = [] { return AppState::instance().getProcInitSafe(); };
  AppActionsUI::tagsNotifyUI = [](const std::shared_ptr<ChannelStateUI>& channel) {
    if (channel) AppActionsUI::notifyUI(*channel);
  };
  AppActionsUI::popChatPage = [] {
    Navigator* nav = MyApp::navigatorKey();
    if (!nav) return;
    // Example: on a stack of "/", "/ChannelListPage", "/chatpage", "/chatpage" the top two go and
    // the list page stops the unwinding.
    nav->popUntil([](const Route& route) { return route.settings().name != rootChatPageName(); });
    AppActionsUI::viewChannelListPage();
  };
}
