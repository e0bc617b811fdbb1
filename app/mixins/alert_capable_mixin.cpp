#include "app/mixins/alert_capable_mixin.h"

#include <QtCore/QMetaObject>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/navigator.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

namespace {
constexpr double kMixinColumnWidth = 374;
constexpr double kMixinTwoColumnWidth = 748;
constexpr int kMixinMaxColumns = 999;
}  // namespace

int calculateChatColumns(double width) {
  if (width < kMixinTwoColumnWidth) return 1;
  const double count = std::floor(width / kMixinColumnWidth);
  return static_cast<int>(std::clamp(count, 1.0, static_cast<double>(kMixinMaxColumns)));
}

AlertCapableMixin::AlertCapableMixin(QWidget* page, Clock* clock)
    : page_(page), clock_(clock ? *clock : AnimationController::defaultClock()) {}

AlertCapableMixin::~AlertCapableMixin() {
  if (!disposed_) dispose();
}

bool AlertCapableMixin::mounted() const {
  if (disposed_ || !page_) return false;
  Route* route = Navigator::routeOf(page_);
  return !route || route->isActive();
}

std::shared_ptr<PageContext> AlertCapableMixin::pageContext() {
  if (!context_) {
    if (Route* route = Navigator::routeOf(page_))
      context_ = route->pageContext();
    else
      context_ = std::make_shared<WidgetPageContext>(page_);
  }
  return context_;
}

QString AlertCapableMixin::routeName() const {
  Route* route = Navigator::routeOf(page_);
  if (!route || route->settings().name.isEmpty()) return QStringLiteral("unknown");
  return route->settings().name;
}

bool AlertCapableMixin::isTopmost() const {
  Route* route = Navigator::routeOf(page_);
  return route && route->isCurrent();
}

QSize AlertCapableMixin::windowSize() const { return page_ ? page_->window()->size() : QSize(); }

void AlertCapableMixin::initState() {
  if (initialised_) return;
  initialised_ = true;
  metricsConnection_ = connect(&AppState::instance().metricsNotifier, &ChangeNotifier::changed,
                               this, &AlertCapableMixin::onSystemMetricsChanged);
}

void AlertCapableMixin::onFirstFrame() {
  if (!mounted()) return;
  GlobalUIAlert::registerPageContext(pageContext());
  lastSize = windowSize();
  const int count = calculateChatColumns(lastSize->width());
  lastColumnCount = count;
  checkInitialLayoutSwitch(count);
}

void AlertCapableMixin::didChangeDependencies() {
  // Before the first frame the page is not registered yet; that frame registers it.
  if (!lastSize) return;
  QPointer<AlertCapableMixin> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->mounted()) GlobalUIAlert::registerPageContext(self->pageContext());
      },
      Qt::QueuedConnection);
}

void AlertCapableMixin::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(metricsConnection_);
  guardTimer_.reset();
  if (context_) GlobalUIAlert::unregisterPageContext(context_);
}

void AlertCapableMixin::onSystemMetricsChanged() {
  if (!mounted()) return;
  // After layout: the window has its new size by then.
  QMetaObject::invokeMethod(
      this, [this] { sizeCheck(); }, Qt::QueuedConnection);
}

void AlertCapableMixin::sizeCheck() {
  if (!mounted()) return;
  const QSize size = windowSize();
  if (!lastSize) {
    lastSize = size;
    lastColumnCount = calculateChatColumns(size.width());
    return;
  }
  if (size == *lastSize) return;
  lastSize = size;
  const int count = calculateChatColumns(size.width());
  QPointer<QWidget> page = page_;
  if (count != lastColumnCount.value_or(1) && !isSwitchingLayout) {
    lastColumnCount = count;
    startSwitch(count);
  }
  // Whether or not a switch started; a switch that took the page away leaves nothing to tell
  // (its chat page would otherwise switch a second time, its columns shrink to one).
  if (page && mounted() && onSizeChanged) onSizeChanged(size);
}

void AlertCapableMixin::startSwitch(int count) {
  isSwitchingLayout = true;
  guardTimer_ = clock_.singleShot(kSwitchGuard, [this] {
    guardTimer_.reset();
    if (mounted()) isSwitchingLayout = false;
  });
  handleResponsiveLayoutSwitch(count);
}

void AlertCapableMixin::checkInitialLayoutSwitch(int count) {
  const QString name = routeName();
  if (!isTopmost()) return;
  if (name == QLatin1String("/") || name == QLatin1String("unknown")) return;
  // Only the chat layouts are swapped for one another when they open at the other width. Any
  // other page opened on its own (a log viewer pushed from the developer page of a wide window)
  // was asked for by the person: replacing it at once would make it impossible to open.
  if (name != QLatin1String("/ChannelListPage") && name != QLatin1String("/chatpage") &&
      name != QLatin1String("/chat_responsive"))
    return;
  const bool wide = count >= 2;
  const bool responsive = name == QLatin1String("/chat_responsive");
  if (wide != responsive) startSwitch(count);
}

std::shared_ptr<Route> AlertCapableMixin::createInstantPageRoute(std::function<QWidget*()> page,
                                                                 const QString& routeName) {
  return Route::instant(std::move(page), RouteSettings{routeName, {}});
}

void AlertCapableMixin::handleResponsiveLayoutSwitch(int count) {
  const QString name = routeName();
  if (!isTopmost()) return;  // only the page on top switches
  Navigator* navigator = Navigator::of(page_);
  if (!navigator) return;
  AppState& app = AppState::instance();
  const auto keepNone = [](const Route&) { return false; };
  if (count < 2) {
    if (name != ChatResponsivePage::kRouteName) return;
    std::shared_ptr<ChannelStateUI> channel =
        app.chatColumns.empty() ? nullptr : app.chatColumns.front().channel;
    if (!mounted()) return;
    const QString list = QStringLiteral("/ChannelListPage");
    navigator->pushAndRemoveUntil(
        createInstantPageRoute([list] { return makeChatLayoutPage(list, nullptr, nullptr); }, list),
        keepNone);
    if (channel) {
      std::shared_ptr<DynamicMessagesNotify> notify = app.newDynamicMessagesNotify();
      notify->setList(channel->messages());
      AppActionsUI::viewChannel(channel);
      const QString chat = ChatPage::kRouteName;
      navigator->push(createInstantPageRoute(
          [chat, channel, notify] { return makeChatLayoutPage(chat, channel, notify); }, chat));
    }
    return;
  }
  if (name == ChatResponsivePage::kRouteName) return;
  std::shared_ptr<ChannelStateUI> current = app.currentChannel;
  if (current)
    app.openInWideColumns(count, current);
  else if (name != ChatPage::kRouteName)
    app.initChatColumns(count);
  if (!mounted()) return;
  const QString responsive = ChatResponsivePage::kRouteName;
  navigator->pushAndRemoveUntil(
      createInstantPageRoute(
          [responsive] { return makeChatLayoutPage(responsive, nullptr, nullptr); }, responsive),
      keepNone);
}
