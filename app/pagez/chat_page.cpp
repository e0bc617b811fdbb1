/*
 * Runs the single-column chat layout: a list of chat spaces, and a page for one chat space that is
 * pushed over the list or swapped for another. Opening a chat space takes one path: a new message
 * notifier is made, the actions layer is told what is viewed, the notifier is filled from the chat
 * space, and the route is pushed with both. A sort choice is written to the shared application
 * state and announced there, which is how the list learns of it. The chat page receives message
 * callbacks once initState has run, and replaces itself with the multi-column page when it grows
 * wide enough.
 */
#include "app/pagez/chat_page.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/devtools/relay_simulator_ui.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/channel_creation_wizard_dialog.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/channel_list_sort_menu_w.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/relay_sync_spinner_w.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/msg_data_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

void chatPageLog(const QString& line) { Qlog::log().info(line.toStdString()); }

QString chatPageFlag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// The button is made without a parent, so the caller has to place it in a widget that takes
// ownership. The button is also the context of the connection, so `onPressed` goes away with it; a
// lambda that captures a page must therefore sit on a button that lives no longer than that page.
QToolButton* chatPageIconButton(const QIcon& icon, const QString& tooltip,
                                std::function<void()> onPressed) {
  auto* button = new QToolButton;
  button->setIcon(icon);
  button->setIconSize(QSize(24, 24));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
  return button;
}

// A theme may leave the app bar's icon colour unset, which shows as an invalid QColor; the
// scheme's on-surface colour then stands in.
QColor chatPageIconColor() {
  const Theme& t = ThemeFactory::current();
  return t.appBar.iconColor.isValid() ? t.appBar.iconColor : t.scheme.onSurface;
}

// Pushes a named route over `page` (nothing when the page is in no navigator).
void chatPagePushNamed(QWidget* page, const QString& name) {
  if (Navigator* nav = Navigator::of(page)) nav->pushNamed(name);
}

}  // namespace

// One instance for the whole process, built on the first call. It is handed out by reference, so a
// change made by one caller is seen by the next.
ChatPagesEnv& chatPagesEnv() {
  static ChatPagesEnv env;
  return env;
}

ChannelListSource appStateListSource() {
  // A source set in the environment replaces the default as a whole, and its `sortOption` decides
  // whether it counts as set: with only the other functions filled in, it is ignored.
  if (chatPagesEnv().listSource.sortOption) return chatPagesEnv().listSource;
  ChannelListSource source;
  // Returns the address of the list where it is kept, not a copy, so the caller must not hold on
  // to it after the call.
  source.channelStates = [] { return &ConnectionStateUI::instance().channelStates(); };
  source.sortOption = [] { return AppState::instance().defaultSortOption; };
  source.listen = [](std::function<void()> onChange) -> std::function<void()> {
    auto* notifier = &AppState::instance().appStateNotify;
    // The notifier is both sender and context, so the subscription does not end with the
    // subscriber. Whoever calls `listen` must run the returned function before the things
    // `onChange` uses are destroyed.
    const auto connection =
        QObject::connect(notifier, &AppStateNotify::changed, notifier, [onChange] { onChange(); });
    // The unsubscribe function may run after the notifier has been destroyed; the guard is then
    // null and nothing is disconnected, as Qt has already dropped the connection.
    QPointer<AppStateNotify> guard(notifier);
    return [guard, connection] {
      if (guard) QObject::disconnect(connection);
    };
  };
  return source;
}

// Makes the page for a route name. A chat page needs a chat space, so that route without one gives
// null, as does an unknown name; the caller must handle null and takes ownership of the page
// otherwise.
QWidget* makeChatLayoutPage(const QString& routeName, std::shared_ptr<ChannelStateUI> channel,
                            std::shared_ptr<DynamicMessagesNotify> notify) {
  if (routeName == QLatin1String("/ChannelListPage")) return new ChannelListPage(channel);
  if (routeName == ChatResponsivePage::kRouteName) return new ChatResponsivePage;
  if (routeName == ChatPage::kRouteName && channel) {
    // A notifier passed in is used as it is, with the messages it already holds. Only a newly made
    // one is filled from the chat space, and that happens before `channel` is moved away below.
    if (!notify) {
      notify = AppState::instance().newDynamicMessagesNotify();
      notify->syncFrom(*channel);
    }
    return new ChatPage(std::move(channel), std::move(notify));
  }
  return nullptr;
}

