/*
 * Builds and runs a chat column: a message list under a floating header, with one of three
 * composer bars floating at its bottom. Most behaviour hangs on the controller's flags
 * (`isAtBottom`, `isNearTop`, `hasMore`, `isLoadingMore`): the scroll listener sets the position
 * flags, and the header arrow and attach buttons are redrawn from them and consult them again when
 * clicked. `updateComposer` picks the bar and `layoutFloating` places it, on resize, on a change
 * of text height and on motion ticks. Sending builds a message from the field, hands it to the
 * send action and scrolls down. Timers and callbacks that may fire late hold a `QPointer`, so they
 * do nothing once the column is gone.
 */
#include "app/widgetz/chat_widget.h"


#include <QtCore/QMetaObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/overlay_slot.h"
#include "core/async/clock.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

enum class CwGlyph { person, upArrow, downArrow, moreDots, attach, keyboard, send, lock };

// The column's line icons, painted in one colour.
void cwPaintGlyph(QPainter& p, CwGlyph glyph, const QRectF& r, const QColor& color) {
  // Offsets are fractions of `s`, half the rectangle's width, so the shapes scale with the button;
  // the pen width and the dots' radius are fixed. The painter's pen and brush stay changed
  // afterwards, so a background has to be painted first.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  const double s = r.width() / 2;
  switch (glyph) {
    case CwGlyph::person:
      p.drawEllipse(QPointF(c.x(), c.y() - s * 0.35), s * 0.35, s * 0.35);
      // `drawArc` counts in sixteenths of a degree from three o'clock, counter-clockwise: 180 * 16
      // is the upper half of the ellipse.
      p.drawArc(QRectF(c.x() - s * 0.7, c.y() + s * 0.15, s * 1.4, s * 1.2), 0, 180 * 16);
      break;
    case CwGlyph::upArrow:
    case CwGlyph::downArrow: {
      // `d` mirrors one arrow drawing vertically. With -1 the shaft runs from 0.7 s below the
      // centre to a tip 0.7 s above it, and the two barbs start 0.2 s above the centre.
      const double d = glyph == CwGlyph::upArrow ? -1 : 1;
      p.drawLine(QPointF(c.x(), c.y() - d * s * 0.7), QPointF(c.x(), c.y() + d * s * 0.7));
      p.drawLine(QPointF(c.x() - s * 0.5, c.y() + d * s * 0.2),
                 QPointF(c.x(), c.y() + d * s * 0.7));
      p.drawLine(QPointF(c.x() + s * 0.5, c.y() + d * s * 0.2),
                 QPointF(c.x(), c.y() + d * s * 0.7));
      break;
    }
    case CwGlyph::moreDots:
      p.setBrush(color);
      for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x(), c.y() + i * s * 0.55), 1.5, 1.5);
      break;
    case CwGlyph::attach: {
      QPainterPath clip;
      clip.moveTo(c.x() + s * 0.3, c.y() - s * 0.2);
      clip.lineTo(c.x() + s * 0.3, c.y() + s * 0.4);
      // Unlike `drawArc`, `arcTo` takes whole degrees, and a negative sweep runs clockwise: this
      // one goes from the right end under the clip to its left end. It joins the previous point to
      // the arc's start with a line, so small gaps between the pieces close by themselves.
      clip.arcTo(QRectF(c.x() - s * 0.3, c.y() + s * 0.1, s * 0.6, s * 0.6), 0, -180);
      clip.lineTo(c.x() - s * 0.3, c.y() - s * 0.5);
      clip.arcTo(QRectF(c.x() - s * 0.3, c.y() - s * 0.8, s * 0.45, s * 0.45), 180, -180);
      clip.lineTo(c.x() + s * 0.15, c.y() + s * 0.3);
      p.drawPath(clip);
      break;
    }
    case CwGlyph::keyboard: {
      const QRectF box(c.x() - s * 0.8, c.y() - s * 0.5, s * 1.6, s);
      p.drawRoundedRect(box, 2, 2);
      p.drawLine(QPointF(box.left() + s * 0.4, box.bottom() - s * 0.25),
                 QPointF(box.right() - s * 0.4, box.bottom() - s * 0.25));
      break;
    }
    case CwGlyph::send: {
      QPainterPath arrow;
      arrow.moveTo(c.x() - s * 0.7, c.y() - s * 0.6);
      arrow.lineTo(c.x() + s * 0.7, c.y());
      arrow.lineTo(c.x() - s * 0.7, c.y() + s * 0.6);
      arrow.lineTo(c.x() - s * 0.4, c.y());
      arrow.closeSubpath();
      p.setBrush(color);
      p.drawPath(arrow);
      break;
    }
    case CwGlyph::lock:
      p.drawRoundedRect(QRectF(c.x() - s * 0.5, c.y() - s * 0.1, s, s * 0.7), 2, 2);
      p.drawArc(QRectF(c.x() - s * 0.3, c.y() - s * 0.6, s * 0.6, s * 0.8), 0, 180 * 16);
      break;
  }
}

