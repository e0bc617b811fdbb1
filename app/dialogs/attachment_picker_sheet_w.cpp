/*
 * Lets the user collect images or files for one chat space, has the background worker prepare them
 * under one package id, and hands the selection to a send callback. Adding files starts the
 * worker's prepare call, whose thumbnail ids land in previewStates_; building an image tile then
 * starts the load that fills thumbBytes_. Changes to the selection end in rebuild(), which derives
 * labels, buttons and tiles from the fields again. The coroutines hold a QPointer to the sheet and
 * test it after a wait before they touch a member. A package that was not sent is given up when
 * the sheet closes or is destroyed.
 */
#include "app/dialogs/attachment_picker_sheet_w.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/attachment_type_chip.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/detached.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

using namespace std::chrono_literals;

namespace {

constexpr int kApsGap = 8;
constexpr auto kApsLimitWarning = 3s;
constexpr auto kApsPrepareWarning = 4s;
constexpr auto kApsHeaderFade = 150ms;

LevelLogger& apsLog() { return Qlog::log(); }

// Returns what follows the last dot, without the dot: "a.tar.gz" gives "gz", while "notes" and
// "notes." both give an empty string.
QString apsExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1);
}

QLabel* apsPlain(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The format is fixed before the text is set, so a file name that contains markup is shown as it
  // stands instead of being rendered.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// A painted line icon on the kit's 24-unit grid.
QIcon apsIcon(QColor color, int size, const std::function<void(QPainter&)>& draw) {
  return QIcon(kitIconPixmap(color, size, draw));
}

void apsDrawAttachment(QPainter& p) {  // a paper clip
  QPainterPath clip;
  clip.moveTo(15, 7), clip.lineTo(15, 16.5);
  // Angles are in degrees with 0 at the right, and a negative sweep runs clockwise. This arc
  // therefore goes from (15, 16.5) round the bottom to (9, 16.5), where the next line starts.
  clip.arcTo(QRectF(9, 13.5, 6, 6), 0, -180);
  clip.lineTo(9, 5.5);
  clip.arcTo(QRectF(9, 2.5, 4, 4), 180, -180);
  clip.lineTo(13, 16);
  p.drawPath(clip);
}

void apsDrawImage(QPainter& p) {
  p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
  p.drawEllipse(QPointF(9, 9.5), 1.5, 1.5);
  p.drawPolyline(QPolygonF(
      {QPointF(5, 17), QPointF(10, 12.5), QPointF(13, 15), QPointF(15.5, 13), QPointF(19, 16)}));
}

void apsDrawBubble(QPainter& p) {
  QPainterPath b;
  b.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
  b.moveTo(8, 16.5), b.lineTo(7, 20.5), b.lineTo(12, 16.5);
  p.drawPath(b);
}

void apsDrawSend(QPainter& p) {
  QPainterPath s;
  s.moveTo(4, 4.5), s.lineTo(20.5, 12), s.lineTo(4, 19.5), s.lineTo(6.5, 12), s.closeSubpath();
  s.moveTo(6.5, 12), s.lineTo(12, 12);
  p.drawPath(s);
}

// A small arc standing for work in progress.
class ApsSpinner final : public QWidget {
 public:
  ApsSpinner(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("picker-spinner"));
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeFactory::current().scheme.primary, 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree: the arc starts at the top and runs 270 degrees
    // clockwise, leaving the upper left quarter open. The inset of 2 keeps the 2.5 wide pen inside
    // the widget.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
  }
};

// An image drawn to cover its whole box, cropped at the centre.
class ApsThumb final : public QWidget {
 public:
  ApsThumb(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setObjectName(QStringLiteral("picker-thumb"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales until the box is covered, so one side may stick out. A 400 x 200 image in a 100 x 100
    // box becomes 200 x 100, the target starts at x = -50, and 50 pixels are cut off on either
    // side.
    const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                       scaled.width(), scaled.height());
    p.setClipRect(rect());
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// A name cut with an ellipsis within at most two lines (never inside a character).
class ApsTwoLineName final : public QWidget {
 public:
  ApsTwoLineName(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("file-tile-name"));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // Two lines are reserved even for a short name, so the icon above sits at the same height in
    // neighbouring tiles.
    setFixedHeight(QFontMetrics(f).lineSpacing() * 2 + 2);
    setToolTip(text);
  }
  // The lines as drawn at `width`.
  QStringList lines(int width) const {
    QStringList out;
    // A widget that has no width yet yields no lines.
    if (width <= 0) return out;
    const QFontMetrics fm(font());
    QTextLayout layout(text_, font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width has to be set before the line's length is read, because it decides where the
      // line breaks.
      line.setLineWidth(width);
      // The second line is given all the remaining text, not just what would fit, so that
      // elidedText can see there is more and add the ellipsis. A name that fits on one line never
      // gets here, since createLine then returns an invalid line.
      if (out.size() == 1) {  // the second line takes the rest, elided
        out << fm.elidedText(text_.mid(line.textStart()), Qt::ElideRight, width);
        break;
      }
      out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(ThemeFactory::current().scheme.onSurfaceVariant);
    const int lh = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : lines(width())) {
      p.drawText(QRect(0, y, width(), lh), Qt::AlignHCenter | Qt::AlignVCenter, line);
      y += lh;
    }
  }

 private:
  QString text_;
};

// An icon by type and the name, centred.
QWidget* apsFileTile(const QString& name, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("file-tile"));
  auto* column = new QVBoxLayout(w);
  // The bottom margin of 22 leaves room for the size label or the 20 pixel "Too large" strip,
  // which the tile lays over its content.
  column->setContentsMargins(6, 8, 6, 22);
  column->setSpacing(4);
  column->addStretch(1);
  auto* icon = new QLabel(w);
  const AttachmentFileKind kind = attachmentFileKind(name);
  icon->setObjectName(QStringLiteral("file-tile-icon"));
  icon->setProperty("fileKind", static_cast<int>(kind));
  icon->setPixmap(
      attachmentFileIcon(kind, ThemeFactory::current().scheme.primary, 32).pixmap(32, 32));
  icon->setAlignment(Qt::AlignHCenter);
  column->addWidget(icon);
  column->addWidget(new ApsTwoLineName(name, w));
  column->addStretch(1);
  return w;
}

// One square tile: the frame, the content, the remove button, the size or "Too large" label and
// the error badge.
class ApsTile final : public QWidget {
 public:
  ApsTile(bool tooLarge, QWidget* parent) : QWidget(parent), tooLarge_(tooLarge) {
    setObjectName(QStringLiteral("picker-tile"));
    setProperty("tooLarge", tooLarge);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask for a height by width when the policy carries this flag. Together with
    // heightForWidth() returning the width itself, it keeps the tile square at any column width.
    QSizePolicy sp = sizePolicy();
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w; }
  QSize sizeHint() const override { return {110, 110}; }
  int frameWidth() const { return tooLarge_ ? 2 : 1; }

