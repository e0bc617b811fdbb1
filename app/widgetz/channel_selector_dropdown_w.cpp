/*
 * A selector face that opens a panel of chat spaces over its window. showOverlay puts a
 * transparent layer on the window, and on it a panel holding a DropdownContent, which arranges the
 * channels from its source or from the app-wide connection state. A tapped row closes the overlay
 * first and then reports the choice. Changing the sort order or folding the chips alters the
 * content's height, so the content calls back and placePanel measures the panel again. Callbacks
 * may end the widgets that run them, which is why functions are copied before the call and widgets
 * in the overlay are deleted later.
 */
#include "app/widgetz/channel_selector_dropdown_w.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/bloc/channel_arrangement.h"
#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/avatar_svg.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/circle_badge.h"
#include "app/widgetz/kit_icons.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"

namespace {

// Three sliders: the "tune" icon.
QPixmap selectorTuneIcon(QColor color, int size) {
  return kitIconPixmap(color, size, [color, size](QPainter& p) {
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
      const double y = (6 + 6 * i) * s;
      p.drawLine(QLineF(3 * s, y, 21 * s, y));
      // The middle slider has its knob on the left, at 8 of 24, and the outer two on the right, at
      // 15.
      const double knob = (i == 1 ? 8 : 15) * s;
      p.setBrush(color);
      p.drawEllipse(QPointF(knob, y), 2 * s, 2 * s);
    }
  });
}

// A label in one colour, plain text.
QLabel* selectorText(const QString& text, QColor color, int pixelSize, bool bold = false) {
  auto* label = new QLabel(text);
  // QLabel would otherwise detect markup in a title and render it as rich text.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  return label;
}

// A row that runs `onTap` when clicked, on a background of its own.
class SelectorTapRow final : public QWidget {
 public:
  SelectorTapRow(QColor background, std::function<void()> onTap)
      : background_(background), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // An invalid colour, as a plain QColor() gives, means no background: what lies behind the row
    // shows through.
    if (!background_.isValid()) return;
    QPainter(this).fillRect(rect(), background_);
  }
  // Accepting the press makes this row receive the matching release, and keeps the press from
  // travelling up to the panel.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The tap counts on release and only inside the row, so dragging off the row before letting go
    // cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
      auto tap = onTap_;  // the tap may delete this row
      tap();
    }
  }

 private:
  QColor background_;
  std::function<void()> onTap_;
};

// The transparent layer over the whole window: a press anywhere on it closes the drop-down.
class SelectorOutsideLayer final : public QWidget {
 public:
  SelectorOutsideLayer(QWidget* window, std::function<void()> onOutsideTap)
      : QWidget(window), onOutsideTap_(std::move(onOutsideTap)) {
    setObjectName(QStringLiteral("SelectorOutsideLayer"));
    setGeometry(window->rect());
    // The layer is not in a layout, so it watches the window's resize events to keep covering it.
    window->installEventFilter(this);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // An accepted press stops here instead of passing on to the window.
    e->accept();
    if (onOutsideTap_) {
      // Copied so that the function stays alive even if the call ends this layer.
      auto tap = onOutsideTap_;
      tap();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parentWidget() && e->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    // False lets the window handle the event itself as usual.
    return false;
  }

 private:
  std::function<void()> onOutsideTap_;
};

// The raised panel with rounded corners.
class SelectorPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // A press inside the panel never reaches the outside layer.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void paintEvent(QPaintEvent*) override {
    const Theme& t = ThemeFactory::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    p.setPen(QPen(withOpacity(t.scheme.shadow, 0.25), 1));
    // Falls back to the plain surface colour in a theme that sets no low container colour.
    p.setBrush(t.scheme.surfaceContainerLow.isValid() ? t.scheme.surfaceContainerLow
                                                      : t.scheme.surface);
    p.drawPath(path);
  }
};