// A round button with one glyph; `translucent`: the header's frosted look.
class CwRoundButton final : public QAbstractButton {
 public:
  CwRoundButton(CwGlyph glyph, bool translucent, QWidget* parent)
      : QAbstractButton(parent), glyph_(glyph), translucent_(translucent) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
  }
  void setGlyph(CwGlyph glyph) {
    glyph_ = glyph;
    update();
  }
  CwGlyph glyph() const { return glyph_; }
  // Drawn dimmed (inert or not) without turning the button off.
  void setDimmed(bool on) {
    // Only the look changes: a dimmed button still emits `clicked`, so the click handler has to
    // test the condition itself, as `handleUpArrowPressed` does.
    dimmed_ = on;
    update();
  }
  bool dimmed() const { return dimmed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scheme is read at paint time, so a changed theme shows with the next repaint and no
    // colour is cached here.
    const ColorScheme& cs = ThemeFactory::current().scheme;
    if (translucent_) {
      QColor bg = cs.surface;
      bg.setAlphaF(0.7);
      p.setPen(Qt::NoPen);
      p.setBrush(bg);
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    QColor fg = cs.primary;
    if (!isEnabled() || dimmed_) fg.setAlphaF(0.38);
    // The 11 px inset turns the 40 px button into an 18 px square for the glyph, which makes `s` 9
    // in `cwPaintGlyph`.
    cwPaintGlyph(p, glyph_, QRectF(rect()).adjusted(11, 11, -11, -11), fg);
  }

 private:
  CwGlyph glyph_;
  bool translucent_;
  bool dimmed_ = false;
};

// A composer bar: rounded ends, a thin border; a tap on it runs `onTap`.
class CwComposerBar final : public QWidget {
 public:
  explicit CwComposerBar(QWidget* parent) : QWidget(parent) { setMinimumHeight(48); }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& cs = ThemeFactory::current().scheme;
    QColor bg = cs.surface;
    bg.setAlphaF(0.85);
    p.setBrush(bg);
    p.setPen(QPen(cs.outlineVariant, 1));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A bar 48 px tall has a 47 px outline and so a radius of 23.5, fully round ends. Once the
    // text makes it taller the radius stops at 24, and the bar becomes a rounded box.
    p.drawRoundedRect(r, std::min(24.0, r.height() / 2), std::min(24.0, r.height() / 2));
  }
  // Accepting the press makes this widget receive the matching release; an ignored press would
  // travel on to the parent and `onTap` would not run.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Letting go outside the bar cancels the tap.
    if (onTap && rect().contains(e->position().toPoint())) onTap();
  }
};

// The pattern is anchored at both ends and judges one grapheme cluster, not a whole text. Digits,
// # and * match only with the combining keycap U+20E3, so a plain "1" is not an emoji.
const QRegularExpression& cwEmojiGraphemeRegex() {
  // Compiled once. Flags, keycaps, and bases with their selectors, skin tones and ZWJ joins.
  static const QRegularExpression re(QStringLiteral(
      "^(?:(?:[\\x{1F1E6}-\\x{1F1FF}]{2})|(?:[#*0-9]\\x{FE0F}?\\x{20E3})|"
      "(?:[\\x{2600}-\\x{27BF}\\x{1F000}-\\x{1FAFF}])(?:\\x{FE0F}|\\x{FE0E})?"
      "[\\x{1F3FB}-\\x{1F3FF}]?(?:\\x{200D}[\\x{2600}-\\x{27BF}\\x{1F000}-\\x{1FAFF}]"
      "(?:\\x{FE0F}|\\x{FE0E})?[\\x{1F3FB}-\\x{1F3FF}]?)*)$"));
  return re;
}

}  // namespace