  // The parts that resizeEvent() places; a null pointer means the tile has no such part.
  // buildTile() sets them before the tile goes into the grid, so the first resize finds them. They
  // are children of the tile, which deletes them.
  QWidget* content = nullptr;
  QWidget* remove = nullptr;
  QWidget* bottomLeft = nullptr;
  QWidget* bottomWide = nullptr;
  QWidget* badge = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int f = frameWidth();
    const QRect inner = rect().adjusted(f, f, -f, -f);
    if (content) content->setGeometry(inner);
    if (remove) remove->move(width() - remove->width() - 4, 4);
    if (bottomWide) bottomWide->setGeometry(f, height() - f - 20, width() - 2 * f, 20);
    if (bottomLeft) {
      // The label takes its final size first, because its place is measured up from the bottom by
      // its own height.
      bottomLeft->adjustSize();
      bottomLeft->move(4, height() - bottomLeft->height() - 4);
    }
    if (badge) badge->move(width() - badge->width() - 4, height() - badge->height() - 4);
  }
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& cs = ThemeFactory::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double f = frameWidth();
    p.setPen(QPen(tooLarge_ ? cs.error : withOpacity(cs.outline, 0.25), f));
    p.setBrush(cs.surfaceContainerHigh);
    // A stroke is centred on its path, so the rectangle is pulled in by half the frame width. For
    // the 2 pixel error frame that is 1 pixel, and the whole stroke stays inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(f / 2, f / 2, -f / 2, -f / 2), 8, 8);
  }

 private:
  bool tooLarge_;
};

// The round dark remove button with a white cross.
class ApsRemoveButton final : public QAbstractButton {
 public:
  explicit ApsRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("remove-file"));
    setAccessibleName(QStringLiteral("Remove"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(22, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(rect());
    // The offset of 3 centres the 16 pixel cross in the 22 pixel button.
    p.drawPixmap(3, 3, kitIconPixmap(Qt::white, 16, [](QPainter& q) {
                   q.drawPath(kitIconPath(KitIcon::close));
                 }));
  }
};

// A label on the tile: white text on a dark or red box.
QLabel* apsTileLabel(const QString& text, QColor background, QWidget* parent) {
  auto* l = apsPlain(text, parent);
  l->setAlignment(Qt::AlignCenter);
  QFont f = l->font();
  f.setPixelSize(10);
  f.setBold(true);
  l->setFont(f);
  l->setContentsMargins(5, 2, 5, 2);
  // The colour is written with its alpha, since the size label uses a translucent black that a
  // plain colour name would turn solid.
  l->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 4px;")
                       .arg(background.name(QColor::HexArgb)));
  return l;
}

KitButton* apsButton(const QIcon& icon, const QString& label, KitButton::Kind kind,
                     QColor foreground, QColor background, bool bold = false) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  KitButton::Look look;
  look.kind = kind;
  look.foreground = foreground;
  look.background = background;
  look.border = withOpacity(cs.outline, 0.4);
  look.height = 40;
  look.radius = 10;
  look.fontSize = 14;
  look.fontWeight = bold ? 700 : 500;
  look.shrinkWrap = false;
  return new KitButton(icon, label, look);
}

}  // namespace

// The header: the title, cross-fading to the discard question (a warning icon and "Discard
// attachments?" in the error colour on a faintly darkened background) as `discard` goes to 1.
class AttachmentPickerHeader final : public QWidget {
 public:
  explicit AttachmentPickerHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("picker-header"));
    QFont f = font();
    f.setPixelSize(18);
    f.setBold(true);
    setFont(f);
    setFixedHeight(34);
  }
  QString title;
  double discard = 0;  // 0: the title; 1: the question

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& cs = ThemeFactory::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double v = std::clamp(discard, 0.0, 1.0);
    // While the fade runs both parts are painted: at 0.25 the title has an opacity of 0.75 and the
    // question 0.25. At the two ends just one of them is drawn.
    if (v < 1) {
      p.setOpacity(1 - v);
      p.setPen(cs.onSurface);
      p.drawText(rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    }
    if (v > 0) {
      p.setOpacity(v);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 20));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
      p.drawPixmap(6, (height() - 20) / 2, kitIconPixmap(cs.error, 20, [](QPainter& q) {
                     QPainterPath tri;
                     tri.moveTo(12, 4), tri.lineTo(21, 19.5), tri.lineTo(3, 19.5),
                         tri.closeSubpath();
                     q.drawPath(tri);
                     q.drawLine(QPointF(12, 10), QPointF(12, 14));
                     q.drawPoint(QPointF(12, 17));
                   }));
      p.setPen(cs.error);
      p.drawText(rect().adjusted(32, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("Discard attachments?"));
    }
  }
};

// The chat-space line: one line, cut with an ellipsis to the width it gets.
class ElidedPickerLabel final : public QLabel {
 public:
  ElidedPickerLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(10);
    // The layout must not take the width from the size hint: the hint follows the shortened text,
    // so the cut would otherwise influence the width it is made for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refit();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refit();
  }

 private:
  // Cuts from the full text and not from what is shown, so a label that grows wider gets its
  // characters back.
  void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

// ---------------------------------------------------------------------------------------------

namespace {
ProcMain& apsProc() {
  // Asked for on each call, because the worker may stop while the sheet is open. The exception
  // leaves here before any task exists, so the call itself has to stand inside the caller's error
  // handling.
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) throw std::runtime_error("the background worker is not running");
  return *proc;
}
}  // namespace

// Bundles the four worker calls as plain functions, so the sheet's constructor can be given others
// instead. Each function looks the worker up when it is called and not when the bundle is made.
AttachmentPickerWorker AttachmentPickerWorker::procMain() {
  AttachmentPickerWorker w;
  w.prepare = [](int64_t channel, std::string package, std::vector<std::string> files, int64_t mode,
                 int64_t resize, std::vector<std::string> names, bool strip) {
    return apsProc().prepareAttachments(channel, std::move(package), std::move(files), mode, resize,
                                        std::move(names), strip);
  };
  w.removeItem = [](int64_t channel, std::string package, std::string item) {
    return apsProc().removePreparedAttachment(channel, std::move(package), std::move(item));
  };
  w.disposePackage = [](int64_t channel, std::string package) {
    return apsProc().disposePreparedPackage(channel, std::move(package));
  };
  w.loadThumbnail = [](int64_t channel, std::string thumb) {
    return apsProc().loadAttachmentThumbnail(channel, std::move(thumb));
  };
  return w;
}

SelectedAttachment SelectedAttachment::make(const QString& path, const QString& name,
                                            int64_t size) {
  SelectedAttachment a;
  a.path = path;
  a.name = name;
  a.size = size;
  // The type is derived from the extension alone, by asking about a made-up name such as
  // "file.png"; the file itself is not opened.
  a.mimeType =
      AttachmentFormatUtilz::imageMimeTypeForFileName(QStringLiteral("file.") + apsExtension(name));
  return a;
}

