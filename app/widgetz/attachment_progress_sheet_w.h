// The transfer of one attachment message, file by file. The background worker reports progress
// for the message as a whole (bytes done of bytes in all, a status and a text); the sheet derives
// from it a status and a fraction for every file, offers cancelling a running transfer, retrying
// a failed one and deleting the message, and closes by itself 3 s after everything is complete.
//
// An expired file counts as neither pending nor failed: a message whose only unfinished files
// have expired is not "in progress" and offers Delete Message.
#pragma once

#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/channel_state_ui.h"
#include "core/data/records/attachment_status.h"
#include "core/data/records/msg_data_attachments.h"

class Clock;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class TimerHandle;

struct VirtualFileStatus {
  AttachmentStatus status = AttachmentStatus::pending;
  std::optional<double> fraction;  // for `transferring` only
  bool operator==(const VirtualFileStatus&) const = default;
};

// The sheet's derived values, free of any view.
struct AttachmentProgressSheetWState {
  static VirtualFileStatus virtualFileStatus(const MsgDataAttachments& attachments, size_t index,
                                             const std::optional<AttachmentTransferProgress>& p);
  static VirtualFileStatus virtualFileStatusFromBytes(const std::vector<int64_t>& sizes,
                                                      size_t index, int64_t transferred);
  static VirtualFileStatus virtualFileStatusEvenDistribution(size_t count, size_t index,
                                                             double overall);

  struct Summary {
    std::vector<VirtualFileStatus> files;
    int completed = 0, errors = 0, pending = 0;
    bool allComplete = false, hasErrors = false, failed = false, inProgress = false;
    bool isDownload = false;
    std::optional<double> overall;  // with a progress record only
  };
  static Summary summarize(const MsgDataAttachments& attachments,
                           const std::optional<AttachmentTransferProgress>& p, bool isOwnMessage);

  // "46%": the fraction times 100, rounded half away from zero.
  static QString percentText(double fraction);
};

class AttachmentProgressSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kAutoCloseDelay{3000};

  // `attachments` is the message's own record (a retry changes its statuses); none keeps a copy.
  AttachmentProgressSheetW(std::shared_ptr<ChannelStateUI> channel,
                           std::shared_ptr<MsgDataAttachments> attachments,
                           std::optional<std::string> progressKey, bool isOwnMessage,
                           std::function<void()> onCancel, std::function<void()> onRetry,
                           std::function<void()> onDelete, std::function<void()> onClose = {},
                           Clock* clock = nullptr, QWidget* parent = nullptr);
  ~AttachmentProgressSheetW() override;

  const QString& actionText() const { return actionText_; }
  bool closeScheduled() const { return closeScheduled_; }
  const AttachmentProgressSheetWState::Summary& summary() const { return summary_; }
  // The header title, the status text and the texts of the buttons shown (for tests and looks).
  QString titleText() const;
  QString statusText() const;
  QStringList buttonTexts() const;
  // The bar: none when hidden; -1 while it runs without a value; else 0..1000.
  std::optional<int> barValue() const;

  // A notification: rebuild, then schedule the automatic close when everything is complete.
  void onProgressUpdate();
  void resetForRetry();
  void close();

 private:
  void rebuild();
  std::optional<AttachmentTransferProgress> progress() const;

  Clock& clock_;
  std::shared_ptr<ChannelStateUI> channel_;
  std::shared_ptr<MsgDataAttachments> attachments_;
  std::optional<std::string> progressKey_;
  bool isOwnMessage_;
  std::function<void()> onCancel_, onRetry_, onDelete_, onClose_;
  QString actionText_;
  bool closeScheduled_ = false;
  std::unique_ptr<TimerHandle> closeTimer_;
  AttachmentProgressSheetWState::Summary summary_;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  std::vector<QPushButton*> buttons_;
};
