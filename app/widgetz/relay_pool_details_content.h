// The read-only details of one relay pool: its mode, its relays in priority order with their
// connection state, the rotation of its orchestrator relays (other pools) or its Ultra rotation
// state (Ultra pools). The view reads the pool and the UI model when it is built and subscribes
// to nothing; the texts it shows come from the functions below.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/data/records/relay_mode.h"

class Clock;
class ConnectionStateUI;
class QLabel;
class RelayOrchData;
class RelayPoolData;
class RelayPoolUI;
class RelayStateUI;

// The mode as the pool editor's choice and the details show it.
QString relayModeLabel(RelayMode mode);

// Online when one member is connected in the UI model (the pool's own flag is not read).
bool isRelayPoolOnline(const RelayPoolData& pool, ConnectionStateUI& model);

// "5h" under a day, else "1d 2h"; whole days and hours, cut toward zero.
QString relayPoolDurationText(std::chrono::milliseconds duration);

// The order of the relays list: the priority list reduced to members (each once), then the
// other members by name (an unknown relay as the empty name). An empty priority list counts
// as none.
std::vector<int64_t> relayPoolDetailsOrder(const RelayPoolData& pool, ConnectionStateUI& model);

// The known members that came from an orchestrator, in priority order (the priority list when
// it has entries, else the member list).
std::vector<std::shared_ptr<RelayStateUI>> relayPoolOrchRelays(const RelayPoolData& pool,
                                                               ConnectionStateUI& model);

// "Available for 1d 2h" / "Grace ended 2h ago" from the first of reserved, advertised and
// certificate end; empty without any.
QString relayPoolAvailabilityHint(const RelayOrchData& orch, const Clock& clock);

// An Ultra relay's state text: its actual state, or "unknown".
QString relayPoolUltraStateLabel(const RelayStateUI& relay);

// The timing text of an Ultra relay card (may be empty), by the first rule that applies.
QString relayPoolUltraTimingText(const RelayStateUI& relay, bool isActive, bool isExpiring,
                                 int64_t rotationLeadDays, const Clock& clock);

class RelayPoolDetailsContent final : public QWidget {
  Q_OBJECT

 public:
  // `clock`: the application's unless given.
  explicit RelayPoolDetailsContent(std::shared_ptr<RelayPoolUI> pool, const Clock* clock = nullptr,
                                   QWidget* parent = nullptr);

  bool showPriorityNote() const { return showPriorityNote_; }
  void togglePriorityNote();
  // Every text the view shows now, top to bottom (what a reader sees).
  QStringList texts() const;

 private:
  void build();
  QWidget* modeSection(bool online);
  QWidget* relaysSection();
  QWidget* regularOrchSection(const std::vector<std::shared_ptr<RelayStateUI>>& relays);
  QWidget* ultraSection();
  QWidget* ultraCard(int64_t dbid, bool isActive, bool isExpiring, int64_t leadDays);

  std::shared_ptr<RelayPoolUI> pool_;
  const Clock& clock_;
  bool showPriorityNote_ = false;
  QWidget* body_ = nullptr;
};