QString SelectedAttachment::formatSize(int64_t bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  // The unit is chosen before rounding. 1536 bytes give 15 tenths and read "1.5 KB", while 1048575
  // bytes, one short of the next unit, read "1024.0 KB".
  const int64_t unit = bytes >= 1'048'576 ? 1'048'576 : 1024;
  // Tenths, rounded to the nearest with a tie upwards: floor((10 * bytes + unit / 2) / unit).
  const int64_t tenths = (bytes * 10 + unit / 2) / unit;
  return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10) +
         (unit == 1024 ? QStringLiteral(" KB") : QStringLiteral(" MB"));
}

AttachmentPickerSheetW::AttachmentPickerSheetW(std::shared_ptr<ChannelStateUI> channel,
                                               OnSend onSend, std::function<void()> onClose,
                                               std::function<void(bool)> onHasSelectionChanged,
                                               QWidget* parent, AttachmentPickerWorker worker)
    : QWidget(parent),
      channel_(std::move(channel)),
      onSend_(std::move(onSend)),
      onClose_(std::move(onClose)),
      onHasSelectionChanged_(std::move(onHasSelectionChanged)),
      worker_(std::move(worker)) {
  setObjectName(QStringLiteral("attachment-picker"));
  // Reads through the channel pointer at once, so the channel must not be null. These values are
  // the starting point; the options card changes the sheet's own copies.
  const MediaExportSettings start = loadMediaExportSettings(channel_->media.get());
  imageExportMode_ = start.imageExportMode;
  imageResizeOption_ = start.imageResizeOption;
  stripMetadata_ = start.stripMetadata;
  // Order matters: rebuild() writes into the widgets that buildView() creates and does not test
  // them for null.
  buildView();
  rebuild();
  // The transfer record lives in the chat space, so the bar is refreshed whenever the application
  // state reports a change. With `this` as the context the connection ends with the sheet.
  connect(&AppState::instance().appStateNotify, &ChangeNotifier::changed, this,
          [this] { updateProgressBar(); });
}

AttachmentPickerSheetW::~AttachmentPickerSheetW() {
  // Going away for any reason: the package is given up unless it was sent or already given up.
  disposePreparedPackageIfNeeded();
  // handleClose() has already reported false on its way out, so the callback must put up with
  // hearing it twice.
  if (onHasSelectionChanged_) onHasSelectionChanged_(false);
}

// ---- derived values ----

int64_t AttachmentPickerSheetW::totalSize() const {
  int64_t sum = 0;
  for (const auto& f : selectedFiles_) sum += f.size;
  return sum;
}

bool AttachmentPickerSheetW::canAddMore() const {
  // Looks at what is already chosen and not at the size of the file about to be added.
  return static_cast<int>(selectedFiles_.size()) < kMaxFiles && totalSize() < kMaxTotalBytes;
}

// The first file added fixes the mode, which switches the other add button off. Both come back
// when removeFile() empties the selection and resets the mode. While a picker runs neither can be
// used.
bool AttachmentPickerSheetW::canAddImages() const {
  return canAddMore() && !isPicking_ &&
         (pickerMode_ == AttachmentPickerMode::none || pickerMode_ == AttachmentPickerMode::images);
}

bool AttachmentPickerSheetW::canAddFiles() const {
  return canAddMore() && !isPicking_ &&
         (pickerMode_ == AttachmentPickerMode::none || pickerMode_ == AttachmentPickerMode::files);
}

bool AttachmentPickerSheetW::allFilesValid() const {
  // The same comparison as for the "Too large" tile: a file of exactly kMaxTotalBytes still
  // passes.
  return std::all_of(selectedFiles_.begin(), selectedFiles_.end(),
                     [](const SelectedAttachment& f) { return f.size <= kMaxTotalBytes; });
}

bool AttachmentPickerSheetW::canSend() const { return !selectedFiles_.empty() && allFilesValid(); }

// Goes by the file names and not by the mode, so an image chosen through "Add Files" brings up the
// export options as well.
bool AttachmentPickerSheetW::hasSelectedImages() const {
  return std::any_of(selectedFiles_.begin(), selectedFiles_.end(),
                     [](const auto& f) { return AttachmentFormatUtilz::isImageFileName(f.name); });
}

bool AttachmentPickerSheetW::hasSelectedHeicHeif() const {
  return std::any_of(selectedFiles_.begin(), selectedFiles_.end(), [](const auto& f) {
    const qsizetype dot = f.name.lastIndexOf(u'.');
    // Lowered before the test, so "IMG.HEIC" is looked up as "heic".
    return dot >= 0 && AttachmentFormatUtilz::isHeicHeifExtension(f.name.mid(dot + 1).toLower());
  });
}

QString AttachmentPickerSheetW::headerText() const {
  switch (pickerMode_) {
    case AttachmentPickerMode::images:
      return QStringLiteral("Send Images");
    case AttachmentPickerMode::files:
      return QStringLiteral("Send Files");
    default:
      return QStringLiteral("Send Attachments");
  }
}

QString AttachmentPickerSheetW::sendLabel() const {
  if (selectedFiles_.empty()) return QStringLiteral("Send");
  return QStringLiteral("Send (%1)").arg(selectedFiles_.size());
}

QString AttachmentPickerSheetW::thumbnailFormatLabel(const SelectedAttachment& file) {
  const qsizetype dot = file.name.lastIndexOf(u'.');
  // "photo.jpeg" gives "JPEG" and a name without a dot is used whole, so "scan" gives "SCAN". A
  // name that ends in a dot leaves nothing, and the MIME type or "unknown" takes its place.
  const QString label = (dot < 0 ? file.name : file.name.mid(dot + 1)).toUpper();
  if (!label.isEmpty()) return label;
  return file.mimeType.value_or(QStringLiteral("unknown"));
}

// ---- picking and adding ----

QCoro::Task<void> AttachmentPickerSheetW::pickDocumentFiles() {
  return pick(AttachmentPickerIntent::files);
}

QCoro::Task<void> AttachmentPickerSheetW::pickImages() {
  return pick(AttachmentPickerIntent::images);
}