// Three lines with dots before them: the "list" icon.
QPixmap selectorListIcon(QColor color, int size) {
  return kitIconPixmap(color, size, [size](QPainter& p) {
    const double s = size / 24.0;
    for (int i = 0; i < 3; ++i) {
      const double y = (7 + 5 * i) * s;
      p.drawPoint(QPointF(4 * s, y));
      p.drawLine(QLineF(8 * s, y, 20 * s, y));
    }
  });
}

// One sort order as a choice chip: its icon (16) and label (13); the current order's chip is
// filled with the primary container, bordered in the primary colour, its label semi-bold.
class SelectorSortChip final : public QAbstractButton {
 public:
  SelectorSortChip(SortOption option, bool selected, std::function<void()> onTap)
      : option_(option), selected_(selected) {
    // The text comes before setFixedSize because the size hint measures it. chipOf also finds a
    // chip by this text.
    setText(ChannelArrangement::sortLabel(option));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", selected);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }
  QSize sizeHint() const override {
    // Width is the label plus a 16 icon, a 6 gap and 12 on either side: a label 60 wide gives a
    // chip of 106 by 32.
    return {QFontMetrics(labelFont()).horizontalAdvance(text()) + 16 + 6 + 24, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& c = ThemeFactory::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = c.outline;
    border.setAlpha(80);
    p.setPen(QPen(selected_ ? c.primary : border, 1));
    p.setBrush(selected_ ? c.primaryContainer : QColor(Qt::transparent));
    // The half-point inset centres the 1-wide border on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QColor ink = selected_ ? c.onPrimaryContainer : c.onSurface;
    p.drawPixmap(12, (height() - 16) / 2,
                 channelIconPixmap(ChannelArrangement::sortIcon(option_), ink, 16));
    p.setFont(labelFont());
    p.setPen(ink);
    // The label begins at 34, after the margin, the icon and the gap that sizeHint counted.
    p.drawText(rect().adjusted(12 + 16 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  // Used for both measuring and painting; the semi-bold weight is wider, so a different font in
  // either place would cut the label or leave a gap.
  QFont labelFont() const {
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    return f;
  }
  SortOption option_;
  bool selected_;
};

// A one-line plain-text name cut with an ellipsis at its width.
class SelectorElidedName final : public QWidget {
 public:
  SelectorElidedName(const QString& text, bool semiBold) : text_(text) {
    setObjectName(QStringLiteral("DropdownRowName"));
    // Assistive tools get the full name even when the painted one is cut.
    setAccessibleName(text);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(semiBold ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setProperty("semiBold", semiBold);
  }
  QSize sizeHint() const override { return {120, fontMetrics().height()}; }
  // The small minimum width lets the row's layout squeeze a long name, so that the badge and the
  // check mark keep their room.
  QSize minimumSizeHint() const override { return {24, fontMetrics().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(ThemeFactory::current().scheme.onSurface);
    // The text is cut at each paint for the current width, so a resize needs no extra work.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
};

// The panel's list: as tall as its rows (the panel caps it and it scrolls inside).
class SelectorListScroll final : public QScrollArea {
 public:
  QSize sizeHint() const override {
    // QScrollArea limits its own hint to a modest height, so the height is taken from the rows
    // instead. Before setWidget there is no inner widget, and the invalid size stands in for it.
    const QSize inner = widget() ? widget()->sizeHint() : QSize();
    return {QScrollArea::sizeHint().width(), inner.height() + 2 * frameWidth()};
  }
};

// The chat space's avatar, tinted as the selector tints it; the tint is kept as a property.
QWidget* selectorAvatar(const ChannelStateUI& channel, int size, QWidget* parent) {
  const QColor tint = ChannelSelectorDropdownW::avatarTint(channel);
  auto* avatar = new AvatarSVG(QString::fromLatin1(ChannelSelectorDropdownW::kAvatarAsset), tint,
                               Qt::transparent, size, parent);
  avatar->setObjectName(QStringLiteral("SelectorAvatar"));
  avatar->setProperty("tint", tint);
  avatar->setFixedSize(size, size);
  return avatar;
}

// The unread badge of `count` at `spot`, or null when there is nothing unread.
CircleBadge* selectorBadge(int64_t count, UnreadBadgeSpot spot, QWidget* parent) {
  const std::optional<QString> text = ChannelArrangement::unreadBadgeText(count);
  // Callers must check for null: with nothing unread there is no widget at all, and the badge
  // takes no room.
  if (!text) return nullptr;
  const ColorScheme& c = ThemeFactory::current().scheme;
  const auto size = ChannelArrangement::unreadBadgeSize(spot, count);
  // The height comes from the size for a count of 1, so it stays the same for every count at that
  // spot; only the width follows the real count.
  const int height = ChannelArrangement::unreadBadgeSize(spot, 1).diameter;
  auto* badge =
      new CircleBadge(*text, c.secondary, c.onSecondary, size.diameter, size.fontSize, parent);
  badge->setObjectName(QStringLiteral("UnreadBadge"));
  // "999+" in the trigger's 20-point circle would be cut: that badge grows into an oval for it.
  int width = size.diameter;
  if (spot == UnreadBadgeSpot::selectorTrigger) {
    QFont bold = badge->font();
    bold.setPixelSize(size.fontSize);
    bold.setWeight(QFont::Bold);
    // Text 28 wide needs 34 with its padding, so a 20-wide badge grows to 34, while a single
    // narrow digit keeps the circle.
    width = std::max(width, QFontMetrics(bold).horizontalAdvance(*text) + 6);
  }
  badge->setFixedSize(width, height);
  return badge;
}

std::vector<std::shared_ptr<ChannelStateUI>> selectorChannels(const ChannelListSource& source) {
  // The source's function is optional, but when it is set its result is dereferenced at once and
  // must not be null. The list is returned as a copy.
  return source.channelStates ? *source.channelStates()
                              : ConnectionStateUI::instance().channelStates();
}

}  // namespace

// ---- DropdownContent ----

DropdownContent::DropdownContent(
    std::shared_ptr<ChannelStateUI> channel, ChannelListSource source,
    std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected,
    std::function<void()> onChannelList, std::function<void()> onRebuild,
    std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      source_(std::move(source)),
      onChannelSelected_(std::move(onChannelSelected)),
      onChannelList_(std::move(onChannelList)),
      onRebuild_(std::move(onRebuild)),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("DropdownContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The chips fold open and shut over 250 ms, easing in and out.
  chipsMotion_ = new AnimationController(std::chrono::milliseconds(250), this);
  // Each step of the motion sets the chips' height and then asks the owner to resize the panel.
  // With a natural height of 80 and a value of 0.25 the block is 20 high; at 0 it is hidden.
  connect(chipsMotion_, &AnimationController::valueChanged, this, [this] {
    if (!chips_) return;
    const int full = chips_->sizeHint().height();
    const double v = chipsMotion_->value();
    chips_->setFixedHeight(static_cast<int>(std::lround(v * full)));
    chips_->setVisible(v > 0);
    if (onRebuild_) onRebuild_();
  });
  // Comes last because rebuild needs the column layout and reads the motion's current value.
  rebuild();
}

QWidget* DropdownContent::buildSortHeader(const Theme& theme, SortOption option) {
  auto* row =
      new SelectorTapRow(theme.scheme.surfaceContainerHighest, [this] { toggleSortChips(); });
  row->setObjectName(QStringLiteral("SortHeader"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 10, 12, 10);
  line->setSpacing(0);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("SortHeaderIcon"));
  // The icon id is kept as a property, since it can't be read back from the pixmap.
  icon->setProperty("channelIcon", static_cast<int>(ChannelArrangement::sortIcon(option)));
  icon->setPixmap(
      channelIconPixmap(ChannelArrangement::sortIcon(option), theme.scheme.primary, 18));
  line->addWidget(icon);
  line->addSpacing(8);
  auto* text = selectorText(QStringLiteral("Sort: ") + ChannelArrangement::sortLabel(option),
                            theme.scheme.onSurface, 14, true);
  text->setObjectName(QStringLiteral("SortHeaderText"));
  line->addWidget(text);
  line->addStretch(1);
  auto* tune = new QLabel;
  tune->setObjectName(QStringLiteral("SortHeaderTune"));
  tune->setPixmap(
      selectorTuneIcon(showSortChips_ ? theme.scheme.primary : theme.scheme.onSurfaceVariant, 20));
  line->addWidget(tune);
  return row;
}

void DropdownContent::toggleSortChips() {
  showSortChips_ = !showSortChips_;
  // This replaces the very header whose tap is running, which works because rebuild defers the
  // deletion.
  rebuild();
  if (onRebuild_) onRebuild_();
}

void DropdownContent::onSortSelected(SortOption option) {
  if (source_.setSortOption) {
    // The order has to be stored before rebuild, which asks the source for it again.
    source_.setSortOption(option);
  } else {
    AppState& app = AppState::instance();
    app.defaultSortOption = option;
    // Without a setter in the source, the choice becomes the app-wide default and listeners are
    // told.
    app.appStateNotify.notify();
  }
  // Choosing an order also folds the chips shut: rebuild reads this flag and starts the motion.
  showSortChips_ = false;
  rebuild();
  if (onRebuild_) onRebuild_();
}

// Finds the chip by its label, so the labels of the sort orders must differ from one another.
// Gives null if there is no match.
QWidget* DropdownContent::chipOf(SortOption option) const {
  if (!chips_) return nullptr;
  for (auto* chip : chips_->findChildren<SelectorSortChip*>())
    if (chip->text() == ChannelArrangement::sortLabel(option)) return chip;
  return nullptr;
}

// Makes all four parts anew (header, chips, divider, list) rather than updating them. The fold's
// progress survives because it lives in `chipsMotion_`, not in the widgets.
void DropdownContent::rebuild() {
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& c = theme.scheme;
  auto* column = static_cast<QVBoxLayout*>(layout());
  for (QWidget* old : {sortHeader_, chips_, divider_, list_})
    if (old) {
      // Hidden at once so the layout gives the old parts no room, but deleted later because a
      // click inside one of them may have led here.
      old->hide();
      old->deleteLater();
    }
  // The old rows are on their way out, so lookups must not find them.
  rows_.clear();
  shown_.clear();
  // A source without a getter is shown in the smart order.
  const SortOption order = source_.sortOption ? source_.sortOption() : SortOption::smart;
  sortHeader_ = buildSortHeader(theme, order);
  // The old parts stay in the layout until they are deleted, so the new ones go in at fixed places
  // 0 to 3 instead of at the end.
  column->insertWidget(0, sortHeader_);

  // The chips row and, for a column header, the "Chat Spaces List" action.
  chips_ = new QWidget;
  chips_->setObjectName(QStringLiteral("SortChips"));
  auto* block = new QVBoxLayout(chips_);
  block->setContentsMargins(0, 6, 0, 6);
  block->setSpacing(4);
  auto* chipScroll = new QScrollArea;
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* chipRow = new QWidget;
  auto* chipLine = new QHBoxLayout(chipRow);
  chipLine->setContentsMargins(12, 0, 12, 0);
  chipLine->setSpacing(6);
  for (int i = 0; i < kSortOptionCount; ++i) {
    const auto option = static_cast<SortOption>(i);
    chipLine->addWidget(
        new SelectorSortChip(option, option == order, [this, option] { onSortSelected(option); }));
  }
  // The row is filled before it is handed over: this scroll area does not resize its widget, which
  // therefore gets its size from its hint at this moment.
  chipScroll->setWidget(chipRow);
  // The chips are 32 high, so the area is 44; the horizontal scroll bar, shown when the chips are
  // wider than the panel, has the extra 12.
  chipScroll->setFixedHeight(chipRow->sizeHint().height() + 12);
  block->addWidget(chipScroll);
  // The action exists only when the owner passed a handler for it.
  if (onChannelList_) {
    auto* action = new SelectorTapRow(QColor(), [this] {
      // Both functions are copied first, because either call may end this content and its members.
      auto show = onChannelList_;
      auto close = onClose_;
      if (show) show();
      if (close) close();
    });
    action->setObjectName(QStringLiteral("ChatSpacesListAction"));
    auto* line = new QHBoxLayout(action);
    line->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel;
    icon->setPixmap(selectorListIcon(c.primary, 20));
    line->addWidget(icon);
    line->addSpacing(8);
    line->addWidget(selectorText(QStringLiteral("Chat Spaces List"), c.primary, 14, true), 1);
    block->addWidget(action);
  }
  column->insertWidget(1, chips_);
  const int full = chips_->sizeHint().height();
  // Starts the new block at the height the motion has now, so a rebuild in mid-fold does not jump:
  // at 0.5 with a natural height of 100 it begins at 50.
  chips_->setFixedHeight(static_cast<int>(std::lround(chipsMotion_->value() * full)));
  // The motion alone decides whether the chips are visible, so the loop at the end that shows the
  // new parts leaves them out.
  chips_->setVisible(chipsMotion_->value() > 0);
  chipsMotion_->animateTo(showSortChips_ ? 1.0 : 0.0, QEasingCurve::InOutCubic);

  divider_ = new QWidget;
  divider_->setObjectName(QStringLiteral("DropdownDivider"));
  divider_->setFixedHeight(1);
  // A plain QWidget paints no background by itself; this makes it fill with the palette's window
  // colour set below.
  divider_->setAutoFillBackground(true);
  QPalette dividerPal = divider_->palette();
  dividerPal.setColor(QPalette::Window, c.outlineVariant);
  divider_->setPalette(dividerPal);
  column->insertWidget(2, divider_);

  auto* scroll = new SelectorListScroll;
  scroll->setObjectName(QStringLiteral("DropdownList"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the rows follow the panel's width, so long names are cut instead of scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(0, 4, 0, 4);
  lines->setSpacing(0);
  // The result is one flat list in which section headers and channels are mixed in display order.
  const auto entries = ChannelArrangement::arrange(
      selectorChannels(source_), order, ChannelListVariant::panel, Clock::system().nowMs());
  QColor currentTint = c.primaryContainer;
  // An alpha of 80 out of 255 is about 31 percent, so the panel's own colour shows through the
  // current row.
  currentTint.setAlpha(80);
  for (const ChannelListEntry& e : entries) {
    if (e.isHeader()) {
      auto* header = new QWidget;
      header->setObjectName(QStringLiteral("DropdownHeader"));
      header->setAutoFillBackground(true);
      QPalette pal = header->palette();
      pal.setColor(QPalette::Window, withOpacity(c.primary, 0.08));
      header->setPalette(pal);
      auto* line = new QHBoxLayout(header);
      line->setContentsMargins(12, 4, 12, 4);
      auto* icon = new QLabel;
      icon->setPixmap(channelIconPixmap(e.icon, c.primary, 16));
      line->addWidget(icon);
      line->addSpacing(6);
      line->addWidget(selectorText(e.title, c.primary, 12, true), 1);
      lines->addWidget(header);
      // The "# " prefix tells headers from channel names in shownEntries.
      shown_ << QStringLiteral("# ") + e.title;
      continue;
    }
    const auto channel = e.channel;
    // Compared by uuid, so the mark also appears when the list holds a different object for the
    // same channel.
    const bool current = channel_ && channel && channel_->uuid == channel->uuid;
    // The row's function holds a shared pointer, so the channel stays alive as long as the row can
    // be tapped.
    auto* row = new SelectorTapRow(current ? currentTint : QColor(), [this, channel] {
      if (onChannelSelected_) onChannelSelected_(channel);
    });
    row->setObjectName(QStringLiteral("DropdownRow"));
    row->setProperty("current", current);
    row->setProperty("background", current ? currentTint : QColor());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(10);
    line->addWidget(selectorAvatar(*channel, ChannelSelectorDropdownW::kRowAvatarSize, row));
    const QString name = QString::fromStdString(channel->name());
    auto* text = new SelectorElidedName(name, current);
    line->addWidget(text, 1);
    if (auto* badge = selectorBadge(channel->newMsgCount, UnreadBadgeSpot::panelRow, row))
      line->addWidget(badge);
    if (current) {
      auto* mark = new QLabel;
      mark->setObjectName(QStringLiteral("CurrentMark"));
      mark->setPixmap(kitIcon(KitIcon::check, c.primary, 18).pixmap(18, 18));
      line->addWidget(mark);
    }
    lines->addWidget(row);
    // One row is kept per dbid; if a channel were listed twice, rowOf would give the later one.
    rows_[channel->dbid] = row;
    shown_ << name;
  }
  // Takes up spare height, so a short list stays at the top of the panel.
  lines->addStretch(1);
  scroll->setWidget(body);
  list_ = scroll;
  column->insertWidget(3, scroll, 1);
  // Shown now rather than from the event loop, so that the panel measures them at once.
  for (QWidget* part : {sortHeader_, divider_, list_}) part->show();
}

QStringList DropdownContent::shownEntries() const { return shown_; }

QWidget* DropdownContent::rowOf(int64_t dbid) const {
  // An id that is not in the current list gives null.
  const auto it = rows_.find(dbid);
  return it == rows_.end() ? nullptr : it->second.data();
}

// ---- ChannelSelectorDropdownW ----

ChannelSelectorDropdownW::ChannelSelectorDropdownW(
    std::shared_ptr<ChannelStateUI> channel,
    std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected, QString placeholder,
    std::optional<QString> label, std::function<void()> onChannelList, ChannelListSource source,
    QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      onChannelSelected_(std::move(onChannelSelected)),
      placeholder_(std::move(placeholder)),
      label_(std::move(label)),
      onChannelList_(std::move(onChannelList)),
      source_(std::move(source)) {
  setObjectName(QStringLiteral("ChannelSelectorDropdownW"));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kFaceHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  buildFace();
}

ChannelSelectorDropdownW::~ChannelSelectorDropdownW() {
  // Set before removeOverlay, so that it does not try to repaint a widget being destroyed. The
  // overlay is a child of the window, not of this selector, and would otherwise stay on screen.
  isDisposing_ = true;
  removeOverlay();
}

QString ChannelSelectorDropdownW::title() const {
  // A fixed label wins over the channel's name, and the placeholder shows only when there is
  // neither.
  if (label_) return *label_;
  if (channel_) return QString::fromStdString(channel_->name());
  return placeholder_;
}

void ChannelSelectorDropdownW::setChannel(std::shared_ptr<ChannelStateUI> channel) {
  channel_ = std::move(channel);
  // The avatar and badge depend on the channel and are made again. A panel already open keeps the
  // channel it was given when it opened.
  buildFace();
  update();
}

QColor ChannelSelectorDropdownW::avatarTint(const ChannelStateUI& channel) {
  const bool connected = channel.relayPoolUI && channel.relayPoolUI->isConnected;
  if (connected && channel.me)
    return QColor::fromRgba(static_cast<QRgb>(channel.me->avatarColorValue));
  QColor muted = ThemeFactory::current().scheme.onSurfaceVariant;
  muted.setAlpha(150);
  return muted;
}

QColor ChannelSelectorDropdownW::frameColor() const {
  const ColorScheme& c = ThemeFactory::current().scheme;
  // The frame shows the open state by its colour; closed, it is a faint outline.
  if (isOpen_) return c.primary;
  QColor line = c.outline;
  line.setAlpha(100);
  return line;
}

void ChannelSelectorDropdownW::buildFace() {
  // Both pointers are set again in either branch below, so neither is left pointing at a deleted
  // widget.
  delete leading_;
  delete badge_;
  if (channel_) {
    leading_ = selectorAvatar(*channel_, kFaceAvatarSize, this);
    badge_ = selectorBadge(channel_->newMsgCount, UnreadBadgeSpot::selectorTrigger, this);
  } else {
    auto* bubble = new QLabel(this);
    bubble->setObjectName(QStringLiteral("SelectorBubble"));
    bubble->setPixmap(channelIconPixmap(ChannelIcon::chatBubbleOutline,
                                        ThemeFactory::current().scheme.onSurfaceVariant, 20));
    bubble->setFixedSize(20, 20);
    leading_ = bubble;
    badge_ = nullptr;
  }
  // Clicks on the avatar or badge go straight to the selector, whose release handler opens the
  // panel.
  leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (badge_) badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeFace();
  // Children made after their parent is on screen stay hidden until they are shown explicitly.
  leading_->show();
  if (badge_) badge_->show();
  // A different name or badge changes the size hint, so the surrounding layout has to ask for it
  // again.
  updateGeometry();
}

// The face: 10 | leading | 8 | title | 6 | badge | 4 | arrow 20 | 8.
static constexpr int kSelectorFaceLeft = 10;
// The arrow's 20 with the 4 before it and the 8 after it.
static constexpr int kSelectorArrowRoom = 32;

void ChannelSelectorDropdownW::placeFace() {
  // The parts are placed by hand, centred vertically; the badge is measured from the right edge,
  // so it has to move at each resize.
  if (leading_) leading_->move(kSelectorFaceLeft, (height() - leading_->height()) / 2);
  if (badge_)
    badge_->move(width() - kSelectorArrowRoom - badge_->width(), (height() - badge_->height()) / 2);
}

QRect ChannelSelectorDropdownW::titleRect(int faceWidth) const {
  // With the 20-wide bubble and no badge, a face 200 wide gives left = 38 and right = 168, so the
  // title has 130. On a very narrow face the width stops at 0 instead of going negative.
  const int left = kSelectorFaceLeft + (leading_ ? leading_->width() : 0) + 8;
  const int right = faceWidth - kSelectorArrowRoom - (badge_ ? badge_->width() + 6 : 0);
  return QRect(left, 0, std::max(0, right - left), std::max(height(), kFaceHeight));
}

void ChannelSelectorDropdownW::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeFace();
}

// The face's title font: medium weight, 15.
static QFont selectorFaceFont(QFont f) {
  // Shared by sizeHint and paintEvent, so the title is measured in the font it is painted in.
  f.setPixelSize(15);
  f.setWeight(QFont::Medium);
  return f;
}

QSize ChannelSelectorDropdownW::sizeHint() const {
  const QFont f = selectorFaceFont(font());
  // Everything but the title: the leading part before it, the badge and the arrow after it.
  const int chrome = titleRect(0).left() + kSelectorArrowRoom + (badge_ ? badge_->width() + 6 : 0);
  // A title 100 wide with the bubble and no badge gives 100 + 70 + 2 = 172; long titles stop at
  // the panel's maximum width and are cut when painted.
  return {std::min(QFontMetrics(f).horizontalAdvance(title()) + chrome + 2, kPanelMaxWidth),
          kFaceHeight};
}

int ChannelSelectorDropdownW::panelWidth(int faceWidth) {
  // The panel follows the face's width between the two limits.
  return std::clamp(faceWidth, kPanelMinWidth, kPanelMaxWidth);
}

void ChannelSelectorDropdownW::showOverlay() {
  // One overlay at a time: while it exists, a second call does nothing.
  if (overlayEntry_) return;
  // The layer belongs to the window, so the panel can reach beyond the selector's own bounds and
  // lie over its neighbours.
  QWidget* host = window();
  // The functions below live in the overlay, which is deleted later and may briefly outlast the
  // selector; the guarded pointer lets them notice that.
  QPointer<ChannelSelectorDropdownW> self(this);
  auto close = [self] {
    if (self) self->removeOverlay();
  };
  auto* layer = new SelectorOutsideLayer(host, close);
  auto* panel = new SelectorPanel(layer);
  panel->setObjectName(QStringLiteral("SelectorPanel"));
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(0, 6, 0, 6);
  content_ = new DropdownContent(
      channel_, source_,
      [self](std::shared_ptr<ChannelStateUI> chosen) {
        if (!self) return;
        // The handler is copied and called last, after the overlay is gone, because it may destroy
        // this selector. Nothing touches `self` after it.
        auto pick = self->onChannelSelected_;
        self->removeOverlay();
        if (pick) pick(std::move(chosen));
      },
      onChannelList_,
      [self] {
        if (self) self->placePanel();
      },
      close, panel);
  inner->addWidget(content_);
  // Set only after the content is complete. A resize request sent while the content is still being
  // built finds no overlay and returns early from placePanel.
  overlayEntry_ = layer;
  panel_ = panel;
  isOpen_ = true;
  // Placed before it is shown, so the panel never appears at a wrong spot.
  placePanel();
  layer->show();
  layer->raise();
  update();
}

void ChannelSelectorDropdownW::placePanel() {
  if (!panel_ || !overlayEntry_) return;
  const int width = panelWidth(this->width());
  // The point just below the selector's lower left corner, in the window's coordinates, which are
  // also the layer's.
  const QPoint topLeft = mapTo(window(), QPoint(0, height() + kPanelGap));
  // The chips' height and the rows changed just now: measure afresh, not the cached hint.
  if (content_ && content_->layout()) content_->layout()->invalidate();
  if (panel_->layout()) panel_->layout()->invalidate();
  const int wanted = panel_->sizeHint().height();
  // The space down to the window's bottom edge, less a margin of 8.
  const int room = std::max(0, overlayEntry_->height() - topLeft.y() - 8);
  // The panel is at least 120 high, but the available room has the last word: a wanted height of
  // 80 becomes 120, and with only 60 left below it becomes 60.
  const int height = std::min({std::max(wanted, 120), kPanelMaxHeight, room});
  panel_->setGeometry(topLeft.x(), topLeft.y(), width, height);
}

void ChannelSelectorDropdownW::removeOverlay() {
  if (overlayEntry_) {
    QWidget* layer = overlayEntry_;
    // Cleared before the layer is hidden, so a repeated call finds nothing to do.
    overlayEntry_ = nullptr;
    layer->hide();
    // Deleted later because the call often comes from a press or tap handler inside the layer
    // itself.
    layer->deleteLater();
  }
  if (!isDisposing_ && isVisible()) {
    isOpen_ = false;
    update();
  }
}

void ChannelSelectorDropdownW::mouseReleaseEvent(QMouseEvent* e) {
  // Only a left click released inside the face counts; dragging off it cancels.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (isOpen_)
    removeOverlay();
  else
    showOverlay();
}

void ChannelSelectorDropdownW::paintEvent(QPaintEvent*) {
  const Theme& t = ThemeFactory::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half the pen's width, so the stroke lies wholly inside the widget: with a width of 2 the
  // frame's top line is centred at y = 5.
  const double inset = frameWidth() / 2.0;
  const QRectF frame = QRectF(rect()).adjusted(inset, 4 + inset, -inset, -4 - inset);
  p.setPen(QPen(frameColor(), frameWidth()));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, 8, 8);
  // With neither a label nor a channel the text is the placeholder, painted in the muted colour.
  const bool empty = !label_ && !channel_;
  p.setPen(empty ? t.scheme.onSurfaceVariant : t.scheme.onSurface);
  const QFont f = selectorFaceFont(font());
  p.setFont(f);
  const QRect textRect = titleRect(width());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(f).elidedText(title(), Qt::ElideRight, textRect.width()));
  const QPixmap arrow = channelIconPixmap(
      isOpen_ ? ChannelIcon::chevronUp : ChannelIcon::chevronDown, t.scheme.onSurfaceVariant, 20);
  // 28 is the arrow's 20 and the margin of 8 to its right, in line with the room that titleRect
  // leaves free.
  p.drawPixmap(width() - 28, (height() - 20) / 2, arrow);
}
