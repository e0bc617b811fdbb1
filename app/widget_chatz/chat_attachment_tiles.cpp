/*
 * Shows one attachment as a painted image tile or as a card built from child widgets, fetches its
 * thumbnail or text preview, and exports it. Fetches and exports are detached coroutines on the
 * background worker; each holds a QPointer to its view and tests it after a wait, since the view
 * may be destroyed meanwhile. The tile's paint decodes the fetched bytes before choosing what to
 * draw, while the card rebuilds its whole body after a state change. An exported temporary copy
 * has one owner at a time, which must discard it, schedule its deletion or hand it to
 * AttachmentCopyOps::carryOut.
 */
#include "app/widget_chatz/chat_attachment_tiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QStringDecoder>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QImageReader>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <map>
#include <utility>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/executable_files.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "app/widgetz/attachment_export.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/navigator.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// Last stop for an exception that leaves a detached coroutine: nobody awaits those, so without
// this handler the failure would leave no trace in the log.
void catDetachedError(const std::string& e) { Qlog::log().error("[ATTACH] " + e); }

// Makes a deep copy, so the result stays valid after the worker's buffer is gone. An empty buffer
// gives an empty array, which showPreviewOf() treats as a failed preview.
QByteArray catBytes(const vessa::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// The file's extension, small and bold on a light primary tint with a primary border; painted,
// so that the card holds no style sheet.
class CatExtensionChip final : public QLabel {
 public:
  CatExtensionChip(const QString& text, QWidget* parent) : QLabel(parent) {
    const ColorScheme& cs = ThemeFactory::current().scheme;
    setObjectName(QStringLiteral("file-extension"));
    // The text comes from a file's name, so it must not be read as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(5, 1, 5, 1);
    // With a fixed policy the row's layout neither stretches nor squeezes the chip: it keeps the
    // size of its text plus the margins above.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::Bold);
    setFont(f);
    QPalette pal = palette();
    // Dark on the tint: the primary colour itself is too light on it in some themes.
    pal.setColor(QPalette::WindowText, cs.onPrimaryContainer);
    setPalette(pal);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const ColorScheme& cs = ThemeFactory::current().scheme;
    {
      // The inner scope ends this painter before QLabel::paintEvent opens its own: a widget can
      // have one active painter at a time. The order also matters, as the label's text has to land
      // on top of the tint.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(cs.primary, 1));
      p.setBrush(cs.primaryContainer);
      // Half a pixel inwards on each side, so that the 1-pixel pen, which is centred on the
      // outline, covers whole pixels and is not cut at the widget's edge.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    QLabel::paintEvent(e);
  }
};

// The cards' share icon, drawn once per colour and shared by every card (a list builds cards by
// the thousand). Kept for the life of the process, never destroyed: no pixmap is freed after
// the application object has gone.
const QIcon& catShareIcon(const QColor& color) {
  static auto* icons = new std::map<QRgb, QIcon>;
  // Keyed by the colour with its alpha, so a theme change adds an entry and leaves the old one in
  // place. Inserting into a std::map moves no element, so references returned earlier stay valid.
  auto it = icons->find(color.rgba());
  if (it == icons->end())
    it = icons->emplace(color.rgba(), kitIcon(KitIcon::share, color, 20)).first;
  return it->second;
}

// A status sign over a tile or at the end of a file line.
QString catStatusSign(AttachmentStatus s) {
  // There is no default case, so a compiler can warn when a status is added without a sign. A
  // complete attachment gets an empty string.
  switch (s) {
    case AttachmentStatus::pending:
      return QStringLiteral("\u23F2");
    case AttachmentStatus::transferring:
      return QStringLiteral("\u21BB");
    case AttachmentStatus::error:
      return QStringLiteral("\u26A0");
    case AttachmentStatus::expired:
      return QStringLiteral("\u23F0");
    case AttachmentStatus::complete:
      break;
  }
  return {};
}

}  // namespace

// ---- the tile ----

ChatAttachmentThumbnailW::ChatAttachmentThumbnailW(AttachmentMeta meta,
                                                   std::shared_ptr<ChannelStateUI> channel,
                                                   std::vector<AttachmentMeta> all, int index,
                                                   AttachmentExportCallback onExport, Clock* clock,
                                                   QWidget* parent)
    : QWidget(parent),
      clock_(clock ? *clock : AppState::instance().clock()),
      meta_(std::move(meta)),
      channel_(std::move(channel)),
      all_(std::move(all)),
      index_(index),
      onExport_(std::move(onExport)) {
  // The tile starts with loading_ set, so it shows the spinner until the first fetch ends. A clock
  // passed by the caller is kept by reference and must outlive the tile; with null the
  // application's clock is used.
  setObjectName(QStringLiteral("attachment-tile"));
  setCursor(Qt::PointingHandCursor);
  scheduleLoad();
}

ChatAttachmentThumbnailW::~ChatAttachmentThumbnailW() { *alive_ = false; }

// A changed id or status starts a new fetch, while a change to another field, such as the name,
// just repaints. The old picture stays up until that fetch begins, since nothing is cleared here.
void ChatAttachmentThumbnailW::setAttachment(AttachmentMeta meta) {
  // Compared before the move below, which overwrites the old values.
  const bool changed = meta.fileCuid != meta_.fileCuid || meta.thumbCuid != meta_.thumbCuid ||
                       meta.status != meta_.status;
  meta_ = std::move(meta);
  // onTap() hands all_ to the viewer, so the tile's own entry has to follow the change. An index
  // outside the list leaves the list alone.
  if (index_ >= 0 && index_ < int(all_.size())) all_[size_t(index_)] = meta_;
  if (changed) scheduleLoad();
  update();
}

// Starts loadThumbnail() at once when the cache has the thumbnail, otherwise after kDebounce. A
// tile destroyed within the delay, for instance by quick scrolling, costs the worker nothing.
void ChatAttachmentThumbnailW::scheduleLoad() {
  if (channel_ && meta_.thumbCuid &&
      AttachmentThumbnailCache::instance().find(channel_->dbid, *meta_.thumbCuid)) {
    debounce_.reset();
    // With a cache hit loadThumbnail() reaches its end without waiting, so the bytes are in place
    // before the next paint and no spinner flashes.
    startDetached(loadThumbnail(), catDetachedError);
    return;
  }
  QPointer<ChatAttachmentThumbnailW> self(this);
  debounce_ = clock_.singleShot(kDebounce, [self] {
    if (self) startDetached(self->loadThumbnail(), catDetachedError);
  });
}

// Fills bytes_ from the cache or the worker and sets the flags that pictureState() and the paint
// read. It ends in one of three states: bytes present, no bytes (missing_ when a complete image
// should have them), or error_ set.
QCoro::Task<void> ChatAttachmentThumbnailW::loadThumbnail() {
  QPointer<ChatAttachmentThumbnailW> self(this);
  if (channel_ && meta_.thumbCuid) {
    // Looked up again although scheduleLoad() did so: another tile may have stored the same
    // thumbnail during the delay.
    if (auto cached = AttachmentThumbnailCache::instance().find(channel_->dbid, *meta_.thumbCuid)) {
      bytes_ = std::move(cached);
      plainDecode_ = missing_ = loading_ = decodeFailed_ = false;
      // decode() keeps an image whose target size is unchanged, so the old one must be dropped for
      // the new bytes to be decoded.
      decoded_ = {};
      error_.reset();
      update();
      co_return;
    }
  }
  loading_ = true;
  error_.reset();
  missing_ = plainDecode_ = decodeFailed_ = false;
  decoded_ = {};
  update();
  // Copies of the attachment and the channel pointer, because the code after the wait, the error
  // log included, uses them even when the tile no longer exists.
  const AttachmentMeta meta = meta_;
  const bool complete = meta.status == AttachmentStatus::complete;
  const bool image = meta.isImage();
  const auto channel = channel_;
  try {
    // Thrown inside the try so that a missing channel, a missing worker and a failed request share
    // one exit, the handler below.
    if (!channel) throw std::runtime_error("no chat space");
    std::optional<vessa::Bytes> got;
    if (meta.thumbCuid) {
      Qlog::log().trace("[THUMB-W] Loading thumbnail: thumbCuid=" + *meta.thumbCuid +
                        " fileCuid=" + meta.fileCuid + " mime=" + meta.mimeType);
      ProcMain* proc = AppState::instance().getProcInitSafe();
      if (!proc) throw std::runtime_error("the background worker is not running");
      got = co_await proc->loadAttachmentThumbnail(channel->dbid, *meta.thumbCuid);
      if (!got)
        Qlog::log().warning("[THUMB-W] No thumbnail bytes for thumbCuid=" + *meta.thumbCuid +
                            " in channel " + std::to_string(channel->dbid) +
                            " (missing file or failed decryption)");
      else
        Qlog::log().trace("[THUMB-W] Thumbnail bytes: " + std::to_string(got->size()));
    } else if (complete && image) {
      // Logged but not treated as an error: the fetch goes on without bytes and the tile gets the
      // missing badge.
      Qlog::log().warning(
          "[THUMB-W] \u26A0 THUMBNAIL MISSING for completed image: fileCuid=" + meta.fileCuid +
          " mime=" + meta.mimeType + " name=" + UserText(meta.originalName));
    }
    std::optional<QByteArray> bytes;
    if (got) {
      bytes = catBytes(*got);
      // Stored before the test of self: the fetch is paid for, and another tile for this thumbnail
      // can use it even if this one has gone.
      AttachmentThumbnailCache::instance().put(channel->dbid, *meta.thumbCuid, *bytes);
    }
    if (!self) co_return;
    // A pending or failed transfer may well have no thumbnail yet, so the badge is kept for
    // complete images.
    missing_ = image && complete && !bytes;
    bytes_ = std::move(bytes);
    plainDecode_ = loading_ = false;
    update();
  } catch (const std::exception& e) {
    Qlog::log().error("[THUMB-W] Failed to load thumbnail: fileCuid=" + meta.fileCuid +
                      " thumbCuid=" + meta.thumbCuid.value_or("none") + " mime=" + meta.mimeType +
                      ": " + e.what());
    if (!self) co_return;
    error_ = QStringLiteral("Failed to load");
    missing_ = image && complete;
    plainDecode_ = loading_ = false;
    update();
  }
}

// Called from the paint, so it must be cheap when nothing changed: it returns early without bytes,
// after an error, after a final failure, or when the image at hand was made for this size. A
// failed sized decode gets one more try at full size; a second failure sets decodeFailed_, which
// stops further tries until the next fetch.
void ChatAttachmentThumbnailW::decode() {
  if (!bytes_ || error_ || decodeFailed_) return;
  const qreal dpr = devicePixelRatioF();
  // Device pixels, so the picture is sharp on a scaled screen: a 120 by 120 tile at ratio 1.5 asks
  // for 180 by 180. The ratio is part of the comparison below, so moving to another screen decodes
  // again.
  const QSize want(int(width() * dpr), int(height() * dpr));
  if (!decoded_.isNull() && decodedFor_ == want) return;
  // QBuffer needs an array it may write to. The copy shares its data with bytes_, and being
  // declared first it outlives the buffer and the reader.
  QByteArray data = *bytes_;
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  if (!plainDecode_ && want.width() >= 1 && want.height() >= 1) {
    // Cropped to fill: scale the shorter side to the tile.
    const QSize full = reader.size();
    QSize scaled = want;
    // Expanding makes the result cover the tile: a 400 by 300 picture for a 180 by 180 target is
    // read at 240 by 180, and the paint crops the extra width. When the reader can't tell the size
    // beforehand, the target size itself is used.
    if (full.isValid()) scaled = full.scaled(want, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  decodedFor_ = want;
  if (!image.isNull()) {
    decoded_ = image;
    return;
  }
  const std::string details =
      "fileCuid=" + meta_.fileCuid + " thumbCuid=" + meta_.thumbCuid.value_or("none") +
      " mime=" + meta_.mimeType + " bytes=" + std::to_string(bytes_->size()) +
      " error=" + reader.errorString().toStdString();
  if (!plainDecode_) {
    Qlog::log().warning("[THUMB-W] Sized decode failed: " + details);
    QPointer<ChatAttachmentThumbnailW> self(this);
    // Queued because this runs inside a paint: the switch to the plain decode and the repaint it
    // asks for happen after the paint has ended. Until then decoded_ is null and the tile shows
    // the spinner.
    QMetaObject::invokeMethod(
        this,
        [self] {
          // Several paints may each have queued this call before the first one runs; the later
          // ones then do nothing.
          if (!self || self->plainDecode_) return;
          self->plainDecode_ = true;
          self->decoded_ = {};
          self->update();
        },
        Qt::QueuedConnection);
    return;
  }
  Qlog::log().error("[THUMB-W] Decode failed: " + details);
  decodeFailed_ = true;
}

// The order of the tests decides: loading hides older bytes, and an error makes the tile act as if
// it had none. Bytes not decoded yet count as "spinner", so the paint must call decode() before
// asking.
QString ChatAttachmentThumbnailW::pictureState() const {
  if (loading_) return QStringLiteral("spinner");
  if (bytes_ && !error_) {
    if (decodeFailed_) return QStringLiteral("broken");
    if (decoded_.isNull()) return QStringLiteral("spinner");
    return QStringLiteral("picture");
  }
  // Without a usable picture a label wins over the icons. Otherwise a complete attachment is
  // "broken", while one still on its way gets the neutral image icon.
  if (const auto chip = AttachmentFormatUtilz::imageChipLabel(meta_))
    return QStringLiteral("chip:") + *chip;
  return meta_.status == AttachmentStatus::complete ? QStringLiteral("broken")
                                                    : QStringLiteral("image-icon");
}

// Used by both the paint and the release handler, so a button that isn't drawn can't be hit.
bool ChatAttachmentThumbnailW::exportButtonShown() const {
  return meta_.status == AttachmentStatus::complete && static_cast<bool>(onExport_);
}

// A 28-pixel square 6 pixels from the right and bottom edges: in a tile 120 wide it spans 86 to
// 114. Painting and hit testing share it, so they can't drift apart.
QRect ChatAttachmentThumbnailW::exportButtonRect() const {
  return QRect(width() - 34, height() - 34, 28, 28);
}
QRect ChatAttachmentThumbnailW::badgeRect() const { return QRect(width() - 26, 6, 20, 20); }

void ChatAttachmentThumbnailW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Drops the image made for the old size; the repaint after the resize decodes for the new one.
  decoded_ = {};
}

void ChatAttachmentThumbnailW::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half the usual pen width, so the border drawn last stays sharp. The same box gives
  // the clip its rounded corners.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(box, 8, 8);
  p.setClipPath(clip);
  p.fillRect(rect(), cs.surfaceContainerHigh);
  // Must come before pictureState(), which judges the decoded image and the failure flag that this
  // call sets.
  decode();
  const QString state = pictureState();
  QFont f = font();
  if (state == QLatin1String("picture")) {
    const QImage& im = decoded_;
    // Cropped to fill the tile: the largest part of the picture with the tile's proportions,
    // centred (the picture keeps its own proportions whatever the tile's size).
    const QSizeF src = QSizeF(size()).scaled(QSizeF(im.size()), Qt::KeepAspectRatio);
    // A 240 by 180 image in a square tile gives a 180 by 180 source, and (240 - 180) / 2 = 30
    // pixels are left out on each side. This works in image pixels, so it holds for the full-size
    // image of a plain decode too.
    const QRectF from((im.width() - src.width()) / 2, (im.height() - src.height()) / 2, src.width(),
                      src.height());
    p.drawImage(QRectF(rect()), im, from);
  } else if (state.startsWith(QLatin1String("chip:"))) {
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    // Drops the five characters of "chip:" and leaves the label.
    const QString chip = state.mid(5);
    const QRect r = QFontMetrics(f).boundingRect(chip).adjusted(-8, -4, 8, 4);
    // Just the size of the text's bounding box is used: the box is measured from the baseline, so
    // its own position would not centre the chip.
    const QRect at(QPoint(width() / 2 - r.width() / 2, height() / 2 - r.height() / 2), r.size());
    p.setPen(cs.primary);
    p.setBrush(cs.primaryContainer);
    p.drawRoundedRect(at, 6, 6);
    p.drawText(at, Qt::AlignCenter, chip);
  } else {
    f.setPixelSize(state == QLatin1String("spinner") ? 18 : 26);
    p.setFont(f);
    // The error colour is for a picture that never arrived; bytes that can't be decoded get the
    // quieter outline colour.
    const QColor c = state == QLatin1String("broken") && !bytes_ ? cs.error : cs.outline;
    p.setPen(c);
    p.drawText(rect(), Qt::AlignCenter,
               state == QLatin1String("spinner")  ? QStringLiteral("\u21BB")
               : state == QLatin1String("broken") ? QStringLiteral("\u2327")
                                                  : QStringLiteral("\U0001F5BC"));
  }
  if (meta_.status != AttachmentStatus::complete) {
    // The veil goes over whatever was drawn above, so the sign stays readable on a bright picture.
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    f.setPixelSize(24);
    p.setFont(f);
    p.setPen(meta_.status == AttachmentStatus::error ? cs.error : QColor(Qt::white));
    QRect signBox = rect();
    // Makes room for the word below: the sign's centre moves up 12 pixels, and the word's moves
    // down 15, half of the 30 taken from the top of its box.
    if (meta_.status == AttachmentStatus::expired) signBox.adjust(0, -12, 0, -12);
    p.drawText(signBox, Qt::AlignCenter, catStatusSign(meta_.status));
    if (meta_.status == AttachmentStatus::expired) {
      f.setPixelSize(11);
      p.setFont(f);
      p.drawText(rect().adjusted(0, 30, 0, 0), Qt::AlignCenter, QStringLiteral("Expired"));
    }
  } else {
    if (missing_) {
      p.setPen(Qt::NoPen);
      p.setBrush(cs.error);
      p.drawEllipse(badgeRect());
      p.setPen(cs.onError);
      f.setPixelSize(13);
      f.setBold(true);
      p.setFont(f);
      p.drawText(badgeRect(), Qt::AlignCenter, QStringLiteral("!"));
    }
    if (exportButtonShown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 120));
      p.drawEllipse(exportButtonRect());
      p.setPen(Qt::white);
      f.setPixelSize(15);
      p.setFont(f);
      p.drawText(exportButtonRect(), Qt::AlignCenter,
                 exporting_ ? QStringLiteral("\u21BB") : QStringLiteral("\u21EA"));
    }
  }
  // The border is stroked without the clip, which follows the same path and would cut off the
  // outer half of the line.
  p.setClipping(false);
  p.setBrush(Qt::NoBrush);
  const bool failed = meta_.status == AttachmentStatus::error;
  p.setPen(QPen(failed ? cs.error : cs.outlineVariant, failed ? 2 : 1));
  p.drawRoundedRect(box, 8, 8);
}

