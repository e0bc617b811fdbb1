/*
 * Draws the widgets with which a user adds reactions to a message and sees those of others. The
 * popup offers two rows of quick emojis and, on first expansion, builds a tabbed picker of painted
 * grids; a click in either place ends in tapEmoji, which reports the reaction and then closes the
 * popup. Badges keep their own copy of the reactions and turn a click into a list of reactor
 * names, handed to a callback or shown in a dialog. The notice runs on a clock passed in: a short
 * repeating timer repaints it, a long single one ends it, and its motion follows the elapsed share
 * of its duration.
 */
#include "app/widget_chatz/reaction_views.h"

#include <QtCore/QEasingCurve>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// The height of a grid cell; its width is not fixed but follows from the widget width in cellRect.
constexpr int kRvCell = 36;
constexpr int kRvGap = 6;

QString rvQ(const std::string& s) { return QString::fromStdString(s); }

QLabel* rvPlain(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Plain text is forced because names and emojis come from message data: a name that contains
  // HTML tags shows them as typed instead of being formatted.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// The copy icon and the upward chevron, which the kit does not draw.
QIcon rvPaintedIcon(bool copy, QColor color) {
  // Both shapes are laid out on this 32 by 32 canvas, so changed coordinates must stay inside it
  // with room for the 2.5 px pen.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (copy) {
    p.drawRoundedRect(QRectF(11, 10, 14, 17), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(7, 21), QPointF(7, 6), QPointF(19, 6)}));
  } else {
    p.drawPolyline(QPolygonF({QPointF(8, 20), QPointF(16, 12), QPointF(24, 20)}));
  }
  return QIcon(pm);
}

// The corner radius in the stylesheet is half the fixed size, 15 of 30 px, which makes the outline
// a circle. Change both together.
QToolButton* rvOutlinedButton(const QIcon& icon, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setIcon(icon);
  b->setIconSize(QSize(16, 16));
  b->setFixedSize(30, 30);
  const ColorScheme& s = ThemeFactory::current().scheme;
  b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 15px; "
                                  "background: transparent; padding: 0; }")
                       .arg(s.outlineVariant.name()));
  return b;
}

}  // namespace

// ---- picker grid ----

EmojiGridView::EmojiGridView(QStringList emojis, QString emptyText,
                             std::function<void(QString)> onEmoji, QWidget* parent)
    : QWidget(parent),
      emojis_(std::move(emojis)),
      emptyText_(std::move(emptyText)),
      onEmoji_(std::move(onEmoji)) {
  setObjectName(QStringLiteral("emoji-grid"));
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A resizable QScrollArea looks at this flag when it sizes a child that has no layout. With it
  // the grid gets its full heightForWidth and can scroll.
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

int EmojiGridView::columnsFor(int width) { return width >= 420 ? 10 : width >= 360 ? 8 : 6; }

// Splits the width left after padding and gaps evenly among the columns; the remainder stays
// unused at the right. At width 320 there are 6 columns and a cell is (320 - 12 - 30) / 6 = 46 px
// wide, so index 7 (row 1, column 1) starts at x = 6 + 52 = 58 and y = 6 + 42 = 48. Painting and
// hit testing both use this rectangle, so they cannot drift apart.
QRect EmojiGridView::cellRect(int index) const {
  const int cols = columnsFor(width());
  const int cell = std::max(1, (width() - 2 * kRvGap - (cols - 1) * kRvGap) / cols);
  const int r = index / cols, c = index % cols;
  return {kRvGap + c * (cell + kRvGap), kRvGap + r * (kRvCell + kRvGap), cell, kRvCell};
}

int EmojiGridView::heightForWidth(int width) const {
  // Room for the one line of empty text that paintEvent draws in place of the grid.
  if (emojis_.isEmpty()) return 60;
  const int cols = columnsFor(width);
  // Rounds up, so a partly filled last row counts in full: 50 emojis in 6 columns give 55 / 6 = 9
  // rows, and a height of 12 + 9 * 36 + 8 * 6 = 384.
  const int rows = (static_cast<int>(emojis_.size()) + cols - 1) / cols;
  return 2 * kRvGap + rows * kRvCell + (rows - 1) * kRvGap;
}

// Works out the row from y and then tests only that row's cells. At width 320 the point (60, 50)
// gives row (50 - 6) / 42 = 1, and index 7 contains it. A point in a gap lies in no cell and
// yields an empty string.
QString EmojiGridView::emojiAt(QPoint pos) const {
  const int cols = columnsFor(width());
  const int rowH = kRvCell + kRvGap;
  const int row = (pos.y() - kRvGap) / rowH;
  // Points above the first row stop here: y = -100 would give row -2 and with it a negative index.
  if (pos.y() < kRvGap || row < 0) return {};
  for (int c = 0; c < cols; ++c) {
    const int i = row * cols + c;
    if (i >= emojis_.size()) break;
    if (cellRect(i).contains(pos)) return emojis_[i];
  }
  return {};
}

void EmojiGridView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const ColorScheme& s = ThemeFactory::current().scheme;
  if (emojis_.isEmpty()) {
    QColor ink = s.onSurface;
    ink.setAlphaF(0.7);
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, emptyText_);
    return;
  }
  // The same emoji font helper serves the quick row, the badges and the notice, each with its own
  // size.
  p.setFont(emojiFont(22));
  // Only the rows the exposed area touches are painted (the picker scrolls).
  const int cols = columnsFor(width());
  const int rowH = kRvCell + kRvGap;
  // Maps the exposed strip to rows: from y = 100 to y = 200 it covers rows 94 / 42 = 2 to 194 / 42
  // = 4. The lower bound of 0 covers an exposed top inside the padding.
  const int first = std::max(0, (e->rect().top() - kRvGap) / rowH);
  const int last = (e->rect().bottom() - kRvGap) / rowH;
  for (int r = first; r <= last; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int i = r * cols + c;
      // Indices only grow from here on, so the first one past the end finishes the whole paint,
      // not just the row.
      if (i >= emojis_.size()) return;
      p.drawText(cellRect(i), Qt::AlignCenter, emojis_[i]);
    }
  }
}

