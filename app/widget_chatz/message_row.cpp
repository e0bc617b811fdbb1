/*
 * Builds, lays out, paints and drives one message's row in a chat column. The constructor settles
 * which parts exist, `geometryFor` stacks them for a given width, and painting, child placement
 * and hit tests read the rectangles it caches in `geometry_`. Later changes of details, theme or
 * attachment size are not patched in: the row asks the notifier to build it anew, which can
 * destroy it, so that request comes last in a handler or from the event loop. A mouse gesture
 * spans several events through `press_`, `selectionAnchor_` and `pressedLink_`, set on press and
 * used up on release.
 */
#include "app/widget_chatz/message_row.h"

#include <QtCore/QPointer>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/chat_attachment_w.h"
#include "app/widget_chatz/reaction_bar.h"
#include "app/widget_chatz/reaction_views.h"
#include "app/widget_chatz/special_rows.h"
#include "app/widgetz/chat_widget.h"
#include "core/utilz/qlog.h"

namespace {

QString mrQ(const std::string& s) { return QString::fromStdString(s); }

QLabel* mrPlainLabel(const QString& text, QWidget* parent, int pointSize = 0, bool bold = false) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  if (pointSize > 0 || bold) {
    QFont f = l->font();
    if (pointSize > 0) f.setPixelSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
  }
  return l;
}

constexpr int kMrMarkSize = 16;
constexpr int kMrSpacing = 2;
constexpr int kMrNamePad = 4;

// The error or pending mark under an own message.
void mrPaintStatusMark(QPainter& p, const QRect& box, bool failed) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // From here the coordinates are relative to a 16 x 16 box.
  p.translate(box.topLeft());
  const QColor c = failed ? QColor(0xD3, 0x2F, 0x2F) : QColor(0xFF, 0xB3, 0x00);
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  // The circle spans 1.5 to 14.5; half of the 1.6 pen lies outside that, so the ink ends near 0.7
  // and 15.3 and stays inside the 16 px box.
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  if (failed) {
    // An exclamation mark: the stroke, then its dot.
    p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
    p.drawPoint(QPointF(8, 11.5));
  } else {
    // Two clock hands from the circle's centre at (8, 8).
    p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
    p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
  }
  p.restore();
}

QFont mrNameFont(const QFont& base) {
  QFont f = base;
  f.setBold(true);
  return f;
}