// Counts by grapheme cluster, so a family joined from several code points is one emoji. Blank
// clusters between emoji are skipped without counting: two emoji with a space between them give 2
// and pass, four emoji fail, and one emoji followed by a letter fails at the letter.
// `sendMsgPressed` uses the answer to choose the message type.
bool ChatWidget::isEmojiOnly(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
  int count = 0;
  qsizetype start = 0;
  // The finder starts at position 0, so the first call already returns the end of the first
  // cluster; -1 means there are no more.
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    const QString cluster = trimmed.mid(start, end - start);
    start = end;
    if (cwEmojiGraphemeRegex().match(cluster).hasMatch()) {
      ++count;
    } else if (!cluster.trimmed().isEmpty()) {
      return false;
    }
  }
  return count >= 1 && count <= 3;
}

// The search begins with `inside` itself, then climbs the parents. A null argument or a widget
// outside any column gives null.
ChatWidget* ChatWidget::of(QWidget* inside) {
  for (QWidget* w = inside; w; w = w->parentWidget()) {
    if (auto* column = qobject_cast<ChatWidget*>(w)) return column;
  }
  return nullptr;
}

ChatWidget::ChatWidget(std::shared_ptr<ChannelStateUI> channel,
                       std::shared_ptr<DynamicMessagesNotify> messagesNotify,
                       std::shared_ptr<ChatWidgetController> controller,
                       std::function<void()> onLoadMore, QWidget* parent, Clock* clock)
    : QWidget(parent),
      clock_(clock ? *clock : AnimationController::defaultClock()),
      channel_(std::move(channel)),
      messagesNotify_(std::move(messagesNotify)),
      controller_(std::move(controller)),
      onLoadMore_(std::move(onLoadMore)),
      itemOptions_(std::make_shared<NamedRowValues>()) {
  setObjectName(QStringLiteral("ChatWidget"));
  // Readers name the column by its chat space.
  if (channel_) setAccessibleName(QString::fromStdString(channel_->name()));
  // `itemOptions_` is shared with the list, so its callbacks could be called after this column is
  // destroyed; the `QPointer` is null by then and they do nothing.
  QPointer<ChatWidget> self(this);
  itemOptions_->channelStateUI = channel_;
  itemOptions_->showReactionDetails = [self](const std::string& emoji,
                                             const std::vector<std::string>& names) {
    if (self) self->showReactionDetailsOverlay(emoji, names);
  };
  itemOptions_->showAttachmentProgress = [self](const MsgDataAttachments& a,
                                                const std::optional<std::string>& key,
                                                const std::shared_ptr<MsgDataUI>& m) {
    if (self) self->showAttachmentProgressOverlay(a, key, m);
  };
  itemOptions_->showAttachmentExport =
      [self](const AttachmentMeta& meta) -> QCoro::Task<AttachmentExportResult> {
    // A column that is gone still returns a task, so the awaiting row gets an answer. This inner
    // lambda must stay free of captures: a coroutine reads captures from the lambda object, and
    // this one is a temporary that ends with the statement.
    if (!self)
      return []() -> QCoro::Task<AttachmentExportResult> {
        co_return AttachmentExportResult{AttachmentExportAction::cancel};
      }();
    return self->showAttachmentExportOverlay(meta);
  };

  DynamicListWidget::Options options;
  // In the reversed list offset 0 is the bottom and `maxScrollExtent` the top;
  // `handleScrollStateChange` depends on this direction.
  options.reverse = true;
  options.listPaddingTop = kScrollPadding;
  options.listPaddingBottom = kScrollPadding;
  list_ = new DynamicListWidget(messagesNotify_, controller_->scrollController, itemOptions_,
                                options, this);
  // A click in the list takes the focus, as a scroll gesture does (so a blank composer folds).
  list_->setFocusPolicy(Qt::ClickFocus);
  // Focus outside this column is left alone. Clearing the field's focus sends a FocusOut through
  // `eventFilter`, which folds a blank composer.
  list_->onScrollStart = [this] {
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) f->clearFocus();
  };
  // The listener captures a bare `this`, so the id must be kept for the destructor to remove it.
  scrollListenerId_ =
      controller_->scrollController->addListener([this] { handleScrollStateChange(); });

  // The order matters. `buildComposers` already runs `layoutFloating` once while fitting the text
  // field, which needs the list and header to exist, while `layoutFloating` tolerates the
  // composers, motion and overlay slot that are still null. The two update calls then use the
  // finished buttons and field.
  buildHeader();
  buildComposers();
  makeOverlaySlot();
  updateHeader();
  updateComposer(false);
  scheduleAliasCheck();
}

