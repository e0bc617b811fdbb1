// The row body of an attachment message: the message carries no files itself, so the row fetches
// the message's attachment record (once; it is then cached on the message) and shows a grid of
// image tiles when every attachment is an image, else one file card per attachment, with the
// caption below; while files are on their way, or when a transfer failed, a progress view whose
// tap opens the transfer details in the chat column.
//
// Messages are addressed by their time stamp in milliseconds; the transfer key is the message's
// `content2` as received.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/widget_chatz/chat_attachment_tiles.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/msg_data_attachments.h"

class QLabel;

using AttachmentProgressCallback =
    std::function<void(const MsgDataAttachments&, const std::optional<std::string>& transferKey,
                       const MsgDataUIPtr& message)>;

// The row's derived values, free of any view.
struct ChatAttachmentWState {
  static bool hasOnlyImages(const MsgDataAttachments& a);
  static bool hasActiveTransfers(const MsgDataAttachments& a);
  static bool hasFailedTransfer(const MsgDataAttachments& a);
  static bool isProcessing(const MsgDataAttachments& a,
                           const std::optional<AttachmentTransferProgress>& p);
  static double overallProgress(const MsgDataAttachments& a,
                                const std::optional<AttachmentTransferProgress>& p);
  static bool hasMessageText(const std::string& caption, const MsgDataAttachments* a);
  // The grid: 1 column for one image, 2 for two to four, 3 for more; square tiles 8 apart.
  static int gridColumns(size_t imageCount);
  static int tileSide(int panelWidth, int columns);
  // The height of the grid of `imageCount` images in a bubble of that inner width.
  static int gridHeight(size_t imageCount, int innerWidth);
  // "1 file", "4 files".
  static QString fileCountText(size_t count);
};

class ChatAttachmentW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGap = 8;
  static constexpr int kLoadingHeight = 80;
  static constexpr double kMaxBubbleShare = 0.9;
  // The body width for which the list estimates an attachment row it has not laid out yet.
  static constexpr int kUsualWidth = 400;

  // The height that a row of this width most likely takes once its record is in: one image
  // across the bubble (the commonest attachment message, a photo), and the caption below it.
  // A row waiting for its record keeps this much room, so that the list builds no more rows
  // around it than fit and the row barely moves when its record comes.
  static int likelyHeightFor(int width, int captionHeight);

  enum class Content { loading, error, progress, empty, grid, files };

  ChatAttachmentW(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
                  AttachmentProgressCallback onShowProgress, AttachmentExportCallback onExport,
                  QWidget* parent = nullptr);
  ~ChatAttachmentW() override;

  // Called (from the event loop) when what the row shows needs another height; the list then
  // builds the row anew, which finds the record and previews at hand.
  void setOnSizeChanged(std::function<void()> onSizeChanged) {
    onSizeChanged_ = std::move(onSizeChanged);
  }
  // The same position shows `message` now: the reload rules.
  void updateMessage(MsgDataUIPtr message);
  QCoro::Task<void> loadAttachments();
  void showProgressSheet();

  Content content() const { return content_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& errorText() const { return error_; }
  const std::shared_ptr<const MsgDataAttachments>& attachments() const { return attachments_; }
  std::optional<std::string> transferKey() const;
  // The texts the row shows (caption, error, progress texts), in order.
  QStringList shownTexts() const;
  // The tiles' places in the row (grid only).
  std::vector<QRect> tileRects() const;
  // The bubble in the row (while loading the low bubble, the rest of the row kept free).
  QRect bubbleRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void rebuild();
  void layoutChildren();
  void sizeMayHaveChanged();
  std::optional<AttachmentTransferProgress> progress() const;
  QRect bubbleRectFor(int width, int height) const;
  int contentHeightFor(int bubbleInnerWidth) const;
  int bubbleHeight() const;
  // The caption's height at that width, by the caption's font (no label needed).
  int captionHeightFor(int innerWidth) const;
  // The caption label's height at that width, measured once per width on a twin of the label
  // that is never shown: a selectable label measures by laying its text out again, which repaints
  // it, and a repaint that asks for a height must not cause the next repaint.
  int captionLabelHeight(int innerWidth) const;

  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  AttachmentProgressCallback onShowProgress_;
  AttachmentExportCallback onExport_;
  std::shared_ptr<const MsgDataAttachments> attachments_;
  bool loading_ = true;
  std::optional<QString> error_;
  bool loadInFlight_ = false;
  Content content_ = Content::loading;
  QWidget* inner_ = nullptr;  // the column of the content
  std::vector<ChatAttachmentThumbnailW*> tiles_;
  std::vector<ChatAttachmentFileRowW*> fileRows_;
  QLabel* caption_ = nullptr;
  QLabel* captionMeasure_ = nullptr;
  mutable std::pair<int, int> captionHeight_{-1, 0};  // width, height
  mutable std::pair<int, int> rowHeight_{-1, 0};      // width, heightForWidth
  QWidget* strip_ = nullptr;
  std::function<void()> onSizeChanged_;
  int laidOutHeight_ = -1;
};
