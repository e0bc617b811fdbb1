// The narrow layout of the chat view: the channel list page ("/ChannelListPage") lists the chat
// spaces and opens one on a chat page; the chat page shows one chat space in a chat column and
// owns the loading around it: its chat column tracks where the list stands (top, middle, bottom)
// and asks for older messages when pulled 15 px past the top; the page saves the offset and
// count, asks the bridge, and returns to the reading position when the messages arrive.
// When the window widens to two columns or more, the chat page replaces itself by the
// multi-column page with its chat space in the first column.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/bloc/sort_option.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/pagez/channel_spaces_list_w.h"
#include "app/widgetz/list_scroll_controller.h"
#include "app/widgetz/navigator.h"

class ChannelListSortMenuW;
class ChannelSelectorDropdownW;
class ChannelStateUI;
class ChatWidget;
class Clock;
class DesktopAwareAppBar;
class DynamicMessagesNotify;
class QLabel;
class QToolButton;
struct ChatWidgetController;

// Where the chat pages reach the application (the root window sets what differs from the
// defaults; tests set stand-ins).
struct ChatPagesEnv {
  // The route observer the pages subscribe to with their routes (none: no route events).
  RouteObserver* routeObserver = nullptr;
  // The chat spaces and the order the lists and the selector show (unset: the model's).
  ChannelListSource listSource;
};
ChatPagesEnv& chatPagesEnv();

// The list source over AppState: the model's chat spaces, AppState's order, AppStateNotify.
ChannelListSource appStateListSource();
// The pages of the layout routes ("/ChannelListPage", "/chatpage", "/chat_responsive"); none
// for another name.
QWidget* makeChatLayoutPage(const QString& routeName, std::shared_ptr<ChannelStateUI> channel,
                            std::shared_ptr<DynamicMessagesNotify> notify);

class ChannelListPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Chat Spaces   ");

  explicit ChannelListPage(std::shared_ptr<ChannelStateUI> openChannel = nullptr,
                           Clock* clock = nullptr, QWidget* parent = nullptr);
  ~ChannelListPage() override;

  void initState() override;
  void didChangeDependencies() override { alerts_.didChangeDependencies(); }
  void onFirstFrame() override;
  void dispose() override;

  // Opens a chat space on a new chat page.
  void channelPressed(std::shared_ptr<ChannelStateUI> channel);
  QCoro::Task<void> addNewChatSpacePressed();
  void onSortSelected(SortOption option);

  SortOption sortOption() const { return sortOption_; }
  ChannelSpacesListW* list() const { return list_; }
  ChannelListSortMenuW* sortMenu() const { return sortMenu_; }
  QLabel* titleLabel() const { return title_; }
  AlertCapableMixin& alerts() { return alerts_; }

  // After the first frame: the chat space given, or a pending deep link; then the change log.
  QCoro::Task<void> afterFirstFrame();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QCoro::Task<void> handlePendingDeepLink();
  QCoro::Task<void> shouldShowChangeLog();

  std::shared_ptr<ChannelStateUI> openChannel_;
  Clock* clock_;
  AlertCapableMixin alerts_;
  SortOption sortOption_ = SortOption::smart;
  DesktopAwareAppBar* appBar_ = nullptr;
  QLabel* title_ = nullptr;
  ChannelListSortMenuW* sortMenu_ = nullptr;
  ChannelSpacesListW* list_ = nullptr;
  QToolButton* fab_ = nullptr;
};

class ChatPage final : public QWidget, public PageLifecycle, public RouteAware {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReturnLength{100};
  static inline const QString kRouteName = QStringLiteral("/chatpage");

  ChatPage(std::shared_ptr<ChannelStateUI> channel, std::shared_ptr<DynamicMessagesNotify> notify,
           Clock* clock = nullptr, QWidget* parent = nullptr);
  ~ChatPage() override;

  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override { alerts_.onFirstFrame(); }
  void dispose() override;
  void didPushNext() override;
  void didPopNext() override;

  void onSizeChanged(QSize size);
  void newItemAddedCallback();
  // The column's load request (pulled past the top, or its up arrow at the top).
  void forceLoadMore();
  void navigateToChannel(std::shared_ptr<ChannelStateUI> channel);
  // The selector's choice: another chat space than the page's navigates, anything else nothing.
  void onChannelSelected(std::shared_ptr<ChannelStateUI> channel);

  // The reading position after older messages arrived: o + (n - c) * (m / c) when n > c > 0,
  // else o; clamped to 0..m.
  static double readingPosition(double savedOffset, int64_t savedCount, int64_t count,
                                double maxExtent);

  const std::shared_ptr<ChannelStateUI>& channel() const { return channel_; }
  const std::shared_ptr<DynamicMessagesNotify>& notify() const { return notify_; }
  ChatWidgetController& chatWidgetController();
  const std::shared_ptr<ListScrollController>& scrollController() const { return scroll_; }
  ChatWidget* chatWidget() const { return chatWidget_; }
  ChannelSelectorDropdownW* selector() const { return selector_; }
  std::optional<double> savedOffset() const { return savedOffset_; }
  std::optional<int64_t> savedCount() const { return savedCount_; }
  bool isTopRoute() const { return isTopRoute_; }
  bool isLeaving() const { return isLeaving_; }
  std::optional<double> lastWidth() const { return lastWidth_; }
  AlertCapableMixin& alerts() { return alerts_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void saveReadingPosition();
  void requestOlder();
  void rebuild();

  std::shared_ptr<ChannelStateUI> channel_;
  std::shared_ptr<DynamicMessagesNotify> notify_;
  Clock* clock_;
  AlertCapableMixin alerts_;
  std::shared_ptr<ListScrollController> scroll_;
  std::shared_ptr<ChatWidgetController> controller_;
  std::optional<double> savedOffset_;
  std::optional<int64_t> savedCount_;
  std::optional<double> lastWidth_;
  bool isTopRoute_ = true;
  bool isLeaving_ = false;
  bool disposed_ = false;
  DesktopAwareAppBar* appBar_ = nullptr;
  ChannelSelectorDropdownW* selector_ = nullptr;
  ChatWidget* chatWidget_ = nullptr;
};