void EmojiGridView::mouseReleaseEvent(QMouseEvent* e) {
  const QString emoji = emojiAt(e->position().toPoint());
  // Clicks in gaps, in the padding or on an empty grid arrive as an empty string and are dropped.
  if (!emoji.isEmpty() && onEmoji_) onEmoji_(emoji);
}

// ---- popup ----

ReactionPopupContent::ReactionPopupContent(
    MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel, int expandedMaxHeight,
    std::function<void(bool)> onExpandedChanged, std::function<void()> onClose,
    std::function<void()> onShareAttachments, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      channel_(std::move(channel)),
      expandedMaxHeight_(expandedMaxHeight),
      onExpandedChanged_(std::move(onExpandedChanged)),
      onClose_(std::move(onClose)),
      onShare_(std::move(onShareAttachments)) {
  setObjectName(QStringLiteral("reaction-popup"));
  // Without this attribute a plain QWidget subclass does not paint the background its stylesheet
  // asks for.
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& s = ThemeFactory::current().scheme;
  // The rule is bound to the object name, so the buttons and the picker inside do not inherit the
  // border and the rounded background. Renaming the object loses the style.
  setStyleSheet(QStringLiteral("#reaction-popup { background: %1; border-radius: 16px; "
                               "border: 1px solid %2; }")
                    .arg(s.surface.name(), s.outlineVariant.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);
  // Adds the quick emojis [from, to) and one action button pushed to the right edge. Nine buttons,
  // the action button and the side margins take 9 * 30 + 30 + 16 = 316 px, which the fixed popup
  // width has to hold.
  const auto emojiRow = [&](int from, int to, QToolButton* button) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    for (int i = from; i < to; ++i) {
      const QString emoji = QString::fromUtf8(MessageReactionMenu::kQuickEmojis[i]);
      auto* b = new QToolButton(this);
      b->setObjectName(QStringLiteral("quick-emoji"));
      b->setText(emoji);
      b->setFont(emojiFont(19));
      b->setFixedSize(30, 30);
      b->setAutoRaise(true);
      // The emoji is captured by value, since the loop variable is gone by the time of a click.
      connect(b, &QToolButton::clicked, this, [this, emoji] { tapEmoji(emoji); });
      row->addWidget(b);
    }
    row->addStretch(1);
    row->addWidget(button);
    column->addLayout(row);
  };
  const bool attachment = message_->msgData.type() == MsgType::attachment;
  auto* first = rvOutlinedButton(
      attachment ? kitIcon(KitIcon::share, s.onSurface, 32) : rvPaintedIcon(true, s.onSurface),
      attachment ? "reaction-share" : "reaction-copy", this);
  connect(first, &QToolButton::clicked, this, [this, attachment] {
    // Copy the message first: closing destroys this popup.
    const MsgDataUIPtr message = message_;
    // The share callback is copied for the same reason; after onClose_ has run, only locals and
    // captures are used.
    const auto share = onShare_;
    if (onClose_) onClose_();
    if (attachment) {
      if (share) share();
    } else {
      MessageReactionMenu::onCopyTapped(*message);
    }
  });
  // The two calls read entries 0 to 17 of kQuickEmojis without a bounds check, so the table must
  // hold at least 18.
  emojiRow(0, 9, first);
  toggle_ = rvOutlinedButton(kitIcon(KitIcon::add, s.onSurface, 32), "reaction-expand", this);
  connect(toggle_, &QToolButton::clicked, this, [this] { toggleExpanded(); });
  emojiRow(9, 18, toggle_);
  // Takes up spare height so the rows stay at the top. It is the last item of the column, and
  // buildPicker inserts in front of it.
  column->addStretch(1);
  setFixedWidth(MessageReactionMenu::kPopupWidth);
}

// Collapsed, the height is top margin, row, spacing, row and bottom margin: 8 + 30 + 4 + 30 + 8 =
// 80. These repeat the constructor's layout numbers and must change with them.
QSize ReactionPopupContent::sizeHint() const {
  return {MessageReactionMenu::kPopupWidth, expanded_ ? expandedMaxHeight_ : 8 + 30 + 4 + 30 + 8};
}

// Common end of quick buttons and picker cells. The reaction is reported before closing because
// the call needs message_ and channel_; the close callback is copied first so that the last step
// reads no member of the popup.
void ReactionPopupContent::tapEmoji(const QString& emoji) {
  const auto close = onClose_;
  MessageReactionMenu::onReactionTapped(message_, channel_, emoji);
  if (close) close();
}

// Flips the state, then brings icon, picker and height into line with it. The owner is told last,
// when sizeHint and the fixed height already show the new state, so it can place the popup from
// them.
void ReactionPopupContent::toggleExpanded() {
  expanded_ = !expanded_;
  const ColorScheme& s = ThemeFactory::current().scheme;
  toggle_->setIcon(expanded_ ? rvPaintedIcon(false, s.onSurface)
                             : kitIcon(KitIcon::add, s.onSurface, 32));
  // Built on the first expansion only. Later toggles just show or hide the same widget, which
  // keeps the selected tab and the scroll positions.
  if (expanded_ && !picker_) buildPicker();
  if (picker_) picker_->setVisible(expanded_);
  // sizeHint depends on expanded_, so the flip above has to come before this.
  setFixedHeight(sizeHint().height());
  updateGeometry();
  if (onExpandedChanged_) onExpandedChanged_(expanded_);
}

// Creates tab bar and page stack, fills them in step, and puts the result into the popup's column.
// It must run once per popup, as a second run would add a second picker beside the first.
void ReactionPopupContent::buildPicker() {
  const ColorScheme& s = ThemeFactory::current().scheme;
  picker_ = new QWidget(this);
  picker_->setObjectName(QStringLiteral("emoji-picker"));
  auto* column = new QVBoxLayout(picker_);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(6);
  tabs_ = new QTabBar(picker_);
  tabs_->setObjectName(QStringLiteral("emoji-tabs"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  QColor dim = s.onSurface;
  dim.setAlphaF(0.65);
  tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { color: %1; padding: 4px 8px; border: none; }"
                                      "QTabBar::tab:selected { color: %2; border-bottom: 2px solid "
                                      "%2; }")
                           .arg(dim.name(QColor::HexArgb), s.primary.name()));
  pages_ = new QStackedWidget(picker_);
  column->addWidget(tabs_);
  column->addWidget(pages_, 1);
  // Appends one page and one tab per call. This keeps page index equal to tab index, which the
  // currentChanged connection depends on.
  const auto addPage = [&](const QString& name, const QStringList& emojis, const QString& empty) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setFrameShape(QFrame::NoFrame);
    // The grid takes the width of the viewport, so its column count follows the popup and no
    // sideways scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new EmojiGridView(
        emojis, empty, [this](const QString& e) { tapEmoji(e); }, scroll));
    pages_->addWidget(scroll);
    QString label = name;
    // QTabBar reads a single ampersand as a shortcut mark, so a name like "A & B" is stored as "A
    // && B". tabNames reverses this.
    tabs_->addTab(label.replace(QLatin1Char('&'), QStringLiteral("&&")));
  };
  // The recent list as it was when the picker was built.
  recentsAtBuild_ = MessageReactionMenu::recentEmojis();
  addPage(QStringLiteral("Recent"), recentsAtBuild_, QStringLiteral("No recent emojis"));
  // The catalog load is synchronous (a compiled-in resource), so the loading ring of a pending
  // load is never needed here.
  const EmojiCatalogLoad& load = MessageReactionMenu::catalogCache();
  // Stands in when the load has no catalog: the loop then adds nothing and Recent is the only tab.
  const EmojiCatalog empty;
  const EmojiCatalog& catalog = load.catalog ? *load.catalog : empty;
  for (const auto& [name, emojis] : catalog) addPage(name, emojis, QStringLiteral("No emojis"));
  // Connected after the tabs are added, so the index change that the first addTab causes does not
  // reach the pages.
  connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
  // Index 0 is Recent and 1 the first catalog page. The first catalog page opens only when there
  // are no recents and the catalog has a page to show.
  const int initial = recentsAtBuild_.isEmpty() && !catalog.empty() ? 1 : 0;
  tabs_->setCurrentIndex(initial);
  pages_->setCurrentIndex(initial);
  // Items 0 and 1 of the column are the quick rows, so index 2 lies below them and above the
  // closing stretch. The cast holds because the constructor installs a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(2, picker_, 1);
}