ChatWidget::~ChatWidget() {
  // The overlay's content goes while the column still lives: it may report to it on its way.
  delete slot_;
  slot_ = nullptr;
  // The scroll controller is shared and may outlive the column; a listener left on it would call
  // into freed memory.
  controller_->scrollController->removeListener(scrollListenerId_);
  aliasCheck_.reset();
  // A row still waiting for the export popup's answer gets `cancel`.
  completeExport(AttachmentExportResult{AttachmentExportAction::cancel});
}

void ChatWidget::setChannel(std::shared_ptr<ChannelStateUI> channel) {
  // Compared before the move, which leaves the parameter empty. The same `dbid` means only a
  // refresh of name, header and composer. Another one also hands the channel to `itemOptions_`
  // before `notify()`, so rows that respond read the new channel, and starts the alias check
  // again.
  const bool other = !channel_ || !channel || channel->dbid != channel_->dbid;
  channel_ = std::move(channel);
  setAccessibleName(channel_ ? QString::fromStdString(channel_->name()) : QString());
  if (!other) {
    refresh();
    return;
  }
  itemOptions_->channelStateUI = channel_;
  messagesNotify_->notify();
  refresh();
  scheduleAliasCheck();
}

void ChatWidget::buildHeader() {
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("chat-header"));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 8, 12, 8);
  auto* details = new CwRoundButton(CwGlyph::person, true, header_);
  details->setObjectName(QStringLiteral("header-details"));
  connect(details, &QAbstractButton::clicked, this,
          [this] { showOverlay(ChatOverlayType::channelDetails, std::nullopt, true); });
  detailsButton_ = details;

  // The arrow and the loading animation share one holder of fixed size, so swapping them in
  // `updateHeader` does not shift the header. The 24 px animation sits centred in it: 8 + 24 + 8 =
  // 40.
  auto* upHolder = new QWidget(header_);
  upHolder->setFixedSize(40, 40);
  auto* up = new CwRoundButton(CwGlyph::upArrow, true, upHolder);
  up->setObjectName(QStringLiteral("header-up-arrow"));
  connect(up, &QAbstractButton::clicked, this, [this] { handleUpArrowPressed(); });
  upArrow_ = up;
  upArrowLoading_ =
      LoadingAnimations::dotsTriangle(ThemeFactory::current().scheme.primary, 24, clock_);
  upArrowLoading_->setParent(upHolder);
  upArrowLoading_->setObjectName(QStringLiteral("header-loading"));
  upArrowLoading_->setGeometry(8, 8, 24, 24);

  auto* more = new CwRoundButton(CwGlyph::moreDots, true, header_);
  more->setObjectName(QStringLiteral("header-more"));
  // This button has no `clicked` handler: the filter consumes its mouse presses and releases and
  // decides between menu and long press.
  more->installEventFilter(this);  // tap-up position and long press
  moreButton_ = more;

  row->addWidget(details);
  row->addStretch(1);
  row->addWidget(upHolder);
  row->addStretch(1);
  row->addWidget(more);
}

