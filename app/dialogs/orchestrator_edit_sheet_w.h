// "Edit Orchestrator": changes an orchestrator's name and its active flag; everything else of
// the record (endpoint, credentials, times) is kept as it was. A save still reaches the model
// and shows its alert when the sheet was closed while it ran.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/input/input_form_manager.h"
#include "core/data/records/orchestrator_data.h"

class FormSwitch;
class QLabel;
class TimerHandle;

class OrchestratorEditSheetW final : public QWidget {
  Q_OBJECT

 public:
  // `onClose` removes the sheet (the host's close action).
  OrchestratorEditSheetW(OrchestratorData orchestrator, std::function<void()> onClose,
                         QWidget* parent = nullptr);
  ~OrchestratorEditSheetW() override;

  InputFormManager& form() { return form_; }
  bool isSaving() const { return saving_; }
  bool isActive() const { return isActive_; }
  void setActive(bool on);
  // The record that a save sends now: the given one with the trimmed name and the active flag.
  OrchestratorData editedRecord() const;

  QCoro::Task<void> save();
  void closeSheet();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void redrawState();

  OrchestratorData orchestrator_;
  std::function<void()> onClose_;
  InputFormManager form_;
  bool isActive_;
  bool saving_ = false;
  bool closed_ = false;
  bool nameFilled_ = false;
  std::unique_ptr<TimerHandle> firstFrame_;
  QWidget* formBody_ = nullptr;
  FormSwitch* activeSwitch_ = nullptr;
  QLabel* activeLabel_ = nullptr;
  QWidget* actionSlot_ = nullptr;
  QWidget* actionRow_ = nullptr;
};
