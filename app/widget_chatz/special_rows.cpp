/*
 * Builds the chat rows that are not ordinary messages: undecrypted messages, notices about
 * deletions, leaving and alias changes, large emojis and a shared alias that fades away. Most are
 * labels filled once from the message. The decryption row can unfold diagnostics: a click flips
 * its state, an animation drives heightForWidth between the two heights, and the row clips a box
 * that keeps its full size. The shared alias row runs two timers from its construction, one for
 * the fade and one for removal, and marks the shared message as removed so that a row built from
 * it later stays empty.
 */
#include "app/widget_chatz/special_rows.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/toast.h"

namespace {

QString srQ(const std::string& s) { return QString::fromStdString(s); }

const QColor& srGrey() {
  static const QColor grey(0x9E, 0x9E, 0x9E);
  return grey;
}

// Gives a label plain text, word wrap, weight and colour. A pixelSize of 0 or less keeps the
// label's own size. Callers that want a single line switch the wrap off afterwards.
void srStyle(QLabel* l, const QColor& color, int pixelSize, bool bold) {
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  QFont f = l->font();
  if (pixelSize > 0) f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
}

// A centred grey line of bold text.
void srCentredNotice(QLabel* l, const QString& text) {
  srStyle(l, srGrey(), 13, true);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setText(text);
  l->setContentsMargins(0, 4, 0, 4);
}

// The pixmap and the fixed label size share the number 18; change them together or the icon is cut
// off or gets a border.
QLabel* srIcon(const QColor& c, const std::function<void(QPainter&)>& draw, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(kitIconPixmap(c, 18, draw));
  l->setFixedSize(18, 18);
  return l;
}

void srDrawSync(QPainter& p) {
  // Qt counts arc angles in sixteenths of a degree. The arcs span 30 to 180 and 210 to 360
  // degrees, and the two gaps of 30 degrees take the arrow strokes.
  p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 150 * 16);
  p.drawArc(QRectF(5, 5, 14, 14), 210 * 16, 150 * 16);
  p.drawLine(QPointF(18, 5), QPointF(18.5, 9.5));
  p.drawLine(QPointF(6, 19), QPointF(5.5, 14.5));
}

void srDrawError(QPainter& p) {
  p.drawEllipse(QRectF(3, 3, 18, 18));
  p.drawLine(QPointF(12, 7), QPointF(12, 13));
  p.drawPoint(QPointF(12, 16.5));
}

void srDrawChevron(QPainter& p, bool up) {
  if (up) {
    p.drawLine(QPointF(6, 15), QPointF(12, 9));
    p.drawLine(QPointF(12, 9), QPointF(18, 15));
  } else {
    p.drawLine(QPointF(6, 9), QPointF(12, 15));
    p.drawLine(QPointF(12, 15), QPointF(18, 9));
  }
}