// ---------------------------------------------------------------- ChannelListPage

ChannelListPage::ChannelListPage(std::shared_ptr<ChannelStateUI> openChannel, Clock* clock,
                                 QWidget* parent)
    : QWidget(parent), openChannel_(std::move(openChannel)), clock_(clock), alerts_(this, clock) {
  setObjectName(QStringLiteral("ChannelListPage"));
  setAutoFillBackground(true);
  // The stored number is clamped to the known options before it becomes an enum value, so -3 gives
  // option 0 and a number past the end gives the last option. Smart order is the fallback if the
  // conversion still yields nothing.
  const int64_t stored = AppState::instance().settingsState.userSettings->defaultSortOrder;
  sortOption_ = sortOptionAt(std::clamp<int64_t>(stored, 0, kSortOptionCount - 1))
                    .value_or(SortOption::smart);

  title_ = new QLabel(kTitle);
  title_->setObjectName(QStringLiteral("ChannelListTitle"));
  title_->setTextFormat(Qt::PlainText);
  // Lets eventFilter see double-clicks on the title, which a plain QLabel offers no signal for.
  title_->installEventFilter(this);
  QFont tf = title_->font();
  tf.setPixelSize(20);
  title_->setFont(tf);
  sortMenu_ =
      new ChannelListSortMenuW(sortOption_, [this](SortOption option) { onSortSelected(option); });
  auto* spinner = new RelaySyncSpinnerW(
      [this] { chatPagePushNamed(this, QStringLiteral("/RelayListPage")); }, clock);
  auto* gear = chatPageIconButton(channelIcon(ChannelIcon::settings, chatPageIconColor()),
                                  QStringLiteral("Settings"),
                                  [this] { chatPagePushNamed(this, QStringLiteral("/settings")); });
  gear->setObjectName(QStringLiteral("SettingsButton"));
  appBar_ = new DesktopAwareAppBar(title_, {sortMenu_, spinner, gear}, false, false, this);
  appBar_->setObjectName(QStringLiteral("ChannelListAppBar"));

  list_ = new ChannelSpacesListW(
      appStateListSource(),
      [this](std::shared_ptr<ChannelStateUI> channel) { channelPressed(std::move(channel)); },
      clock ? *clock : Clock::system(), this);

  const Theme& t = ThemeFactory::current();
  fab_ = new QToolButton(this);
  fab_->setObjectName(QStringLiteral("AddChatSpaceButton"));
  fab_->setToolTip(QStringLiteral("Add New Chat Space"));
  fab_->setIcon(kitIcon(
      KitIcon::add, t.fab.foreground.isValid() ? t.fab.foreground : t.scheme.onPrimaryContainer));
  fab_->setIconSize(QSize(28, 28));
  fab_->setFixedSize(60, 60);
  fab_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 16px; "
                     "background: %1; }")
          .arg((t.fab.background.isValid() ? t.fab.background : t.scheme.primaryContainer).name()));
  connect(fab_, &QToolButton::clicked, this, [this] { addNewChatSpacePressed(); });
}

ChannelListPage::~ChannelListPage() = default;

void ChannelListPage::initState() { alerts_.initState(); }

// afterFirstFrame is started but not awaited: it runs up to its first suspension here and finishes
// later from the event loop, possibly after this page has gone.
void ChannelListPage::onFirstFrame() {
  alerts_.onFirstFrame();
  afterFirstFrame();
}

void ChannelListPage::dispose() { alerts_.dispose(); }

