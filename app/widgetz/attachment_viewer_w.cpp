/*
 * Shows a set of images full screen, one at a time, with zoom, pan and paging by button, key or
 * swipe. Fetches fill a map of raw bytes keyed by file, and rebuild() turns the state of the
 * current file (bytes, loading or error) into what is on screen, so code that changes those maps
 * or the index has to call it afterwards. One page widget is reused for all images, and only the
 * file in view is decoded, while its neighbours wait as bytes. Fetches run as detached coroutines
 * that can outlast the viewer, so they hold a QPointer to it.
 */
#include "app/widgetz/attachment_viewer_w.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/attachment_export.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/qlog.h"

namespace {

// Given to startDetached() with each load. A failed fetch is normally caught and logged inside
// loadImage() instead.
void avwDetachedError(const std::string& e) { Qlog::log().error("[VIEWER] " + e); }

QPushButton* avwPlate(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  // The radius of 18 is half of the 36 by 36 geometry set in resizeEvent(), which makes the plates
  // round.
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: rgba(0,0,0,120); color: white; "
                     "border: none; border-radius: 18px; padding: 6px 12px; "
                     "font-size: 16px; }"));
  return b;
}

}  // namespace

// ---- one page ----

AttachmentViewerPageW::AttachmentViewerPageW(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer-page"));
}

// Zero means "contained", worked out afresh at each paint, so a new image starts whole and centred
// and follows resizes until the first zoom.
void AttachmentViewerPageW::setImage(QImage image) {
  image_ = std::move(image);
  scale_ = 0;
  offset_ = {};
  update();
}

// The smaller ratio wins: an image of 400 by 200 on a page of 200 by 200 gives min(0.5, 1) = 0.5.
// The early return also prevents a division by the zero size of a null image.
double AttachmentViewerPageW::containedScale() const {
  if (image_.isNull() || width() < 1 || height() < 1) return 1;
  const QSizeF s = image_.deviceIndependentSize();
  return std::min(width() / s.width(), height() / s.height());
}

// The larger ratio wins: the same 400 by 200 image gives 1 here, so zoomTo() allows 0.5 to 3.
double AttachmentViewerPageW::coveredScale() const {
  if (image_.isNull() || width() < 1 || height() < 1) return 1;
  const QSizeF s = image_.deviceIndependentSize();
  return std::max(width() / s.width(), height() / s.height());
}

void AttachmentViewerPageW::zoomTo(double scale, QPointF around) {
  const double lo = containedScale(), hi = 3 * coveredScale();
  // A stored 0 stands for the contained scale and must be replaced by it before it is used as a
  // divisor below.
  const double before = scale_ > 0 ? scale_ : lo;
  scale_ = std::clamp(scale, lo, hi);
  // A negative x, as in the default argument, means "around the middle of the page".
  if (around.x() < 0) around = QPointF(width() / 2.0, height() / 2.0);
  const QPointF centre(width() / 2.0, height() / 2.0);
  // offset_ is the distance of the image's centre from the page's centre, and this keeps the image
  // point under `around` in place. On a page 100 wide, doubling the scale around x = 80 from
  // offset 0 gives (0 + 50 - 80) * 2 - (50 - 80) = -30: the point was 30 right of the image's
  // centre, is now 60 right of it, and 20 + 60 is still 80.
  offset_ = (offset_ + centre - around) * (scale_ / before) - (centre - around);
  clampOffset();
  update();
}

void AttachmentViewerPageW::clampOffset() {
  if (image_.isNull()) return;
  const double s = scale_ > 0 ? scale_ : containedScale();
  const QSizeF shown = image_.deviceIndependentSize() * s;
  // Half of what overhangs is the furthest the image can move before a gap opens at its edge: 500
  // shown on a page 300 wide allows 100 either way. An image narrower than the page gets 0 and
  // stays centred.
  const double mx = std::max(0.0, (shown.width() - width()) / 2);
  const double my = std::max(0.0, (shown.height() - height()) / 2);
  offset_.setX(std::clamp(offset_.x(), -mx, mx));
  offset_.setY(std::clamp(offset_.y(), -my, my));
}

