// The "Delete Relay" sheet: confirms and carries out the deletion of one relay. The pools that
// would be left empty (this relay is their only one) are worked out once when the sheet opens;
// the user may delete them too and, with them, their chat spaces. Deletions run one after
// another, each awaited: chat spaces (ascending dbid), pools, then the relay. A false answer is
// passed over; a throw stops the run, says "Error deleting relay: <text>" and leaves the sheet
// open and usable. On the end the sheet closes first, then shows its alert (2 s success, 3 s
// error); closed earlier (a tap beside it), it still shows the alert. The model's notices update
// its rows (the relay's status, the chat-space count) in place, never rebuilding them.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class RelayPoolUI;
class RelayStateUI;

// What the sheet deletes with (the UI actions unless a test says otherwise).
struct RelayDeleteActions {
  std::function<QCoro::Task<bool>(int64_t channelDbid)> deleteChannel;
  std::function<QCoro::Task<bool>(std::shared_ptr<RelayPoolUI>)> deleteRelayPool;
  std::function<QCoro::Task<bool>(std::shared_ptr<RelayStateUI>)> deleteRelay;
  static RelayDeleteActions app();
};

class RelayDeleteSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSuccessAlert{2000};
  static constexpr std::chrono::milliseconds kErrorAlert{3000};

  // Without `onClose` the sheet dismisses the modal that holds it.
  RelayDeleteSheetW(std::shared_ptr<RelayStateUI> relay, std::function<void()> onClose,
                    RelayDeleteActions actions = RelayDeleteActions::app(),
                    QWidget* parent = nullptr);
  ~RelayDeleteSheetW() override;

  // The sheet as a modal over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<RelayStateUI> relay);

  const std::vector<std::shared_ptr<RelayPoolUI>>& affectedPools() const { return affectedPools_; }
  // The chat spaces of the model whose pool is an affected one, now.
  int channelCount() const;
  bool deletePools() const { return deletePools_; }
  bool deleteChannels() const { return deleteChannels_; }
  bool busy() const { return busy_; }
  void setDeletePools(bool on);
  void setDeleteChannels(bool on);

  QString poolsTitle() const;
  QString poolsSubtitle() const;
  QString channelsTitle() const;
  QString channelsSubtitle() const;
  // Whether the channels option is shown now.
  bool channelsOptionShown() const { return deletePools_ && channelCount() > 0; }

  QCoro::Task<void> handleDelete();
  void handleCancel() { closeSheet(); }
  void closeSheet();

 private:
  void computeAffectedPools();
  // Rebuilds the sheet (after the user's own changes).
  void redraw();
  // Updates the rows that follow the model (the relay's status, the chat-space count) in place.
  void followModel();
  void paintAntenna();
  QWidget* relayInfoCardW();

  std::shared_ptr<RelayStateUI> relay_;
  std::function<void()> onClose_;
  RelayDeleteActions actions_;
  std::vector<std::shared_ptr<RelayPoolUI>> affectedPools_;
  bool deletePools_ = false;
  bool deleteChannels_ = false;
  bool busy_ = false;
  bool closed_ = false;
  QWidget* content_ = nullptr;
  QLabel* antenna_ = nullptr;
  QWidget* channelsRow_ = nullptr;
  QMetaObject::Connection notifyConnection_;
};