QCoro::Task<void> AttachmentPickerSheetW::pick(AttachmentPickerIntent intent) {
  // A second request while one is running is dropped, whichever of the two buttons it came from.
  if (isPicking_) co_return;
  QPointer<AttachmentPickerSheetW> self(this);
  const bool images = intent == AttachmentPickerIntent::images;
  confirmingDiscard_ = false;
  isPicking_ = true;
  pickerIntent_ = intent;
  rebuild();
  try {
    const auto picker = PlatformServices::instance().filePicker;
    if (!picker) throw std::runtime_error("no file picker on this platform");
    const QStringList paths =
        images ? picker->pickFiles(window(), QStringLiteral("Add Images"), kImageFilter)
               : picker->pickFiles(window(), QStringLiteral("Add Files"));
    // The sheet may have gone while the picker was open. An empty list is no error: nothing is
    // added and no alert is shown.
    if (self && !paths.isEmpty()) {
      std::vector<PickedFile> picked;
      for (const QString& path : paths) {
        const QFileInfo info(path);
        PickedFile f;
        if (!path.isEmpty()) f.path = path;
        f.name = info.fileName();
        f.size = info.size();
        picked.push_back(std::move(f));
      }
      // Awaited to the end of the preparation, so isPicking_ stays set and both add buttons stay
      // off until the worker has answered.
      co_await addFilePickerResults(
          std::move(picked), images ? AttachmentPickerMode::images : AttachmentPickerMode::files);
    }
  } catch (const std::exception& e) {
    // Uses locals and global services here and no member, because the sheet may no longer exist at
    // this point.
    apsLog().error(std::string(images ? "[ATTACH-PICKER] Error picking images: "
                                      : "[ATTACH-PICKER] Error picking files: ") +
                   e.what() + "\n  at AttachmentPickerSheetW::pick");
    GlobalUIAlert::showError(images ? QStringLiteral("Failed to pick images")
                                    : QStringLiteral("Failed to pick files"));
  }
  if (!self) co_return;
  // Reached after success and failure alike; without it the add buttons would stay off for the
  // rest of the sheet's life.
  isPicking_ = false;
  pickerIntent_ = AttachmentPickerIntent::none;
  rebuild();
}

QCoro::Task<void> AttachmentPickerSheetW::addFilePickerResults(std::vector<PickedFile> files,
                                                               AttachmentPickerMode mode) {
  std::vector<SelectedAttachment> added;
  for (const PickedFile& f : files) {
    // Asked again for each file, as the selection grows inside the loop. With a limit of 10, eight
    // chosen and four picked, two are added, and the third raises the warning and ends the loop.
    if (!canAddMore()) {
      GlobalUIAlert::showWarning(QStringLiteral("Maximum 10 files or 100MB total"),
                                 kApsLimitWarning);
      break;
    }
    if (!f.path || f.path->isEmpty()) continue;
    // The path is a file's identity: it is the key of the preview states, thumbnail bytes, running
    // loads and errors. The same path twice would make two tiles share one entry, so a repeat is
    // skipped silently.
    const bool known = std::any_of(selectedFiles_.begin(), selectedFiles_.end(),
                                   [&](const auto& s) { return s.path == *f.path; });
    if (known) continue;
    SelectedAttachment a = SelectedAttachment::make(*f.path, f.name, f.size);
    // A file over the limit is added all the same. Its tile says "Too large", and canSend() stays
    // false until the user removes it.
    if (a.size > kMaxTotalBytes)
      GlobalUIAlert::showWarning(a.name + QStringLiteral(" exceeds 100MB limit"), kApsLimitWarning);
    selectedFiles_.push_back(a);
    pickerMode_ = mode;
    confirmingDiscard_ = false;
    rebuild();
    added.push_back(std::move(a));
    if (onHasSelectionChanged_) onHasSelectionChanged_(true);
  }
  // Carries just the files new in this call; those added before went through a preparation of
  // their own.
  co_await prepareAddedFiles(std::move(added));
}

void AttachmentPickerSheetW::ensurePreparedPackageId() {
  // Made with the first files and kept from then on, so later additions join the same package and
  // one dispose call covers them all.
  if (!preparedPackageId_) preparedPackageId_ = IdUtilz::cuid2();
}

QCoro::Task<void> AttachmentPickerSheetW::prepareAddedFiles(std::vector<SelectedAttachment> added) {
  // Leaves before an id is made, so a pick that added nothing creates no package that would have
  // to be given up.
  if (added.empty()) co_return;
  QPointer<AttachmentPickerSheetW> self(this);
  ensurePreparedPackageId();
  isPreparing_ = true;
  std::vector<std::string> paths, names;
  for (const auto& a : added) {
    // The loading mark makes buildImagePreview() draw a spinner until the answer below replaces
    // it.
    previewStates_[a.path] = PreparedPreviewState{std::nullopt, true};
    paths.push_back(a.path.toStdString());
    names.push_back(a.name.toStdString());
  }
  rebuild();
  ProcPreparedAttachments answer;
  try {
    // The options of this moment; a later change does not prepare these files again.
    answer = co_await worker_.prepare(
        channel_->dbid, *preparedPackageId_, paths, static_cast<int64_t>(imageExportMode_),
        static_cast<int64_t>(imageResizeOption_), names, stripMetadata_);
  } catch (const std::exception& e) {
    if (!self) co_return;
    apsLog().warning(std::string("[ATTACH-PICKER] prepareAttachments failed: ") + e.what());
    // A failed call becomes an empty answer with an error text. The code below then needs no
    // second path: it clears the loading marks, records the missing thumbnails and shows the
    // warning.
    answer = ProcPreparedAttachments{};
    answer.error = "No files could be prepared";
  }
  if (!self) co_return;
  std::map<std::string, std::optional<std::string>> thumbByPath;
  for (const vessa::Map& item : answer.items) {
    // Items are matched by their source path and not by position, so the answer may come in
    // another order or leave files out. An item without a path text is ignored.
    const vessa::Value* source = item.find(vessa::Value("sourcePath"));
    if (!source || !source->isText()) continue;
    if (thumbByPath.count(source->asText())) continue;  // the first item wins
    std::optional<std::string> thumb;
    const vessa::Value* t = item.find(vessa::Value("thumbCuid"));
    if (t && t->isText()) thumb = t->asText();
    thumbByPath.emplace(source->asText(), thumb);
  }
  // Walks the files that were asked for rather than the items received, so a file the worker left
  // out loses its loading mark too and counts as having no thumbnail.
  for (const auto& a : added) {
    const auto it = thumbByPath.find(a.path.toStdString());
    const std::optional<std::string> thumb = it == thumbByPath.end() ? std::nullopt : it->second;
    previewStates_[a.path] = PreparedPreviewState{thumb, false};
    if (thumb) {
      // A new thumbnail id makes earlier results for the path stale. Dropping the load entry also
      // lets loadPreparedThumb() ask again and makes a load that is still running discard its
      // answer.
      thumbErrorPaths_.erase(a.path);
      thumbBytes_.erase(a.path);
      thumbFutures_.erase(a.path);
    } else {
      // Documents without a thumbnail end up here as well; buildTile() shows the badge in images
      // mode and leaves it out for them.
      thumbErrorPaths_.insert(a.path);
    }
  }
  isPreparing_ = false;
  rebuild();
  // Tested separately from the items, since an answer may bring usable thumbnails and an error
  // text together.
  if (answer.error && !answer.error->empty())
    GlobalUIAlert::showWarning(QString::fromStdString(*answer.error), kApsPrepareWarning);
}

// ---- removing, sending, closing ----