// The reactions of a message: the badges at the message's side; its taps stop here.
class MrReactionStrip final : public QWidget {
 public:
  MrReactionStrip(const MsgDataUI::Reactions& reactions, bool alignEnd,
                  std::shared_ptr<ChannelStateUI> channel, ReactionBadgesWidget::Details details,
                  QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("reactions-strip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare width, so the badges hug the right edge for own messages and the
    // left edge for others.
    if (alignEnd) row->addStretch(1);
    row->addWidget(
        new ReactionBadgesWidget(reactions, std::move(channel), std::move(details), this));
    if (!alignEnd) row->addStretch(1);
  }

 protected:
  // Qt hands an unaccepted mouse event on to the parent widget. Without these two overrides a
  // click beside a badge would reach the row and flip its details.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

}  // namespace

QWidget* DynamicMessagesNotify::genWidget(QWidget* parent, size_t index,
                                          const NamedRowValues& values, size_t length) {
  if (index >= llist.size()) return nullptr;
  const MsgDataUIPtr& m = llist[index];
  if (m->isRemoved) return nullptr;  // keeps its place, shows nothing
  return new MessageRowW(*this, m, index, length, values, parent);
}

// The list runs newest first, so the older neighbour is at `index + 1`. With A2, A1, B1, all
// allowing a header, row 0 gets none (A1 is the same sender and has one), row 1 gets one (B1 is
// another sender) and row 2 gets one (nothing older). `index` must be inside the list; it is not
// checked here.
bool MessageRowW::showsHeader(const MsgDataUIList& list, size_t index, size_t n) {
  const MsgDataUI& m = *list[index];
  const MsgDataUI* older = index + 1 < list.size() ? list[index + 1].get() : nullptr;
  const bool considered = !older || older->msgData.userUuid() != m.msgData.userUuid() ||
                          !older->showHeader() || index + 1 == n;
  // The message's own `showHeader()` has the last word: a good position alone does not give it a
  // header.
  return considered && m.showHeader();
}

std::string MessageRowW::reactorName(const MsgDataUI& m, const ChannelStateUI* channel) {
  if (channel) {
    const std::string& uuid = m.msgData.userUuid();
    // The user is held in `me`, apart from `othersMap`, so a reaction by the user must be matched
    // there first.
    std::shared_ptr<SomebodyStateUI> member =
        channel->me && channel->me->uuid == uuid ? channel->me : channel->othersMap.find(uuid);
    if (member) return member->displayName();
  }
  return m.alias();
}

MessageRowW::MessageRowW(DynamicMessagesNotify& notify, MsgDataUIPtr message, size_t index,
                         size_t length, const NamedRowValues& values, QWidget* parent)
    : QWidget(parent),
      notify_(notify),
      message_(std::move(message)),
      channel_(values.channelStateUI) {
  setObjectName(QStringLiteral("message-row"));
  setMouseTracking(true);  // the pointer's shape over names, links and text
  themeGeneration_ = ThemeFactory::generation();
  // Read through the member: the `message` parameter has been moved from by now.
  const MsgDataUI& m = *message_;
  // A failed send is not pending, so the two marks exclude each other, and messages of others get
  // neither.
  pending_ = m.me && !m.isSent && !m.sendFailed;
  if (m.me && m.sendFailed) mark_ = StatusMark::failed;
  if (pending_) mark_ = StatusMark::pending;

  if (const auto divider = notify_.dividerAt(index)) divider_.emplace(mrQ(*divider));
  // Decided once from the neighbours of this moment; the row does not look again when the list
  // around it changes.
  if (showsHeader(notify_.llist, index, length)) header_ = mrQ(m.alias());
  // A row has either `text_` or `body_`, never both; both are absent for kinds that `buildBody`
  // answers with null.
  if (m.msgData.type() == MsgType::text) {
    text_ = std::make_unique<TextWidget>(message_);
    // The text is painted, not held by a child widget, so screen readers get it from the
    // accessible name.
    setAccessibleName(text_->text());
  } else {
    body_ = buildBody(values);
  }
  if (channel_ && m.reactions && !m.reactions->empty()) {
    // The row option takes names: the badges resolve the uuids first.
    strip_ = new MrReactionStrip(*m.reactions, m.me, channel_, values.showReactionDetails, this);
  }
  // The row's painter does not reach into child widgets, so each child of the block needs its own
  // opacity effect. The details line is left out and stays at full opacity.
  for (QWidget* inBlock : {body_, strip_}) {
    if (!inBlock || !pending_) continue;
    auto* effect = new QGraphicsOpacityEffect(inBlock);
    effect->setOpacity(blockOpacity());
    inBlock->setGraphicsEffect(effect);
  }
  if (m.detailsShown || values.showDetails) {
    details_ = new ChatMsgDetailsWidget(m, notify_.clock(), this);
  }
}

std::optional<QString> MessageRowW::dividerLabel() const {
  if (!divider_) return std::nullopt;
  return divider_->label();
}

// Returns a reference to the one cached layout, which the next call with another width or part
// height overwrites. Absent parts count as height -1 in the comparison.
const MessageRowW::Geometry& MessageRowW::geometryFor(int width) const {
  const int innerW = std::max(0, width - 2 * kSideMargin);
  // A body may change its height by itself (an expanding error): the cache holds for both.
  const int bodyH = body_ ? std::max(body_->hasHeightForWidth() ? body_->heightForWidth(innerW)
                                                                : body_->sizeHint().height(),
                                     body_->minimumHeight())
                          : -1;
  // So may the reactions strip (its badges' fonts): the row is measured again.
  const int stripH = strip_ ? strip_->sizeHint().height() : -1;
  if (geometry_.width == width && geometry_.bodyHeight == bodyH &&
      geometry_.stripHeight == stripH)
    return geometry_;
  Geometry g;
  g.width = width;
  g.bodyHeight = bodyH;
  g.stripHeight = stripH;
  const bool end = message_->me;
  // Places an item of the message block under the last one, `kMrSpacing` apart.
  int y = kMrSpacing;
  bool first = true;
  // Returns the item's top and moves `y` to its bottom; the gap is skipped before the first item.
  // A divider 20 high and a name 16 high get the tops 2 and 24, and `y` ends at 40.
  const auto next = [&](int h) {
    if (!first) y += kMrSpacing;
    first = false;
    const int top = y;
    y += h;
    return top;
  };
  if (divider_)
    g.divider =
        QRect(kSideMargin, next(DateDividerWidget::height()), innerW, DateDividerWidget::height());
  if (header_) {
    const QFontMetrics fm(mrNameFont(font()));
    // The 2000 px box only gives the text room to be measured in; the padding added here is taken
    // off again in `paintBlock`.
    const int w =
        fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, *header_).width() + 2 * kMrNamePad;
    const int top = next(fm.height());
    g.name = QRect(end ? kSideMargin + innerW - w : kSideMargin, top, w, fm.height());
  }
  if (text_) {
    const QSize bubble = text_->bubbleSizeFor(innerW);
    const int top = next(bubble.height());
    // `body` spans the whole inner width while `bubble` is only as wide as its text needs. At a
    // row width of 400 the inner width is 376, so a bubble 100 wide starts at 288 for an own
    // message and at 12 for another's.
    g.body = QRect(kSideMargin, top, innerW, bubble.height());
    g.bubble =
        QRect(QPoint(end ? kSideMargin + innerW - bubble.width() : kSideMargin, top), bubble);
  } else if (body_) {
    const int h = bodyH;
    g.body = QRect(kSideMargin, next(h), innerW, h);
  }
  if (strip_) {
    // Its slot is 10 px shorter than the strip, which is drawn 10 px higher.
    const int h = stripH;
    // With `y` at 60 and a strip 24 high, the strip covers 50 to 74 and `y` moves on by 14 to 74,
    // its real bottom. A strip lower than 10 px does not move `y` back.
    g.strip = QRect(kSideMargin, y - kReactionLift, innerW, h);
    y += std::max(0, h - kReactionLift);
  }
  if (mark_ != StatusMark::none) {
    // The mark and the details add their gap by hand, not through `next`, so they keep it even
    // when no part stands above them.
    y += kMrSpacing;
    g.mark =
        QRect(end ? kSideMargin + innerW - kMrMarkSize : kSideMargin, y, kMrMarkSize, kMrMarkSize);
    y += kMrMarkSize;
  }
  if (details_) {
    y += kMrSpacing;
    const int h = details_->sizeHint().height();
    g.details = QRect(kSideMargin, y, innerW, h);
    y += h;
  }
  // A row without any parts is still 4 px high: the top and the bottom spacing.
  g.height = y + kMrSpacing;
  geometry_ = g;
  return geometry_;
}