// The tab bar exists only after the first expansion, so before that the list is empty. After a
// collapse it still lists the tabs.
QStringList ReactionPopupContent::tabNames() const {
  QStringList out;
  if (tabs_) {
    for (int i = 0; i < tabs_->count(); ++i) {
      out << tabs_->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
  }
  return out;
}

// -1 means that the picker has not been built yet.
int ReactionPopupContent::currentTab() const { return tabs_ ? tabs_->currentIndex() : -1; }

// ---- reactors overlay ----

ChatColumnOverlayReactionDetails::ChatColumnOverlayReactionDetails(const QString& emoji,
                                                                   const QStringList& names,
                                                                   std::function<void()> onClose,
                                                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("reaction-details"));
  // Needed for the stylesheet background, as in the popup.
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& s = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#reaction-details { background: %1; border-radius: 16px; }")
                    .arg(s.surfaceContainerHigh.name()));
  setMaximumWidth(400);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 20);
  column->setSpacing(12);
  auto* header = new QHBoxLayout();
  auto* title = rvPlain(emoji + QStringLiteral(" Reactions"), this);
  title->setObjectName(QStringLiteral("reaction-details-title"));
  QFont tf = emojiFont(22);
  tf.setBold(true);
  title->setFont(tf);
  header->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("overlay-close"));
  close->setIcon(kitIcon(KitIcon::close, s.onSurface, 32));
  close->setAutoRaise(true);
  // The callback is captured by value, because the constructor's parameter does not outlive this
  // call.
  connect(close, &QToolButton::clicked, this, [onClose] {
    if (onClose) onClose();
  });
  header->addWidget(close);
  column->addLayout(header);
  if (names.isEmpty()) {
    auto* none = rvPlain(QStringLiteral("No reactions yet"), this);
    none->setObjectName(QStringLiteral("reaction-details-empty"));
    QPalette pal = none->palette();
    pal.setColor(QPalette::WindowText, s.onSurfaceVariant);
    none->setPalette(pal);
    column->addWidget(none);
    // With no names the card ends here; neither list nor scroll area is made.
    return;
  }
  auto* list = new QWidget(this);
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  for (const QString& n : names) {
    auto* l = rvPlain(n, list);
    l->setObjectName(QStringLiteral("reactor-name"));
    lines->addWidget(l);
  }
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  // A short list is shown whole and a long one scrolls: a list 120 px high asks for 120, one of
  // 900 px for 300.
  scroll->setMinimumHeight(std::min(list->sizeHint().height(), 300));
  column->addWidget(scroll);
}

