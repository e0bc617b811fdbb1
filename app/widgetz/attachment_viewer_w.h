// The full-screen gallery of one message's images: one page per image, paged sideways, each
// zoomable between "contained" (the whole image visible) and three times "covered" and pannable.
// Each image is fetched in full (decrypted) when its page or a neighbouring page comes up, kept in
// memory while the viewer is open, and decoded at the window's width in physical pixels.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/channel_state_ui.h"
#include "core/data/records/attachment_meta.h"

class QLabel;
class QPushButton;

// One zoomable, pannable picture (or a centred sign and text when there is none).
class AttachmentViewerPageW final : public QWidget {
  Q_OBJECT
 public:
  explicit AttachmentViewerPageW(QWidget* parent = nullptr);
  void setImage(QImage image);
  const QImage& image() const { return image_; }
  // The scale at which the whole image is visible, and at which it fills the page.
  double containedScale() const;
  double coveredScale() const;
  double scale() const { return scale_; }
  // Zooms to `scale`, kept between contained and three times covered.
  void zoomTo(double scale, QPointF around = QPointF(-1, -1));

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void clampOffset();
  QImage image_;
  double scale_ = 0;  // 0: contained
  QPointF offset_;
  QPointF dragFrom_;
};

class AttachmentViewerW final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSwipePixels = 60;

  AttachmentViewerW(std::shared_ptr<ChannelStateUI> channel, std::vector<AttachmentMeta> items,
                    int index, QWidget* parent = nullptr);
  ~AttachmentViewerW() override;

  int currentIndex() const { return currentIndex_; }
  void onPageChanged(int index);
  QCoro::Task<void> loadImage(int index);
  // The fetched bytes of one file go into the image map (a fetch's answer, or a caller that has
  // them already).
  void putImage(const std::string& fileCuid, QByteArray bytes);
  bool hasImage(const std::string& fileCuid) const { return images_.count(fileCuid) > 0; }
  bool isLoading(const std::string& fileCuid) const { return loading_.count(fileCuid) > 0; }
  std::optional<QString> errorOf(const std::string& fileCuid) const;
  // What the page in view shows: "image", "spinner", or the sign's text.
  QString pageText() const;
  bool pageIndicatorShown() const;
  AttachmentViewerPageW* page() const { return page_; }
  // The image of `bytes` decoded for this viewer (width bounded by the window's physical width).
  QImage decodeForScreen(const QByteArray& bytes) const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void preloadImages();
  void rebuild();

  std::shared_ptr<ChannelStateUI> channel_;
  std::vector<AttachmentMeta> items_;
  int currentIndex_;
  std::map<std::string, QByteArray> images_;
  std::map<std::string, bool> loading_;
  std::map<std::string, std::optional<QString>> errors_;
  std::map<std::string, QImage> decoded_;
  AttachmentViewerPageW* page_ = nullptr;
  QLabel* sign_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* bottom_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* prev_ = nullptr;
  QPushButton* next_ = nullptr;
  QPointF pressAt_;
};