void srDrawCopy(QPainter& p) {
  p.drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
  p.drawPolyline(
      QPolygonF({QPointF(5, 15), QPointF(4, 15), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
}

void srDrawPersonAdd(QPainter& p) {
  p.drawEllipse(QRectF(5, 4, 8, 8));
  p.drawArc(QRectF(1, 14, 16, 12), 0, 180 * 16);
  p.drawLine(QPointF(19, 6), QPointF(19, 14));
  p.drawLine(QPointF(15, 10), QPointF(23, 10));
}

// Height a widget needs at a given width. Wrapped labels make a layout depend on the width, so
// that case asks for it; otherwise the plain hint is enough. The result covers only children that
// are not hidden, since layouts skip hidden widgets.
int srLayoutHeight(QWidget* w, int width) {
  QLayout* l = w->layout();
  if (l && l->hasHeightForWidth()) return l->totalHeightForWidth(width);
  return l ? l->totalSizeHint().height() : w->sizeHint().height();
}

}  // namespace

// ---- ChatDecryptErrorW ----

ChatDecryptErrorW::ChatDecryptErrorW(MsgDataUIPtr message, Clock* clock, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      clock_(clock ? *clock : AnimationController::defaultClock()) {
  setObjectName(QStringLiteral("decrypt-error-row"));
  const auto& diag = message_->msgData.content2();
  // Second content that is present and not empty holds the diagnostics and makes this an error
  // row. Without it the row gets no chevron, no details and no animation, and the other methods
  // have to allow for that.
  error_ = diag && !diag->empty();
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const QColor back = error_ ? cs.errorContainer : cs.tertiaryContainer;
  const QColor ink = error_ ? cs.onErrorContainer : cs.onTertiaryContainer;

  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("decrypt-box"));
  // Needed for a plain QWidget to paint its stylesheet background.
  box_->setAttribute(Qt::WA_StyledBackground, true);
  box_->setStyleSheet(
      QStringLiteral("#decrypt-box { background: %1; border-radius: 10px; }").arg(back.name()));
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);

  header_ = new QWidget(box_);
  header_->setObjectName(QStringLiteral("decrypt-header"));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(srIcon(ink, error_ ? srDrawError : srDrawSync, header_), 0, Qt::AlignTop);
  auto* text = new QLabel(header_);
  text->setObjectName(QStringLiteral("decrypt-text"));
  srStyle(text, ink, 13, false);
  text->setText(srQ(message_->msgData.content()));
  row->addWidget(text, 1);
  column->addWidget(header_);

  if (error_) {
    chevron_ = new QLabel(header_);
    chevron_->setObjectName(QStringLiteral("decrypt-chevron"));
    chevron_->setFixedSize(18, 18);
    chevron_->setPixmap(kitIconPixmap(ink, 18, [](QPainter& p) { srDrawChevron(p, false); }));
    row->addWidget(chevron_, 0, Qt::AlignTop);
    header_->setCursor(Qt::PointingHandCursor);
    // The header is a plain widget without a click signal, so its clicks are picked up in
    // eventFilter.
    header_->installEventFilter(this);

    details_ = new QWidget(box_);
    auto* dcol = new QVBoxLayout(details_);
    dcol->setContentsMargins(0, 0, 0, 0);
    dcol->setSpacing(4);
    // Created without a parent; setWidget below hands it to the scroll area. It does not wrap, so
    // long lines scroll sideways.
    auto* diagLabel = new QLabel(srQ(*diag));
    diagLabel->setObjectName(QStringLiteral("decrypt-diagnostics"));
    diagLabel->setTextFormat(Qt::PlainText);
    diagLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diagLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    diagLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    diagLabel->setContentsMargins(6, 4, 6, 4);
    QPalette pal = diagLabel->palette();
    pal.setColor(QPalette::WindowText, ink);
    diagLabel->setPalette(pal);
    detailsArea_ = new QScrollArea(details_);
    detailsArea_->setObjectName(QStringLiteral("decrypt-details"));
    detailsArea_->setWidget(diagLabel);
    detailsArea_->setWidgetResizable(true);
    detailsArea_->setFrameShape(QFrame::NoFrame);
    detailsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detailsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailsArea_->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; border-radius: 6px; }")
            .arg(withOpacity(cs.surface, 0.6).name(QColor::HexArgb)));
    // Leaves room for the horizontal scroll bar, which would otherwise cover the last line of a
    // short text, and 2 px more. Longer text is capped at kDetailsMaxHeight and scrolls.
    const int wanted = diagLabel->sizeHint().height() +
                       detailsArea_->horizontalScrollBar()->sizeHint().height() + 2;
    detailsArea_->setFixedHeight(std::min(kDetailsMaxHeight, wanted));
    dcol->addWidget(detailsArea_);
    auto* copy = new QToolButton(details_);
    copy->setObjectName(QStringLiteral("decrypt-copy"));
    copy->setText(QStringLiteral("Copy details"));
    copy->setIcon(kitIconPixmap(ink, 18, srDrawCopy));
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setAutoRaise(true);
    copy->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(ink.name()));
    copy_ = copy;
    QPointer<ChatDecryptErrorW> self(this);
    // The handler keeps its own copy of the text and so does not read the message at click time.
    const QString diagnostics = srQ(*diag);
    connect(copy, &QToolButton::clicked, this, [self, diagnostics] {
      if (!self) return;
      QGuiApplication::clipboard()->setText(diagnostics);
      Toast::show(self, QStringLiteral("Diagnostics copied"), kCopiedNoticeLength, &self->clock_);
    });
    dcol->addWidget(copy, 0, Qt::AlignRight);
    column->addWidget(details_);
    // Rows start folded. boxHeight takes the hidden state into account, so this must agree with
    // the initial expanded_.
    details_->hide();

    motion_ = new AnimationController(kResizeLength, this, &clock_);
    // Rests at 1, the end of a finished resize. It is set before the connection below, so it
    // causes no layout work during construction.
    motion_->setValue(1.0);
    connect(motion_, &AnimationController::valueChanged, this, [this] {
      // Each animation step places the box again and makes the parent layout ask for the row's new
      // height.
      placeBox();
      updateGeometry();
    });
  }
}