int MessageRowW::heightForWidth(int width) const { return geometryFor(width).height; }

QSize MessageRowW::sizeHint() const {
  // Before the first layout the width may be too small to measure with; 25 px leaves an inner
  // width of 1.
  const int w = std::max(width(), 2 * kSideMargin + 1);
  return {w, heightForWidth(w)};
}

void MessageRowW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const Geometry& g = geometryFor(width());
  if (body_) body_->setGeometry(g.body);
  if (details_) details_->setGeometry(g.details);
  if (strip_) {
    strip_->setGeometry(g.strip);
    // The strip overlaps the last 10 px of the body, so it has to lie above a body that is a child
    // widget too.
    strip_->raise();
  }
}

// Takes `geometry_` as it stands, so the caller must have brought it up to the current width. The
// painter's font and pen stay changed afterwards.
void MessageRowW::paintBlock(QPainter& p) const {
  const Geometry& g = geometry_;
  if (divider_) divider_->paint(p, g.divider, palette().color(QPalette::WindowText));
  if (header_) {
    p.setFont(mrNameFont(font()));
    p.setPen(ThemeFactory::current().scheme.primary);
    p.drawText(g.name.adjusted(kMrNamePad, 0, -kMrNamePad, 0), Qt::AlignLeft | Qt::AlignVCenter,
               *header_);
  }
  if (text_) text_->paint(p, g.bubble.topLeft(), palette());
}