void AttachmentPickerSheetW::removeFile(int index) {
  // A tile's index lookup returns -1 when its file is no longer selected, so an index out of range
  // is ignored rather than treated as an error.
  if (index < 0 || index >= static_cast<int>(selectedFiles_.size())) return;
  // Copied, because the erase below destroys the element the path belongs to while the maps still
  // have to be cleaned by it.
  const QString path = selectedFiles_[static_cast<size_t>(index)].path;
  removePreparedForFile(path);
  selectedFiles_.erase(selectedFiles_.begin() + index);
  thumbErrorPaths_.erase(path);
  previewStates_.erase(path);
  thumbFutures_.erase(path);
  thumbBytes_.erase(path);
  // An empty selection belongs to no mode, which makes both kinds of files possible again.
  if (selectedFiles_.empty()) pickerMode_ = AttachmentPickerMode::none;
  confirmingDiscard_ = false;
  rebuild();
  notifyHasSelectionChanged();
}

// Asks the worker to drop one file from the package. The selection does not wait for the answer,
// and a failure is logged without bringing the file back.
void AttachmentPickerSheetW::removePreparedForFile(const QString& path) {
  if (!preparedPackageId_ || preparedPackageId_->empty()) return;
  // The coroutine receives what it needs as parameters, which live in its own frame. Captures
  // would vanish with the temporary lambda at the first suspension, and the sheet may be gone
  // before the worker answers.
  startDetached(
      [](AttachmentPickerWorker w, int64_t dbid, std::string package,
         std::string item) -> QCoro::Task<void> {
        const auto error = co_await w.removeItem(dbid, package, item);
        if (error)
          Qlog::log().warning("[ATTACH-PICKER] removePreparedAttachment failed: " + *error);
      }(worker_, channel_->dbid, *preparedPackageId_, path.toStdString()),
      [](const std::string& e) {
        Qlog::log().warning("[ATTACH-PICKER] removePreparedAttachment failed: " + e);
      });
}

void AttachmentPickerSheetW::notifyHasSelectionChanged() {
  if (onHasSelectionChanged_) onHasSelectionChanged_(!selectedFiles_.empty());
}

void AttachmentPickerSheetW::handleSend() {
  if (selectedFiles_.empty() || !allFilesValid()) return;
  if (confirmingDiscard_) setConfirmingDiscard(false);
  const QString trimmed = messageField_->toPlainText().trimmed();
  // A message of nothing but white space is passed on as no text at all, not as an empty one.
  const std::optional<std::string> text =
      trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString());
  // Set before the callbacks run: they may destroy the sheet, and its destructor would otherwise
  // give up the package that is just being sent.
  sent_ = true;
  std::vector<std::string> paths, names;
  for (const auto& f : selectedFiles_) {
    paths.push_back(f.path.toStdString());
    names.push_back(f.name.toStdString());
  }
  const AttachmentExportOptions options{imageExportMode_, stripMetadata_, imageResizeOption_};
  // The callbacks may take the sheet down; nothing here is touched after them.
  const auto onSend = onSend_;
  const auto onClose = onClose_;
  const auto package = preparedPackageId_;
  if (onSend) onSend(std::move(paths), std::move(names), text, options, package);
  if (onClose) onClose();
}

void AttachmentPickerSheetW::handleClose() {
  // With files chosen the first press asks the question and the second one leaves. With nothing
  // chosen the sheet closes at once.
  if (!selectedFiles_.empty() && !confirmingDiscard_) {
    setConfirmingDiscard(true);
    messageField_->clearFocus();
    return;
  }
  disposePreparedPackageIfNeeded();
  // Both callbacks are copied before the first one runs, since it may already destroy the sheet
  // and its members with it.
  const auto onSelection = onHasSelectionChanged_;
  const auto onClose = onClose_;
  if (onSelection) onSelection(false);
  if (onClose) onClose();
}

void AttachmentPickerSheetW::disposePreparedPackageIfNeeded() {
  // Called from handleClose() and again from the destructor. sent_ protects a package that was
  // handed over, packageDisposed_ stops a second request, and a sheet that never prepared files
  // has no id.
  if (sent_ || packageDisposed_ || !preparedPackageId_ || preparedPackageId_->empty()) return;
  packageDisposed_ = true;
  // The worker functions and the id are copied into the coroutine, which may outlive the sheet
  // when this runs from the destructor.
  startDetached(
      [](AttachmentPickerWorker w, int64_t dbid, std::string package) -> QCoro::Task<void> {
        const auto error = co_await w.disposePackage(dbid, package);
        if (error) Qlog::log().warning("[ATTACH-PICKER] disposePreparedPackage failed: " + *error);
      }(worker_, channel_->dbid, *preparedPackageId_),
      [](const std::string& e) {
        Qlog::log().warning("[ATTACH-PICKER] disposePreparedPackage failed: " + e);
      });
}

void AttachmentPickerSheetW::setConfirmingDiscard(bool on) {
  // Without a change there is no rebuild, which would replace all the tiles for nothing.
  if (confirmingDiscard_ == on) return;
  confirmingDiscard_ = on;
  rebuild();
}

// ---- thumbnails ----

void AttachmentPickerSheetW::loadPreparedThumb(const QString& path, const std::string& thumbCuid) {
  // Tile building calls this on each rebuild, so repeats must cost nothing. An entry for a
  // finished load stops the request as well, which means a failed load is not tried again while
  // its entry stays.
  if (thumbBytes_.count(path) || thumbFutures_.count(path)) return;
  // The entry must exist before the coroutine starts, because runThumbLoad() picks it up to
  // recognise its own load later.
  thumbFutures_[path] = std::make_shared<ThumbLoad>();
  startDetached(runThumbLoad(path, thumbCuid), [](const std::string& e) {
    Qlog::log().warning("[ATTACH-PICKER] thumbnail load failed: " + e);
  });
}

QCoro::Task<void> AttachmentPickerSheetW::runThumbLoad(QString path, std::string thumbCuid) {
  QPointer<AttachmentPickerSheetW> self(this);
  const auto load = thumbFutures_[path];
  // Stays empty when the call throws, so a failed call ends in the same branch as an answer
  // without bytes.
  std::optional<vessa::Bytes> bytes;
  try {
    bytes = co_await worker_.loadThumbnail(channel_->dbid, thumbCuid);
  } catch (const std::exception& e) {
    if (!self) co_return;
    apsLog().warning(std::string("[ATTACH-PICKER] loadAttachmentThumbnail failed: ") + e.what());
  }
  // Tells buildImagePreview() to stop drawing the spinner; after a failed load the file tile takes
  // its place.
  load->done = true;
  load->bytes = bytes;
  if (!self) co_return;
  // The file may have been removed while the load ran, or removed and added again with a new load.
  // Comparing the entries and not just the path keeps the old answer out of the new tile.
  const auto current = thumbFutures_.find(path);
  if (current == thumbFutures_.end() || current->second != load) co_return;  // removed meanwhile
  const auto file = std::find_if(selectedFiles_.begin(), selectedFiles_.end(),
                                 [&](const auto& f) { return f.path == path; });
  const QString name = file == selectedFiles_.end() ? QString() : file->name;
  const std::string where =
      "file=" + name.toStdString() + ", path=" + path.toStdString() + ", thumbCuid=" + thumbCuid;
  if (!bytes || bytes->empty()) {
    apsLog().fatal("[ATTACH-PICKER] FATAL: prepared thumbnail bytes missing for " + where);
    addThumbErrorAfterFrame(path);
  } else {
    const QByteArray data(reinterpret_cast<const char*>(bytes->data()),
                          static_cast<qsizetype>(bytes->size()));
    // Kept even if the decoding below fails: buildImagePreview() then finds bytes that give no
    // image and draws the file tile without asking the worker again.
    thumbBytes_[path] = data;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A trial decoding that puts the reader's own error text into the log. The picture is thrown
    // away, and buildImagePreview() decodes the bytes again for the tile.
    if (reader.read().isNull()) {
      apsLog().fatal("[ATTACH-PICKER] FATAL: prepared thumbnail decode failed for " + where +
                     ", bytes=" + std::to_string(data.size()) +
                     ", error=" + reader.errorString().toStdString());
      addThumbErrorAfterFrame(path);
    }
  }
  // From the event loop: an answer that came at once must not rebuild inside the rebuild that
  // asked for it.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->rebuild();
      },
      Qt::QueuedConnection);
}