void ChatWidget::buildComposers() {
  footer_ = new QWidget(this);
  footer_->setObjectName(QStringLiteral("chat-footer"));
  // Makes the left button of the collapsed and the read-only bar. Everything put into
  // `attachButtons_` must be a `CwRoundButton`, since `updateAttachButtons` casts without
  // checking.
  const auto attachButton = [this](QWidget* parent) {
    auto* b = new CwRoundButton(CwGlyph::attach, false, parent);
    b->setObjectName(QStringLiteral("attach-or-down"));
    connect(b, &QAbstractButton::clicked, this, [this] {
      // The same flag chooses the glyph, so the click does what the icon shows: scroll down while
      // away from the bottom, otherwise open the picker.
      if (!controller_->isAtBottom) {
        controller_->scrollToBottom();
      } else if (!channel_->isReadOnly) {
        showOverlay(ChatOverlayType::attachmentPicker);
      }
    });
    attachButtons_.push_back(b);
    return b;
  };

  auto* collapsed = new CwComposerBar(footer_);
  collapsed->setObjectName(QStringLiteral("composer-collapsed"));
  collapsed->onTap = [this] { expandComposer(); };
  {
    auto* row = new QHBoxLayout(collapsed);
    row->setContentsMargins(4, 4, 4, 4);
    row->addWidget(attachButton(collapsed));
    row->addStretch(1);
    auto* keyboard = new CwRoundButton(CwGlyph::keyboard, false, collapsed);
    keyboard->setObjectName(QStringLiteral("composer-keyboard"));
    connect(keyboard, &QAbstractButton::clicked, this, [this] { expandComposer(); });
    row->addWidget(keyboard);
  }
  collapsed_ = collapsed;

  auto* expanded = new CwComposerBar(footer_);
  expanded->setObjectName(QStringLiteral("composer-expanded"));
  {
    auto* row = new QHBoxLayout(expanded);
    row->setContentsMargins(12, 4, 4, 4);
    textField_ = new QPlainTextEdit(expanded);
    textField_->setObjectName(QStringLiteral("composer-field"));
    textField_->setPlaceholderText(QStringLiteral("Message"));
    textField_->setFrameShape(QFrame::NoFrame);
    textField_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textField_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textField_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    textField_->installEventFilter(this);
    textField_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(textField_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
      QMenu* menu = createComposerMenu();
      // `popup` returns at once, so the menu has to delete itself when it closes.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      // A scroll area reports this position in its viewport's coordinates, hence the mapping from
      // the viewport and not from the field.
      menu->popup(textField_->viewport()->mapToGlobal(at));
    });
    // One to four lines tall.
    const auto fit = [this] {
      // With a line spacing of 20 px, two lines give 2 * 20 + 12 = 52 px, and seven are held at 4
      // * 20 + 12 = 92 px, after which the field scrolls. The fixed height feeds the bar's size
      // hint, from which `footerRect` takes the footer's height, so the layout must run again.
      const int lines = std::clamp(textField_->document()->lineCount(), 1, 4);
      const int line = textField_->fontMetrics().lineSpacing();
      textField_->setFixedHeight(lines * line + 12);
      layoutFloating();
    };
    connect(textField_, &QPlainTextEdit::textChanged, this, fit);
    fit();
    row->addWidget(textField_, 1);
    auto* send = new CwRoundButton(CwGlyph::send, false, expanded);
    send->setObjectName(QStringLiteral("composer-send"));
    connect(send, &QAbstractButton::clicked, this, [this] { sendMsgPressed(); });
    sendButton_ = send;
    // Bottom alignment keeps the send button beside the last line while the field grows.
    row->addWidget(send, 0, Qt::AlignBottom);
  }
  expanded_ = expanded;

  auto* readOnly = new CwComposerBar(footer_);
  readOnly->setObjectName(QStringLiteral("composer-read-only"));
  {
    auto* row = new QHBoxLayout(readOnly);
    row->setContentsMargins(4, 4, 12, 4);
    row->addWidget(attachButton(readOnly));
    row->addStretch(1);
    auto* label = new QLabel(QStringLiteral("Read Only Mode"), readOnly);
    label->setObjectName(QStringLiteral("read-only-label"));
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    auto* lock = new CwRoundButton(CwGlyph::lock, false, readOnly);
    // Disabled because it serves as a picture only; it is also drawn dimmed for that reason.
    lock->setEnabled(false);
    row->addWidget(lock);
    row->addStretch(1);
  }
  readOnly_ = readOnly;

  for (QWidget* c : {collapsed_, expanded_, readOnly_}) {
    // `layoutFloating` fades the bar through this effect; a bar without one would slide in at full
    // opacity.
    c->setGraphicsEffect(new QGraphicsOpacityEffect(c));
    c->hide();
  }
  composerMotion_ = new AnimationController(kComposerSwitchLength, this, &clock_);
  connect(composerMotion_, &AnimationController::valueChanged, this, [this] { layoutFloating(); });
}

QRect ChatWidget::footerRect() const {
  // Until a composer has been chosen, 48 px stands in, the minimum height of a bar. The rectangle
  // is anchored at the bottom, so a taller composer grows upwards over the list.
  const int h = shownComposer_ ? shownComposer_->sizeHint().height() : 48;
  return QRect(kFooterMargin, height() - kFooterMargin - h,
               std::max(0, width() - 2 * kFooterMargin), h);
}