namespace {

// A tap is a left press and its release on the same view: a release alone (its press elsewhere,
// or one that the window system made up) opens nothing.
bool catTapEnds(QWidget* view, bool& pressed, QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return false;
  // The press is used up even when the release falls outside the view, so it can't pair with a
  // later release. Releases of other buttons return earlier and leave it pending.
  const bool began = std::exchange(pressed, false);
  return began && view->rect().contains(e->position().toPoint());
}

}  // namespace

void ChatAttachmentThumbnailW::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressed_ = true;
  QWidget::mousePressEvent(e);  // the row and the list see the press as before
}

void ChatAttachmentThumbnailW::mouseReleaseEvent(QMouseEvent* e) {
  if (!catTapEnds(this, pressed_, e)) return;
  if (exportButtonShown() && exportButtonRect().contains(e->position().toPoint())) {
    // A tap on the button during an export is swallowed: it neither starts a second export nor
    // falls through to the viewer.
    if (!exporting_) startDetached(onExportTap(), catDetachedError);
    return;
  }
  onTap();
}

// Opens the viewer on the root navigator or, failing that, on the nearest one. Without a
// navigator, a channel or a complete attachment the tap does nothing.
void ChatAttachmentThumbnailW::onTap() {
  if (meta_.status != AttachmentStatus::complete || !channel_) return;
  Navigator* nav = Navigator::rootOf(this);
  if (!nav) nav = Navigator::of(this);
  if (!nav) return;
  // The route's builder captures these copies and not the tile, so it doesn't depend on the tile
  // being alive when the navigator calls it.
  const auto channel = channel_;
  const auto all = all_;
  const int index = index_;
  // The lambda captures nothing on purpose: its temporary object dies with this statement, while
  // parameters are kept in the coroutine's own frame until the push ends.
  startDetached(
      [](QPointer<Navigator> nav, std::shared_ptr<Route> route) -> QCoro::Task<void> {
        if (nav) co_await nav->push(route);
      }(nav, Route::modal(
                 [channel, all, index] { return new AttachmentViewerW(channel, all, index); },
                 RouteSettings{QStringLiteral("/attachment_viewer"), {}}, QColor(Qt::black), false,
                 true)),
      catDetachedError);
}

