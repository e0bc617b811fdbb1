// The views of single attachments inside an attachment message row: the square image tile
// (`ChatAttachmentThumbnailW`: thumbnail fetched 80 ms after it appears or changes, the transfer
// status over it, the viewer on a tap, an export button) and the file card
// (`ChatAttachmentFileRowW`: kind, name, size and status, a short text preview, opening a
// complete file with the default application, a share button).
//
// Both make a decrypted temporary copy for export and hand it to the process-wide
// TempCopyCleaner; executables are never opened (ExecutableFiles).
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/dialogs/attachment_export_result.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/attachment_meta.h"

class Clock;
class QLabel;
class TimerHandle;

using AttachmentExportCallback =
    std::function<QCoro::Task<AttachmentExportResult>(const AttachmentMeta&)>;

class ChatAttachmentThumbnailW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDebounce{80};
  static constexpr std::chrono::milliseconds kViewerFadeIn{160};

  ChatAttachmentThumbnailW(AttachmentMeta meta, std::shared_ptr<ChannelStateUI> channel,
                           std::vector<AttachmentMeta> all, int index,
                           AttachmentExportCallback onExport, Clock* clock = nullptr,
                           QWidget* parent = nullptr);
  ~ChatAttachmentThumbnailW() override;

  // The same tile for a changed attachment: a new fetch when its ids or status changed.
  void setAttachment(AttachmentMeta meta);
  const AttachmentMeta& attachment() const { return meta_; }

  bool loading() const { return loading_; }
  bool thumbnailMissing() const { return missing_; }
  bool plainDecode() const { return plainDecode_; }
  bool exporting() const { return exporting_; }
  const std::optional<QString>& errorText() const { return error_; }
  const std::optional<QByteArray>& thumbnailBytes() const { return bytes_; }
  // What the picture area shows: "spinner", "picture", "broken", "chip:<LABEL>", "image-icon".
  QString pictureState() const;
  bool exportButtonShown() const;

  // A tap: the viewer for a complete image (with a chat space).
  void onTap();
  QCoro::Task<void> onExportTap();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void scheduleLoad();
  QCoro::Task<void> loadThumbnail();
  void decode();
  QRect exportButtonRect() const;
  QRect badgeRect() const;

  Clock& clock_;
  AttachmentMeta meta_;
  std::shared_ptr<ChannelStateUI> channel_;
  std::vector<AttachmentMeta> all_;
  int index_;
  AttachmentExportCallback onExport_;
  std::optional<QByteArray> bytes_;
  bool loading_ = true;
  std::optional<QString> error_;
  bool exporting_ = false;
  bool pressed_ = false;  // a left press began on this view
  bool plainDecode_ = false;
  bool missing_ = false;
  bool decodeFailed_ = false;
  QImage decoded_;
  QSize decodedFor_;
  std::unique_ptr<TimerHandle> debounce_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ChatAttachmentFileRowW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr qsizetype kPreviewMaxBytes = 32768;
  static constexpr qsizetype kPreviewMaxChars = 320;
  static constexpr int kPreviewMaxLines = 6;

  ChatAttachmentFileRowW(AttachmentMeta meta, MsgDataUIPtr message,
                         std::shared_ptr<ChannelStateUI> channel, AttachmentExportCallback onExport,
                         QWidget* parent = nullptr);
  ~ChatAttachmentFileRowW() override;

  void setAttachment(AttachmentMeta meta);
  const AttachmentMeta& attachment() const { return meta_; }
  // Called when the card's height may have changed (a preview arrived).
  void setOnSizeChanged(std::function<void()> f) { onSizeChanged_ = std::move(f); }

  // The preview of a text file's first bytes: at most 32768 bytes, cut back to the last whole
  // UTF-8 sequence, decoded (malformed sequences replaced), at most 320 characters cut at a
  // character boundary with "..." appended, trimmed.
  static QString previewText(const QByteArray& bytes);

  // "Loading preview...", the error, the text, or "No preview available" (empty for non-text).
  QString previewShown() const;
  // The preview of the file's bytes (a fetch's answer, or a caller that has them already).
  void showPreviewOf(const QByteArray& bytes);
  bool exporting() const { return exporting_; }

  QCoro::Task<void> exportAndOpen();  // a tap on the card
  QCoro::Task<void> share();          // the share button

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void rebuild();
  QCoro::Task<void> loadTextPreview();
  QCoro::Task<std::optional<QString>> exportToTemp();
  QCoro::Task<AttachmentExportResult> requestExportAction();
  // Asks the export popup what to do with the copy and does it (the copy goes when the row does).
  QCoro::Task<void> askAndCarryOut(QString copy, AttachmentMeta meta);

  AttachmentMeta meta_;
  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  AttachmentExportCallback onExport_;
  std::optional<QString> preview_;
  std::optional<QString> previewError_;
  bool previewLoading_ = false;
  bool exporting_ = false;
  bool pressed_ = false;  // a left press began on this view
  QWidget* body_ = nullptr;
  QWidget* shareButton_ = nullptr;
  std::function<void()> onSizeChanged_;
};
