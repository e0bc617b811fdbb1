/*
 * Shows one attachment message as a bubble with a reaction strip along its outer edge. The
 * constructor and updateMessage start loadAttachments, which takes the record from the message or
 * asks the background worker for it, and then calls rebuild. rebuild discards the old content,
 * picks one Content state from the loading flag, the error, the record and the live progress, and
 * creates its widgets; layoutChildren places them with the same height functions that
 * heightForWidth uses. When the needed height changes, sizeMayHaveChanged notifies the owner
 * through a queued call. Heights are cached per width, so a change of content has to reset the
 * caches.
 */
#include "app/widget_chatz/chat_attachment_w.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/reaction_bar.h"
#include "app/widgetz/attachment_export.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"

namespace {

constexpr int kCawPad = 8;
// The side of the bubble that holds the reaction strip gives up the strip's width plus 6 pixels of
// air; the other side gets only kCawPad.
constexpr int kCawStripPad = ReactionBarW::kWidth + 6;
constexpr int kCawMaxBubble = 420;
constexpr int kCaptionPx = 15;

// Whether two records show the same thing (ids and statuses).
bool cawSameRecord(const MsgDataAttachments& a, const MsgDataAttachments& b) {
  // The cancelled flag counts too, because it alone switches the progress view between its failed
  // and cancelled looks.
  if (a.items.size() != b.items.size() || a.cancelled != b.cancelled) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    const AttachmentMeta &x = a.items[i], &y = b.items[i];
    if (x.fileCuid != y.fileCuid || x.thumbCuid != y.thumbCuid || x.status != y.status ||
        x.originalName != y.originalName)
      return false;
  }
  return true;
}

// The width of the content inside the bubble of a row this wide.
int cawInnerWidth(int width) {
  // This must stay the same formula as in bubbleRectFor, or the content would not fit the painted
  // bubble. A row 400 wide gives a bubble of 360; at 500 the share would be 450, so the cap of 420
  // applies.
  const int bubble = std::min(int(width * ChatAttachmentW::kMaxBubbleShare), kCawMaxBubble);
  // A very narrow row would give zero or less here, and the tile and text measuring needs a
  // positive width.
  return std::max(1, bubble - kCawPad - kCawStripPad);
}

void cawDetachedError(const std::string& e) { Qlog::log().error("[ATTACH-W] " + e); }

// The progress ring: a faint track and, for a known fraction, its arc; without a fraction (0)
// a quarter arc stands for the spinning; a failure shows only its sign, without a ring.
class CawRing final : public QLabel {
 public:
  static constexpr int kSide = 64;
  static constexpr int kStroke = 4;