int ChatDecryptErrorW::boxWidth(int width) const { return std::min(width, kMaxBoxWidth); }

// Height of the box with or without details, whichever is on show now. If the wanted state
// differs, the details' height and one column spacing are added or taken off: a box of 60 with
// hidden details of 100 gives 60 + 100 + 6 = 166, and the way back gives 60.
int ChatDecryptErrorW::boxHeight(int width, bool withDetails) const {
  const int bw = boxWidth(width);
  // isVisibleTo asks whether the details would show once the box does, so it also works before the
  // row is on screen.
  const bool shown = details_ && details_->isVisibleTo(box_);
  if (details_ && shown != withDetails) {
    // Measures the other state without showing it.
    const int detailsH = srLayoutHeight(details_, bw - 24) + box_->layout()->spacing();
    const int now = srLayoutHeight(box_, bw);
    return withDetails ? now + detailsH : now - detailsH;
  }
  return srLayoutHeight(box_, bw);
}

// At rest this is the target height; during a resize it lies between the starting height and the
// target. From 60 to 166 at value 0.5 it returns 113.
int ChatDecryptErrorW::heightForWidth(int width) const {
  const int target = boxHeight(width, expanded_);
  if (!motion_ || !motion_->isAnimating()) return target;
  const double t = motion_->value();
  return static_cast<int>(std::lround(fromHeight_ + (target - fromHeight_) * t));
}

QSize ChatDecryptErrorW::sizeHint() const {
  // Before the first layout the width can be 0, for which wrapped text has no useful height, so
  // the widest box is assumed.
  const int w = width() > 0 ? width() : kMaxBoxWidth;
  return {w, heightForWidth(w)};
}

void ChatDecryptErrorW::toggle() {
  if (!error_) return;
  // Taken before expanded_ flips. Using the actual height means that a click during a running
  // resize continues from where the row stands instead of jumping.
  fromHeight_ = height() > 0 ? height() : boxHeight(width(), expanded_);
  expanded_ = !expanded_;
  chevron_->setPixmap(kitIconPixmap(ThemeFactory::current().scheme.onErrorContainer, 18,
                                    [up = expanded_](QPainter& p) { srDrawChevron(p, up); }));
  // Shown at once when opening (the growing height uncovers it); hidden once closed.
  if (expanded_) details_->show();
  motion_->setValue(0.0);
  QPointer<ChatDecryptErrorW> self(this);
  motion_->animateTo(1.0, QEasingCurve(QEasingCurve::InOutCubic), [self] {
    if (!self) return;
    // Tests the state at the end of the animation, not at the click, so details that have been
    // opened again are not hidden.
    if (!self->expanded_) self->details_->hide();
    self->placeBox();
    self->updateGeometry();
  });
  placeBox();
  updateGeometry();
}

void ChatDecryptErrorW::placeBox() {
  const int bw = boxWidth(width());
  // The box keeps its full height, anchored at the top; the row's height clips it.
  const int full = srLayoutHeight(box_, bw);
  // Wider rows centre the box: with a row of 700 and a box of 500 it starts at x = 100.
  box_->setGeometry((width() - bw) / 2, 0, bw, full);
}

void ChatDecryptErrorW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeBox();
}

