// The pool editor: creates a relay pool or changes one (name, mode, and either its relays in
// priority order or, in Ultra mode, the orchestrator and the rotation policy). It works on the
// copy of the pool it was opened with; the background keeps an Ultra pool's live rotation
// state and relays when it stores the change.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/input/input_form_manager.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/relay_mode.h"

class QComboBox;
class RelayPoolData;
class RelayPoolUI;

// What the editor saves with (the UI actions unless a test says otherwise).
struct RelayPoolEditActions {
  std::function<QCoro::Task<std::shared_ptr<RelayPoolUI>>(RelayPoolData)> addRelayPool;
  std::function<QCoro::Task<bool>(RelayPoolData)> updateRelayPool;
  // Asks for one reconcile pass of a new Ultra pool; nobody waits for it.
  std::function<void(int64_t poolDbid)> triggerOrchUltraReconcile;
  static RelayPoolEditActions app();
};

// The list after the entry at `from` was dropped at `to` (positions counted before it is taken
// out: a move down lowers `to` by one). Out-of-range positions leave the list as it is.
std::vector<int64_t> moveRelay(std::vector<int64_t> list, int from, int to);

// The relays an edit starts with: the priority list reduced to members (each once), then the
// members it lacks in member order; an empty priority list counts as none.
std::vector<int64_t> relayPoolEditStartOrder(const RelayPoolData& pool);

class RelayPoolEditW final : public QWidget {
  Q_OBJECT

 public:
  struct Stepper {
    int64_t minimum, maximum;
  };
  // Up to the bounds the scheduler reads a pool's sizes within.
  static constexpr Stepper kPoolSize{2, OrchUltraModeData::kMaxTargetPoolSize};
  static constexpr Stepper kLeadDays{1, OrchUltraModeData::kMaxRotationLeadDays};
  static constexpr Stepper kGraceHours{1, OrchUltraModeData::kMaxDestroyGracePeriodHours};
  // An Ultra pool whose saved orchestrator is no longer on this device: the choice's entry for
  // it, and the note under the choice (another orchestrator to choose, or none to choose from).
  static inline const QString kMissingOrchestratorEntry = QStringLiteral("Missing orchestrator");
  static inline const QString kMissingOrchestratorChooseNote =
      QStringLiteral("This pool's orchestrator is no longer on this device. Choose another one "
                     "to keep its relays rotating.");
  static inline const QString kMissingOrchestratorAddNote =
      QStringLiteral("This pool's orchestrator is no longer on this device. Add an orchestrator, "
                     "then choose it here to keep its relays rotating.");
  enum class UltraField { poolSize, leadDays, graceHours };

  // Without a pool: a new pool. Without `onClose` it dismisses the modal that holds it.
  RelayPoolEditW(std::shared_ptr<RelayPoolUI> pool, bool isEditMode, std::function<void()> onClose,
                 RelayPoolEditActions actions = RelayPoolEditActions::app(),
                 QWidget* parent = nullptr);
  ~RelayPoolEditW() override;

  bool isEditMode() const { return isEditMode_; }
  const std::shared_ptr<RelayPoolUI>& pool() const { return pool_; }
  InputFormManager& form() { return form_; }

  RelayMode selectedMode() const { return selectedMode_; }
  void selectMode(RelayMode mode);
  const std::vector<int64_t>& relayDbIds() const { return relayDbIds_; }
  void addRelayToPool(int64_t dbid);
  void removeRelayFromPool(int64_t dbid);
  void dropRelay(int from, int to);
  std::optional<int64_t> selectedRelayDbid() const { return selectedRelayDbid_; }
  void selectRelay(std::optional<int64_t> dbid);
  void addSelectedRelay();
  std::optional<int64_t> selectedOrchestratorDbid() const { return selectedOrchestratorDbid_; }
  void selectOrchestrator(int64_t dbid);
  int64_t ultraValue(UltraField field) const;
  // Minus (-1) or plus (+1); nothing at the bound.
  void stepUltra(UltraField field, int delta);
  bool showOrderHint() const { return showOrderHint_; }
  void toggleOrderHint();
  bool isSaving() const { return isSaving_; }

  static bool listsEqual(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    return a == b;
  }
  bool relayOrderChanged() const;
  // The records a save sends now (name as the input holds it, trimmed).
  RelayPoolData createPayload() const;
  RelayPoolData updatePayload() const;

  QCoro::Task<void> buttonPressedSave();
  void closeSheet();

 private:
  QCoro::Task<void> addRelayPool();
  QCoro::Task<void> updateRelayPool();
  void redraw();
  QWidget* modeChoice();
  QWidget* relaySection();
  QWidget* relayList();
  QWidget* addRelayControl();
  QWidget* ultraSection();
  QWidget* stepperRow(UltraField field, const QString& label, const QString& help);
  QString trimmedName() const;

  std::shared_ptr<RelayPoolUI> pool_;
  bool isEditMode_;
  std::function<void()> onClose_;
  RelayPoolEditActions actions_;
  InputFormManager form_;
  RelayMode selectedMode_;
  std::vector<int64_t> relayDbIds_;
  std::optional<int64_t> selectedRelayDbid_;
  std::optional<int64_t> selectedOrchestratorDbid_;
  int64_t ultraPoolSize_;
  int64_t ultraLeadDays_;
  int64_t ultraGraceHours_;
  bool isSaving_ = false;
  bool showOrderHint_ = false;
  bool closed_ = false;
  QWidget* formBody_ = nullptr;
  QWidget* dynamic_ = nullptr;
  QWidget* actionSlot_ = nullptr;
  QWidget* actionRow_ = nullptr;
};