void ChatWidget::layoutFloating() {
  // The list begins under the header's round buttons: a row resting under them could not be read.
  const int headerHeight = header_->sizeHint().height();
  list_->setGeometry(rect().adjusted(0, headerHeight, 0, 0));
  header_->setGeometry(0, 0, width(), headerHeight);
  footer_->setGeometry(footerRect());
  // Before the motion exists, progress counts as finished, so nothing is offset or transparent.
  const double t = composerMotion_ ? composerMotion_->value() : 1.0;
  const double eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  for (QWidget* c : {collapsed_, expanded_, readOnly_}) {
    if (!c) continue;
    // The outgoing composer disappears at once; only the incoming one is animated.
    if (c != shownComposer_) {
      c->hide();
      continue;
    }
    // The incoming composer slides in from 4 % of its width to the right, fading in.
    const int dx = static_cast<int>((1.0 - eased) * 0.04 * footer_->width());
    c->setGeometry(dx, 0, footer_->width(), footer_->height());
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(c->graphicsEffect())) e->setOpacity(eased);
    c->show();
  }
  // The last one raised lies on top: the overlay covers the footer and header, and both of those
  // cover the list.
  header_->raise();
  footer_->raise();
  if (slot_) slot_->raise();
}

void ChatWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutFloating();
}

void ChatWidget::updateComposer(bool animate) {
  // Read-only wins over the expanded state but does not clear it, so a channel that becomes
  // writable again returns to the composer that was open.
  QWidget* want = channel_->isReadOnly ? readOnly_ : composerExpanded_ ? expanded_ : collapsed_;
  textField_->setReadOnly(channel_->isReadOnly);
  sendButton_->setEnabled(!channel_->isReadOnly);
  updateAttachButtons();
  // The return comes after the read-only and button states, which can change while the bar stays
  // the same. It also keeps a plain refresh from restarting the motion.
  if (want == shownComposer_) return;
  shownComposer_ = want;
  if (animate) {
    composerMotion_->setValue(0);
    // Linear, because `layoutFloating` applies the OutCubic curve itself; a curve here would ease
    // twice.
    composerMotion_->animateTo(1, QEasingCurve::Linear);
  } else {
    composerMotion_->setValue(1);
  }
  layoutFloating();
}

void ChatWidget::updateAttachButtons() {
  for (QAbstractButton* b : attachButtons_) {
    auto* round = static_cast<CwRoundButton*>(b);
    // Away from the bottom the button stays enabled even in a read-only channel, since scrolling
    // down is still allowed there.
    if (!controller_->isAtBottom) {
      round->setGlyph(CwGlyph::downArrow);
      round->setEnabled(true);
    } else {
      round->setGlyph(CwGlyph::attach);
      round->setEnabled(!channel_->isReadOnly);
    }
  }
}

void ChatWidget::updateHeader() {
  auto* up = static_cast<CwRoundButton*>(upArrow_);
  const ChatWidgetController& c = *controller_;
  up->setVisible(!c.isLoadingMore);
  upArrowLoading_->setVisible(c.isLoadingMore);
  // The same condition makes `handleUpArrowPressed` return early; change both together.
  up->setDimmed(c.isNearTop && !c.hasMore);
  up->setProperty("dimmed", up->dimmed());
}

void ChatWidget::refresh() {
  updateHeader();
  updateComposer(true);
}

void ChatWidget::handleUpArrowPressed() {
  ChatWidgetController& c = *controller_;
  if (c.isLoadingMore) return;            // the loading animation shows instead
  if (c.isNearTop && !c.hasMore) return;  // dimmed and inert
  // Near the top with more to fetch, the arrow loads; elsewhere it scrolls up, and a second press
  // there can load. A short list can be at the bottom and near the top at once, and then the first
  // press already loads.
  const bool atTop = c.isNearTop || c.isAtTop;
  if (atTop && c.hasMore && !c.isLoadingMore) {
    if (onLoadMore_) onLoadMore_();
  } else if (!atTop) {
    c.scrollToTop();
  }
}

