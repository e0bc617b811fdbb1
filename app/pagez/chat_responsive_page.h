// The wide layout of the chat view ("/chat_responsive"): as many chat columns side by side as
// the window width gives (one per 374 pixels from 748 on), each showing a chat space, the
// chat-space list, or "Select a channel". The column list lives in AppState and outlives the
// page; the page keeps it in step with the width, fills empty columns with chat spaces no other
// column shows, restores the saved layout once, saves every change at once, and swaps columns
// by dragging a header's handle onto another header. The last column can show another view
// instead of its chat.
//
// Saved layout: "columnChannels" holds each column's chat-space fingerprint ("" for an empty
// column) rather than its uuid, which is key material; restoring matches fingerprints.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/bloc/chat_column_state.h"
#include "app/dialogs/channel_creation_wizard_state.h"
#include "app/dialogs/invite_results.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/navigator.h"

class RelayListPage;
class SettingsPage;

class ChannelCreationWizardDialog;
class ChannelStateUI;
class ChatProfilesPage;
class ChatWidget;
class Clock;
class DesktopAwareAppBar;
class InviteConfirmationPage;
class QHBoxLayout;
class QToolButton;
class TestPage;

enum class LastColumnView {
  chat,
  wizard,
  inviteConfirmation,
  relays,
  settings,
  chatProfiles,
  introWizard,
  testPage,
};

enum class SettingsNavigationTarget { introWizard, testPage, chatProfiles };

class ChatResponsivePage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static inline const QString kRouteName = QStringLiteral("/chat_responsive");
  static inline const QString kColumnMimeType =
      QStringLiteral("application/x-vornel-chat-column-index");
  static constexpr int kHeaderHeight = 48;

  explicit ChatResponsivePage(Clock* clock = nullptr, QWidget* parent = nullptr);
  ~ChatResponsivePage() override;

  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override;
  void dispose() override;

  void onSizeChanged(QSize size);
  int columnCount() const;
  int effectiveTargetColumnCount(int count) const;
  void syncColumnsTo(int count, bool isInitial = false);
  QCoro::Task<void> restoreAndPopulateColumns();
  QCoro::Task<void> populateEmptyColumns();
  std::vector<std::shared_ptr<ChannelStateUI>> buildUniqueChannels() const;
  void saveColumnChannels();
  void restoreColumnChatSpacesListState(const std::vector<int>& indices);

  void toggleLastColumnView(LastColumnView view);
  void showWizardInLastColumn();
  void closeLastColumnView();
  void onSettingsNavigate(SettingsNavigationTarget target);
  void toggleColumnGrowthLock();
  // An invite code typed into the embedded wizard: the loading dialog, then the confirmation
  // page in the last column.
  QCoro::Task<void> onWizardInviteCode(QString code);
  // The embedded wizard's end: the created chat space (none: cancelled) goes into the last column.
  void onWizardComplete(std::optional<WizardCompletionResult> result);
  void onInviteConfirmationResult(InviteConfirmationResult result);

  void onChannelSelected(int column, std::shared_ptr<ChannelStateUI> channel);
  void onChannelSelectedFromColumnList(int column, std::shared_ptr<ChannelStateUI> channel);
  int neighborColumnForSelection(int column) const;
  void showChannelListInColumn(int column);
  void reorderColumns(int from, int to);
  void forceLoadMore(int column);

  LastColumnView lastColumnView() const { return lastColumnView_; }
  bool isGrowthLocked() const { return growthLocked_; }
  const std::set<int>& listColumns() const { return listColumns_; }
  // The content widget of column i as last built (null before the first build).
  QWidget* columnContent(int column) const;
  QWidget* columnHeader(int column) const;
  // The title a header shows.
  QString columnTitle(int column) const;
  AlertCapableMixin& alerts() { return alerts_; }
  QToolButton* lockButton() const { return lockButton_; }

  // Lays the columns out for the current state: a column whose content is unchanged keeps its
  // widget, the rows stay, and no view that goes on showing is hidden meanwhile (a notice or a
  // change of layout disturbs neither a sheet open in a column nor the keyboard focus); the chat
  // views are refreshed.
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  // What a column's content shows, in enough detail to tell whether the widget can stay.
  struct ContentShows {
    enum class Kind { list, chat, relays, settings, lastColumnView, empty } kind = Kind::empty;
    std::optional<ChatViewKey> chat;
    LastColumnView last = LastColumnView::chat;
    const void* invite = nullptr;
    bool operator==(const ContentShows&) const = default;
  };
  // What a column's header shows.
  struct HeaderShows {
    QString title;
    const void* current = nullptr;
    bool isList = false;
    bool operator==(const HeaderShows&) const = default;
  };
  ContentShows contentShows(int column) const;
  HeaderShows headerShows(int column) const;
  // The colours the rows were built with.
  std::pair<QRgb, QRgb> rowColors() const;
  QWidget* buildHeaderRow();
  // Puts `placed` into the content row as its columns; what the row held besides goes.
  void layOutContents(const std::vector<QPointer<QWidget>>& placed);
  QWidget* buildColumnHeader(int column);
  QWidget* buildColumnContent(int column);
  QWidget* buildLastColumnView();
  ChatWidget* chatViewFor(ChatColumnState& column);
  // The column that holds the view with that key now; -1 when none does.
  int columnOfView(const ChatViewKey& key) const;
  void putIntoColumn(int column, std::shared_ptr<ChannelStateUI> channel);
  void updateLockButton();
  double windowWidth() const;

  Clock* clock_;
  AlertCapableMixin alerts_;
  LastColumnView lastColumnView_ = LastColumnView::chat;
  std::shared_ptr<ChannelStateUI> pendingInviteChannel_;
  // Kept across rebuilds while it shows the pending invite (a join under way stays with it).
  QPointer<InviteConfirmationPage> invitePage_;
  QPointer<ChannelCreationWizardDialog> wizardView_;
  QPointer<ChatProfilesPage> profilesView_;
  QPointer<TestPage> testPageView_;
  bool firstDependencies_ = true;
  std::set<int> listColumns_;
  bool growthLocked_ = false;
  mutable std::vector<std::shared_ptr<ChannelStateUI>> uniqueChannels_;
  DesktopAwareAppBar* appBar_ = nullptr;
  QToolButton* lockButton_ = nullptr;
  QWidget* body_ = nullptr;
  std::vector<QPointer<QWidget>> headers_;
  std::vector<QPointer<QWidget>> contents_;
  // What the rows were last built to show.
  std::vector<HeaderShows> headerShows_;
  std::vector<ContentShows> contentShows_;
  std::pair<QRgb, QRgb> builtColors_{};
  QWidget* headerRow_ = nullptr;
  QWidget* contentRow_ = nullptr;
  // The chat views by the key of their column.
  std::vector<std::pair<ChatViewKey, QPointer<ChatWidget>>> chatViews_;
  // The embedded relay page, kept across rebuilds while the last column shows it.
  QPointer<RelayListPage> relaysView_;
  // The embedded settings page, kept across rebuilds while the last column shows it.
  QPointer<SettingsPage> settingsView_;
  QMetaObject::Connection notifyConnection_;
};
