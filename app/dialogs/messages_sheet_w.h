// The "Messages" sheet of one chat space: reload its messages from the store, delete all of them
// (for every member too when the user is the admin), and set the message lifecycle (a preset,
// "Off", or a custom day count of 1 to 36,500 days, at most five digits).
//
// One request at a time: every control that starts one is disabled or hidden while busy. A
// success closes the sheet; a failure leaves it open and idle. A sheet closed while a request
// runs still applies the outcome and shows the alerts; it only skips closing and clearing busy.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AnimationController;
class ChannelStateUI;
class ChatWidget;
class QLineEdit;
class QVBoxLayout;

class MessagesSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxCustomDigits = 5;
  // The delete confirmation panel opens and closes by growing and shrinking over this length.
  static constexpr std::chrono::milliseconds kConfirmResizeLength{250};
  static constexpr int64_t kMaxCustomDays = 36500;
  // The presets in their order: days (none: off) and label.
  static const std::vector<std::pair<std::optional<int64_t>, QString>>& presets();
  // A custom day count as typed: a whole number of 1 to kMaxCustomDays, else none.
  static std::optional<int64_t> parseCustomDays(const QString& text);

  // Without `onClose`, closing ends the modal or route that holds the sheet.
  explicit MessagesSheetW(std::shared_ptr<ChannelStateUI> channel,
                          std::function<void()> onClose = nullptr, QWidget* parent = nullptr);

  // The sheet as a modal bottom sheet over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<ChannelStateUI> channel);

  std::optional<int64_t> selectedDays() const { return selectedDays_; }
  bool isCustom() const { return isCustom_; }
  bool isBusy() const { return isBusy_; }
  bool showDeleteConfirm() const { return showDeleteConfirm_; }
  // The box that holds the confirmation panel (none while the panel is closed and at rest); its
  // height follows the size animation.
  QWidget* deleteConfirmBox() const { return confirmBox_; }
  bool deleteForAll() const { return deleteForAll_; }
  QLineEdit* customDaysField() const { return customField_; }
  bool closed() const { return closed_; }

  // The user's choices.
  void choosePreset(std::optional<int64_t> days);
  void chooseCustom();
  void toggleDeleteConfirm();
  void setDeleteForAll(bool on);

  QCoro::Task<void> handleSave();
  QCoro::Task<void> handleReload();
  QCoro::Task<void> handleDelete();
  void closeSheet();

 private:
  void redraw();
  void setBusy(bool on);
  void onCustomTextChanged(const QString& text);

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onClose_;
  std::optional<int64_t> selectedDays_;
  bool isCustom_ = false;
  bool isBusy_ = false;
  bool showDeleteConfirm_ = false;
  bool deleteForAll_ = false;
  bool closed_ = false;
  QString customText_;
  QLineEdit* customField_ = nullptr;
  QWidget* content_ = nullptr;
  AnimationController* confirmMotion_ = nullptr;
  QPointer<QWidget> confirmBox_;
};

// The chat column's overlay content: the sheet in its sheet box; closing hides the overlay.
QWidget* buildChatColumnMessagesSheet(ChatWidget* column);
