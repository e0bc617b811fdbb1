// The "Share Chat Space" sheet: makes a fresh invite code (a random UUID version 4 from the
// secure source, once per opening), lets the user choose whom the invite is for, how long it
// stays valid (three wheels: days, hours, minutes) and whether the custom tags travel, then asks
// the background worker to publish the share package under that code (at most 16 s).
//
// On success the invite joins the chat space's invites in the UI model, the invite link goes to
// the clipboard, the sheet closes and 350 ms later (on the application's clock) a success alert
// follows. A failure or time-out keeps the sheet open with the same code. While a share runs,
// the controls ignore input and Escape, taps outside the sheet and back actions are refused.
// Logs name the chat space by its fingerprint, never the code.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/data/records/share_type.h"

class AnimationController;
class ChannelStateUI;
class ChatWidget;
class QScrollArea;
class QVBoxLayout;
class TimerHandle;

// A turning list of values in a box 80 high, rows 32 high, the value at the centre being the
// chosen one (drawn larger, bold, in the primary colour). Values show with at least two digits.
// Turned by the mouse wheel, a drag or the arrow keys; `onTurned` hears only the user's turns.
class ChannelShareWheel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 32;
  static constexpr int kBoxHeight = 80;

  explicit ChannelShareWheel(std::vector<int> values, QWidget* parent = nullptr);

  // Positions the wheel without telling anyone (an unknown value leaves it where it is).
  void setValue(int value);
  int value() const { return values_[static_cast<size_t>(index_)]; }
  int index() const { return index_; }
  // The text of the centre row.
  QString centreText() const { return text(index_); }
  // A turn by the user to row `index` (clamped); tells `onTurned` when the centre changed.
  void turnTo(int index);
  std::function<void(int value)> onTurned;

  QSize sizeHint() const override { return {72, kBoxHeight}; }
  QSize minimumSizeHint() const override { return {56, kBoxHeight}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QString text(int index) const;

  std::vector<int> values_;
  int index_ = 0;
  int dragStartY_ = 0;
  int dragStartIndex_ = 0;
  int wheelRest_ = 0;
};

class ChannelShareW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kShareTimeLimit{16000};
  static constexpr std::chrono::milliseconds kSuccessAlertDelay{350};
  // Opening "Advanced" scrolls the content to its end, starting after the delay.
  static constexpr std::chrono::milliseconds kAdvancedScrollDelay{250};
  static constexpr std::chrono::milliseconds kAdvancedScrollLength{300};
  static constexpr int kMinMinutes = 5;
  static inline const std::vector<int> kMinuteValues{0, 5, 15, 30, 45};
  static constexpr const char* kInviteLinkPrefix = "com.vornel://qex/chat?invite-code=";

  // Without `onClose`, closing ends the modal or route that holds the sheet.
  explicit ChannelShareW(std::shared_ptr<ChannelStateUI> channel,
                         std::function<void()> onClose = nullptr, QWidget* parent = nullptr);
  ~ChannelShareW() override;

  // The sheet as a modal bottom sheet over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<ChannelStateUI> channel);

  const QString& inviteCode() const { return inviteCode_; }
  ShareType selectedShareType() const { return shareType_; }
  int selectedDays() const { return days_; }
  int selectedHours() const { return hours_; }
  int selectedMinutes() const { return minutes_; }
  bool hasChanges() const { return hasChanges_; }
  bool isSharing() const { return isSharing_; }
  bool showInviteInfo() const { return showInviteInfo_; }
  bool shareTags() const { return shareTags_; }
  bool advancedOpen() const { return advancedOpen_; }

  int totalMinutes() const { return days_ * 1440 + hours_ * 60 + minutes_; }
  bool isDurationValid() const { return totalMinutes() >= kMinMinutes; }
  // The parts joined without separators: days + "d ", hours + "h ", minutes + "m", each left out
  // when 0 ("1h ", "2d 3h 15m", "" for all zero).
  QString durationText() const;

  // The user's choices (each sets `hasChanges`, except the info note and "Advanced").
  void setShareType(ShareType type);
  void setShareTags(bool on);
  void toggleInviteInfo();
  void setAdvancedOpen(bool open);
  ChannelShareWheel* daysWheel() const { return daysWheel_; }
  ChannelShareWheel* hoursWheel() const { return hoursWheel_; }
  ChannelShareWheel* minutesWheel() const { return minutesWheel_; }

  QCoro::Task<void> handleShare();
  QCoro::Task<void> handleCancel();
  bool closed() const { return closed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void build();
  void refresh();
  void setSharing(bool on);
  void closeSheet();
  void scrollToEnd();

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onClose_;
  QString inviteCode_;
  ShareType shareType_ = ShareType::singlePerson;
  int days_ = 0;
  int hours_ = 1;
  int minutes_ = 0;
  bool hasChanges_ = false;
  bool isSharing_ = false;
  bool showInviteInfo_ = false;
  bool shareTags_ = false;
  bool advancedOpen_ = false;
  bool closed_ = false;

  QScrollArea* scroll_ = nullptr;
  QWidget* middle_ = nullptr;
  QWidget* infoNote_ = nullptr;
  QWidget* advancedBody_ = nullptr;
  QWidget* actions_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  ChannelShareWheel* daysWheel_ = nullptr;
  ChannelShareWheel* hoursWheel_ = nullptr;
  ChannelShareWheel* minutesWheel_ = nullptr;
  std::unique_ptr<TimerHandle> advancedScroll_;
  AnimationController* scrollMotion_ = nullptr;
};

// Closes a chat-space sheet once: `onClose` when set, else the modal or route that holds it.
void closeChannelSheetOnce(QWidget* sheet, bool& closed, const std::function<void()>& onClose);

// The chat column's overlay content: the sheet in its sheet box; closing hides the overlay.
QWidget* buildChatColumnShareSheet(ChatWidget* column);
