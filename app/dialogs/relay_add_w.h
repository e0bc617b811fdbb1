// The "Add Relay" sheet: name, host, port and auth token of a relay, an optional pool to put it
// in, a connection test and the add. The test knocks from the UI side through a relay state of
// its own (on the application's clock) and stores nothing; the add goes to the background
// worker. One relay user id is made per opening and used for every test and the add.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/input/input_form_manager.h"

class QComboBox;
class RelayData;
class RelayPoolUI;
class RelayStateUI;

// What the sheet adds with (the UI actions unless a test says otherwise).
struct RelayAddActions {
  std::function<QCoro::Task<std::shared_ptr<RelayStateUI>>(RelayData)> addRelayOnly;
  std::function<QCoro::Task<std::shared_ptr<RelayStateUI>>(RelayData, std::vector<int64_t>)>
      addRelayAddToPools;
  static RelayAddActions app();
};

class RelayAddW final : public QWidget {
  Q_OBJECT

 public:
  enum Input { kName = 0, kHost = 1, kPort = 2, kToken = 3 };

  // Without `onClose` the sheet dismisses the modal that holds it.
  explicit RelayAddW(std::function<void()> onClose,
                     RelayAddActions actions = RelayAddActions::app(), QWidget* parent = nullptr);
  ~RelayAddW() override;

  // The sheet as a modal over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context);

  const std::string& rcuid() const { return rcuid_; }
  InputFormManager& form() { return form_; }
  // The relay record the inputs make now (not validated).
  RelayData relayRecord() const;
  const std::shared_ptr<RelayPoolUI>& selectedPool() const { return selectedPool_; }
  void selectPool(std::shared_ptr<RelayPoolUI> pool);
  bool isTesting() const { return isTesting_; }
  bool isAdding() const { return isAdding_; }

  QCoro::Task<void> buttonPressedTestRelay();
  QCoro::Task<void> buttonPressedAddRelay();
  void closeSheet();

 private:
  void redrawState();
  QWidget* buildTestButton();

  std::function<void()> onClose_;
  RelayAddActions actions_;
  std::string rcuid_;
  InputFormManager form_;
  std::shared_ptr<RelayPoolUI> selectedPool_;
  bool isTesting_ = false;
  bool isAdding_ = false;
  bool closed_ = false;
  QWidget* formBody_ = nullptr;
  QComboBox* pools_ = nullptr;
  QWidget* testSlot_ = nullptr;
  QWidget* testButton_ = nullptr;
  QWidget* actionSlot_ = nullptr;
  QWidget* actionRow_ = nullptr;
};