void MessageRowW::paintEvent(QPaintEvent*) {
  if (themeGeneration_ != ThemeFactory::generation() && !rebuildAsked_) {
    // Bubbles, names and bodies took the old theme's colours: the list builds the row anew
    // (from the event loop: the row goes with it).
    rebuildAsked_ = true;
    // With `this` as the context the call is dropped if the row is destroyed first;
    // `rebuildAsked_` keeps further paints from queueing it again.
    QTimer::singleShot(0, this, [this] { notify_.rowChanged(message_); });
  }
  // A paint asks nothing of the body: its height is the layout's business, and a body's answer
  // may cost a text layout.
  const Geometry& g = geometry_.width == width() ? geometry_ : geometryFor(width());
  QPainter p(this);
  if (pending_) {
    // The block fades as one picture: its parts do not show through each other.
    const qreal dpr = devicePixelRatioF();
    // The layer is sized in device pixels to stay sharp: a 200 x 40 row at a ratio of 1.5 gets 300
    // x 60. Setting the ratio lets `paintBlock` go on using the row's own coordinates.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    paintBlock(lp);
    // Painting on the layer has to end before the layer itself is drawn.
    lp.end();
    p.setOpacity(blockOpacity());
    p.drawImage(0, 0, layer);
    // The status mark painted below is not part of the faded block.
    p.setOpacity(1.0);
  } else {
    paintBlock(p);
  }
  if (mark_ != StatusMark::none) mrPaintStatusMark(p, g.mark, mark_ == StatusMark::failed);
}

// Most kinds return their finished widget straight from the switch; a case that sets `body` and
// breaks goes on to the shared naming and alignment at the end. Null means that the row has no
// body widget.
QWidget* MessageRowW::buildBody(const NamedRowValues& values) {
  const MsgDataUI& m = *message_;
  const auto typeText = [&] { return mrQ(std::string(msgTypeName(m.msgData.type()))); };
  QLabel* body = nullptr;
  switch (m.msgData.type()) {
    case MsgType::dummy:
      return nullptr;
    case MsgType::text:
      return nullptr;  // painted by the row
    case MsgType::emoji_large:
      body = new EmojiLargeWidget(m, this);
      break;
    case MsgType::reaction: {
      // Lives while on screen: a row scrolled away is destroyed and its notice starts again
      // when it comes back.
      DynamicMessagesNotify* notify = &notify_;
      // The callback holds the message and the notifier, not the row, so it does not depend on the
      // row still being there.
      MsgDataUIPtr msg = message_;
      auto* notice = new ReactionNotificationWidget(
          mrQ(m.msgData.content()), mrQ(reactorName(m, channel_.get())),
          [notify, msg] { notify->scheduleRemoval(msg, std::chrono::milliseconds(0)); },
          notify_.clock(), this);
      notice->setObjectName(QStringLiteral("message-body"));
      return notice;
    }
    case MsgType::alias_response: {
      DynamicMessagesNotify* notify = &notify_;
      MsgDataUIPtr msg = message_;
      // Removed from the list from the event loop: the row goes with it.
      return new AliasResponseWidget(
          message_, [notify, msg] { notify->scheduleRemoval(msg, std::chrono::milliseconds(0)); },
          &notify_.clock(), this);
    }
    case MsgType::decrypt_error:
      return new ChatDecryptErrorW(message_, &notify_.clock(), this);
    case MsgType::alias:
      return new AliasChangedWidget(m, this);
    case MsgType::deleted:
      return new ChatDeletedChannelW(this);
    case MsgType::clear_messages:
      return new ChatClearMessagesW(m, this);
    case MsgType::leave:
      return new ChatLeaveChannelW(m, this);
    case MsgType::attachment: {
      auto* attachments = new ChatAttachmentW(message_, channel_, values.showAttachmentProgress,
                                              values.showAttachmentExport, this);
      // A record or a preview that arrives later changes the height: the row is built anew.
      DynamicMessagesNotify* notify = &notify_;
      MsgDataUIPtr msg = message_;
      attachments->setOnSizeChanged([notify, msg] { notify->rowChanged(msg); });
      return attachments;
    }
    default:
      // The type, the key and the sender only: the message's text form may hold its text.
      Qlog::log().error("[DNM] Unhandled MsgType in DynamicMessagesNotify: MsgType." +
                        std::string(msgTypeName(m.msgData.type())) +
                        " key=" + std::to_string(m.msgData.timestampMillis()) +
                        " uuid=" + m.msgData.userUuid());
      // The row itself remains: layout skips a null body, and the header, strip and mark still
      // show.
      return nullptr;
  }
  body->setObjectName(QStringLiteral("message-body"));
  // The label is given the full inner width, so its content must be aligned within it to sit on
  // the sender's side.
  body->setAlignment(m.me ? Qt::AlignRight : Qt::AlignLeft);
  return body;
}