// A chat space given at construction takes precedence over a pending deep link, which is then not
// looked at here. The change log check comes last on both paths. `self` is tested after the await
// because the page may be destroyed while the link is handled.
QCoro::Task<void> ChannelListPage::afterFirstFrame() {
  QPointer<ChannelListPage> self(this);
  if (openChannel_ && alerts_.mounted()) {
    // The name goes through secretFingerprint, so the log line does not carry it as written.
    chatPageLog(QStringLiteral("[CLP] Auto-opening channel: ") +
                QString::fromStdString(secretFingerprint(openChannel_->name())) +
                QStringLiteral(" (instant: false)"));
    channelPressed(openChannel_);
  } else {
    co_await handlePendingDeepLink();
    if (!self) co_return;
  }
  co_await self->shouldShowChangeLog();
}

// Nothing of the page is touched after the final await, so no guard pointer is needed here; a step
// added after it would need one.
QCoro::Task<void> ChannelListPage::handlePendingDeepLink() {
  chatPageLog(QStringLiteral("[CLP] Checking for pending deep link..."));
  AppLinksState& links = AppLinksState::instance();
  if (!links.pendingDeepLink) co_return;
  chatPageLog(QStringLiteral("[CLP] Found pending deep link, handling it..."));
  if (!alerts_.mounted()) co_return;
  co_await links.handleDeepLink(alerts_.pageContext());
}

QCoro::Task<void> ChannelListPage::shouldShowChangeLog() {
  QPointer<ChannelListPage> self(this);
  const bool show = co_await ChangeLogDialog::shouldShowChangeLog();
  // The page can be deleted or unmounted while the answer is awaited, so both are tested before a
  // dialog is shown over it. `self` must be tested before `alerts_` is read through it.
  if (!show || !self || !self->alerts_.mounted()) co_return;
  co_await ChangeLogDialog::show(self);
}

void ChannelListPage::channelPressed(std::shared_ptr<ChannelStateUI> channel) {
  if (!channel) return;
  AppState& app = AppState::instance();
  std::shared_ptr<DynamicMessagesNotify> notify = app.newDynamicMessagesNotify();
  AppActionsUI::viewChannel(channel);
  // Filled before the push, so the new page starts with the messages already held by the chat
  // space.
  notify->syncFrom(*channel);
  Navigator* nav = Navigator::of(this);
  if (!nav) return;
  Clock* clock = clock_;
  // The builder captures its own copies of the shared pointers and the clock instead of `this`, so
  // it does not depend on this page when it runs.
  nav->push(
      Route::standard([channel, notify, clock] { return new ChatPage(channel, notify, clock); },
                      RouteSettings{ChatPage::kRouteName, {}}));
}

// A dismissed wizard gives no result and a result of another type is ignored. A pair with its flag
// set opens nothing, and neither does one without a chat space.
QCoro::Task<void> ChannelListPage::addNewChatSpacePressed() {
  QPointer<ChannelListPage> self(this);
  const std::optional<QVariant> result = co_await ChannelCreationWizardDialog::show(this, clock_);
  // After a creation the wizard closes with (false, the chat space), which opens it.
  if (!self || !result || !result->canConvert<ChannelCreationWizardPair>()) co_return;
  const auto pair = result->value<ChannelCreationWizardPair>();
  if (!pair.flag && pair.channel) self->channelPressed(pair.channel);
}

void ChannelListPage::onSortSelected(SortOption option) {
  AppState& app = AppState::instance();
  // Must be set before the notify: listeners read the option back from AppState, so in the other
  // order they would arrange by the old one.
  app.defaultSortOption = option;
  app.appStateNotify.notify();
  sortOption_ = option;
  sortMenu_->setCurrentOption(option);
}

void ChannelListPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int barHeight = DesktopAwareAppBar::kHeight;
  appBar_->setGeometry(0, 0, width(), barHeight);
  list_->setGeometry(0, barHeight, width(), height() - barHeight);
  // Keeps the button 16 pixels from the right and bottom edges: in a page of 400 by 800 the
  // 60-pixel button sits at (324, 724). It overlaps the list, hence the raise below.
  fab_->move(width() - fab_->width() - 16, height() - fab_->height() - 16);
  fab_->raise();
}