void AttachmentPickerSheetW::addThumbErrorAfterFrame(const QString& path) {
  // An error already recorded has its badge, so no further rebuild is queued.
  if (thumbErrorPaths_.count(path)) return;
  QPointer<AttachmentPickerSheetW> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, path] {
        // The state is tested afresh when the queued call runs: by then the sheet may be gone, the
        // file removed or the error recorded by an earlier call.
        if (!self || self->thumbErrorPaths_.count(path)) return;
        const bool selected = std::any_of(self->selectedFiles_.begin(), self->selectedFiles_.end(),
                                          [&](const auto& f) { return f.path == path; });
        if (!selected) return;
        self->thumbErrorPaths_.insert(path);
        self->rebuild();
      },
      Qt::QueuedConnection);
}

void AttachmentPickerSheetW::showThumbnailErrorInfo(int index) {
  if (index < 0 || index >= static_cast<int>(selectedFiles_.size())) return;
  startDetached(showThumbnailUnavailableDialog(
                    this, thumbnailFormatLabel(selectedFiles_[static_cast<size_t>(index)]),
                    QStringLiteral("The image can still be sent.")),
                {});
}

// ---- the view ----

int AttachmentPickerSheetW::heightForWidth(int width) const {
  // Counts on buildView() having installed a QVBoxLayout; with another kind of layout the cast
  // would be invalid.
  const auto* outer = static_cast<const QVBoxLayout*>(layout());
  const QMargins m = outer->contentsMargins();
  const int inner = width - m.left() - m.right();
  const QLayout* column = body_->layout();
  // The body sits in a scroll area, so its full height is taken from its own layout. The larger of
  // the two values counts, because the square tiles and the options card can need more height at a
  // given width than the hint says.
  const int bodyHeight = std::max(column->sizeHint().height(),
                                  column->hasHeightForWidth() ? column->heightForWidth(inner) : 0);
  // Three rows, namely header, body and buttons, with two gaps between them. A row added to the
  // outer layout has to be counted here too.
  return m.top() + m.bottom() + header_->height() + bodyHeight + send_->sizeHint().height() +
         2 * outer->spacing();
}

QSize AttachmentPickerSheetW::sizeHint() const {
  return {kMaxWidth - 20, heightForWidth(kMaxWidth - 20)};
}

void AttachmentPickerSheetW::buildView() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setMaximumWidth(kMaxWidth);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 14, 6, 12);
  outer->setSpacing(10);

  // 1. Header, cross-fading to the discard question.
  header_ = new AttachmentPickerHeader(this);
  headerFade_ = new AnimationController(kApsHeaderFade, this);
  // rebuild() starts the fade towards 0 or 1, and each step of it arrives here and repaints the
  // header.
  connect(headerFade_, &AnimationController::valueChanged, this, [this](double v) {
    header_->discard = v;
    header_->update();
  });
  outer->addWidget(header_);

  // 2 to 8 scroll.
  auto* body = new QWidget;
  body_ = body;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* channelRow = new QHBoxLayout;
  channelRow->setSpacing(6);
  auto* bubble = new QLabel(body);
  bubble->setPixmap(kitIconPixmap(cs.onSurfaceVariant, 16, apsDrawBubble));
  channelRow->addWidget(bubble);
  channelLine_ = new ElidedPickerLabel(QString::fromStdString(channel_->name()), body);
  channelLine_->setObjectName(QStringLiteral("picker-channel"));
  channelLine_->setStyleSheet(QStringLiteral("color: %1;").arg(cs.onSurfaceVariant.name()));
  channelRow->addWidget(channelLine_, 1);
  column->addLayout(channelRow);

  gridHost_ = new QWidget(body);
  gridHost_->setObjectName(QStringLiteral("picker-grid"));
  grid_ = new QGridLayout(gridHost_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(kApsGap);
  // Equal stretch keeps each column at a third of the width even when the last row holds one or
  // two tiles.
  for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, 1);
  column->addWidget(gridHost_);
  emptyGrid_ = new QWidget(body);
  emptyGrid_->setObjectName(QStringLiteral("picker-empty"));
  emptyGrid_->setAttribute(Qt::WA_StyledBackground, true);
  // The rule is tied to the object name, because a bare border rule would also apply to the labels
  // inside.
  emptyGrid_->setStyleSheet(
      QStringLiteral("#picker-empty { border: 1px solid %1; border-radius: 12px; }")
          .arg(withOpacity(cs.outline, 0.3).name(QColor::HexArgb)));
  emptyGrid_->setFixedHeight(kEmptyGridHeight);
  auto* emptyColumn = new QVBoxLayout(emptyGrid_);
  emptyColumn->addStretch(1);
  auto* clip = new QLabel(emptyGrid_);
  clip->setPixmap(kitIconPixmap(cs.onSurfaceVariant, 36, apsDrawAttachment));
  clip->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(clip);
  auto* none = apsPlain(QStringLiteral("No files selected"), emptyGrid_);
  none->setAlignment(Qt::AlignHCenter);
  none->setStyleSheet(QStringLiteral("color: %1;").arg(cs.onSurfaceVariant.name()));
  emptyColumn->addWidget(none);
  emptyColumn->addStretch(1);
  column->addWidget(emptyGrid_);

  progress_ = new QProgressBar(body);
  progress_->setObjectName(QStringLiteral("picker-progress"));
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  column->addWidget(progress_);

  auto* sizeRow = new QHBoxLayout;
  countLabel_ = apsPlain(QString(), body);
  countLabel_->setObjectName(QStringLiteral("picker-count"));
  sizeLabel_ = apsPlain(QString(), body);
  sizeLabel_->setObjectName(QStringLiteral("picker-size"));
  sizeRow->addWidget(countLabel_);
  sizeRow->addStretch(1);
  sizeRow->addWidget(sizeLabel_);
  column->addLayout(sizeRow);

  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(kApsGap);
  QPointer<AttachmentPickerSheetW> self(this);
  const auto detachedPick = [self](bool images) {
    if (!self) return;
    // Nothing waits for the pick. pick() handles the usual failures itself, and what gets past it
    // is logged here.
    startDetached(images ? self->pickImages() : self->pickDocumentFiles(),
                  [](const auto& e) { Qlog::log().error("[ATTACH-PICKER] " + e); });
  };
  addImages_ = apsButton(apsIcon(cs.primary, 20, apsDrawImage), QStringLiteral("Add Images"),
                         KitButton::Kind::tonal, cs.onSecondaryContainer, cs.secondaryContainer);
  addImages_->setObjectName(QStringLiteral("add-images"));
  connect(addImages_, &QAbstractButton::clicked, this, [detachedPick] { detachedPick(true); });
  addFiles_ = apsButton(apsIcon(cs.primary, 20, apsDrawAttachment), QStringLiteral("Add Files"),
                        KitButton::Kind::tonal, cs.onSecondaryContainer, cs.secondaryContainer);
  addFiles_->setObjectName(QStringLiteral("add-files"));
  connect(addFiles_, &QAbstractButton::clicked, this, [detachedPick] { detachedPick(false); });
  addRow->addWidget(addImages_, 1);
  addRow->addWidget(addFiles_, 1);
  column->addLayout(addRow);

  // An empty host that holds the place of the options card in the column; rebuild() creates the
  // card in it and takes it away again.
  optionsHost_ = new QWidget(body);
  auto* optionsLayout = new QVBoxLayout(optionsHost_);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(optionsHost_);

  messageField_ = new QPlainTextEdit(body);
  messageField_->setObjectName(QStringLiteral("picker-message"));
  messageField_->setPlaceholderText(QStringLiteral("Add a message (optional)"));
  // Tab moves on to the next control instead of putting a tab character into the message.
  messageField_->setTabChangesFocus(true);
  const int line = messageField_->fontMetrics().lineSpacing();
  // The field grows from one line to three: with a line spacing of 17 it lies between 33 and 67
  // pixels high and scrolls beyond that.
  messageField_->setMinimumHeight(line + 16);
  messageField_->setMaximumHeight(3 * line + 16);
  column->addWidget(messageField_);
  column->addStretch(1);

  outer->addWidget(StdWidgetz::plainScrollArea(body, QStringLiteral("picker-scroll")), 1);

  // The two buttons outside the scrolling part.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ = apsButton({}, QStringLiteral("Cancel"), KitButton::Kind::outlined, cs.onSurface, {});
  confirmCancel_ =
      apsButton({}, QStringLiteral("Are you sure?"), KitButton::Kind::outlined, cs.error, {}, true);
  // Both buttons share the object name and the handler, and rebuild() shows exactly one of them. A
  // lookup by name has to allow for the hidden one.
  for (KitButton* b : {cancel_, confirmCancel_}) {
    b->setObjectName(QStringLiteral("picker-cancel"));
    connect(b, &QAbstractButton::clicked, this, [self] {
      if (self) self->handleClose();
    });
  }
  send_ = apsButton(apsIcon(cs.onPrimary, 18, apsDrawSend), QStringLiteral("Send"),
                    KitButton::Kind::filled, cs.onPrimary, cs.primary);
  send_->setObjectName(QStringLiteral("picker-send"));
  connect(send_, &QAbstractButton::clicked, this, [self] {
    if (self) self->handleSend();
  });
  buttons->addWidget(cancel_, 1);
  buttons->addWidget(confirmCancel_, 1);
  buttons->addWidget(send_, 1);
  outer->addLayout(buttons);
}