void MessageRowW::onSenderTapped() {
  ChatWidget* column = ChatWidget::of(this);
  if (!column || !channel_) {
    Qlog::log().error("[DNM] ChatWidgetState or channel not found for own alias tap");
    return;
  }
  if (message_->me) {
    column->showAliasSetupOverlay(channel_);
  } else {
    std::shared_ptr<SomebodyStateUI> sender = message_->sender;
    // The sender attached to the message is preferred; the channel's members are searched only
    // when there is none. If that finds nobody either, null is passed on.
    if (!sender) sender = channel_->othersMap.find(message_->msgData.userUuid());
    column->showAliasSetupOverlay(channel_, false, false, sender);
  }
}

// `textRect()` is relative to the bubble, so it is shifted to row coordinates first. This reads
// `geometry_` without refreshing it.
bool MessageRowW::onText(QPointF pos) const {
  return text_ && text_->textRect().translated(geometry_.bubble.topLeft()).contains(pos.toPoint());
}

bool MessageRowW::keepsPress(QPoint pos) const {
  // Called for its side effect: the tests below read `geometry_` directly and would otherwise use
  // the layout of an older width.
  geometryFor(width());
  return geometry_.name.contains(pos) || onText(pos) ||
         (text_ && text_->barRect().translated(geometry_.bubble.topLeft()).contains(pos));
}

void MessageRowW::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // A new press drops an unfinished gesture, and a press of another button leaves nothing for the
  // release to act on.
  press_ = Press::none;
  if (e->button() != Qt::LeftButton) return;
  geometryFor(width());
  const QPointF pos = e->position();
  if (geometry_.name.contains(pos.toPoint())) {
    press_ = Press::name;
  } else if (text_ &&
             text_->barRect().translated(geometry_.bubble.topLeft()).contains(pos.toPoint())) {
    // The reaction bar acts on the press already; `press_` stays `none`, so the release does
    // nothing more.
    ReactionMenuHelper::show(channel_, this, e->globalPosition().toPoint(), message_);
  } else if (onText(pos)) {
    press_ = Press::text;
    // The focus brings the copy and select-all keys to this row, and its later loss ends the
    // selection.
    setFocus(Qt::MouseFocusReason);
    // Kept as a pointer to the span so that the release can check for the very same link.
    pressedLink_ = text_->linkAt(inBubble(pos));
    selectionAnchor_ = text_->cursorAt(inBubble(pos));
    text_->clearSelection();
    update();
  } else {
    press_ = Press::row;
  }
}

void MessageRowW::mouseMoveEvent(QMouseEvent* e) {
  const QPointF pos = e->position();
  if (press_ == Press::text && (e->buttons() & Qt::LeftButton)) {
    text_->select(selectionAnchor_, text_->cursorAt(inBubble(pos)));
    if (text_->hasSelection()) pressedLink_ = nullptr;  // a drag selects; it taps no link
    update();
    e->accept();
    return;
  }
  // Past this point only hovering counts: mouse tracking delivers moves with no button held, and
  // those choose the pointer's shape.
  if (e->buttons() != Qt::NoButton) return;
  geometryFor(width());
  const QPoint at = pos.toPoint();
  // Links lie inside the text, so they are tested before the plain text case; the other way round
  // they would show the text cursor.
  if (geometry_.name.contains(at) || (onText(pos) && text_->linkAt(inBubble(pos))) ||
      (text_ && text_->barRect().translated(geometry_.bubble.topLeft()).contains(at))) {
    setCursor(Qt::PointingHandCursor);
  } else if (onText(pos)) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
}