void ChatWidget::handleScrollStateChange() {
  ChatWidgetController& c = *controller_;
  const auto& scroll = *c.scrollController;
  const double p = scroll.pixels();
  const double m = scroll.maxScrollExtent();
  bool changed = false;
  // Offsets run from 0 at the bottom to `m` at the top, and beyond `m` while the list is pulled.
  // The regions are tested in order: bottom, pulled, near the top, middle. A list that does not
  // scroll therefore counts as being at the bottom, while `isNearTop` is worked out separately and
  // can hold as well.
  const bool pulled = p >= m + kLoadPullPixels;
  // Must be worked out before `pulledPastTop_` is overwritten, since it compares this call with
  // the one before.
  const bool arrived = pulled && !pulledPastTop_;
  pulledPastTop_ = pulled;
  const bool nearTop = p >= m - kNearTopPixels;
  if (nearTop != c.isNearTop) {
    c.isNearTop = nearTop;
    changed = true;
  }
  // Sets exactly one position flag. `leaveBottom` and `onTextFieldFocused` clear a flag without
  // setting another, so all three can be false until the next scroll event sorts the position
  // again.
  const auto setPosition = [&](bool top, bool middle, bool bottom) {
    c.isAtTop = top;
    c.isAtMiddle = middle;
    c.isAtBottom = bottom;
    changed = true;
  };
  if (p <= 0) {
    if (!c.isAtBottom) setPosition(false, false, true);
  } else if (pulled) {
    // One request per arrival past the top: staying pulled (or a refused request) asks for
    // nothing more until the list leaves that region and comes back.
    if (arrived && !c.isLoadingMore && c.hasMore) {
      setPosition(true, false, false);
      // At the end of this frame, if nothing changed meanwhile; never after the column went.
      QPointer<ChatWidget> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (!self) return;
            const ChatWidgetController& now = *self->controller_;
            if (!now.isLoadingMore && now.hasMore && self->onLoadMore_) self->onLoadMore_();
          },
          Qt::QueuedConnection);
    } else if (!c.isAtTop) {
      // A pull that may not load, because a load is running or nothing is left, still counts as
      // being at the top.
      setPosition(true, false, false);
    }
  } else if (p >= m - kNearTopPixels) {
    if (!c.isAtTop) setPosition(true, false, false);
  } else {
    if (!c.isAtMiddle) setPosition(false, true, false);
  }
  if (changed) {
    updateHeader();
    updateAttachButtons();
  }
}

void ChatWidget::leaveBottom() {
  if (!controller_->isAtBottom) return;
  // Nothing is scrolled: the flag alone turns the attach buttons into down arrows. A scroll event
  // at offset 0 or below sets it again.
  controller_->isAtBottom = false;
  updateAttachButtons();
}

void ChatWidget::toggleShowDetails() {
  // The rows read this flag from the shared options, so it has to change before the notification
  // goes out.
  itemOptions_->showDetails = !itemOptions_->showDetails;
  messagesNotify_->notify();
}

void ChatWidget::expandComposer(bool focus) {
  if (!composerExpanded_) {
    // The flag comes first because `updateComposer` chooses the bar from it. That call also shows
    // the bar, so the field is visible when it gets the focus below.
    composerExpanded_ = true;
    updateComposer(true);
  }
  if (focus) textField_->setFocus(Qt::OtherFocusReason);
}

void ChatWidget::collapseComposer() {
  if (!composerExpanded_) return;
  composerExpanded_ = false;
  updateComposer(true);
}

void ChatWidget::onTextFieldFocused() {
  controller_->isAtMiddle = false;
  updateHeader();
}

void ChatWidget::onTextFieldUnfocused() {
  // Spaces and line breaks count as blank, but the field is not cleared; any other text keeps the
  // composer open.
  if (textField_->toPlainText().trimmed().isEmpty()) collapseComposer();
}