void AttachmentViewerPageW::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double s = scale_ > 0 ? scale_ : containedScale();
  const QSizeF shown = image_.deviceIndependentSize() * s;
  const QPointF topLeft(width() / 2.0 - shown.width() / 2 + offset_.x(),
                        height() / 2.0 - shown.height() / 2 + offset_.y());
  p.drawImage(QRectF(topLeft, shown), image_);
}

void AttachmentViewerPageW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The limits depend on the page size, so an explicit zoom is clamped again. The contained state
  // needs nothing, as painting derives it.
  if (scale_ > 0) zoomTo(scale_);
}

void AttachmentViewerPageW::wheelEvent(QWheelEvent* e) {
  const double s = scale_ > 0 ? scale_ : containedScale();
  // The exponent makes equal turns multiply equally, so turning back undoes the zoom within the
  // limits. A usual notch of 120 gives about 1.2.
  zoomTo(s * std::pow(1.0015, e->angleDelta().y()), e->position());
}

void AttachmentViewerPageW::mousePressEvent(QMouseEvent* e) {
  dragFrom_ = e->position();
  e->ignore();  // the viewer sees the press for paging
}

void AttachmentViewerPageW::mouseMoveEvent(QMouseEvent* e) {
  // Also true for the unset scale of 0. The tolerance absorbs rounding, so an image shown whole is
  // not taken for a zoomed one.
  if (scale_ <= containedScale() + 1e-9) return;
  offset_ += e->position() - dragFrom_;
  // Moving the start along makes each event add only its own step.
  dragFrom_ = e->position();
  clampOffset();
  update();
}

void AttachmentViewerPageW::mouseDoubleClickEvent(QMouseEvent* e) {
  // Toggles between whole and filling: an unset scale of 0 counts as whole and goes to covered.
  zoomTo(scale_ > containedScale() + 1e-9 ? containedScale() : coveredScale(), e->position());
}

// ---- the viewer ----

AttachmentViewerW::AttachmentViewerW(std::shared_ptr<ChannelStateUI> channel,
                                     std::vector<AttachmentMeta> items, int index, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      items_(std::move(items)),
      currentIndex_(items_.empty() ? 0 : std::clamp(index, 0, int(items_.size()) - 1)) {
  // With no items the index is 0 instead of clamped, because std::clamp needs an upper bound that
  // is not below the lower one.
  setObjectName(QStringLiteral("attachment-viewer"));
  // A QWidget subclass does not paint its style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#attachment-viewer { background: black; }"));
  setFocusPolicy(Qt::StrongFocus);
  page_ = new AttachmentViewerPageW(this);
  sign_ = new QLabel(this);
  sign_->setObjectName(QStringLiteral("viewer-sign"));
  sign_->setTextFormat(Qt::PlainText);
  sign_->setAlignment(Qt::AlignCenter);
  sign_->setWordWrap(true);
  sign_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,170); font-size: 15px;"));
  retry_ = new QPushButton(QStringLiteral("Retry"), this);
  retry_->setObjectName(QStringLiteral("viewer-retry"));
  retry_->setFlat(true);
  retry_->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
  QPointer<AttachmentViewerW> self(this);
  connect(retry_, &QPushButton::clicked, this, [self] {
    if (self) startDetached(self->loadImage(self->currentIndex_), avwDetachedError);
  });
  close_ = avwPlate(QStringLiteral("\u2715"), this, "viewer-close");
  connect(close_, &QPushButton::clicked, this, [self] {
    if (!self) return;
    if (Navigator* nav = Navigator::of(self)) nav->maybePop();
  });
  prev_ = avwPlate(QStringLiteral("\u2039"), this, "viewer-prev");
  next_ = avwPlate(QStringLiteral("\u203A"), this, "viewer-next");
  connect(prev_, &QPushButton::clicked, this, [self] {
    if (self) self->onPageChanged(self->currentIndex_ - 1);
  });
  connect(next_, &QPushButton::clicked, this, [self] {
    if (self) self->onPageChanged(self->currentIndex_ + 1);
  });
  // All child widgets must exist by now, since rebuild() and the loads started next use them.
  rebuild();
  preloadImages();
}