// ---- badges ----

std::vector<std::string> ReactionBadgesWidget::reactorNames(const std::vector<std::string>& uuids,
                                                            const ChannelStateUI* channel) {
  // Returns one name per uuid in the same order, so nobody is dropped. Other members are looked up
  // first, then the user's own entry; an unknown uuid, or a null channel, leaves the uuid itself
  // as the name.
  std::vector<std::string> names;
  for (const std::string& uuid : uuids) {
    std::shared_ptr<SomebodyStateUI> member = channel ? channel->othersMap.find(uuid) : nullptr;
    if (member) {
      names.push_back(member->displayName());
    } else if (channel && channel->me && channel->me->uuid == uuid) {
      names.push_back("Me");
    } else {
      names.push_back(uuid);
    }
  }
  return names;
}

ReactionBadgesWidget::ReactionBadgesWidget(const MsgDataUI::Reactions& reactions,
                                           std::shared_ptr<ChannelStateUI> channel,
                                           Details showReactionDetails, QWidget* parent)
    : QWidget(parent),
      reactions_(reactions),
      channel_(std::move(channel)),
      details_(std::move(showReactionDetails)) {
  setObjectName(QStringLiteral("reaction-badges"));
  const ColorScheme& s = ThemeFactory::current().scheme;
  auto* row = new QHBoxLayout(this);
  // The side margins exist only to indent badges; without reactions they drop to 0 and the widget
  // asks for no width.
  row->setContentsMargins(reactions_.empty() ? 0 : 20, 0, reactions_.empty() ? 0 : 20, 0);
  row->setSpacing(8);
  for (const auto& [emoji, users] : reactions_) {
    auto* badge = new QPushButton(this);
    badge->setObjectName(QStringLiteral("reaction-badge"));
    badge->setFlat(true);
    // The visible text sits in child labels and the button has none of its own, so assistive tools
    // get emoji and count from here.
    badge->setAccessibleName(rvQ(emoji) + QStringLiteral(" ") + QString::number(users.size()));
    badge->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 12px; }")
                             .arg(s.outlineVariant.name()));
    // The emoji and the count in their own fonts: the emoji font has digits of its own, drawn
    // as dark keycap glyphs that cannot be read on a dark theme.
    auto* inside = new QHBoxLayout(badge);
    inside->setContentsMargins(8, 4, 8, 4);
    inside->setSpacing(4);
    // Makes the layout set its own minimum as the minimum size of the badge, which outweighs the
    // smaller hint of a button without text.
    inside->setSizeConstraint(QLayout::SetMinimumSize);
    auto* glyph = new QLabel(rvQ(emoji), badge);
    glyph->setObjectName(QStringLiteral("reaction-badge-emoji"));
    glyph->setTextFormat(Qt::PlainText);
    glyph->setFont(emojiFont(16));
    auto* count = new QLabel(QString::number(users.size()), badge);
    count->setObjectName(QStringLiteral("reaction-badge-count"));
    QFont small = font();
    small.setPixelSize(12);
    count->setFont(small);
    QPalette pal = count->palette();
    pal.setColor(QPalette::WindowText, s.onSurfaceVariant);
    count->setPalette(pal);
    for (QLabel* l : {glyph, count}) {
      // Presses on the glyph or the count go through to the button, which makes the whole badge
      // clickable.
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      inside->addWidget(l);
    }
    // A button's own size hint knows nothing of the layout inside it: the layout gives the badge
    // its size now, before the row that holds it measures itself, so the whole badge fits there.
    inside->activate();
    // A plain copy, because a structured binding cannot be captured in a lambda before C++20.
    const std::string e = emoji;
    connect(badge, &QPushButton::clicked, this, [this, e] { openReactors(e); });
    row->addWidget(badge);
  }
}