// Makes the temporary copy first, then asks the callback what to do with it, and carries that out.
// From the moment copy is set, each way out that doesn't reach carryOut() has to discard the file.
QCoro::Task<void> ChatAttachmentThumbnailW::onExportTap() {
  if (!channel_ || meta_.status != AttachmentStatus::complete || !onExport_) co_return;
  QPointer<ChatAttachmentThumbnailW> self(this);
  const AttachmentMeta meta = meta_;
  // A copy of the callback, since the coroutine it starts may still use the callable's captures
  // after the tile and its onExport_ are gone.
  const auto onExport = onExport_;
  const int64_t dbid = channel_->dbid;
  exporting_ = true;
  update();
  std::optional<std::string> copy;
  try {
    ProcMain* proc = AppState::instance().getProcInitSafe();
    if (!proc) throw std::runtime_error("the background worker is not running");
    copy = co_await proc->exportAttachmentToTemp(dbid, meta.fileCuid, meta.originalName);
    if (!self || !copy) {
      // A copy made for a tile that is gone is not left behind.
      if (copy) AttachmentCopyOps::discard(QString::fromStdString(*copy));
      if (self) {
        self->exporting_ = false;
        self->update();
      }
      co_return;
    }
    const AttachmentExportResult result = co_await onExport(meta);
    // The tile can vanish while the user is still choosing; the answer is then dropped along with
    // the file.
    if (!self) {
      AttachmentCopyOps::discard(QString::fromStdString(*copy));
      co_return;
    }
    AttachmentCopyOps::carryOut(self, result.action, QString::fromStdString(*copy), meta,
                                "[THUMB-W]");
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[THUMB-W] Export failed: ") + e.what());
    if (copy) AttachmentCopyOps::discard(QString::fromStdString(*copy));
  }
  // Success and failure meet here, so the button leaves its busy state in both cases.
  if (!self) co_return;
  exporting_ = false;
  update();
}