AttachmentViewerW::~AttachmentViewerW() = default;

std::optional<QString> AttachmentViewerW::errorOf(const std::string& fileCuid) const {
  const auto it = errors_.find(fileCuid);
  return it == errors_.end() ? std::nullopt : it->second;
}

void AttachmentViewerW::preloadImages() {
  // The page in view is requested first, then the one before and the one after.
  for (const int i : {currentIndex_, currentIndex_ - 1, currentIndex_ + 1})
    if (i >= 0 && i < int(items_.size())) startDetached(loadImage(i), avwDetachedError);
}

void AttachmentViewerW::onPageChanged(int index) {
  // Callers pass the current index plus or minus one unchecked and rely on this test at both ends
  // of the list.
  if (index < 0 || index >= int(items_.size()) || index == currentIndex_) return;
  currentIndex_ = index;
  rebuild();
  // Neighbours whose earlier fetch failed are not in images_, so they are tried again here;
  // loadImage() itself skips those still loading.
  for (const int i : {index - 1, index + 1})
    if (i >= 0 && i < int(items_.size()) && !images_.count(items_[size_t(i)].fileCuid))
      startDetached(loadImage(i), avwDetachedError);
}

QCoro::Task<void> AttachmentViewerW::loadImage(int index) {
  if (index < 0 || index >= int(items_.size())) co_return;
  const std::string file = items_[size_t(index)].fileCuid;
  // At most one fetch per file is under way, and fetched bytes are not requested again.
  if (images_.count(file) || loading_.count(file)) co_return;
  QPointer<AttachmentViewerW> self(this);
  // Set before the first suspension, so that a second call sees it, and the old error goes so that
  // a retry shows as loading.
  loading_[file] = true;
  errors_.erase(file);
  rebuild();
  std::optional<vessa::Bytes> bytes;
  try {
    ProcMain* proc = AppState::instance().getProcInitSafe();
    // Thrown into the catch below, so a missing worker or channel ends in the same error and Retry
    // button as a failed fetch.
    if (!proc || !channel_) throw std::runtime_error("the background worker is not running");
    bytes = co_await proc->loadAttachmentFile(channel_->dbid, file);
  } catch (const std::exception& e) {
    Qlog::log().error("[VIEWER] Failed to load image " + file + ": " + e.what());
  }
  // The viewer may have been destroyed during the await; no member may be touched before this
  // check.
  if (!self) co_return;
  loading_.erase(file);
  if (bytes) {
    putImage(file,
             QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
    co_return;
  }
  errors_[file] = QStringLiteral("Failed to load image");
  rebuild();
}

void AttachmentViewerW::putImage(const std::string& fileCuid, QByteArray bytes) {
  loading_.erase(fileCuid);
  errors_.erase(fileCuid);
  // New bytes make the old decoded picture stale; dropping it makes rebuild() decode again.
  decoded_.erase(fileCuid);
  images_[fileCuid] = std::move(bytes);
  rebuild();
}

QImage AttachmentViewerW::decodeForScreen(const QByteArray& bytes) const {
  // QBuffer needs a non-const array. The copy shares its data with `bytes`, and must outlive the
  // buffer and the reader.
  QByteArray data = bytes;
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const int screenWidth = int(std::lround(window()->width() * devicePixelRatioF()));
  const QSize full = reader.size();
  // Only shrinks: with a window 1200 wide at ratio 2 the limit is 2400, so 6000 by 4000 is decoded
  // as 2400 by 1600. The lower bound of 1 keeps very flat images from rounding to height 0. If the
  // format does not tell its size in advance, the image is decoded in full.
  if (screenWidth >= 1 && full.isValid() && full.width() > screenWidth)
    reader.setScaledSize(
        QSize(screenWidth,
              std::max(1, int(std::lround(double(full.height()) * screenWidth / full.width())))));
  QImage image = reader.read();
  // Makes the page's sizes logical, so scale 1 puts one decoded pixel on one physical pixel.
  image.setDevicePixelRatio(devicePixelRatioF());
  return image;
}

QString AttachmentViewerW::pageText() const {
  if (items_.empty()) return QStringLiteral("Loading...");
  // isHidden() looks at the page's own flag; isVisible() would also be false while the viewer
  // itself is not shown yet.
  if (!page_->isHidden()) return QStringLiteral("image");
  if (sign_->text().isEmpty()) return QStringLiteral("spinner");
  return sign_->text();
}

bool AttachmentViewerW::pageIndicatorShown() const { return items_.size() > 1; }

void AttachmentViewerW::rebuild() {
  // Index 0 does not exist in an empty list, so this has to return before the lookup below.
  if (items_.empty()) {
    page_->hide();
    sign_->setText(QStringLiteral("\u2327\nLoading..."));
    return;
  }
  const AttachmentMeta& m = items_[size_t(currentIndex_)];
  page_->hide();
  retry_->hide();
  sign_->show();
  if (const auto it = images_.find(m.fileCuid); it != images_.end()) {
    // Decoding waits until a file is in view. A failed decode is stored too, as a null image, so
    // it is not repeated on each rebuild.
    auto d = decoded_.find(m.fileCuid);
    if (d == decoded_.end()) d = decoded_.emplace(m.fileCuid, decodeForScreen(it->second)).first;
    if (!d->second.isNull()) {
      // rebuild() also runs when a neighbour's fetch starts or ends; setting the same image again
      // would reset the user's zoom and pan.
      if (page_->image().cacheKey() != d->second.cacheKey()) page_->setImage(d->second);
      page_->show();
      sign_->hide();
    } else if (AttachmentFormatUtilz::isHeicHeifAttachment(m)) {
      sign_->setText(
          QStringLiteral("\u26F6\nThis HEIC/HEIF image cannot be displayed on this platform"));
    } else {
      sign_->setText(QStringLiteral("\u2327\nFailed to display image"));
    }
  } else if (loading_.count(m.fileCuid)) {
    // pageText() reads the empty sign as "spinner".
    sign_->setText(QString());
  } else {
    sign_->setText(QStringLiteral("\u2327\n") +
                   errorOf(m.fileCuid).value_or(QStringLiteral("Loading...")));
    retry_->show();
  }
  // The bottom plates: dots and the name plate.
  delete bottom_;
  bottom_ = new QWidget(this);
  bottom_->setObjectName(QStringLiteral("viewer-bottom"));
  auto* col = new QVBoxLayout(bottom_);
  col->setSpacing(6);
  if (pageIndicatorShown()) {
    QString dots;
    for (int i = 0; i < int(items_.size()); ++i) dots += i == currentIndex_ ? u'\u25CF' : u'\u25CB';
    auto* ind = new QLabel(dots, bottom_);
    ind->setObjectName(QStringLiteral("viewer-dots"));
    ind->setAlignment(Qt::AlignCenter);
    ind->setStyleSheet(
        QStringLiteral("color: white; background: rgba(0,0,0,120); border-radius: "
                       "10px; padding: 3px 8px; font-size: 9px;"));
    col->addWidget(ind, 0, Qt::AlignHCenter);
  }
  auto* plate = new QWidget(bottom_);
  plate->setObjectName(QStringLiteral("viewer-name-plate"));
  plate->setAttribute(Qt::WA_StyledBackground, true);
  plate->setStyleSheet(
      QStringLiteral("#viewer-name-plate { background: rgba(0,0,0,140); border-radius: 12px; }"
                     "QLabel { color: white; font-size: 12px; }"));
  auto* h = new QHBoxLayout(plate);
  h->setContentsMargins(10, 4, 10, 4);
  auto* name = new QLabel(plate);
  name->setTextFormat(Qt::PlainText);
  name->setObjectName(QStringLiteral("viewer-name"));
  name->setText(name->fontMetrics().elidedText(attachmentDisplayName(m), Qt::ElideRight,
                                               std::max(80, width() / 2)));
  h->addWidget(name);
  const auto chip = [&](const QString& text) {
    auto* c = new QLabel(text, plate);
    c->setStyleSheet(
        QStringLiteral("border: 1px solid rgba(255,255,255,150); border-radius: 4px;"
                       " padding: 0 4px; font-size: 10px; font-weight: bold;"));
    h->addWidget(c);
  };
  if (const auto ext = m.fileExtension()) chip(QString::fromStdString(*ext));
  chip(formatBytes(m.sizeBytes));
  col->addWidget(plate, 0, Qt::AlignHCenter);
  // A child created after its parent was shown stays hidden until it is shown explicitly.
  bottom_->show();
  prev_->setVisible(currentIndex_ > 0);
  next_->setVisible(currentIndex_ + 1 < int(items_.size()));
  // Places the new strip and puts the buttons back on top of it; null means there is no real event
  // to pass to the base class.
  resizeEvent(nullptr);
}

void AttachmentViewerW::resizeEvent(QResizeEvent* e) {
  if (e) QWidget::resizeEvent(e);
  page_->setGeometry(rect());
  sign_->setGeometry(rect().adjusted(40, 0, -40, -40));
  retry_->adjustSize();
  retry_->move(width() / 2 - retry_->width() / 2, height() / 2 + 40);
  close_->setGeometry(width() - 52, 12, 36, 36);
  prev_->setGeometry(12, height() / 2 - 18, 36, 36);
  next_->setGeometry(width() - 48, height() / 2 - 18, 36, 36);
  if (bottom_) {
    const QSize s = bottom_->sizeHint();
    bottom_->setGeometry(width() / 2 - s.width() / 2, height() - s.height() - 12, s.width(),
                         s.height());
    bottom_->raise();
  }
  close_->raise();
  prev_->raise();
  next_->raise();
  retry_->raise();
}

void AttachmentViewerW::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Left) {
    onPageChanged(currentIndex_ - 1);
  } else if (e->key() == Qt::Key_Right) {
    onPageChanged(currentIndex_ + 1);
  } else if (e->key() == Qt::Key_Escape) {
    if (Navigator* nav = Navigator::of(this)) nav->maybePop();
  } else {
    QWidget::keyPressEvent(e);
  }
}

void AttachmentViewerW::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The keys (Escape, the arrows) are the viewer's from the moment it opens.
  setFocus(Qt::OtherFocusReason);
}

void AttachmentViewerW::mousePressEvent(QMouseEvent* e) { pressAt_ = e->position(); }

void AttachmentViewerW::mouseReleaseEvent(QMouseEvent* e) {
  // A sideways swipe over an image at its whole size pages; a zoomed image pans instead.
  const double dx = e->position().x() - pressAt_.x();
  // A hidden page never counts as zoomed, so swiping works over a loading or error sign too.
  const bool zoomed = page_->isVisible() && page_->scale() > page_->containedScale() + 1e-9;
  // Dragging left goes forward: a press at x = 300 released at 230 gives -70, which passes the
  // threshold of 60 and opens the next image.
  if (!zoomed && std::abs(dx) >= kSwipePixels) onPageChanged(currentIndex_ + (dx < 0 ? 1 : -1));
}