void ReactionBadgesWidget::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ReactionBadgesWidget::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

// Looks the users up in the widget's own copy of the reactions, so the names match the count on
// the badge even if the message has changed since.
void ReactionBadgesWidget::openReactors(const std::string& emoji) {
  const std::vector<std::string> names =
      reactorNames(reactionUsers(reactions_, emoji), channel_.get());
  if (details_) {
    details_(emoji, names);
    return;
  }
  // open() returns at once, so no nested event loop runs here, and the box deletes itself when
  // closed.
  auto* box = new QMessageBox(window());
  box->setObjectName(QStringLiteral("reactors-dialog"));
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(rvQ(emoji) + QStringLiteral(" Reactions"));
  QStringList lines;
  for (const auto& n : names) lines << rvQ(n);
  box->setText(lines.join(QLatin1Char('\n')));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// ---- notice ----

ReactionNotificationWidget::ReactionNotificationWidget(QString emoji, QString name,
                                                       std::function<void()> onComplete,
                                                       Clock& clock, QWidget* parent)
    : QWidget(parent),
      emoji_(std::move(emoji)),
      name_(std::move(name)),
      onComplete_(std::move(onComplete)),
      clock_(clock),
      startedAt_(clock.steadyNow()) {
  setObjectName(QStringLiteral("reaction-notice"));
  // In these log lines name and emoji appear only through secretFingerprint, not as text.
  Qlog::log().debug("[RNW] initState called for " + secretFingerprint(name_.toStdString()) +
                    " " + secretFingerprint(emoji_.toStdString()));
  // Starts the repaint chain. startedAt_ is already set by the initialiser list, which progress()
  // needs.
  tick();
  // The timers capture a raw this; their handles are members and go when the notice goes.
  end_ = clock_.singleShot(kDuration, [this] { complete(); });
}

ReactionNotificationWidget::~ReactionNotificationWidget() {
  Qlog::log().debug("[RNW] dispose called for " + secretFingerprint(name_.toStdString()) + " " +
                    secretFingerprint(emoji_.toStdString()));
}

double ReactionNotificationWidget::progress() const {
  const auto elapsed = clock_.steadyNow() - startedAt_;
  // Both counts are milliseconds, so 2250 ms of 3000 give 0.75. The clamp keeps a late timer from
  // pushing fade, scale and slide past their end values.
  return std::clamp(static_cast<double>(elapsed.count()) / static_cast<double>(kDuration.count()),
                    0.0, 1.0);
}

void ReactionNotificationWidget::tick() {
  update();
  // Each tick arms the next one about 16 ms ahead and the chain stops by itself at 1.0. Progress
  // comes from the clock and not from a tick count, so late ticks make the motion coarser but not
  // slower.
  if (progress() < 1.0)
    tick_ = clock_.singleShot(std::chrono::milliseconds(16), [this] { tick(); });
}

void ReactionNotificationWidget::complete() {
  tick_.reset();
  update();
  // Visibility is read once, so the log line and the decision below agree.
  const bool onScreen = isVisible();
  Qlog::log().debug("[RNW] animation complete for " + secretFingerprint(name_.toStdString()) +
                    " " + secretFingerprint(emoji_.toStdString()) + ", mounted=" + (onScreen ? "true" : "false"));
  if (onScreen && onComplete_) {
    Qlog::log().debug("[RNW] calling onComplete");
    // The last statement on purpose to keep: the callback may remove the notice, so nothing after
    // it should touch a member.
    onComplete_();
  }
}

// Full for the first half, then a straight line to 0: progress 0.75 gives 1 - 0.25 / 0.5 = 0.5.
double ReactionNotificationWidget::opacity() const {
  const double t = progress();
  return t <= 0.5 ? 1.0 : 1.0 - (t - 0.5) / 0.5;
}

// Grows from 1 to 3 with a soft start and end. At progress 0.25 the curve gives 2 * 0.0625 =
// 0.125, so the scale is 1.25.
double ReactionNotificationWidget::scale() const {
  return 1.0 + 2.0 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress());
}

