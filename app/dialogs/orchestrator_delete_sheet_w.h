// The "Delete Orchestrator" sheet: removes an orchestrator's record from this device and, when
// the box is ticked, the relays on this device that it provisioned (worked out once when the
// sheet opens, in name order). Nothing is asked of the orchestrator's server: its relays keep
// running there. Relays go one after another (a refusal is passed over), then the record; the
// sheet closes on the answer with "Orchestrator deleted" (2 s) or "Failed to delete
// orchestrator" (3 s). A throw says "Error deleting orchestrator" (3 s) and leaves it open.
// When Ultra relay pools use the orchestrator, the sheet names them, and "Delete" asks first:
// their relays stop rotating until each pool gets another orchestrator.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/data/records/orchestrator_data.h"

class RelayPoolUI;
class RelayStateUI;

// What the sheet deletes with (the UI actions unless a test says otherwise).
struct OrchestratorDeleteActions {
  std::function<QCoro::Task<bool>(std::shared_ptr<RelayStateUI>)> deleteRelay;
  std::function<QCoro::Task<bool>(int64_t orchestratorDbid)> deleteOrchestrator;
  static OrchestratorDeleteActions app();
};

class OrchestratorDeleteSheetW final : public QWidget {
  Q_OBJECT

 public:
  // `onClose` removes the sheet (the host's close action).
  OrchestratorDeleteSheetW(OrchestratorData orchestrator, std::function<void()> onClose,
                           OrchestratorDeleteActions actions = OrchestratorDeleteActions::app(),
                           QWidget* parent = nullptr);

  // The model's relays (by name) that carry this orchestrator's dbid in their orchestrator data.
  static std::vector<std::shared_ptr<RelayStateUI>> computeProvisionedRelays(int64_t orchDbid);

  const OrchestratorData& orchestrator() const { return orchestrator_; }
  const std::vector<std::shared_ptr<RelayStateUI>>& provisionedRelays() const {
    return provisionedRelays_;
  }
  int relayCount() const { return static_cast<int>(provisionedRelays_.size()); }
  // The model's Ultra relay pools (by name) whose orchestrator this is.
  static std::vector<std::shared_ptr<RelayPoolUI>> computeUltraPools(int64_t orchDbid);
  const std::vector<std::shared_ptr<RelayPoolUI>>& ultraPools() const { return ultraPools_; }
  // What losing the orchestrator does to those pools, naming them (empty when none).
  QString ultraPoolsText() const;
  bool alsoRemoveRelays() const { return alsoRemoveRelays_; }
  // Ignored while busy and when there is no relay to remove.
  void setAlsoRemoveRelays(bool on);
  bool busy() const { return busy_; }

  QString checkboxTitle() const;
  QString checkboxSubtitle() const;

  QCoro::Task<void> handleDelete();
  void handleCancel() { closeSheet(); }
  void closeSheet();

 private:
  void redraw();
  QWidget* infoCard();
  QCoro::Task<void> deleteNow();

  OrchestratorData orchestrator_;
  std::function<void()> onClose_;
  OrchestratorDeleteActions actions_;
  std::vector<std::shared_ptr<RelayStateUI>> provisionedRelays_;
  std::vector<std::shared_ptr<RelayPoolUI>> ultraPools_;
  bool alsoRemoveRelays_ = false;
  bool busy_ = false;
  bool closed_ = false;
  QWidget* content_ = nullptr;
};