// Brings the widgets in line with the fields and may be called at any time after buildView(). It
// replaces all the tiles, so a pointer to a tile does not outlast it.
void AttachmentPickerSheetW::rebuild() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  header_->title = headerText();
  header_->setProperty("showsDiscard", confirmingDiscard_);
  const double discard = confirmingDiscard_ ? 1.0 : 0.0;
  // A rebuild with the header already at its target starts no new fade.
  if (headerFade_->value() != discard)
    headerFade_->animateTo(discard, QEasingCurve(QEasingCurve::InOutQuad));
  header_->update();

  // Cancel reads "Are you sure?" in bold error colour while the question stands.
  cancel_->setVisible(!confirmingDiscard_);
  confirmCancel_->setVisible(confirmingDiscard_);
  send_->setText(sendLabel());
  send_->setEnabled(canSend());

  countLabel_->setText(QStringLiteral("%1 / %2 files").arg(selectedFiles_.size()).arg(kMaxFiles));
  // A total of exactly the limit is not marked as over, although canAddMore() already refuses
  // further files at that point.
  const bool over = totalSize() > kMaxTotalBytes;
  sizeLabel_->setText(totalSizeDisplay() + QStringLiteral(" / 100MB"));
  sizeLabel_->setProperty("overLimit", over);
  sizeLabel_->setStyleSheet(
      over ? QStringLiteral("color: %1; font-weight: bold;").arg(cs.error.name())
           : QStringLiteral("color: %1;").arg(cs.onSurfaceVariant.name()));

  addImages_->setEnabled(canAddImages());
  addFiles_->setEnabled(canAddFiles());
  const auto selecting = [&](KitButton* b, AttachmentPickerIntent intent, const QString& label) {
    // isPicking_ turns both buttons off, while the intent tells which of them reads
    // "Selecting...".
    const bool running = isPicking_ && pickerIntent_ == intent;
    b->setText(running ? QStringLiteral("Selecting...") : label);
    // Compared with the button's present state first, so a rebuild during the pick keeps the
    // running spinner instead of making another.
    if (running != b->isProcessing())
      b->setProcessing(running, running ? new ApsSpinner(18, b) : nullptr);
  };
  selecting(addImages_, AttachmentPickerIntent::images, QStringLiteral("Add Images"));
  selecting(addFiles_, AttachmentPickerIntent::files, QStringLiteral("Add Files"));

  // The options card, kept across rebuilds so that an opened row stays open.
  if (hasSelectedImages() && optionsCard_) {
    optionsCard_->setValues(imageExportMode_, stripMetadata_, imageResizeOption_,
                            hasSelectedHeicHeif());
  } else if (hasSelectedImages()) {
    // The callbacks read and write this sheet's fields; they are made once with the card.
    QPointer<AttachmentPickerSheetW> self(this);
    MediaExportOptionAccess access;
    // A callback that runs after the sheet is gone reads a default value and writes nothing.
    access.mode = [self] { return self ? self->imageExportMode_ : MediaImageExportMode{}; };
    access.resize = [self] { return self ? self->imageResizeOption_ : MediaImageResizeOption{}; };
    access.strip = [self] { return self && self->stripMetadata_; };
    access.setMode = [self](MediaImageExportMode v) {
      if (self) self->imageExportMode_ = v;
    };
    access.setResize = [self](MediaImageResizeOption v) {
      if (self) self->imageResizeOption_ = v;
    };
    access.setStrip = [self](bool v) {
      if (self) self->stripMetadata_ = v;
    };
    access.rebuild = [self] {
      if (self) self->rebuild();
    };
    const MediaExportOptionCallbacks cb = buildMediaExportOptionCallbacks(std::move(access));
    ImageExportOptionsCardW::Options o;
    o.imageExportMode = imageExportMode_;
    o.stripMetadata = stripMetadata_;
    o.imageResizeOption = imageResizeOption_;
    o.onImageExportModeChanged = cb.onImageExportModeChanged;
    o.onStripMetadataChanged = cb.onStripMetadataChanged;
    o.onImageResizeOptionChanged = cb.onImageResizeOptionChanged;
    o.collapsible = true;
    o.showHeicExportMode = hasSelectedHeicHeif();
    optionsCard_ = new ImageExportOptionsCardW(std::move(o), optionsHost_);
    optionsHost_->layout()->addWidget(optionsCard_);
  } else if (optionsCard_) {
    // The deletion waits for the event loop, but the pointer is cleared now. The next image then
    // gets a new card made from the sheet's current values.
    optionsCard_->hide();
    optionsCard_->deleteLater();
    optionsCard_ = nullptr;
  }
  optionsHost_->setVisible(optionsCard_ != nullptr);

  rebuildGrid();
  updateProgressBar();
}