// ---- the file row ----

QString ChatAttachmentFileRowW::previewText(const QByteArray& bytes) {
  QByteArray head = bytes.left(kPreviewMaxBytes);
  if (bytes.size() > kPreviewMaxBytes) {
    // Back to the start of the last sequence; drop it when it is incomplete.
    qsizetype start = head.size() - 1;
    while (start > 0 && (uchar(head[start]) & 0xC0) == 0x80 && head.size() - start < 4) --start;
    // The lead byte tells how long its sequence should be. If the cut leaves E2 82 of a three-byte
    // character, start is at E2, need is 3 and 2 bytes are there, so both go; otherwise the
    // preview would end in a replacement character.
    const uchar lead = uchar(head[start]);
    const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (head.size() - start < need) head.truncate(start);
  }
  QString text = QString::fromUtf8(head);  // malformed sequences become U+FFFD
  if (text.size() > kPreviewMaxChars) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(kPreviewMaxChars);
    qsizetype cut = kPreviewMaxChars;
    // A limit inside a character moves back to its start: when a surrogate pair takes units 319
    // and 320, the cut is at 319 and the pair is left out whole.
    if (!finder.isAtBoundary()) cut = finder.toPreviousBoundary();
    text = text.left(cut) + QStringLiteral("...");
  }
  return text.trimmed();
}

