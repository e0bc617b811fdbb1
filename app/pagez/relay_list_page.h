// The relay administration page ("/RelayListPage", or embedded in the last column of the
// multi-column chat page): four lists behind a strip of tabs (ONLINE, POOLS, LIST, ORCHS), an add
// button, and one overlay slot that shows the add menus, the relay, pool and orchestrator sheets
// and the two detail panels, one at a time.
//
// The page keeps no data of its own: its four list notifiers are registered with the connection
// model as one set while the page lives (two pages at once each keep their own set), and every
// change is made by the sheets it hosts or by the UI actions. Each sheet sits in a sheet box and
// closes through the page's `hideOverlay`; a kind whose pool, relay or orchestrator is not set
// shows an empty slot.
#pragma once

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/bloc/connection_state_ui.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/notify/relay_list_notifiers.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/overlay_slot.h"
#include "app/widgetz/styled_popup_menu.h"

class Clock;
class DesktopAwareAppBar;
class DynamicListWidget;
class QToolButton;
struct NamedRowValues;

enum class RelayTab { online, pools, list, orchestrators };

enum class RelayOverlayType {
  none,
  actionsMenu,
  addRelay,
  importRelay,
  addRelayPool,
  editRelayPool,
  poolDetails,
  orchestratorActions,
  addOrchestrator,
  importOrchestratorPng,
  orchestratorDetails,
  editOrchestrator,
  addOrchRelay,
  deleteRelayPool,
  deleteRelay,
  deleteOrchestrator,
};
OverlaySlotW::Presentation relayOverlayPresentation(RelayOverlayType type);

class RelayListPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static inline const QString kRouteName = QStringLiteral("/RelayListPage");
  static constexpr std::chrono::milliseconds kProvisionedAlert{4000};
  static constexpr int kFabMargin = 16;
  static constexpr int kMenuBottom = 88;

  RelayListPage(bool isEmbedded = false, std::function<void()> onClose = {}, Clock* clock = nullptr,
                QWidget* parent = nullptr);
  ~RelayListPage() override;

  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override;
  void dispose() override;

  void showOverlay(RelayOverlayType type, std::shared_ptr<RelayPoolUI> relayPoolUI = nullptr,
                   std::shared_ptr<RelayStateUI> relayUI = nullptr,
                   std::shared_ptr<OrchestratorData> orchestrator = nullptr);
  void switchOverlay(RelayOverlayType type);
  void hideOverlay();
  void handleAddRelayClose() { hideOverlay(); }
  // A second call for an orchestrator whose provisioning still runs does nothing.
  QCoro::Task<void> handleNewRelayFromOrch(std::shared_ptr<OrchestratorData> orchestrator);
  bool isProvisioning(int64_t orchestratorDbid) const {
    return provisioning_.count(orchestratorDbid) > 0;
  }
  void tapOnline() { selectTab(RelayTab::online); }
  void tapPools() { selectTab(RelayTab::pools); }
  void tapList() { selectTab(RelayTab::list); }
  void tapOrchestrators() { selectTab(RelayTab::orchestrators); }
  void updateColors();
  // What the add button does on the current tab.
  void addPressed();

  bool isEmbedded() const { return isEmbedded_; }
  RelayTab currentTab() const { return currentTab_; }
  QColor tabColor(RelayTab tab) const { return colors_[static_cast<size_t>(tab)]; }
  RelayOverlayType overlayType() const { return overlayType_; }
  const std::shared_ptr<RelayPoolUI>& overlayPool() const { return overlayPool_; }
  const std::shared_ptr<RelayStateUI>& overlayRelay() const { return overlayRelay_; }
  const std::shared_ptr<OrchestratorData>& overlayOrchestrator() const { return overlayOrch_; }
  OverlaySlotW* overlaySlot() const { return slot_; }
  DynamicListWidget* currentList() const { return list_; }
  QToolButton* addButton() const { return fab_; }
  const std::shared_ptr<RelayABCNotify>& relayABCNotify() const { return relayABCNotify_; }
  const std::shared_ptr<RelayOnlineNotify>& relayOnlineNotify() const { return relayOnlineNotify_; }
  const std::shared_ptr<RelayPoolNotify>& relayPoolNotify() const { return relayPoolNotify_; }
  const std::shared_ptr<OrchestratorNotify>& orchestratorNotify() const {
    return orchestratorNotify_;
  }
  // The entries of the menu the slot shows (actionsMenu or orchestratorActions).
  std::vector<StyledMenuItem> menuItems(RelayOverlayType menu);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void selectTab(RelayTab tab);
  void buildList();
  void placeFab();
  QWidget* buildOverlayContent(int kind);
  QWidget* buildMenu(RelayOverlayType menu);
  QWidget* buildSheet(RelayOverlayType type);
  QWidget* buildPanel(RelayOverlayType type);
  void registerNotifiers();
  void unregisterNotifiers();

  bool isEmbedded_;
  std::function<void()> onClose_;
  Clock* clock_;
  AlertCapableMixin alerts_;
  RelayTab currentTab_ = RelayTab::online;
  std::array<QColor, 4> colors_;
  std::array<QToolButton*, 4> tabs_{};
  RelayOverlayType overlayType_ = RelayOverlayType::none;
  std::shared_ptr<RelayPoolUI> overlayPool_;
  std::shared_ptr<RelayStateUI> overlayRelay_;
  std::shared_ptr<OrchestratorData> overlayOrch_;
  std::shared_ptr<RelayOnlineNotify> relayOnlineNotify_;
  std::shared_ptr<RelayPoolNotify> relayPoolNotify_;
  std::shared_ptr<RelayABCNotify> relayABCNotify_;
  std::shared_ptr<OrchestratorNotify> orchestratorNotify_;
  std::optional<ConnectionStateUI::NotifySetId> notifySet_;
  std::shared_ptr<NamedRowValues> rowValues_;
  DesktopAwareAppBar* appBar_ = nullptr;
  QWidget* body_ = nullptr;
  DynamicListWidget* list_ = nullptr;
  QToolButton* fab_ = nullptr;
  OverlaySlotW* slot_ = nullptr;
  bool initialised_ = false;
  bool disposed_ = false;
  std::set<int64_t> provisioning_;  // orchestrators with a quick provisioning running
};