void AttachmentPickerSheetW::updateProgressBar() {
  const auto record = preparedPackageId_
                          ? channel_->getAttachmentTransferProgress(preparedPackageId_)
                          : std::nullopt;
  // The bar also shows during a preparation that has no transfer record yet.
  progress_->setVisible(isPreparing_ || record.has_value());
  // The test for a total of at least 1 prevents a division by zero. With 3 of 12 transferred the
  // value is 0.25 and the bar stands at 250 of 1000.
  const double value =
      record && record->total >= 1 ? double(record->transferred) / double(record->total) : 0.0;
  // No record, nothing transferred yet and a value above 1 all give the busy display, which
  // QProgressBar shows when both ends of its range are 0.
  if (!record || value <= 0 || value > 1) {
    progress_->setRange(0, 0);  // running without a value
  } else {
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(value * 1000));
  }
}

void AttachmentPickerSheetW::rebuildGrid() {
  for (const auto& tile : tiles_) {
    if (!tile) continue;
    grid_->removeWidget(tile);
    // Leaving the layout does not remove the tile from its parent, so it would stay visible on top
    // of the new tiles until it is deleted.
    tile->hide();
    tile->deleteLater();  // a tile's own button may be the caller
  }
  tiles_.clear();
  emptyGrid_->setVisible(selectedFiles_.empty());
  gridHost_->setVisible(!selectedFiles_.empty());
  for (int i = 0; i < static_cast<int>(selectedFiles_.size()); ++i) {
    QWidget* tile = buildTile(i);
    // Rows of three: index 4 goes to row 1, column 1.
    grid_->addWidget(tile, i / 3, i % 3);
    tiles_.emplace_back(tile);
  }
}

// Gives null for a path without a tile; the result holds until the next rebuild of the grid.
QWidget* AttachmentPickerSheetW::tileFor(const QString& path) const {
  for (const auto& tile : tiles_)
    if (tile && tile->property("path").toString() == path) return tile;
  return nullptr;
}

QWidget* AttachmentPickerSheetW::buildTile(int index) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const SelectedAttachment& file = selectedFiles_[static_cast<size_t>(index)];
  const bool tooLarge = file.size > kMaxTotalBytes;
  auto* tile = new ApsTile(tooLarge, gridHost_);
  tile->setProperty("path", file.path);
  tile->content = pickerMode_ == AttachmentPickerMode::images ? buildImagePreview(file, tile)
                                                              : apsFileTile(file.name, tile);
  QPointer<AttachmentPickerSheetW> self(this);
  // Held by value in the callbacks, because `file` refers into a vector that changes when files
  // are added or removed.
  const QString path = file.path;
  // Finds the position at the moment of the click and not when the tile is built. When the first
  // of three files goes, the last one moves from index 2 to 1.
  const auto indexOf = [self, path]() -> int {
    if (!self) return -1;
    const auto& files = self->selectedFiles_;
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == path; });
    return it == files.end() ? -1 : static_cast<int>(it - files.begin());
  };
  auto* remove = new ApsRemoveButton(tile);
  connect(remove, &QAbstractButton::clicked, this, [self, indexOf] {
    if (self) self->removeFile(indexOf());
  });
  tile->remove = remove;
  if (tooLarge) {
    auto* label = apsTileLabel(QStringLiteral("Too large"), cs.error, tile);
    label->setObjectName(QStringLiteral("too-large"));
    // The later declaration wins over the rounded corners from apsTileLabel(), as this strip spans
    // the tile from side to side.
    label->setStyleSheet(label->styleSheet() + QStringLiteral("border-radius: 0px;"));
    tile->bottomWide = label;
  } else {
    auto* label = apsTileLabel(file.sizeDisplay(), QColor(0, 0, 0, 160), tile);
    label->setObjectName(QStringLiteral("tile-size"));
    tile->bottomLeft = label;
  }
  if (pickerMode_ == AttachmentPickerMode::images && thumbErrorPaths_.count(file.path)) {
    tile->badge = new ThumbnailErrorBadgeW(
        [self, indexOf] {
          if (self) self->showThumbnailErrorInfo(indexOf());
        },
        tile);
  }
  // The content fills the whole inside of the frame, so it has to lie under the remove button, the
  // label and the badge.
  tile->content->lower();
  return tile;
}

QWidget* AttachmentPickerSheetW::buildImagePreview(const SelectedAttachment& file,
                                                   QWidget* parent) {
  const auto centred = [parent](QWidget* inner) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    // Adding the widget to the layout makes the box its parent, which is why the spinners below
    // can be created without one.
    l->addWidget(inner, 0, Qt::AlignCenter);
    return box;
  };
  const auto state = previewStates_.find(file.path);
  // A file without a state has been added but not yet handed to the worker; it is drawn as loading
  // too.
  if (state == previewStates_.end() || state->second.isLoading)
    return centred(new ApsSpinner(20, nullptr));
  const auto& thumb = state->second.thumbCuid;
  // The worker has answered but gave no thumbnail, so there is nothing to load.
  if (!thumb || thumb->empty()) return apsFileTile(file.name, parent);
  if (const auto bytes = thumbBytes_.find(file.path); bytes != thumbBytes_.end()) {
    QImage image = QImage::fromData(bytes->second);
    if (image.isNull()) return apsFileTile(file.name, parent);  // logged when it was loaded
    return new ApsThumb(std::move(image), parent);
  }
  loadPreparedThumb(file.path, *thumb);
  // Looked up after the call above, because the load may finish within it. A finished load without
  // usable bytes leaves the file tile standing; after a good one the queued rebuild puts the
  // picture there.
  const auto load = thumbFutures_.find(file.path);
  if (load != thumbFutures_.end() && load->second->done) return apsFileTile(file.name, parent);
  return centred(new ApsSpinner(20, nullptr));
}