ChatAttachmentFileRowW::ChatAttachmentFileRowW(AttachmentMeta meta, MsgDataUIPtr message,
                                               std::shared_ptr<ChannelStateUI> channel,
                                               AttachmentExportCallback onExport, QWidget* parent)
    : QWidget(parent),
      meta_(std::move(meta)),
      message_(std::move(message)),
      channel_(std::move(channel)),
      onExport_(std::move(onExport)) {
  setObjectName(QStringLiteral("attachment-file-row"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(10, 8, 10, 8);
  rebuild();
  // After rebuild(), as the load itself rebuilds the body. A preview found in the cache is in
  // place before the constructor returns.
  if (meta_.isText()) startDetached(loadTextPreview(), catDetachedError);
}

ChatAttachmentFileRowW::~ChatAttachmentFileRowW() = default;

// A new file id drops the old preview; the same id keeps it.
void ChatAttachmentFileRowW::setAttachment(AttachmentMeta meta) {
  const bool other = meta.fileCuid != meta_.fileCuid;
  meta_ = std::move(meta);
  if (other) {
    preview_.reset();
    previewError_.reset();
  }
  rebuild();
  // Tried on each call, because an earlier attempt returns without a fetch while the transfer
  // isn't complete. With a preview at hand it returns at once.
  if (meta_.isText()) startDetached(loadTextPreview(), catDetachedError);
}

// Loading is tested first, so a new attempt hides the error of the last one. A file of nothing but
// blanks has a preview that is empty after trimming and gets the last text.
QString ChatAttachmentFileRowW::previewShown() const {
  if (!meta_.isText()) return {};
  if (previewLoading_) return QStringLiteral("Loading preview...");
  if (previewError_) return *previewError_;
  if (preview_ && !preview_->isEmpty()) return *preview_;
  return QStringLiteral("No preview available");
}

void ChatAttachmentFileRowW::showPreviewOf(const QByteArray& bytes) {
  previewLoading_ = false;
  if (bytes.isEmpty()) {
    preview_.reset();
    previewError_ = QStringLiteral("Preview unavailable");
  } else {
    preview_ = previewText(bytes);
    previewError_.reset();
    // A card built anew (the list rebuilds a row whose height changed) finds it here.
    if (channel_) AttachmentPreviewCache::instance().put(channel_->dbid, meta_.fileCuid, *preview_);
  }
  rebuild();
  if (onSizeChanged_) onSizeChanged_();
}

void ChatAttachmentFileRowW::paintEvent(QPaintEvent*) {
  // The card: a faint fill in a rounded border, thicker and in the error colour for a failure.
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const bool failed = meta_.status == AttachmentStatus::error;
  // The pen's width also sets the inset below, 1 pixel for a failure and 0.5 otherwise, so the
  // whole stroke stays inside the card.
  const qreal pen = failed ? 2 : 1;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(failed ? cs.error : cs.outlineVariant, pen));
  p.setBrush(QColor(127, 127, 127, 18));
  p.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 10, 10);
}