bool ChatDecryptErrorW::eventFilter(QObject* watched, QEvent* e) {
  if (watched == header_ && e->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(e);
    // Only a left release inside the header toggles, so a press can be taken back by dragging off
    // before letting go.
    if (me->button() == Qt::LeftButton && header_->rect().contains(me->position().toPoint())) {
      toggle();
      return true;
    }
  }
  // Header presses are consumed whatever the button, so they go no further than the header.
  if (watched == header_ && e->type() == QEvent::MouseButtonPress) return true;
  return QWidget::eventFilter(watched, e);
}

// ---- the stateless rows ----

QString ChatClearMessagesW::headline(const MsgDataUI& message) {
  if (message.me) return QStringLiteral("You deleted all messages");
  return QStringLiteral("Owner (") + srQ(message.alias()) +
         QStringLiteral(") of this chat space deleted all messages");
}

ChatClearMessagesW::ChatClearMessagesW(const MsgDataUI& message, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("clear-messages-row"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);
  auto* head = new QLabel(this);
  head->setObjectName(QStringLiteral("clear-headline"));
  srCentredNotice(head, headline(message));
  // Takes back the 4 px that srCentredNotice sets, because the column already has them.
  head->setContentsMargins(0, 0, 0, 0);
  column->addWidget(head);
  const QString summary = srQ(message.msgData.content()).trimmed();
  // The summary is trimmed first, so one made only of blanks adds no empty label.
  if (!summary.isEmpty()) {
    auto* lines = new QLabel(this);
    lines->setObjectName(QStringLiteral("clear-summary"));
    srStyle(lines, srGrey(), 12, false);
    lines->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lines->setText(summary);
    column->addWidget(lines);
  }
}

const QString ChatDeletedChannelW::kText = QStringLiteral(
    "The owner of this chat space has deleted it.\nYou can view it locally in read-only mode.");

ChatDeletedChannelW::ChatDeletedChannelW(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("deleted-channel-row"));
  srStyle(this, QColor(0xFF, 0x52, 0x52), 14, true);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The line break in the text is kept, as srStyle has set plain text with wrapping.
  setText(kText);
  setContentsMargins(0, 6, 0, 6);
}

ChatLeaveChannelW::ChatLeaveChannelW(const MsgDataUI& message, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("leave-row"));
  // The name comes from the sender's alias, while the alias rows below read theirs from the
  // message content.
  srCentredNotice(this, srQ(message.alias()) + QStringLiteral(" left the chat space"));
}