// Uses the same curve as scale, so both move in step: at progress 0.5 the emoji is 2 widths along
// and twice its size.
double ReactionNotificationWidget::slide() const {
  return 4.0 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress());
}

// The outer numbers are the top and bottom insets that paintEvent takes off, leaving 32 px for the
// line.
QSize ReactionNotificationWidget::sizeHint() const { return {200, 10 + 32 + 20}; }

void ReactionNotificationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& s = ThemeFactory::current().scheme;
  const QString lead = name_ + QStringLiteral(" sent reaction ");
  QFont small = font();
  small.setPixelSize(12);
  const QFont big = emojiFont(24);
  const int leadW = QFontMetrics(small).horizontalAdvance(lead);
  const int emojiW = QFontMetrics(big).horizontalAdvance(emoji_);
  const QRect area = rect().adjusted(20, 10, -20, -20);
  // Centres text and emoji together at their starting size; the growing emoji does not move the
  // text.
  const int x0 = area.center().x() - (leadW + emojiW) / 2;
  p.setFont(small);
  p.setPen(s.onSurfaceVariant);
  p.drawText(QRect(x0, area.top(), leadW, area.height()), Qt::AlignVCenter, lead);
  // Slide outermost, then fade, then scale around the emoji's centre.
  const QPointF centre(x0 + leadW + emojiW / 2.0 + slide() * emojiW, area.center().y());
  // Set after the lead text is drawn, so only the emoji fades.
  p.setOpacity(opacity());
  // Moves the origin to the emoji's centre before scaling. It then grows around its own middle,
  // and the slide stays in unscaled widths; scaling first would stretch the offset as well.
  p.translate(centre);
  p.scale(scale(), scale());
  p.setFont(big);
  // Centred on the new origin, with 2 px of slack on each side for glyphs that reach past their
  // advance width.
  p.drawText(QRectF(-emojiW / 2.0 - 2, -20, emojiW + 4, 40), Qt::AlignCenter, emoji_);
}
