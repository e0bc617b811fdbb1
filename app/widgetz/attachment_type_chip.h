// Small views the attachment screens share: the type chip (a file's extension, format or size in
// a tinted box), the thumbnail error badge (an image whose preview could not be made) and the
// "Preview unavailable" dialog its tap opens. Also the line icons of file types that the file
// tiles show.
#pragma once

#include <QCoro/QCoroTask>
#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>

// A label on one line, never wrapped or cut. With `scaleDown` it is drawn smaller to fit the
// width it is given (never larger); without it it keeps its natural size and overflows.
class AttachmentTypeChipW final : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentTypeChipW(const QString& label, bool scaleDown = false,
                               QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  // The natural size: the text in 10-point bold with 0.5 letter spacing, plus the padding.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The factor the chip is drawn at in its current width (1 unless scaled down).
  double scale() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QFont chipFont() const;
  QString label_;
  bool scaleDown_;
};

// A small round badge with an error-outline icon; a tap calls `onTap`.
class ThumbnailErrorBadgeW final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 24;
  explicit ThumbnailErrorBadgeW(std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// "A preview thumbnail could not be generated for this <format> image.", an empty line and
// `extra`.
QString thumbnailUnavailableText(const QString& formatLabel, const QString& extra);
// The dialog card (icon, "Preview unavailable", the text, "OK"); "OK" closes the modal holding it.
QWidget* thumbnailUnavailableCard(const QString& formatLabel, const QString& extra);
// Shows the card as a modal over the window of `context`; ends when it is closed.
QCoro::Task<void> showThumbnailUnavailableDialog(QWidget* context, const QString& formatLabel,
                                                 const QString& extra);

// The icon of a file by the lower-cased text after the last "." of its name.
enum class AttachmentFileKind { pdf, document, table, archive, video, audio, article, generic };
AttachmentFileKind attachmentFileKind(const QString& fileName);
QIcon attachmentFileIcon(AttachmentFileKind kind, QColor color, int size = 24);