EmojiLargeWidget::EmojiLargeWidget(const MsgDataUI& message, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("emoji-large-row"));
  // Set before the text, so that content looking like HTML is shown as it is.
  setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setPixelSize(kPixelSize);
  setFont(f);
  setText(srQ(message.msgData.content()));
  // Own messages sit at the right, others at the left.
  setAlignment((message.me ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

// The content is the new alias and the second content the one before. "a" with previous "b" gives
// "b  ->  a"; an absent or empty previous alias is read as someone joining.
QString AliasChangedWidget::textFor(const MsgDataUI& message) {
  const QString alias = srQ(message.msgData.content());
  const auto& previous = message.msgData.content2();
  if (!previous || previous->empty()) return alias + QStringLiteral(" joined the chat space");
  return srQ(*previous) + QStringLiteral("  ->  ") + alias;
}

AliasChangedWidget::AliasChangedWidget(const MsgDataUI& message, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("alias-changed-row"));
  srCentredNotice(this, textFor(message));
}

// ---- AliasResponseWidget ----

AliasResponseWidget::AliasResponseWidget(MsgDataUIPtr message, std::function<void()> onDone,
                                         Clock* clock, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), onDone_(std::move(onDone)) {
  setObjectName(QStringLiteral("alias-response-row"));
  if (message_->isRemoved) {
    // Leaves box, label, effect and timers uncreated. The other methods test for this and report
    // an empty row of height 0.
    visible_ = false;
    return;  // nothing to show, no timer
  }
  Clock& c = clock ? *clock : AnimationController::defaultClock();
  const ColorScheme& cs = ThemeFactory::current().scheme;
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("alias-response-box"));
  box_->setAttribute(Qt::WA_StyledBackground, true);
  box_->setStyleSheet(QStringLiteral("#alias-response-box { background: %1; border-radius: 16px; }")
                          .arg(cs.primaryContainer.name()));
  auto* row = new QHBoxLayout(box_);
  row->setContentsMargins(12, 6, 14, 6);
  row->setSpacing(8);
  row->addWidget(srIcon(cs.onPrimaryContainer, srDrawPersonAdd, box_));
  // Two sizes in one line: the name in bold, the words smaller; the name stays plain text.
  auto* name = new QLabel(box_);
  name->setObjectName(QStringLiteral("alias-response-name"));
  srStyle(name, cs.onPrimaryContainer, 14, true);
  // Switches off the wrap that srStyle turns on, so that name and words stay on one line.
  name->setWordWrap(false);
  name->setText(srQ(message_->msgData.content()));
  auto* words = new QLabel(box_);
  srStyle(words, cs.onPrimaryContainer, 12, false);
  words->setWordWrap(false);
  words->setText(QStringLiteral("    alias shared with you"));
  row->addWidget(name);
  row->addWidget(words);
  label_ = name;
  fade_ = new QGraphicsOpacityEffect(box_);
  fade_->setOpacity(1.0);
  box_->setGraphicsEffect(fade_);
  // The motion runs from 0 to 1 and the opacity is its complement: a value of 0.25 shows the box
  // at 0.75.
  fadeMotion_ = new AnimationController(kFadeLength, this, &c);
  connect(fadeMotion_, &AnimationController::valueChanged, this,
          [this](double v) {
            if (fade_) fade_->setOpacity(1.0 - v);
          });
  // The timers hold a guarded pointer, so a callback that comes after the row is gone does
  // nothing.
  QPointer<AliasResponseWidget> self(this);
  fadeTimer_ = c.singleShot(kFadeStart, [self] {
    if (self) self->fadeMotion_->animateTo(1.0, QEasingCurve(QEasingCurve::Linear));
  });
  // Counts from construction like the fade timer and does not wait for the fade, so kLifetime has
  // to cover kFadeStart plus kFadeLength for the fade to be seen in full.
  removeTimer_ = c.singleShot(kLifetime, [self] {
    if (!self) return;
    self->visible_ = false;
    self->box_->hide();
    // The message object is shared, so the mark outlives this widget and the constructor finds it
    // when a row is built again.
    self->message_->isRemoved = true;
    // The height is now 0, and the parent layout has to ask again to close the gap.
    self->updateGeometry();
    // Called last, when the row has finished its own changes, since the callback may take the
    // widget away.
    if (self->onDone_) self->onDone_();
  });
}

AliasResponseWidget::~AliasResponseWidget() {
  // The timers are dropped first. The mark below is set even when the lifetime has not run out, so
  // a row destroyed early does not come back either.
  fadeTimer_.reset();
  removeTimer_.reset();
  // Gone from the screen means gone for good.
  message_->isRemoved = true;
}

double AliasResponseWidget::opacity() const {
  // A row that shows no box reports 0, whatever value the effect was left at.
  if (!showsBox() || !fade_) return 0.0;
  return fade_->opacity();
}

QString AliasResponseWidget::text() const {
  if (!label_) return {};
  // The label with the second half is not kept in a member, so its words are repeated here. Change
  // this literal together with the one in the constructor.
  return label_->text() + QStringLiteral("    alias shared with you");
}

int AliasResponseWidget::heightForWidth(int width) const {
  (void)width;
  if (!showsBox()) return 0;
  // The 8 px are 4 above the box, where resizeEvent places it, and 4 below.
  return box_->sizeHint().height() + 8;
}

QSize AliasResponseWidget::sizeHint() const {
  return {box_ ? box_->sizeHint().width() : 0, heightForWidth(width())};
}

void AliasResponseWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (!box_) return;
  const QSize s = box_->sizeHint();
  // A box wider than the row is cut to the row's width: 260 in a row of 200 becomes 200 at x = 0,
  // while in a row of 400 it keeps 260 and starts at x = 70.
  const int w = std::min(s.width(), width());
  box_->setGeometry((width() - w) / 2, 4, w, s.height());
}