void ChatWidget::sendMsgPressed() {
  const QString text = textField_->toPlainText();
  if (text.isEmpty()) return;
  if (!channel_->me || channel_->me->uuid.empty()) {
    // Without the own member record the message would carry no sender: nobody could tell
    // who wrote it. The text stays in the composer.
    Qlog::log().error("[ChatWidget] send refused: no own member record in chat space " +
                      std::to_string(channel_->dbid));
    GlobalUIAlert::showError(QString::fromUtf8(kNoOwnMemberText));
    return;
  }
  const MsgType type = isEmojiOnly(text) ? MsgType::emoji_large : MsgType::text;
  const std::string myUuid = channel_->me->uuid;
  MsgData data(text.toStdString(), type, myUuid,
               MsgDataOptions{.timestamp = vessa::DateTime{clock_.nowMs() * 1000, false}});
  auto message = std::make_shared<MsgDataUI>(std::move(data), true);
  message->isSent = true;
  message->sender = channel_->me;
  if (const auto& send = ChatColumnActions::current().sendMessageOut) {
    send(channel_, message);
  } else {
    Qlog::log().warning("[ChatWidget] no send action set; message not sent");
  }
  textField_->clear();
  // Pressing the send button took the focus while the text was still there, so losing it left
  // the composer open; now blank and without focus, it closes as it would have then.
  if (!textField_->hasFocus()) collapseComposer();
  controller_->scrollToBottom();
}

QMenu* ChatWidget::createComposerMenu() {
  // Qt hands this menu to the caller, who must delete it; the context menu handler does so through
  // `WA_DeleteOnClose`.
  QMenu* menu = textField_->createStandardContextMenu();
  if (!channel_->isReadOnly) {
    menu->addSeparator();
    QPointer<ChatWidget> self(this);
    menu->addAction(QStringLiteral("Select mood"), this, [self] {
      if (self) self->showOverlay(ChatOverlayType::moodSelector);
    });
  }
  return menu;
}

bool ChatWidget::eventFilter(QObject* watched, QEvent* e) {
  if (watched == textField_) {
    // Focus events are only observed and still reach the field, which needs them for its cursor.
    // Returning true is kept for keys and clicks dealt with completely here.
    if (e->type() == QEvent::FocusIn) onTextFieldFocused();
    if (e->type() == QEvent::FocusOut) onTextFieldUnfocused();
    if (e->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(e);
      if (key->key() == Qt::Key_Escape) {
        // Escape leaves the field: the list takes the focus and a blank composer folds.
        list_->setFocus(Qt::OtherFocusReason);
        return true;
      }
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      // Shift+Enter goes on to the field and starts a new line. Auto-repeat is excluded so that a
      // held key does not send again and again.
      if (enter && !key->isAutoRepeat() && !(key->modifiers() & Qt::ShiftModifier) &&
          !channel_->isReadOnly) {
        sendMsgPressed();
        // `sendMsgPressed` returns early on an empty field, so this call makes Enter scroll down
        // in that case too.
        controller_->scrollToBottom();
        return true;
      }
    }
  }
  if (watched == moreButton_) {
    static constexpr std::chrono::milliseconds kLongPress{500};
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton) {
        moreButton_->setProperty("longPressed", false);
        QPointer<ChatWidget> self(this);
        // Release at 200 ms drops the timer and opens the menu. At 500 ms the timer marks the
        // press as long and toggles the details, so a release at 700 ms opens nothing.
        moreLongPress_ = clock_.singleShot(kLongPress, [self] {
          if (!self) return;
          self->moreButton_->setProperty("longPressed", true);
          self->toggleShowDetails();
        });
      }
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      const bool longPressed = moreButton_->property("longPressed").toBool();
      moreLongPress_.reset();
      if (!longPressed && moreButton_->rect().contains(me->position().toPoint())) {
        showOverlay(ChatOverlayType::channelMenu, me->globalPosition().toPoint());
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void ChatWidget::scheduleAliasCheck() {
  QPointer<ChatWidget> self(this);
  // Storing the new handle replaces that of an earlier check, and the destructor drops it. The
  // check reads `channel_` when it fires, so it looks at the channel shown at that moment.
  aliasCheck_ = clock_.singleShot(kAliasCheckDelay, [self] {
    if (self) self->runAliasCheck();
  });
}

void ChatWidget::runAliasCheck() {
  // An overlay already open is not replaced, and the check is not scheduled again here.
  if (overlay_.type != ChatOverlayType::none) return;
  // A missing own member record is treated like a missing alias and leads to the setup as well.
  if (channel_->me && channel_->me->hasAlias()) return;
  // The log gets a fingerprint in place of the chat space's name.
  Qlog::log().info("[ChatWidget] chat space " + secretFingerprint(channel_->name()) +
                   " needs an alias");
  showAliasSetupOverlay(channel_, true, true, nullptr);
}