// Replaces the whole body from the current state, so callers change the fields first. No pointer
// to a widget inside the body may be kept across this call.
void ChatAttachmentFileRowW::rebuild() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const bool failed = meta_.status == AttachmentStatus::error;
  update();
  if (body_) {
    body_->hide();
    body_->setParent(nullptr);
    // Deleted later and not here: a click on the share button leads through share() and
    // exportToTemp() to this point while the button is still sending its signal. Taking away the
    // parent removes the old body from the layout at once.
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  const bool complete = meta_.status == AttachmentStatus::complete;
  auto* line = new QHBoxLayout;
  line->addWidget(attachmentLabel(attachmentKindSign(meta_.kind()), body_, cs.primary, 20));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  // The ink follows the message's side, own or foreign; a card without a message is coloured as
  // foreign.
  const QColor ink = message_ && message_->me ? cs.onPrimaryContainer : cs.onSurface;
  auto* name = attachmentLabel(attachmentDisplayName(meta_), body_, ink, 14, 600);
  name->setObjectName(QStringLiteral("file-name"));
  name->setWordWrap(true);
  texts->addWidget(name);
  if (!complete)
    texts->addWidget(attachmentLabel(formatBytes(meta_.sizeBytes), body_, cs.outline, 12));
  line->addLayout(texts, 1);
  if (!complete) {
    auto* badge =
        attachmentLabel(catStatusSign(meta_.status), body_, failed ? cs.error : cs.outline, 16);
    badge->setObjectName(QStringLiteral("file-status"));
    line->addWidget(badge);
  }
  col->addLayout(line);
  if (meta_.isText()) {
    const QString shown = previewShown();
    // True just for actual file text, which gets the normal ink and the line limit; notices are
    // dimmed, and errors take the error colour.
    const bool real = !previewLoading_ && !previewError_ && preview_ && !preview_->isEmpty();
    auto* preview = attachmentLabel(QString(), body_,
                                    previewError_ ? cs.error
                                    : real        ? ink
                                                  : cs.outline,
                                    real ? 12 : 13);
    preview->setObjectName(QStringLiteral("file-preview"));
    preview->setWordWrap(true);
    if (real) {
      // At most six lines, the last one ending in an ellipsis when cut.
      const QFontMetrics fm(preview->font());
      QStringList lines = shown.split(QLatin1Char('\n'));
      // Nine lines become the first six, with the ellipsis on the sixth. This counts line breaks
      // in the file, not lines made by wrapping.
      if (lines.size() > kPreviewMaxLines) {
        lines = lines.mid(0, kPreviewMaxLines);
        lines.last() += QStringLiteral("\u2026");
      }
      preview->setText(lines.join(QLatin1Char('\n')));
      // Word wrap can turn one long line into several, so the height is limited too; 2 pixels are
      // spare.
      preview->setMaximumHeight(fm.lineSpacing() * kPreviewMaxLines + 2);
    } else {
      preview->setText(shown);
    }
    col->addWidget(preview);
  }
  // The old button went away with the old body, so the pointer must not survive a rebuild that
  // makes no new one.
  shareButton_ = nullptr;
  if (complete) {
    auto* end = new QHBoxLayout;
    end->setContentsMargins(26, 0, 0, 0);
    end->addWidget(attachmentLabel(formatBytes(meta_.sizeBytes), body_, cs.outline, 12), 1);
    if (const auto ext = meta_.fileExtension()) {
      end->addWidget(new CatExtensionChip(QString::fromStdString(*ext), body_));
    }
    // During an export a busy sign takes the button's place, so a second export can't be started
    // from it.
    if (exporting_) {
      end->addWidget(attachmentLabel(QStringLiteral("\u21BB"), body_, cs.primary, 16));
    } else {
      auto* share = new QToolButton(body_);
      share->setObjectName(QStringLiteral("file-share"));
      share->setIcon(catShareIcon(cs.primary));
      share->setIconSize(QSize(20, 20));
      share->setAutoRaise(true);
      QPointer<ChatAttachmentFileRowW> self(this);
      connect(share, &QToolButton::clicked, this, [self] {
        if (self) startDetached(self->share(), catDetachedError);
      });
      end->addWidget(share);
      shareButton_ = share;
    }
    col->addLayout(end);
  }
  updateGeometry();
}

