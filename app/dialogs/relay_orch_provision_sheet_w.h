// "Provision Relay": has an orchestrator create a relay for the user. The user picks the
// orchestrator (preselected when the model holds exactly one as the sheet opens), the relay
// class ("standard" unless changed), may name the relay (blank: the worker names it) and may put
// it into an existing pool. The worker stores the relay with the TLS material the orchestrator
// returns and the model gains it, so the relay lists show it at once.
//
// The name is checked before anything is sent: at most 128 characters once trimmed. Success
// closes the sheet; a failure keeps it open with its choices. An answer that arrives after the
// sheet has gone still shows its alert.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bloc/app_actions_ui.h"
#include "app/input/input_form_manager.h"

class OrchestratorData;
class QComboBox;
class RelayPoolUI;
class RelayStateUI;

// What the sheet provisions with (the UI actions unless a test says otherwise).
struct RelayOrchProvisionActions {
  std::function<QCoro::Task<ProvisionedRelayUI>(
      int64_t orchestratorDbid, std::string relayClass, std::optional<std::string> name,
      std::optional<int64_t> poolDbid)>
      provisionOrchRelay;
  static RelayOrchProvisionActions app();
};

class RelayOrchProvisionSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxNameLength = 128;
  static inline const std::string kStandard = "standard";
  static inline const std::string kExtended = "extended";

  // `onClose` removes the sheet (the host's close action); `onCreated` hears of a new relay.
  explicit RelayOrchProvisionSheetW(
      std::function<void()> onClose,
      std::function<void(std::shared_ptr<RelayStateUI>)> onCreated = {},
      RelayOrchProvisionActions actions = RelayOrchProvisionActions::app(),
      QWidget* parent = nullptr);
  ~RelayOrchProvisionSheetW() override;

  InputFormManager& form() { return form_; }
  const std::shared_ptr<OrchestratorData>& orchestrator() const { return orchestrator_; }
  const std::string& relayClass() const { return relayClass_; }
  const std::shared_ptr<RelayPoolUI>& pool() const { return pool_; }
  bool busy() const { return busy_; }
  // Each ignored while busy.
  void selectOrchestrator(std::shared_ptr<OrchestratorData> orchestrator);
  void selectRelayClass(const std::string& relayClass);
  void selectPool(std::shared_ptr<RelayPoolUI> pool);

  QCoro::Task<void> onProvision();
  void onProvisionSync();
  void closeSheet();

 private:
  void redraw();

  std::function<void()> onClose_;
  std::function<void(std::shared_ptr<RelayStateUI>)> onCreated_;
  RelayOrchProvisionActions actions_;
  InputFormManager form_;
  // What the drop-downs offer, as the model held it when the sheet opened.
  std::vector<std::shared_ptr<OrchestratorData>> orchestrators_;
  std::vector<std::shared_ptr<RelayPoolUI>> pools_;
  std::shared_ptr<OrchestratorData> orchestrator_;
  std::string relayClass_ = kStandard;
  std::shared_ptr<RelayPoolUI> pool_;
  bool busy_ = false;
  bool closed_ = false;
  QWidget* formBody_ = nullptr;
  QComboBox* orchChoice_ = nullptr;
  QComboBox* classChoice_ = nullptr;
  QComboBox* poolChoice_ = nullptr;
  QWidget* actionSlot_ = nullptr;
  QWidget* actionRow_ = nullptr;
};
