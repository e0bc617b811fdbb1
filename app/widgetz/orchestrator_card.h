// One orchestrator as a card of the relay page's ORCHS list: a header (icon, name, "read only"
// badge, status dot, menu button, chevron) whose tap flips the card open, the address, alias and
// "Disabled"; collapsed the number of its relays, expanded its relays grouped by the state the
// orchestrator reported ("Running", "Reserved", "Other"). Online means seen less than an hour
// ago and active; it is worked out whenever the card is built.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/styled_popup_menu.h"
#include "core/async/clock.h"

class OrchestratorData;
class RelayOrchData;
class RelayStateUI;

class OrchestratorCard final : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<void(const std::shared_ptr<OrchestratorData>&)>;
  struct Callbacks {
    Action onShowOrchestratorDetails;
    Action onShowEditOrchestrator;
    Action onNewOrchRelay;
    Action onDeleteOrchestrator;
    // Whether a relay is being provisioned for the orchestrator (its "New Relay" is busy).
    std::function<bool(int64_t orchestratorDbid)> isProvisioning;
  };
  static inline const QColor kRunningGreen = QColor(0x4C, 0xAF, 0x50);

  OrchestratorCard(std::shared_ptr<OrchestratorData> orchestrator, Callbacks callbacks,
                   Clock& clock = Clock::system(), QWidget* parent = nullptr);

  // The flag kept by the list that shows the card; a tap on the header hands the flipped value
  // to `onToggle` (without one the card flips its own flag).
  void setExpansion(bool expanded, std::function<void(bool)> onToggle);
  bool isExpanded() const { return expanded_; }

  // Seen less than one hour ago.
  static bool isRecentlySeen(const OrchestratorData& orchestrator, const Clock& clock);
  // Recently seen and active.
  static bool isOnline(const OrchestratorData& orchestrator, const Clock& clock);
  // The model's relays (connected first, each part by name) that this orchestrator provisioned.
  static std::vector<std::shared_ptr<RelayStateUI>> relaysForOrch(int64_t orchestratorDbid);
  struct Group {
    QString label;
    RelayIcon icon;
    QColor color;
    std::vector<std::shared_ptr<RelayStateUI>> relays;
  };
  // The non-empty groups, in the order Running, Reserved, Other.
  static std::vector<Group> relayGroups(const std::vector<std::shared_ptr<RelayStateUI>>& relays);
  static QString stateLabel(const RelayStateUI& relay);
  static QColor stateColor(const RelayStateUI& relay);
  // "expired 1d 2h ago", "until <date>", or empty when no time applies.
  static QString relayTimeText(const RelayStateUI& relay, const Clock& clock);

  std::vector<StyledMenuItem> menuItems();
  void openMenu(QPoint globalPos);
  void toggleExpanded();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QWidget* buildHeader();
  QWidget* buildRelayList();
  QWidget* buildRelayCard(const RelayStateUI& relay, QColor stateColor);

  std::shared_ptr<OrchestratorData> orchestrator_;
  Callbacks callbacks_;
  Clock& clock_;
  bool expanded_ = false;
  std::function<void(bool)> onToggle_;
  QWidget* header_ = nullptr;
  QWidget* collapsed_ = nullptr;
  QWidget* expandedView_ = nullptr;
  QWidget* chevron_ = nullptr;
};