bool ChannelListPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == title_ && e->type() == QEvent::MouseButtonDblClick) {
    chatPagePushNamed(this, QStringLiteral("/TestPage"));
    // Returning true consumes the double-click, so the label does not get it as well.
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------- ChatPage

ChatPage::ChatPage(std::shared_ptr<ChannelStateUI> channel,
                   std::shared_ptr<DynamicMessagesNotify> notify, Clock* clock, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      notify_(std::move(notify)),
      clock_(clock),
      alerts_(this, clock),
      scroll_(std::make_shared<ListScrollController>(clock)) {
  setObjectName(QStringLiteral("ChatPage"));
  setAutoFillBackground(true);
  alerts_.onSizeChanged = [this](QSize size) { onSizeChanged(size); };
  // Creates `controller_`, which ChatWidget takes below, so this call has to come before that one.
  chatWidgetController();
  selector_ = new ChannelSelectorDropdownW(
      channel_,
      [this](std::shared_ptr<ChannelStateUI> chosen) { onChannelSelected(std::move(chosen)); },
      QStringLiteral("Select channel..."), std::nullopt, {}, appStateListSource());
  QList<QWidget*> actions;
  // Read once, at construction: a page already open keeps its buttons when developer mode is
  // switched.
  const bool developer = AppState::instance().settingsState.isDeveloperMode;
  if (developer) {
    auto* simulator = chatPageIconButton(channelIcon(ChannelIcon::router, chatPageIconColor()),
                                         QStringLiteral("Toggle simulator"),
                                         [this] { TestActions::toggleSimulator(channel_); });
    simulator->setObjectName(QStringLiteral("SimulatorButton"));
    actions << simulator;
  }
  actions << new RelaySyncSpinnerW(
      [this] { chatPagePushNamed(this, QStringLiteral("/RelayListPage")); }, clock);
  if (developer) {
    auto* gear = chatPageIconButton(
        channelIcon(ChannelIcon::settings, chatPageIconColor()), QStringLiteral("Settings"),
        [this] { chatPagePushNamed(this, QStringLiteral("/settings")); });
    gear->setObjectName(QStringLiteral("SettingsButton"));
    actions << gear;
  }
  appBar_ = new DesktopAwareAppBar(selector_, actions, false, true, this);
  appBar_->setObjectName(QStringLiteral("ChatPageAppBar"));
  // Back to the page beneath (the channel list); the dispose tells the bridge.
  connect(appBar_, &DesktopAwareAppBar::popRequested, this, [this] {
    if (Navigator* nav = Navigator::of(this)) nav->maybePop();
  });
  chatWidget_ = new ChatWidget(
      channel_, notify_, controller_, [this] { forceLoadMore(); }, this, clock);
  chatWidget_->setLeaveAction([this] {
    if (Navigator* nav = Navigator::of(this)) nav->maybePop();
  });
}

// Covers a page destroyed without dispose(): the callback and the route subscription are still
// withdrawn. After a dispose, `disposed_` keeps this from happening twice.
ChatPage::~ChatPage() {
  if (!disposed_) {
    if (notify_) notify_->delCallback();
    if (chatPagesEnv().routeObserver) chatPagesEnv().routeObserver->unsubscribe(this);
  }
}

// Creates the controller on the first call and returns the same one afterwards, so the constructor
// and initState may both call it. It shares `scroll_`, so positions read or animated by the page
// are those of the controller's list.
ChatWidgetController& ChatPage::chatWidgetController() {
  if (!controller_) {
    controller_ = std::make_shared<ChatWidgetController>();
    controller_->scrollController = scroll_;
  }
  return *controller_;
}

void ChatPage::initState() {
  alerts_.initState();
  chatPageLog(QStringLiteral("[ChatPage] initState() dynNotify: ") +
              QString::number(notify_->llist.size()));
  // The notifier is shared and can outlive the page, so the callback holds a guarded pointer and
  // does nothing once the page is gone.
  QPointer<ChatPage> self(this);
  notify_->setCallback([self] {
    if (self) self->newItemAddedCallback();
  });
  chatWidgetController();
}

void ChatPage::didChangeDependencies() {
  alerts_.didChangeDependencies();
  if (RouteObserver* observer = chatPagesEnv().routeObserver)
    if (Route* route = Navigator::routeOf(this)) observer->subscribe(this, route);
}

void ChatPage::didPushNext() {
  chatPageLog(QStringLiteral("[ChatPage] didPushNext()"));
  isTopRoute_ = false;
}

void ChatPage::didPopNext() {
  chatPageLog(QStringLiteral("[ChatPage] didPopNext()"));
  isTopRoute_ = true;
}

// Later calls return at once. `isLeaving_` is set when this page is replaced by another chat view;
// reporting the list page as viewed would then be wrong, as the list is not what comes next.
void ChatPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  notify_->delCallback();
  if (RouteObserver* observer = chatPagesEnv().routeObserver) observer->unsubscribe(this);
  if (!isLeaving_) AppActionsUI::viewChannelListPage();
  // The messages are shared objects that may outlast this page, so their expanded details are
  // closed here or they would still be open when shown again.
  for (const MsgDataUIPtr& message : notify_->llist)
    if (message) message->detailsShown = false;
  alerts_.dispose();
}

void ChatPage::rebuild() {
  chatPageLog(QStringLiteral("[ChatPage] At Top: %1, At Bottom: %2")
                  .arg(chatPageFlag(controller_->isAtTop), chatPageFlag(controller_->isAtBottom)));
  chatWidget_->refresh();
}

// Records offset and message count together, because readingPosition needs both to work out how
// far older messages have pushed the content.
void ChatPage::saveReadingPosition() {
  savedOffset_ = scroll_->pixels();
  savedCount_ = static_cast<int64_t>(notify_->llist.size());
}

// `isLoadingMore` takes the result of the request, so a request that did not start does not block
// the next one in forceLoadMore.
void ChatPage::requestOlder() {
  const bool started = AppActionsUI::getPrevMsgs(channel_->dbid);
  controller_->isLoadingMore = started;
  controller_->hasMore = channel_->hasMoreMessages;
  rebuild();
}

void ChatPage::forceLoadMore() {
  // While a load is running, a second request would overwrite the saved position, so it is
  // dropped.
  if (controller_->isLoadingMore) return;
  saveReadingPosition();
  chatPageLog(QStringLiteral("[ChatPage] forceLoadMore() - saved offset: %1, saved count: %2")
                  .arg(*savedOffset_)
                  .arg(*savedCount_));
  requestOlder();
}

// Estimates where the reader was after messages were added, taking an average height from the
// extent divided by the old count. With offset 200, 50 messages saved, 75 now and an extent of
// 1000, each counts as 20 pixels, so the target is 200 + 25 * 20 = 700. An unchanged or smaller
// count keeps the saved offset, a saved count of 0 avoids the division, and the result is held
// between 0 and the extent.
double ChatPage::readingPosition(double savedOffset, int64_t savedCount, int64_t count,
                                 double maxExtent) {
  double target = savedOffset;
  if (count > savedCount && savedCount > 0)
    target = savedOffset + static_cast<double>(count - savedCount) *
                               (maxExtent / static_cast<double>(savedCount));
  return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

// Ends a running load, then rebuilds at most once: when `hasMore` changed, or else when a load was
// in progress. Messages arriving outside a load cause no rebuild from here.
void ChatPage::newItemAddedCallback() {
  ChatWidgetController& c = *controller_;
  const bool wasLoading = c.isLoadingMore;
  c.isLoadingMore = false;
  if (channel_->hasMoreMessages != c.hasMore) {
    c.hasMore = channel_->hasMoreMessages;
    rebuild();
  } else if (wasLoading) {
    rebuild();
  }
  if (savedOffset_ && savedCount_) {
    const double target =
        readingPosition(*savedOffset_, *savedCount_, static_cast<int64_t>(notify_->llist.size()),
                        scroll_->maxScrollExtent());
    scroll_->animateTo(target, kReturnLength, QEasingCurve(QEasingCurve::OutCubic));
    // The saved position serves one return only; left in place, the next incoming message would
    // scroll the reader back again.
    savedOffset_.reset();
    savedCount_.reset();
    return;
  }
  if (!isTopRoute_) chatWidget_->leaveBottom();
}

void ChatPage::onChannelSelected(std::shared_ptr<ChannelStateUI> chosen) {
  // Choosing the chat space already shown keeps the page, with its scroll position, instead of
  // replacing it.
  if (!chosen || chosen->uuid == channel_->uuid) return;
  navigateToChannel(std::move(chosen));
}

void ChatPage::navigateToChannel(std::shared_ptr<ChannelStateUI> channel) {
  // Set before the replacement, because dispose() of this page reads it to decide whether to
  // report the list page.
  isLeaving_ = true;
  std::shared_ptr<DynamicMessagesNotify> notify = AppState::instance().newDynamicMessagesNotify();
  AppActionsUI::viewChannel(channel);
  notify->syncFrom(*channel);
  Navigator* nav = Navigator::of(this);
  if (!nav) return;
  Clock* clock = clock_;
  nav->pushReplacement(
      Route::instant([channel, notify, clock] { return new ChatPage(channel, notify, clock); },
                     RouteSettings{kRouteName, {}}));
}

void ChatPage::onSizeChanged(QSize size) {
  const double width = size.width();
  chatPageLog(QStringLiteral("[ChatPage.onSizeChanged()] Called with size: %1 x %2")
                  .arg(size.width())
                  .arg(size.height()));
  // The first size only gives a width to compare with, so a page that opens wide does not switch
  // layouts by itself at that point.
  if (!lastWidth_) {
    lastWidth_ = width;
    chatPageLog(
        QStringLiteral("[ChatPage.onSizeChanged()] Initial width set to: %1").arg(size.width()));
    return;
  }
  const double oldWidth = *lastWidth_;
  const int oldCount = calculateChatColumns(oldWidth);
  const int newCount = calculateChatColumns(width);
  chatPageLog(QStringLiteral("[ChatPage.onSizeChanged()] Size changed: %1px → %2px (columns: %3 → "
                             "%4)")
                  .arg(oldWidth)
                  .arg(width)
                  .arg(oldCount)
                  .arg(newCount));
  lastWidth_ = width;
  // Only the step from under two columns to two or more switches: 1 to 2 does, while 2 to 3 and 2
  // to 1 stay here. `lastWidth_` is already updated, so the next size is compared with this one.
  if (oldCount < 2 && newCount >= 2) {
    Qlog::log().warning(
        "[ChatPage.onSizeChanged()] Crossed into the multi-column layout, switching to "
        "/chat_responsive");
    AppState& app = AppState::instance();
    // Hands over the open chat space and the column count before navigating, since the route is
    // pushed by name with no arguments and carries neither.
    app.openInWideColumns(newCount, channel_);
    chatPageLog(QStringLiteral("[ChatPage.onSizeChanged()] About to navigate to /chat_responsive"));
    if (!alerts_.mounted()) return;
    isLeaving_ = true;
    if (Navigator* nav = Navigator::of(this))
      nav->pushReplacement(nav->routeFor({QStringLiteral("/chat_responsive"), {}}));
    return;
  }
  chatPageLog(
      QStringLiteral("[ChatPage.onSizeChanged()] No threshold crossed, staying on ChatPage"));
}

void ChatPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int barHeight = DesktopAwareAppBar::kHeight;
  appBar_->setGeometry(0, 0, width(), barHeight);
  chatWidget_->setGeometry(0, barHeight, width(), height() - barHeight);
}
