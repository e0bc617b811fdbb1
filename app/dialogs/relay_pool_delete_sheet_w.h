// The "Delete Relay Pool" sheet: deletes a pool, never its relays. The pool's chat spaces,
// fixed when the sheet opens, are deleted first when the box is ticked (one after another, on
// this device only; a refusal is passed over), else they stay read-only without a pool. It
// closes on the answer, then says "Relay pool deleted" (2 s) or "Failed to delete relay pool"
// (3 s); a throw says "Error deleting relay pool: <text>" and leaves it open.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class RelayPoolUI;

// What the sheet deletes with (the UI actions unless a test says otherwise).
struct RelayPoolDeleteActions {
  std::function<QCoro::Task<bool>(int64_t channelDbid)> deleteChannel;
  std::function<QCoro::Task<bool>(std::shared_ptr<RelayPoolUI>)> deleteRelayPool;
  static RelayPoolDeleteActions app();
};

class RelayPoolDeleteSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSuccessAlert{2000};
  static constexpr std::chrono::milliseconds kErrorAlert{3000};

  // Without `onClose` the sheet dismisses the modal that holds it.
  RelayPoolDeleteSheetW(std::shared_ptr<RelayPoolUI> pool, std::function<void()> onClose,
                        RelayPoolDeleteActions actions = RelayPoolDeleteActions::app(),
                        QWidget* parent = nullptr);
  // The sheet as a modal over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<RelayPoolUI> pool);

  const std::shared_ptr<RelayPoolUI>& pool() const { return pool_; }
  const std::vector<int64_t>& assignedChannelDbids() const { return assignedChannelDbids_; }
  int channelCount() const { return static_cast<int>(assignedChannelDbids_.size()); }
  int relayCount() const;
  bool deleteChannels() const { return deleteChannels_; }
  void setDeleteChannels(bool on);
  bool busy() const { return busy_; }

  QString relayCountText() const;
  QString channelCountText() const;
  QString checkboxTitle() const;

  QCoro::Task<void> handleDelete();
  void handleCancel() { closeSheet(); }
  void closeSheet();

 private:
  void redraw();

  std::shared_ptr<RelayPoolUI> pool_;
  std::function<void()> onClose_;
  RelayPoolDeleteActions actions_;
  std::vector<int64_t> assignedChannelDbids_;
  bool deleteChannels_ = false;
  bool busy_ = false;
  bool closed_ = false;
  QWidget* content_ = nullptr;
};