void MessageRowW::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const Press press = press_;
  // Cleared before the button is checked, so releasing another button in the middle of a gesture
  // cancels it too.
  press_ = Press::none;
  if (e->button() != Qt::LeftButton) return;
  const QPointF pos = e->position();
  switch (press) {
    case Press::name:
      // Releasing away from the name cancels the tap.
      if (geometry_.name.contains(pos.toPoint())) onSenderTapped();
      return;
    case Press::text: {
      const LinkSpan* link = pressedLink_;
      pressedLink_ = nullptr;
      // The link opens only if the release is on the span that was pressed; a drag that selected
      // text has already cleared `pressedLink_`.
      if (link && onText(pos) && text_->linkAt(inBubble(pos)) == link)
        TextWidget::onTap(link->href);
      return;
    }
    case Press::row:
      if (!rect().contains(pos.toPoint())) return;
      // The flag lives in the message, not in the row, so the constructor of the next row finds
      // it.
      message_->detailsShown = !message_->detailsShown;
      notify_.rowChanged(message_);  // this row is built anew; nothing touches `this` after
      return;
    case Press::none:
      return;
  }
}

void MessageRowW::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !onText(e->position())) {
    // Qt sends a double click in place of the second press. Treating it as a press keeps the
    // second of two quick clicks from being lost.
    mousePressEvent(e);
    return;
  }
  e->accept();
  // The word under the pointer.
  const QString& text = text_->text();
  const int at = text_->cursorAt(inBubble(e->position()));
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(at);
  // In "hello world" a click at 8 gives start 6 and end 11, so "world" is selected; a click at 6
  // is on a boundary already and starts there.
  const qsizetype start = words.isAtBoundary() ? at : words.toPreviousBoundary();
  // The backward search moved the finder, so it is put back before the search forward.
  words.setPosition(at);
  const qsizetype end = words.toNextBoundary();
  // As with a plain press, a drag that follows extends the selection, here from the word's start;
  // with no link kept, the release opens nothing.
  press_ = Press::text;
  pressedLink_ = nullptr;
  selectionAnchor_ = static_cast<int>(std::max<qsizetype>(start, 0));
  // At the end of the text there is no next boundary and the finder gives -1; the text's length
  // stands in for it.
  text_->select(selectionAnchor_, static_cast<int>(end < 0 ? text.size() : end));
  update();
}

QMenu* MessageRowW::createTextMenu(QPoint pos) {
  auto* menu = new QMenu(this);
  if (!text_) return menu;
  if (const LinkSpan* link = text_->linkAt(inBubble(pos))) {
    // The action takes its own copy of the address, so it does not depend on the link span.
    const QString href = link->href;
    menu->addAction(tr("Copy &Link Location"), this,
                    [href] { QGuiApplication::clipboard()->setText(href); });
  }
  QAction* copy = menu->addAction(tr("&Copy"), this, [this] { copySelection(); });
  // Fixed when the menu is made; a later change of the selection does not update it.
  copy->setEnabled(text_->hasSelection());
  menu->addAction(tr("Select All"), this, [this] {
    text_->selectAll();
    update();
  });
  return menu;
}

void MessageRowW::contextMenuEvent(QContextMenuEvent* e) {
  if (!onText(e->pos())) {
    // An ignored event goes on to the parent widget, which may offer a menu of its own.
    e->ignore();
    return;
  }
  e->accept();
  // `exec` runs a nested event loop in which the row can be destroyed. The menu is its child and
  // goes with it, so it is deleted below only if the row is still alive.
  QPointer<MessageRowW> self(this);
  QMenu* menu = createTextMenu(e->pos());
  menu->exec(e->globalPos());
  if (self) delete menu;
}

void MessageRowW::copySelection() const {
  if (text_ && text_->hasSelection()) QGuiApplication::clipboard()->setText(text_->selectedText());
}

void MessageRowW::keyPressEvent(QKeyEvent* e) {
  if (text_ && e->matches(QKeySequence::Copy)) {
    // With nothing selected the key is still taken, but the clipboard keeps what it has.
    copySelection();
    e->accept();
    return;
  }
  if (text_ && e->matches(QKeySequence::SelectAll)) {
    text_->selectAll();
    update();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MessageRowW::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  // A selection lasts while the row has the focus (its own menu does not end it).
  if (text_ && text_->hasSelection() && e->reason() != Qt::PopupFocusReason &&
      e->reason() != Qt::ActiveWindowFocusReason) {
    // Switching to another window keeps the selection as well; moving the focus to another widget
    // ends it.
    text_->clearSelection();
    update();
  }
}
