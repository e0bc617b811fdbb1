// "Orchestrator": registers an orchestrator by hand. The user types its name, host and port and
// pastes its CA certificate and the admin client certificate and key as PEM; the sheet checks
// each PEM field (one block of the right kind that parses), stores the new record through the
// background worker, puts it into the UI model and pings it once without waiting. The ping may
// outlive the sheet: a success still records the time it was seen in the model, a failure shows
// nothing. So does the save: closed while it ran, the sheet changes no more, but the new record
// still reaches the model and the save's alert is shown.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/input/input_form_manager.h"

class FormSwitch;
class TimerHandle;

class OrchestratorAddSheetW final : public QWidget {
  Q_OBJECT

 public:
  enum Input { kName = 0, kHost = 1, kPort = 2, kCa = 3, kCert = 4, kKey = 5 };
  static constexpr int kDefaultPort = 9443;

  // `onClose` removes the sheet (the host's close action).
  explicit OrchestratorAddSheetW(std::function<void()> onClose, QWidget* parent = nullptr);
  ~OrchestratorAddSheetW() override;

  InputFormManager& form() { return form_; }
  bool isSaving() const { return saving_; }
  bool isGlobalRouter() const { return globalRouter_; }
  void setGlobalRouter(bool on);

  QCoro::Task<void> save();
  void closeSheet();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void redrawState();

  std::function<void()> onClose_;
  InputFormManager form_;
  bool saving_ = false;
  bool globalRouter_ = false;
  bool closed_ = false;
  bool portFilled_ = false;
  std::unique_ptr<TimerHandle> firstFrame_;
  QWidget* formBody_ = nullptr;
  FormSwitch* routerSwitch_ = nullptr;
  QWidget* actionSlot_ = nullptr;
  QWidget* actionRow_ = nullptr;
};