// The name and the preview wrap, so the height depends on the width; the layout works it out from
// the current body.
int ChatAttachmentFileRowW::heightForWidth(int width) const {
  return layout() ? layout()->heightForWidth(width) : sizeHint().height();
}

QSize ChatAttachmentFileRowW::sizeHint() const {
  return layout() ? layout()->sizeHint() : QWidget::sizeHint();
}

// Fetches the file once it is complete and passes the bytes to showPreviewOf(). A preview already
// held or a running load ends it at once, so callers may call it freely.
QCoro::Task<void> ChatAttachmentFileRowW::loadTextPreview() {
  if (preview_ || previewLoading_ || meta_.status != AttachmentStatus::complete || !channel_)
    co_return;
  if (auto cached = AttachmentPreviewCache::instance().find(channel_->dbid, meta_.fileCuid)) {
    preview_ = std::move(cached);
    rebuild();
    co_return;
  }
  QPointer<ChatAttachmentFileRowW> self(this);
  previewLoading_ = true;
  rebuild();
  // Stays empty when the worker is missing, the request throws or it returns nothing, so all these
  // failures take the same path below.
  QByteArray got;
  try {
    ProcMain* proc = AppState::instance().getProcInitSafe();
    if (!proc) throw std::runtime_error("the background worker is not running");
    const auto bytes = co_await proc->loadAttachmentFile(channel_->dbid, meta_.fileCuid);
    if (bytes) got = catBytes(*bytes);
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  showPreviewOf(got);  // no bytes or none at all: "Preview unavailable"
}

// Returns the path of a new temporary copy, which the caller then owns, or nullopt when there is
// nothing to clean up. The card shows the busy sign meanwhile; a failure is reported to the user
// here, so callers just stop.
QCoro::Task<std::optional<QString>> ChatAttachmentFileRowW::exportToTemp() {
  if (!channel_) co_return std::nullopt;
  QPointer<ChatAttachmentFileRowW> self(this);
  exporting_ = true;
  rebuild();
  std::optional<std::string> path;
  try {
    ProcMain* proc = AppState::instance().getProcInitSafe();
    if (proc)
      path =
          co_await proc->exportAttachmentToTemp(channel_->dbid, meta_.fileCuid, meta_.originalName);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[FILE-ROW] Export failed: ") + e.what());
  }
  // Tested before any member is touched. A card that is gone also shows no alert.
  if (!self) {
    // Nobody will use it: not left on disk.
    if (path) AttachmentCopyOps::discard(QString::fromStdString(*path));
    co_return std::nullopt;
  }
  exporting_ = false;
  rebuild();
  if (!path) {
    GlobalUIAlert::showError(QStringLiteral("Failed to export file"));
    co_return std::nullopt;
  }
  co_return QString::fromStdString(*path);
}

// Without a callback the answer is cancel, so the caller still passes through carryOut() with its
// copy.
QCoro::Task<AttachmentExportResult> ChatAttachmentFileRowW::requestExportAction() {
  if (!onExport_) {
    Qlog::log().warning("[FILE-ROW] No onShowExport callback \u2014 cannot show export overlay");
    co_return AttachmentExportResult{AttachmentExportAction::cancel};
  }
  const auto onExport = onExport_;
  co_return co_await onExport(meta_);
}

// Tries the default application first and falls back to the export question when the file is
// blocked or no opener takes it.
QCoro::Task<void> ChatAttachmentFileRowW::exportAndOpen() {
  QPointer<ChatAttachmentFileRowW> self(this);
  // Taken before the export, so the name checked below and the one given to the question belong to
  // the file the copy was made from.
  const AttachmentMeta meta = meta_;
  const auto copy = co_await exportToTemp();
  if (!copy) co_return;
  bool opened = false;
  // Programs, scripts and launchers are never opened, whatever their name says.
  if (!ExecutableFiles::isBlocked(*copy, QString::fromStdString(meta.originalName))) {
    if (auto opener = PlatformServices::instance().urlOpener) opened = opener->openFile(*copy);
  } else {
    Qlog::log().warning("[FILE-ROW] Not opened: the file could run code");
  }
  if (opened) {
    // The other application may still be reading the file, so it is scheduled for deletion and not
    // discarded here. This needs no living card.
    TempCopyCleaner::instance().scheduleDelete(*copy);
    co_return;
  }
  if (!self) {
    AttachmentCopyOps::discard(*copy);
    co_return;
  }
  co_await askAndCarryOut(*copy, meta);
}

// Takes over the copy from the caller. Both parameters are passed by value, so they stay valid
// through the wait even if the card is destroyed.
QCoro::Task<void> ChatAttachmentFileRowW::askAndCarryOut(QString copy, AttachmentMeta meta) {
  QPointer<ChatAttachmentFileRowW> self(this);
  const AttachmentExportResult result = co_await requestExportAction();
  if (!self) {
    AttachmentCopyOps::discard(copy);  // the row went: nobody will use the copy
    co_return;
  }
  AttachmentCopyOps::carryOut(self, result.action, copy, meta, "[FILE-ROW]");
}

// Like exportAndOpen() without the attempt to open: the question comes straight after the export.
QCoro::Task<void> ChatAttachmentFileRowW::share() {
  QPointer<ChatAttachmentFileRowW> self(this);
  const AttachmentMeta meta = meta_;
  const auto copy = co_await exportToTemp();
  if (!copy) co_return;
  if (!self) {
    AttachmentCopyOps::discard(*copy);
    co_return;
  }
  co_await askAndCarryOut(*copy, meta);
}

void ChatAttachmentFileRowW::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressed_ = true;
  QWidget::mousePressEvent(e);  // the row and the list see the press as before
}

void ChatAttachmentFileRowW::mouseReleaseEvent(QMouseEvent* e) {
  // catTapEnds() is called first so that the press is cleared even when the status rules out
  // opening the file.
  if (!catTapEnds(this, pressed_, e) || meta_.status != AttachmentStatus::complete) return;
  // The card itself stays clickable during an export, so the repeat is stopped here; the share
  // button is simply absent then.
  if (exporting_) return;
  startDetached(exportAndOpen(), catDetachedError);
}