  CawRing(std::optional<double> fraction, QColor color, QWidget* parent)
      : QLabel(parent), fraction_(fraction), color_(color) {
    setObjectName(QStringLiteral("progress-ring"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFixedSize(kSide, kSide);
    // The text colour goes through the palette, so the sign or percentage in the middle matches
    // the arc.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (fraction_) {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      // A pen draws centred on its path, so the box shrinks by half the stroke on each side. With
      // 64 and 4 the circle is 60 across and its outer edge just touches the widget's border.
      const QRectF box =
          QRectF(rect()).adjusted(kStroke / 2.0, kStroke / 2.0, -kStroke / 2.0, -kStroke / 2.0);
      QColor track = color_;
      track.setAlpha(50);
      p.setPen(QPen(track, kStroke));
      p.drawEllipse(box);
      // Qt counts arc angles in sixteenths of a degree, and negative spans run clockwise. A
      // fraction of 0.5 starts at 1440 and spans -2880, half the circle; values above 1 are cut to
      // a full circle.
      const double shown = *fraction_ > 0 ? std::clamp(*fraction_, 0.0, 1.0) : 0.25;
      p.setPen(QPen(color_, kStroke, Qt::SolidLine, Qt::RoundCap));
      // From twelve o'clock, clockwise.
      p.drawArc(box, 90 * 16, -int(std::lround(shown * 360 * 16)));
    }
    // The label paints last, so its text lies over the ring.
    QLabel::paintEvent(e);
  }

 private:
  std::optional<double> fraction_;
  QColor color_;
};

QLabel* cawWrapped(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- derived values ----

bool ChatAttachmentWState::hasOnlyImages(const MsgDataAttachments& a) {
  // all_of is true for an empty list, so the empty record is ruled out first.
  return !a.items.empty() &&
         std::all_of(a.items.begin(), a.items.end(),
                     [](const AttachmentMeta& m) { return m.mimeType.rfind("image/", 0) == 0; });
}

bool ChatAttachmentWState::hasActiveTransfers(const MsgDataAttachments& a) {
  return std::any_of(a.items.begin(), a.items.end(), [](const AttachmentMeta& m) {
    // A pending file counts as active although nothing of it has moved yet.
    return m.status == AttachmentStatus::pending || m.status == AttachmentStatus::transferring;
  });
}

bool ChatAttachmentWState::hasFailedTransfer(const MsgDataAttachments& a) {
  // One failed file beside one still transferring is not a failure yet; the row reports it only
  // once no file is pending or transferring.
  return a.hasErrors() && !hasActiveTransfers(a);
}

bool ChatAttachmentWState::isProcessing(const MsgDataAttachments& a,
                                        const std::optional<AttachmentTransferProgress>& p) {
  // Live progress that says complete outranks the record, whose statuses may still read pending.
  // Without this early exit the row would stay in the progress view until a newer record arrived.
  if (p && p->status == attachmentStatusIndex(AttachmentStatus::complete)) return false;
  return hasActiveTransfers(a) || hasFailedTransfer(a);
}

double ChatAttachmentWState::overallProgress(const MsgDataAttachments& a,
                                             const std::optional<AttachmentTransferProgress>& p) {
  if (a.items.empty()) return 0;
  // Live counts win over the record when there are any. A total below 1 gives 0 instead of a
  // division by zero; 3 of 4 gives 0.75.
  if (p) return p->total < 1 ? 0.0 : double(p->transferred) / double(p->total);
  // Without live counts the share of finished files stands in: one complete file out of four gives
  // 0.25, whatever the sizes of the files.
  const auto done = std::count_if(a.items.begin(), a.items.end(), [](const AttachmentMeta& m) {
    return m.status == AttachmentStatus::complete;
  });
  return double(done) / double(a.items.size());
}

bool ChatAttachmentWState::hasMessageText(const std::string& caption, const MsgDataAttachments* a) {
  if (caption.empty()) return false;
  // A caption that only repeats the first file's name, or starts with the image_picker_ prefix, is
  // a file name and not something to show. Without a record the name cannot be compared, so every
  // non-empty caption counts as text.
  if (a && !a->items.empty())
    return caption != a->items.front().originalName && caption.rfind("image_picker_", 0) != 0;
  return true;
}

int ChatAttachmentWState::gridColumns(size_t imageCount) {
  if (imageCount <= 1) return 1;
  return imageCount > 4 ? 3 : 2;
}

int ChatAttachmentWState::tileSide(int panelWidth, int columns) {
  // The gaps lie only between columns: a panel of 300 with 3 columns loses 16 and gives tiles of
  // 94, rounded down.
  return std::max(1, (panelWidth - (columns - 1) * ChatAttachmentW::kGap) / columns);
}

int ChatAttachmentWState::gridHeight(size_t imageCount, int innerWidth) {
  const int n = int(imageCount);
  const int cols = gridColumns(imageCount);
  // The panel keeps a gap on every side of the grid, so two gaps leave the width here and two are
  // added to the height below. Five images in 300 give a panel of 284, 3 columns, tiles of 89, 2
  // rows, and a height of 2 * 89 + 8 + 16 = 202.
  const int side = tileSide(innerWidth - 2 * ChatAttachmentW::kGap, cols);
  // Rounds up, so a last row that is only partly filled still gets its height; no images still
  // take one row.
  const int rows = std::max(1, (n + cols - 1) / cols);
  return rows * side + (rows - 1) * ChatAttachmentW::kGap + 2 * ChatAttachmentW::kGap;
}

QString ChatAttachmentWState::fileCountText(size_t count) {
  return QString::number(count) + QStringLiteral(" file") + (count >= 2 ? QStringLiteral("s") : "");
}

// ---- the row ----

ChatAttachmentW::ChatAttachmentW(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
                                 AttachmentProgressCallback onShowProgress,
                                 AttachmentExportCallback onExport, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      channel_(std::move(channel)),
      onShowProgress_(std::move(onShowProgress)),
      onExport_(std::move(onExport)) {
  setObjectName(QStringLiteral("message-body"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QColor tint = message_->me && cs.tertiary ? *cs.tertiary : cs.secondary;
  tint.setAlpha(60);
  // The strip has to exist before the load starts, because rebuild reaches layoutChildren, which
  // uses strip_ without a null test. It is given the members, since the parameters have already
  // been moved from.
  strip_ = new ReactionBarW(message_, channel_, message_->me, tint, this);
  startDetached(loadAttachments(), cawDetachedError);
}

ChatAttachmentW::~ChatAttachmentW() = default;

std::optional<std::string> ChatAttachmentW::transferKey() const {
  const std::optional<std::string> key = message_->msgData.content2();
  // An empty key is treated like a missing one, so that callers have a single case for "no
  // transfer known".
  if (!key || key->empty()) return std::nullopt;
  return key;
}

std::optional<AttachmentTransferProgress> ChatAttachmentW::progress() const {
  const auto key = transferKey();
  if (!key || !channel_) return std::nullopt;
  return channel_->getAttachmentTransferProgress(*key);
}

void ChatAttachmentW::updateMessage(MsgDataUIPtr message) {
  // The time stamps have to be compared before message_ is replaced, as the old message is gone
  // afterwards.
  const bool sameTime = message->msgData.timestampMillis() == message_->msgData.timestampMillis();
  message_ = std::move(message);
  if (!sameTime) {
    startDetached(loadAttachments(), cawDetachedError);
  } else if (message_->attachments) {
    // Only a changed record is taken over again. With an equal one a rebuild is enough, and it
    // also picks up live progress, which is read anew each time.
    if (!attachments_ || !cawSameRecord(*attachments_, *message_->attachments))
      startDetached(loadAttachments(), cawDetachedError);
    else
      rebuild();
  } else if (attachments_ && !loading_) {
    startDetached(loadAttachments(), cawDetachedError);
  } else {
    // Reached while a load is running or when no record was ever obtained. It only redraws, so a
    // load that failed is not repeated by every update of the same message.
    rebuild();
  }
}

QCoro::Task<void> ChatAttachmentW::loadAttachments() {
  if (loadInFlight_) co_return;
  if (message_->attachments) {
    // The row keeps its own copy. updateMessage can therefore still tell what is on screen from
    // what the message holds, even if the message's record is changed in place.
    attachments_ = std::make_shared<const MsgDataAttachments>(*message_->attachments);
    loading_ = false;
    error_.reset();
    rebuild();
    co_return;
  }
  // The row may be deleted while the coroutine waits for the worker. After the wait no member may
  // be touched until this pointer has been checked.
  QPointer<ChatAttachmentW> self(this);
  loading_ = true;
  error_.reset();
  loadInFlight_ = true;
  rebuild();
  // The local pointer ties the result to the message it was requested for, and keeps that message
  // usable when the row is gone by then.
  const MsgDataUIPtr message = message_;
  std::shared_ptr<const MsgDataAttachments> got;
  std::optional<std::string> failure;
  try {
    if (!channel_) throw std::runtime_error("no chat space");
    ProcMain* proc = AppState::instance().getProcInitSafe();
    if (!proc) throw std::runtime_error("the background worker is not running");
    got = co_await proc->loadAttachments(channel_->dbid, message->msgData.timestampMillis());
    // Caching happens before the check of self, so the fetched record is kept for a later row even
    // if this one was deleted meanwhile.
    if (got) message->attachments = *got;
  } catch (const std::exception& e) {
    // The cause goes to the log only; the row shows a fixed text.
    failure = e.what();
  }
  if (failure) Qlog::log().error("[ATTACH-W] Failed to load attachments: " + *failure + "\n");
  if (!self) co_return;
  loadInFlight_ = false;
  loading_ = false;
  if (failure) {
    error_ = QStringLiteral("Failed to load attachments");
  } else {
    // A load without an error may still bring no record. attachments_ is then null, and rebuild
    // shows "No attachments" in the error view.
    attachments_ = got;
  }
  rebuild();
}

void ChatAttachmentW::showProgressSheet() {
  if (!attachments_) return;
  if (!onShowProgress_) {
    Qlog::log().warning("[ATTACH-W] No onShowProgress callback - cannot show progress sheet");
    return;
  }
  onShowProgress_(*attachments_, transferKey(), message_);
}

QStringList ChatAttachmentW::shownTexts() const {
  QStringList out;
  if (!inner_) return out;
  // The search goes through all levels, so the labels inside file cards are found too. Labels
  // whose object name begins with "sign" are symbols, not texts, and the caption is added
  // separately because it is not a child of inner_.
  for (const QLabel* l : inner_->findChildren<QLabel*>())
    if (!l->text().isEmpty() && l->isVisibleTo(inner_) && !l->objectName().startsWith("sign"))
      out << l->text();
  if (caption_) out << caption_->text();
  return out;
}

std::vector<QRect> ChatAttachmentW::tileRects() const {
  std::vector<QRect> out;
  for (const auto* t : tiles_) out.push_back(t->geometry());
  return out;
}

void ChatAttachmentW::rebuild() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const bool own = message_->me;
  const QColor ink = own ? cs.onPrimaryContainer : cs.onSurface;
  // Tiles and file cards are children of inner_ and die with it, so their vectors must be cleared
  // below. The caption and its measuring twin are children of the row itself and need their own
  // deletes.
  delete inner_;
  inner_ = nullptr;
  delete caption_;
  caption_ = nullptr;
  delete captionMeasure_;
  captionMeasure_ = nullptr;
  // No real width equals -1, so the next request measures again.
  captionHeight_ = rowHeight_ = {-1, 0};
  tiles_.clear();
  fileRows_.clear();
  inner_ = new QWidget(this);
  inner_->setObjectName(QStringLiteral("attachment-content"));
  const auto p = progress();
  const MsgDataAttachments* a = attachments_.get();
  // The order of the cases matters: loading hides an older record, an error or missing record is
  // settled before a is dereferenced, and unfinished transfers come before the grid and the cards,
  // which are for files at hand.
  if (loading_) {
    content_ = Content::loading;
    auto* l = new QVBoxLayout(inner_);
    auto* spin = attachmentLabel(QStringLiteral("\u21BB"), inner_, cs.primary, 18);
    spin->setObjectName(QStringLiteral("sign-spinner"));
    spin->setAlignment(Qt::AlignCenter);
    l->addWidget(spin);
  } else if (error_ || !a) {
    content_ = Content::error;
    auto* l = new QHBoxLayout(inner_);
    auto* sign = attachmentLabel(QStringLiteral("\u2327"), inner_, cs.error, 20);
    sign->setObjectName(QStringLiteral("sign-broken"));
    l->addWidget(sign);
    l->addWidget(cawWrapped(attachmentLabel(error_.value_or(QStringLiteral("No attachments")),
                                            inner_, cs.error, 14)),
                 1);
  } else if (ChatAttachmentWState::isProcessing(*a, p)) {
    content_ = Content::progress;
    auto* l = new QVBoxLayout(inner_);
    l->setAlignment(Qt::AlignHCenter);
    const bool failed = ChatAttachmentWState::hasFailedTransfer(*a);
    // The person's own cancel reads as such, never as a failure.
    const bool cancelled = failed && a->cancelled;
    // At exactly 0 the picture sign is shown instead of "0%", and the ring draws its quarter arc;
    // 0.756 reads as "76%".
    const double overall = ChatAttachmentWState::overallProgress(*a, p);
    QString ring;
    if (cancelled)
      ring = QStringLiteral("\u2715");
    else if (failed)
      ring = QStringLiteral("\u26A0");
    else if (overall > 0)
      ring = QString::number(std::lround(overall * 100)) + u'%';
    else
      ring = QStringLiteral("\U0001F5BC");
    const QColor ringColor = cancelled ? ink : failed ? cs.error : own ? ink : cs.primary;
    // A failure or a cancel passes no fraction, which leaves out the ring and keeps the larger
    // sign alone.
    auto* r =
        new CawRing(failed ? std::nullopt : std::optional<double>(overall), ringColor, inner_);
    r->setText(ring);
    QFont f = r->font();
    f.setPixelSize(failed ? 34 : 18);
    f.setWeight(QFont::Bold);
    r->setFont(f);
    l->addWidget(r, 0, Qt::AlignHCenter);
    // A cancel outranks the live label, which may still describe the transfer; without live
    // progress the number of files is shown.
    const QString phase = cancelled ? QStringLiteral("Cancelled")
                          : p       ? QString::fromStdString(p->label)
                                    : ChatAttachmentWState::fileCountText(a->items.size());
    auto* ph = cawWrapped(attachmentLabel(phase, inner_, ink, 14, 500));
    ph->setAlignment(Qt::AlignCenter);
    l->addWidget(ph);
    // The small lines read on the bubble, whose colour may be close to the error's or the
    // outline's.
    const QColor bubble = composeOver(own ? cs.primaryContainer : cs.surfaceContainerHighest,
                                      ThemeFactory::current().scaffoldBackground);
    if (failed && !cancelled) {
      auto* f = attachmentLabel(QStringLiteral("Transfer failed"), inner_,
                                readableTextColor(cs.error, {bubble}), 12);
      f->setAlignment(Qt::AlignCenter);
      l->addWidget(f);
    }
    auto* tap = attachmentLabel(QStringLiteral("Tap for details"), inner_,
                                readableTextColor(cs.outline, {bubble}), 12);
    tap->setAlignment(Qt::AlignCenter);
    l->addWidget(tap);
    // The hand cursor covers the same area in which mouseReleaseEvent accepts a tap.
    inner_->setCursor(Qt::PointingHandCursor);
  } else if (a->items.empty()) {
    content_ = Content::empty;
    auto* l = new QHBoxLayout(inner_);
    l->addWidget(attachmentLabel(QStringLiteral("No attachments"), inner_, cs.outline, 14));
  } else if (ChatAttachmentWState::hasOnlyImages(*a)) {
    content_ = Content::grid;  // on the black panel that paintEvent draws under it
    for (size_t i = 0; i < a->items.size(); ++i) {
      // Each tile gets the whole list and its own index besides its own record. There is no layout
      // here: layoutChildren sets the tiles' places, and gridHeight supplies the height.
      tiles_.push_back(new ChatAttachmentThumbnailW(a->items[i], channel_, a->items, int(i),
                                                    onExport_, nullptr, inner_));
    }
  } else {
    content_ = Content::files;
    auto* l = new QVBoxLayout(inner_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    for (const AttachmentMeta& m : a->items) {
      auto* row = new ChatAttachmentFileRowW(m, message_, channel_, onExport_, inner_);
      // The card's callback holds a guarded pointer, so a call that comes after the row's end does
      // nothing.
      QPointer<ChatAttachmentW> self(this);
      row->setOnSizeChanged([self] {
        if (self) self->sizeMayHaveChanged();
      });
      fileRows_.push_back(row);
      l->addWidget(row);
    }
  }
  // The caption belongs to the finished views only. While a transfer runs or has failed it stays
  // out, and the height functions see this from caption_ being null.
  const bool captionShown = (content_ == Content::grid || content_ == Content::files) &&
                            ChatAttachmentWState::hasMessageText(message_->msgData.content(), a);
  if (captionShown) {
    caption_ = cawWrapped(attachmentLabel(QString::fromStdString(message_->msgData.content()), this,
                                          ink, kCaptionPx));
    caption_->setObjectName(QStringLiteral("attachment-caption"));
    caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The twin needs the same text, font size, wrapping and interaction flags as the caption,
    // otherwise its measured height would not fit the label on screen.
    captionMeasure_ = cawWrapped(attachmentLabel(caption_->text(), this, ink, kCaptionPx));
    captionMeasure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    captionMeasure_->setVisible(false);
  }
  // Children added to a widget that is already visible stay hidden until they are shown
  // explicitly.
  inner_->show();
  if (caption_) caption_->show();
  updateGeometry();
  // The row may keep its size, in which case no resize event would place the new children.
  layoutChildren();
  update();
  sizeMayHaveChanged();
}

void ChatAttachmentW::sizeMayHaveChanged() {
  rowHeight_ = {-1, 0};  // a file card's preview came in
  // Only for a record at hand: a row built anew takes it from the message at once, so the new
  // height holds (a failed or empty load would start loading again, and again).
  if (!onSizeChanged_ || width() <= 0 || !attachments_ || !message_->attachments) return;
  const int h = heightForWidth(width());
  // The first check takes the height the row actually has as its basis; from then on the last
  // reported height counts.
  if (laidOutHeight_ < 0) laidOutHeight_ = height();
  if (h == laidOutHeight_) return;
  // Stored before the call, so that one change is reported once: going from 300 to 340 posts one
  // call, and a further check that still finds 340 posts none.
  laidOutHeight_ = h;
  QPointer<ChatAttachmentW> self(this);
  // The call is queued because the owner may delete this row in response, while rebuild or a
  // card's callback is still running further up the stack.
  QMetaObject::invokeMethod(
      this,
      [self] {
        // The list builds this row anew: nothing touches it after the call.
        if (self && self->onSizeChanged_) {
          // The copy keeps the function alive while it runs, even when it destroys the row and
          // with it the member.
          const auto call = self->onSizeChanged_;
          call();
        }
      },
      Qt::QueuedConnection);
}

QRect ChatAttachmentW::bubbleRectFor(int width, int height) const {
  const int w = std::min(int(width * kMaxBubbleShare), kCawMaxBubble);
  // Own messages sit at the right: in a row of 400 the bubble is 360 wide and starts at 40.
  const int x = message_->me ? width - w : 0;
  return QRect(x, 0, w, height);
}

int ChatAttachmentW::contentHeightFor(int innerWidth) const {
  int h = 0;
  switch (content_) {
    case Content::loading:
      // The padding is taken off because heightForWidth and the bubble count it separately: 80
      // leaves 64.
      return kLoadingHeight - 2 * kCawPad;
    case Content::grid:
      h = ChatAttachmentWState::gridHeight(tiles_.size(), innerWidth);
      break;
    default:
      h = inner_ && inner_->layout() ? inner_->layout()->totalHeightForWidth(innerWidth) : 40;
      // A layout without any wrapping content has no height that depends on the width, so its size
      // hint is used instead.
      if (inner_ && inner_->layout() && !inner_->layout()->hasHeightForWidth())
        h = inner_->layout()->sizeHint().height();
  }
  // The caption lies outside inner_, so its height and the gap above it are added here and
  // subtracted again in layoutChildren.
  if (caption_) h += kCawPad + captionLabelHeight(innerWidth);
  return h;
}

int ChatAttachmentW::captionLabelHeight(int innerWidth) const {
  if (!captionMeasure_) return 0;
  if (captionHeight_.first != innerWidth)
    captionHeight_ = {innerWidth, captionMeasure_->heightForWidth(innerWidth)};
  return captionHeight_.second;
}

int ChatAttachmentW::likelyHeightFor(int width, int captionHeight) {
  // For one image the grid is as high as it is wide: an inner width of 300 gives a tile of 284
  // plus 16, so 316 with the padding. A caption 40 high makes it 364.
  int h = ChatAttachmentWState::gridHeight(1, cawInnerWidth(width)) + 2 * kCawPad;
  if (captionHeight > 0) h += kCawPad + captionHeight;
  return std::max(h, kLoadingHeight);
}

int ChatAttachmentW::captionHeightFor(int innerWidth) const {
  const std::string& caption = message_->msgData.content();
  // Before the record is in, a caption that is really the file's name cannot be recognised, so
  // room is kept for any non-empty text.
  if (!ChatAttachmentWState::hasMessageText(caption, attachments_.get())) return 0;
  // As the caption's label measures itself: its font, wrapped at words.
  QFont f = font();
  f.setPixelSize(kCaptionPx);
  f.setWeight(QFont::Normal);
  // The rectangle is so tall that only its width limits the text.
  return QFontMetrics(f)
      .boundingRect(QRect(0, 0, innerWidth, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap,
                    QString::fromStdString(caption))
      .height();
}

int ChatAttachmentW::heightForWidth(int width) const {
  // The cached height holds until rebuild or sizeMayHaveChanged resets it.
  if (rowHeight_.first == width) return rowHeight_.second;
  const int innerW = cawInnerWidth(width);
  // While loading, the row asks for the room the finished content will probably need, not for the
  // low bubble it paints.
  const int h = content_ == Content::loading ? likelyHeightFor(width, captionHeightFor(innerW))
                                             : contentHeightFor(innerW) + 2 * kCawPad;
  rowHeight_ = {width, h};
  return h;
}

int ChatAttachmentW::bubbleHeight() const {
  return content_ == Content::loading ? std::min(height(), kLoadingHeight) : height();
}

QRect ChatAttachmentW::bubbleRect() const { return bubbleRectFor(width(), bubbleHeight()); }

QSize ChatAttachmentW::sizeHint() const {
  const int w = width() > 0 ? width() : 360;
  return {w, heightForWidth(w)};
}

void ChatAttachmentW::layoutChildren() {
  if (width() <= 0) return;
  const QRect b = bubbleRect();
  const bool own = message_->me;
  // The strip takes the right edge of an own bubble and the left edge of the others, so the
  // content begins after the narrow padding or after the strip.
  const int left = b.left() + (own ? kCawPad : kCawStripPad);
  const int innerW = cawInnerWidth(width());
  int y = kCawPad;
  int contentH = contentHeightFor(innerW) - (caption_ ? kCawPad + captionLabelHeight(innerW) : 0);
  if (inner_) {
    inner_->setGeometry(left, y, innerW, contentH);
    if (content_ == Content::grid) {
      const int n = int(tiles_.size());
      const int cols = ChatAttachmentWState::gridColumns(size_t(n));
      // Must use the same panel width as gridHeight, or the last row would not end at the panel's
      // edge. With 3 columns and tiles of 89, the fifth tile (index 4) is in column 1 of row 1, at
      // 8 + 97 = 105 both ways.
      const int side = ChatAttachmentWState::tileSide(innerW - 2 * kGap, cols);
      for (int i = 0; i < n; ++i)
        tiles_[size_t(i)]->setGeometry(kGap + (i % cols) * (side + kGap),
                                       kGap + (i / cols) * (side + kGap), side, side);
    }
  }
  y += contentH;
  if (caption_) {
    y += kCawPad;
    caption_->setGeometry(left, y, innerW, captionLabelHeight(innerW));
  }
  // QRect::right() is the last pixel inside the rectangle, hence the + 1.
  strip_->setGeometry(own ? b.right() - ReactionBarW::kWidth + 1 : b.left(), 0,
                      ReactionBarW::kWidth, b.height());
  // Widgets made by a later rebuild are stacked above the strip, so it is brought to the front
  // again after each placement.
  strip_->raise();
}

void ChatAttachmentW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutChildren();
}

void ChatAttachmentW::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(message_->me ? cs.primaryContainer : cs.surfaceContainerHighest);
  p.drawRoundedRect(QRectF(bubbleRect()), 14, 14);
  if (content_ == Content::grid && inner_) {
    // The panel covers all of inner_, so the black shows in the gaps between and around the tiles.
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(inner_->geometry()), 10, 10);
  }
}

void ChatAttachmentW::mouseReleaseEvent(QMouseEvent* e) {
  // Only a left button released over the content opens the details; the bubble's padding and the
  // other states do not react.
  if (e->button() == Qt::LeftButton && content_ == Content::progress && inner_ &&
      inner_->geometry().contains(e->position().toPoint()))
    showProgressSheet();
}
