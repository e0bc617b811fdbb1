// The list notifiers of the relay administration page: all relays by name, relays with the
// connected ones first, relay pools and orchestrators. The connection model pushes sorted
// lists into the ones that a page registers; each starts with the list it is given.
//
// Rows: relay cards (small in the all-relays list, medium under the "Online" / "Offline"
// headings), pool cards with their relays, orchestrator cards. A row's headings follow from
// its index and the list alone, so rows built again in any order keep them. The expanded flag
// of a card's tile is kept here by row key, so a rebuilt row keeps it.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/notify/dynamic_list_notify_abstract.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"

class Clock;
class RelayPoolData;

using RelayStateUIList = std::vector<std::shared_ptr<RelayStateUI>>;
using RelayPoolUIList = std::vector<std::shared_ptr<RelayPoolUI>>;
using OrchestratorList = std::vector<std::shared_ptr<OrchestratorData>>;

template <typename T>
class RelayListNotifyBase : public DynamicListNotifyAbstract<T> {
 public:
  using DynamicListNotifyAbstract<T>::DynamicListNotifyAbstract;

  bool isExpanded(const std::string& key) const { return expanded_.count(key) > 0; }
  // Keeps the flag of the tile `key` inside row `rowKeyOf` and builds that row again.
  void setExpanded(const std::string& key, const std::string& rowKeyOf, bool on) {
    if (on)
      expanded_.insert(key);
    else
      expanded_.erase(key);
    for (size_t i = 0; i < this->llist.size(); ++i)
      if (this->rowKey(i) == rowKeyOf)
        this->tellListeners(ListChange{ListChange::Kind::rowChanged, i});
  }
  // The time the rows read (none: the system clock).
  Clock* clock = nullptr;

 private:
  std::set<std::string> expanded_;
};

class RelayABCNotify : public RelayListNotifyBase<std::shared_ptr<RelayStateUI>> {
 public:
  explicit RelayABCNotify(RelayStateUIList initial = {})
      : RelayListNotifyBase(std::move(initial)) {}
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override;
  std::string rowKey(size_t index) const override;
  int estimatedRowHeight(size_t) const override { return 44; }
};

class RelayOnlineNotify : public RelayListNotifyBase<std::shared_ptr<RelayStateUI>> {
 public:
  explicit RelayOnlineNotify(RelayStateUIList initial = {})
      : RelayListNotifyBase(std::move(initial)) {}
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override;
  std::string rowKey(size_t index) const override;
  int estimatedRowHeight(size_t) const override { return 160; }

  // The heading above row `index`: "Online" above row 0 when its relay is connected, "Offline"
  // above the first row whose relay is not, none elsewhere.
  static std::optional<QString> headingAt(const RelayStateUIList& list, size_t index);
};

class RelayPoolNotify : public RelayListNotifyBase<std::shared_ptr<RelayPoolUI>> {
 public:
  explicit RelayPoolNotify(RelayPoolUIList initial = {})
      : RelayListNotifyBase(std::move(initial)) {}
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override;
  std::string rowKey(size_t index) const override;
  int estimatedRowHeight(size_t) const override { return 120; }
};

class OrchestratorNotify : public RelayListNotifyBase<std::shared_ptr<OrchestratorData>> {
 public:
  explicit OrchestratorNotify(OrchestratorList initial = {})
      : RelayListNotifyBase(std::move(initial)) {}
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override;
  std::string rowKey(size_t index) const override;
  int estimatedRowHeight(size_t) const override { return 90; }
};

// The ultra status line of an orchUltra pool (none without ultra data): the countdown to the
// active relay's rotation ("~2d 5h", "~20h", "Rotating soon", "—"), the warm and the expiring
// relays' counts.
struct RelayUltraStatus {
  QString countdown;
  size_t warm = 0;
  size_t expiring = 0;
};
std::optional<RelayUltraStatus> relayUltraStatus(const RelayPoolData& pool, const Clock& clock);
