/*
 * Shows the user's chat spaces as one scrolling column of section headers and rows, and keeps it
 * current with as little work as it can. App notices are gathered into one queued `rebuild`, which
 * asks `arrange` whether anything the sort order depends on has changed. If nothing has, the
 * existing rows are marked stale and `refreshRows` updates those near the viewport, leaving the
 * others until scrolling or resizing brings them close. Otherwise the entries are sorted and
 * grouped again, and the layout is refilled, reusing widgets by section title or by chat space id,
 * only when the sequence shown differs. Taps and menu presses look up the current chat space by
 * id.
 */
#include "app/pagez/channel_spaces_list_w.h"

#include <QtCore/QMetaObject>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/connection_state_ui.h"
#include "app/bloc/smart_channel_sorter.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/avatar_svg.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/circle_badge.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

// Rows and headers are fixed to these heights, so a new name, tint or badge never moves the rows
// below. That is what lets `rebuild` update rows in place without any layout work.
constexpr int kListRowHeight = 72;
constexpr int kListHeaderHeight = 44;
constexpr int kListNameFontSize = 16;

// The chat-space name: plain text, two lines at most, the rest cut with an ellipsis.
class ListNameLabel final : public QWidget {
 public:
  explicit ListNameLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // A repaint is enough here: both size hints depend on the font alone, so no text can change
    // the space the label asks for.
    update();
  }
  QString text() const { return text_; }
  QSize minimumSizeHint() const override { return {40, lineHeight()}; }
  QSize sizeHint() const override { return {200, 2 * lineHeight()}; }

  // The lines shown for `width`: at most two, the second elided when the text goes on.
  QStringList linesFor(int width) const {
    QStringList out;
    QTextLayout layout(text_, nameFont());
    layout.beginLayout();
    int consumed = 0;
    for (int i = 0; i < 2; ++i) {
      QTextLine line = layout.createLine();
      // A name that fits on one line ends here on the second pass, and the list returned then has
      // a single element.
      if (!line.isValid()) break;
      line.setLineWidth(width);
      const QString part = text_.mid(line.textStart(), line.textLength());
      consumed = line.textStart() + line.textLength();
      // The second line takes everything from its start to the end of the name, not just its own
      // wrapped part, so that `elidedText` sees the overflow and puts the ellipsis in.
      if (i == 1 && consumed < text_.size()) {
        out << QFontMetrics(nameFont())
                   .elidedText(text_.mid(line.textStart()), Qt::ElideRight, width);
      } else {
        // Wrapping leaves the space at the break on the end of the line; trimming drops it.
        out << part.trimmed();
      }
    }
    layout.endLayout();
    return out;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(nameFont());
    p.setPen(ThemeFactory::current().scheme.onSurface);
    const QStringList lines = linesFor(width());
    const int h = lineHeight();
    int y = (height() - h * static_cast<int>(lines.size())) / 2;
    for (const QString& line : lines) {
      p.drawText(QRect(0, y, width(), h), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += h;
    }
  }

 private:
  QFont nameFont() const {
    QFont f = font();
    f.setPixelSize(kListNameFontSize);
    return f;
  }
  int lineHeight() const { return QFontMetrics(nameFont()).height(); }

  QString text_;
};

// The row's menu button: acts on press-down, before the release.
class ListMenuButton final : public QAbstractButton {
 public:
  ListMenuButton(std::function<void(QPoint)> onPress, QWidget* parent)
      : QAbstractButton(parent), onPress_(std::move(onPress)) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Channel menu"));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QAbstractButton::mousePressEvent(e);
    // The press is accepted and not passed to the base class, so it neither reaches the row
    // underneath, which would open the chat space, nor makes this button emit `clicked` on
    // release. Other mouse buttons get the base handling.
    e->accept();
    if (onPress_) onPress_(e->globalPosition().toPoint());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QPixmap pm =
        channelIconPixmap(ChannelIcon::moreVert, ThemeFactory::current().scheme.onSurfaceVariant);
    p.drawPixmap(QRect((width() - 24) / 2, (height() - 24) / 2, 24, 24), pm);
  }

 private:
  std::function<void(QPoint)> onPress_;
};

// One chat space: avatar, name, unread badge and menu button; a tap opens it.
//
// The row places its children itself, in a line: 16 in, the avatar, the name taking what is left,
// the badge, the menu button, 8 from the end, 12 apart, each centred in height. A layout would
// make every new badge or tint lay out the whole list again (a row's layout tells its parent).
class ListChannelRow final : public QAbstractButton {
 public:
  static constexpr int kLeft = 16, kRight = 8, kGap = 12, kMenuSize = 40, kNameWidth = 200;

  ListChannelRow(std::function<void()> onTap, std::function<void(QPoint)> onMenu, QWidget* parent)
      : QAbstractButton(parent) {
    setFixedHeight(kListRowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    name_ = new ListNameLabel(this);
    menu_ = new ListMenuButton(std::move(onMenu), this);
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }

  QSize sizeHint() const override { return {widthFor(kNameWidth), kListRowHeight}; }
  // Follows the label's minimum of 40 instead of its text, so a long name cannot force the list
  // wider than its viewport; it wraps and is cut instead.
  QSize minimumSizeHint() const override {
    return {widthFor(name_->minimumSizeHint().width()), kListRowHeight};
  }

  // Shows the chat space's name, tint and badge; touches only what changed since the last call.
  void display(const ChannelStateUI& channel) {
    const ColorScheme& c = ThemeFactory::current().scheme;
    const QColor tint = ChannelSpacesListW::avatarTint(channel);
    // Rows are shown again at many rebuilds, so the unchanged case must stay cheap. The last test
    // lets the call through when a badge should be there but its widget is gone; a chat space
    // without a badge has an empty `badgeText_` and still returns early.
    if (avatar_ && tint == tint_ && channel.name() == shownName_ &&
        channel.newMsgCount == shownCount_ && (badge_ || badgeText_.isEmpty()))
      return;
    if (!avatar_ || tint != tint_) {
      // On the first call the pointer is null and the delete does nothing. The `show` that follows
      // is needed because a child added to a parent already visible starts hidden.
      delete avatar_;
      avatar_ = new AvatarSVG(QString::fromUtf8(ChannelSpacesListW::kAvatarAsset), tint,
                              Qt::transparent, ChannelSpacesListW::kAvatarSize, this);
      avatar_->show();
      tint_ = tint;
    }
    shownName_ = channel.name();
    shownCount_ = channel.newMsgCount;
    name_->setText(QString::fromStdString(channel.name()));
    // Setting it again would tell the accessibility layer of a change at every rebuild.
    if (accessibleName() != name_->text()) setAccessibleName(name_->text());
    const std::optional<QString> badge = ChannelArrangement::unreadBadgeText(channel.newMsgCount);
    const QString badgeText = badge.value_or(QString());
    // Compares the text and not the count, so two counts that give the same text keep the widget
    // they have. An empty text stands for no badge.
    if (badgeText != badgeText_ || (badge && !badge_)) {
      delete badge_;
      badge_ = nullptr;
      if (badge) {
        const auto size =
            ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot::listRow, channel.newMsgCount);
        const int height =
            ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot::listRow, 1).diameter;
        badge_ =
            new CircleBadge(*badge, c.secondary, c.onSecondary, size.diameter, size.fontSize, this);
        badge_->setFixedSize(size.diameter, height);
        badge_->show();
      }
      badgeText_ = badgeText;
    }
    // Has to come last: the avatar and badge may be new widgets with no position yet, and the
    // badge's width decides how much is left for the name.
    placeChildren();
  }
  QString name() const { return name_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!isDown() && !underMouse()) return;
    QPainter p(this);
    p.fillRect(rect(), ThemeFactory::current().highlightColor);
  }
  void resizeEvent(QResizeEvent* e) override {
    QAbstractButton::resizeEvent(e);
    placeChildren();
  }

 private:
  // The row's width around a name `nameWidth` wide; the badge takes from the name.
  static int widthFor(int nameWidth) {
    // The parts other than avatar and name add up to 16 + 12 + 12 + 40 + 8 = 88. Keep the sum in
    // step with `placeChildren`, which walks the same distances.
    return kLeft + ChannelSpacesListW::kAvatarSize + kGap + nameWidth + kGap + kMenuSize + kRight;
  }
  // Works inwards from both ends and gives the name the rest. In a row 400 wide the menu button
  // sits at 400 - 8 - 40 = 352; a badge 20 wide then goes to 352 - 12 - 20 = 320, and the name
  // ends at 308. Without a badge it ends at 340. On a very narrow row the name's width stops at 0
  // and never turns negative.
  void placeChildren() {
    const int h = height();
    const auto centred = [h](QWidget* w, int x) { w->move(x, (h - w->height()) / 2); };
    int left = kLeft;
    if (avatar_) {
      centred(avatar_, left);
      left += avatar_->width() + kGap;
    }
    int right = width() - kRight - kMenuSize;
    centred(menu_, right);
    right -= kGap;
    if (badge_) {
      right -= badge_->width();
      centred(badge_, right);
      right -= kGap;
    }
    name_->setGeometry(left, 0, std::max(0, right - left), h);
  }

  ListNameLabel* name_;
  ListMenuButton* menu_;
  QPointer<AvatarSVG> avatar_;
  QPointer<CircleBadge> badge_;
  QColor tint_;
  QString badgeText_;
  std::string shownName_;
  int64_t shownCount_ = 0;
};

// A section header: chevron, icon and title in the primary colour; a tap flips the section.
class ListSectionHeader final : public QAbstractButton {
 public:
  ListSectionHeader(const QString& title, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFixedHeight(kListHeaderHeight);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }
  void display(ChannelIcon icon, bool expanded) {
    // The first call may match the initial field values; nothing is lost, as those are what the
    // header would already paint.
    if (icon == icon_ && expanded == expanded_) return;
    icon_ = icon;
    expanded_ = expanded;
    update();
  }
  bool expanded() const { return expanded_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor primary = ThemeFactory::current().scheme.primary;
    const int y = (height() - 20) / 2;
    p.drawPixmap(QRect(12, y, 20, 20),
                 channelIconPixmap(expanded_ ? ChannelIcon::chevronUp : ChannelIcon::chevronDown,
                                   primary, 20));
    p.drawPixmap(QRect(40, y, 20, 20), channelIconPixmap(icon_, primary, 20));
    QFont f = font();
    f.setPixelSize(ChannelSpacesListW::kHeaderFontSize);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(primary);
    // The title starts at 70, past the two icons, and its width of `width() - 80` leaves 10 free
    // at the right end.
    p.drawText(QRect(70, 0, width() - 80, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, width() - 80));
  }

 private:
  ChannelIcon icon_ = ChannelIcon::moreHoriz;
  bool expanded_ = true;
};

}  // namespace

ChannelSpacesListW::ChannelSpacesListW(
    ChannelListSource source, std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelTap,
    Clock& clock, QWidget* parent)
    : QScrollArea(parent),
      source_(std::move(source)),
      onChannelTap_(std::move(onChannelTap)),
      clock_(clock) {
  // The page's restoration key; the scroll position also survives every rebuild.
  setObjectName(QStringLiteral("ChannelListPage"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget();
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  spacer_ = new QWidget(content_);
  spacer_->setFixedHeight(kBottomSpacer);
  spacer_->setObjectName(QStringLiteral("ChannelListSpacer"));
  column_->addWidget(spacer_);
  // The stretch takes up the spare height, which keeps a short list at the top. It is the one
  // layout item without a widget, so `rebuild` leaves it in place and inserts everything in front
  // of it.
  column_->addStretch(1);
  setWidget(content_);
  // Rows left stale by an earlier rebuild are brought up to date as scrolling brings them near.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshRows(false); });
  if (source_.listen) unsubscribe_ = source_.listen([this] { appStateChanged(); });
  rebuild();
}

ChannelSpacesListW::~ChannelSpacesListW() {
  // The listener captured `this`, so it has to be withdrawn before the object goes away.
  if (unsubscribe_) unsubscribe_();
}

void ChannelSpacesListW::appStateChanged() {
  // Several notices in one pass of the event loop lead to a single rebuild: the first queues it
  // and the rest return here.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so that a notice arriving while it runs queues another one
        // and is not lost.
        rebuildQueued_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

// The profile's own colour shows only while its relay pool is connected; with no pool, no
// connection or no profile the avatar falls back to the theme colour.
QColor ChannelSpacesListW::avatarTint(const ChannelStateUI& channel) {
  const bool connected = channel.relayPoolUI && channel.relayPoolUI->isConnected;
  if (connected && channel.me)
    return QColor::fromRgba(static_cast<QRgb>(channel.me->avatarColorValue));
  // No inverse-primary role in our schemes: on-primary stands in for it.
  return ThemeFactory::current().scheme.onPrimary;
}

// A section absent from the map has never been toggled and counts as open.
bool ChannelSpacesListW::isExpanded(const QString& title) const {
  auto it = expandedSections_.find(title);
  return it == expandedSections_.end() || it->second;
}

void ChannelSpacesListW::toggleSection(const QString& title) {
  // An assignment evaluates its right side first, so `isExpanded` looks before `[]` inserts an
  // entry. In the other order a first tap would find the freshly inserted false and write true,
  // leaving the section open.
  expandedSections_[title] = !isExpanded(title);
  // Folding changes nothing that `arrange` compares, so without this flag `rebuild` would take its
  // short path and the section would not fold.
  layoutStale_ = true;
  rebuild();
}

QWidget* ChannelSpacesListW::takeHeader(const ChannelListEntry& entry) {
  QPointer<QWidget>& slot = headers_[entry.title];
  // The slot is a `QPointer`, so it is empty both for a new title and for a header that has since
  // been deleted; either way a new widget is made.
  if (!slot) {
    const QString title = entry.title;
    slot = new ListSectionHeader(
        title, [this, title] { toggleSection(title); }, content_);
  }
  static_cast<ListSectionHeader*>(slot.data())->display(entry.icon, isExpanded(entry.title));
  return slot;
}

QWidget* ChannelSpacesListW::takeRow(const RowKey& key,
                                     const std::shared_ptr<ChannelStateUI>& channel) {
  // The key is the id together with which listing of that chat space this is, so the same widget
  // comes back at each rebuild while that listing is shown.
  QPointer<QWidget>& slot = rows_[key];
  if (!slot) {
    // The row finds its chat space again at each tap: a rebuild may have replaced the object.
    const int64_t dbid = channel->dbid;
    // Searches the current list by id and returns null once the chat space has gone, in which case
    // a tap or menu press does nothing. The shared pointer returned keeps the object alive through
    // the callback.
    const auto find = [this, dbid]() -> std::shared_ptr<ChannelStateUI> {
      for (const auto& c : sortedChannelStates_)
        if (c->dbid == dbid) return c;
      return nullptr;
    };
    slot = new ListChannelRow(
        [this, find] {
          if (auto c = find(); c && onChannelTap_) onChannelTap_(c);
        },
        [this, find](QPoint at) {
          if (auto c = find()) openMenu(c, at);
        },
        content_);
  }
  static_cast<ListChannelRow*>(slot.data())->display(*channel);
  return slot;
}

// Names, for each sort order, the values the arrangement depends on, and hands each to `field`
// with the member that stores it. Reading and comparing both go through here, so they cannot
// disagree about what counts. When a sort order starts to use another value it must be added here,
// or `arrange` will report no change and leave the old order standing.
template <typename Field>
void ChannelSpacesListW::visitArrangementInput(const ChannelStateUI& channel, SortOption order,
                                               int64_t nowMs, Field&& field) {
  using In = ArrangementInput;
  constexpr int64_t kDayMicros = 86'400'000'000LL;
  switch (order) {
    case SortOption::smart:
      // The support tag, the star, the connection, and the last-seen time and whole days since.
      field(&In::tags, channel.tags);
      field(&In::connected, SmartChannelSorter::isConnected(channel));
      field(&In::lastSeenMicros, channel.lastSeenDate
                                     ? std::optional<int64_t>(channel.lastSeenDate->micros)
                                     : std::nullopt);
      // Whole days by integer division: 200,000,000,000 microseconds since the last sighting give
      // 2. The result moves with the clock, so a later rebuild can arrange the list anew although
      // no chat space has changed.
      field(&In::seenDaysAgo, channel.lastSeenDate
                                  ? (nowMs * 1000 - channel.lastSeenDate->micros) / kDayMicros
                                  : int64_t{0});
      break;
    case SortOption::tags:
    case SortOption::starred:
      field(&In::tags, channel.tags);
      field(&In::connected, SmartChannelSorter::isConnected(channel));
      break;
    case SortOption::online:
      field(&In::connected, SmartChannelSorter::isConnected(channel));
      break;
    case SortOption::unread:
      field(&In::newMsgCount, channel.newMsgCount);
      field(&In::connected, SmartChannelSorter::isConnected(channel));
      break;
    case SortOption::relayPool:
      field(&In::text, ChannelArrangement::poolName(channel).toStdString());
      field(&In::connected, SmartChannelSorter::isConnected(channel));
      break;
    case SortOption::alphabetical:
    case SortOption::alphabeticalRev:
      field(&In::text, channel.name());
      break;
    case SortOption::dateAdded:
    case SortOption::dateAddedRev:
      field(&In::createdMicros, channel.creationDate.micros);
      break;
  }
}

// Resets every field first, so that values read under an earlier sort order do not linger in a
// reused element.
void ChannelSpacesListW::readArrangementInput(const ChannelStateUI& channel, SortOption order,
                                              int64_t nowMs, ArrangementInput& in) {
  // Field by field, so that a reused one keeps its strings' storage.
  in.channel = &channel;
  in.tags.reset();
  in.connected = false;
  in.lastSeenMicros.reset();
  in.seenDaysAgo = 0;
  in.newMsgCount = 0;
  in.text.clear();
  in.createdMicros = 0;
  visitArrangementInput(channel, order, nowMs,
                        [&in](auto member, const auto& value) { in.*member = value; });
}

bool ChannelSpacesListW::sameArrangementInput(const ChannelStateUI& channel, SortOption order,
                                              int64_t nowMs, const ArrangementInput& was) {
  // Compared where the values lie: a notice that changes nothing writes nothing. The inputs
  // the order does not read stay as the last reading left them.
  if (was.channel != &channel) return false;
  bool same = true;
  visitArrangementInput(channel, order, nowMs, [&same, &was](auto member, const auto& value) {
    same = same && was.*member == value;
  });
  return same;
}

// Returns true after sorting and grouping the list again, false when the last arrangement still
// holds. Each element of `arrangedInputs_` belongs to the same index of the model, not of the
// sorted list, so a reordered model also counts as a change. The model's pointers must not be
// null.
bool ChannelSpacesListW::arrange(const std::vector<std::shared_ptr<ChannelStateUI>>& model,
                                 SortOption order, int64_t nowMs) {
  bool same = arrangedOrder_ == order && arrangedInputs_.size() == model.size();
  // The chat spaces and their pools lie apart in memory: those a few places ahead are asked for
  // while one is compared, so that a long list costs its comparisons and not its cache misses.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; same && i < model.size(); ++i) {
    // Two stages, as the pool's address lies inside the chat space. At index 0 the fields of chat
    // space 16 are requested; at index 8 its pool pointer is read and the pool requested; at index
    // 16 both are compared.
    if (i + 2 * kAhead < model.size()) {
      const ChannelStateUI& ahead = *model[i + 2 * kAhead];
      __builtin_prefetch(&ahead.tags);
      __builtin_prefetch(&ahead.lastSeenDate);
      __builtin_prefetch(&ahead.relayPoolUI);
    }
    if (i + kAhead < model.size() && model[i + kAhead]->relayPoolUI)
      __builtin_prefetch(model[i + kAhead]->relayPoolUI.get());
    same = sameArrangementInput(*model[i], order, nowMs, arrangedInputs_[i]);
  }
  if (same) return false;
  arrangedOrder_ = order;
  arrangedInputs_.resize(model.size());
  for (size_t i = 0; i < model.size(); ++i)
    readArrangementInput(*model[i], order, nowMs, arrangedInputs_[i]);
  // Sorting works on this copy and leaves the model's own order alone.
  sortedChannelStates_ = model;
  ChannelArrangement::applySorting(sortedChannelStates_, order, ChannelListVariant::list);
  entries_ = ChannelArrangement::buildSortedEntries(sortedChannelStates_, order,
                                                    ChannelListVariant::list, nowMs);
  return true;
}

void ChannelSpacesListW::rebuild() {
  ++rebuildCount_;
  // Read before the layout is touched, since removing and inserting rows can move the scroll bar.
  const int scrolled = verticalScrollBar()->value();
  const SortOption order = source_.sortOption ? source_.sortOption() : SortOption::smart;
  if (arrange(source_.channelStates ? *source_.channelStates()
                                    : ConnectionStateUI::instance().channelStates(),
              order, clock_.nowMs()))
    layoutStale_ = true;
  // The same entries in the same layout: the rows near the viewport show their chat space again,
  // the others when they come near.
  if (!layoutStale_ && shownEntryPtrs_.size() == lastShown_.size()) {
    rowStale_.assign(lastShown_.size(), 1);
    refreshRows(false);
    return;
  }
  // The empty vector also switches `refreshRows` off while `lastShown_` and `shownEntryPtrs_` are
  // being replaced, so scroll bar signals raised by the layout work below find nothing to do.
  rowStale_.clear();  // every row below shows its chat space
  layoutStale_ = false;
  const ChannelArrangement::Entries& entries = entries_;

  // What shows, as keys: a header by its title, a row by its chat space. When that is what the
  // layout holds already (the arrangement moved nothing), each widget only shows its entry
  // again: no lookups, no layout work.
  std::vector<EntryKey> keys;
  keys.reserve(entries.size());
  std::vector<const ChannelListEntry*> visible;
  visible.reserve(entries.size());
  bool open = true;
  // With section A open holding chat spaces 5 and 7, and section B folded holding 9, the keys are
  // A, 5, 7, B; 9 is left out. Rows ahead of the first header count as open.
  for (const ChannelListEntry& entry : entries) {
    if (entry.isHeader()) {
      open = isExpanded(entry.title);
      keys.push_back({-1, entry.title});
    } else if (open) {
      keys.push_back({entry.channel->dbid, QString()});
    } else {
      continue;
    }
    visible.push_back(&entry);
  }
  // These point into `entries_`. They stay valid because `arrange` replaces that vector only when
  // it returns true, and that always leads back to this line.
  shownEntryPtrs_ = visible;
  if (keys == lastKeys_ && lastShown_.size() == keys.size()) {
    for (size_t i = 0; i < visible.size(); ++i) {
      const ChannelListEntry& entry = *visible[i];
      if (entry.isHeader()) {
        static_cast<ListSectionHeader*>(lastShown_[i])
            ->display(entry.icon, isExpanded(entry.title));
      } else {
        static_cast<ListChannelRow*>(lastShown_[i])->display(*entry.channel);
      }
    }
    return;
  }
  lastKeys_ = std::move(keys);

  std::vector<QWidget*> shown;
  std::map<QString, QPointer<QWidget>> keptHeaders;
  std::map<RowKey, QPointer<QWidget>> keptRows;
  std::map<int64_t, int> occurrences;
  bool sectionOpen = true;
  for (const ChannelListEntry& entry : entries) {
    if (entry.isHeader()) {
      QWidget* header = takeHeader(entry);
      keptHeaders[entry.title] = header;
      shown.push_back(header);
      sectionOpen = isExpanded(entry.title);
      continue;
    }
    if (!sectionOpen) continue;
    // A chat space listed under two tags shows twice, each listing with a widget of its own.
    const RowKey key{entry.channel->dbid, occurrences[entry.channel->dbid]++};
    QWidget* row = takeRow(key, entry.channel);
    keptRows[key] = row;
    shown.push_back(row);
  }
  // The same widgets in the same order (a count or a name changed): the layout stays as it is.
  if (shown == lastShown_) {
    headers_ = std::move(keptHeaders);
    rows_ = std::move(keptRows);
    return;
  }
  lastShown_ = shown;
  // Everything not shown any more goes.
  for (auto& [title, header] : headers_)
    if (header && !keptHeaders.count(title)) header->deleteLater();
  for (auto& [key, row] : rows_)
    if (row && !keptRows.count(key)) row->deleteLater();
  // Runs backwards because taking an item shifts those after it. Deleting the layout item leaves
  // its widget alive as a child of `content_`, ready to be inserted again.
  for (int i = column_->count() - 1; i >= 0; --i) {
    QLayoutItem* item = column_->itemAt(i);
    if (item->widget()) delete column_->takeAt(i);
  }
  for (auto* old : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool used = old == spacer_ || std::find(shown.begin(), shown.end(), old) != shown.end();
    // A widget awaiting deletion is out of the layout but would still be painted at its old place
    // until the event loop removes it.
    if (!used) old->hide();
  }
  headers_ = std::move(keptHeaders);
  rows_ = std::move(keptRows);
  int at = 0;
  for (QWidget* w : shown) {
    column_->insertWidget(at++, w);
    w->show();
  }
  column_->insertWidget(at, spacer_);
  // The new height has to take effect now: `setValue` clamps to the scroll bar's range, and the
  // old range could cut the saved position short. If the list has shrunk, the position ends at its
  // new end.
  column_->activate();
  content_->adjustSize();
  verticalScrollBar()->setValue(scrolled);
}

// Shows stale rows again, either all of them or those within one viewport height of the visible
// part. At scroll position 1000 with a viewport 600 high the band runs from 400 to 2200; in a list
// of rows alone, each 72 high, that is indexes 5 (y 360 to 431) to 30 (y 2160).
void ChannelSpacesListW::refreshRows(bool all) const {
  // The sizes agree only after `rebuild` has marked the rows, which it does when the entry
  // pointers match the widgets one to one; the indexing below depends on that.
  if (rowStale_.size() != lastShown_.size()) return;
  const int scrolled = verticalScrollBar()->value();
  const int margin = viewport()->height();
  const int top = scrolled - margin, bottom = scrolled + 2 * margin;
  // The layout stacks the shown widgets in order.
  size_t i = all ? 0
                 : static_cast<size_t>(std::partition_point(lastShown_.begin(), lastShown_.end(),
                                                            [top](QWidget* w) {
                                                              return w->geometry().bottom() < top;
                                                            }) -
                                       lastShown_.begin());
  for (; i < lastShown_.size(); ++i) {
    if (!all && lastShown_[i]->y() > bottom) break;
    if (!rowStale_[i]) continue;
    rowStale_[i] = 0;
    if (!shownEntryPtrs_[i]->isHeader())
      static_cast<ListChannelRow*>(lastShown_[i])->display(*shownEntryPtrs_[i]->channel);
  }
}

void ChannelSpacesListW::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // A taller viewport brings more rows near without moving the scroll bar, so the scroll signal
  // alone would miss them.
  refreshRows(false);
}

void ChannelSpacesListW::useAsColumn(
    const QString& restorationKey,
    std::function<void(std::shared_ptr<ChannelStateUI>, QPoint)> onMenu) {
  setObjectName(restorationKey);
  onMenu_ = std::move(onMenu);
  // Stays hidden through later rebuilds, which put the spacer back into the layout but never call
  // `show` on it.
  spacer_->hide();
}

void ChannelSpacesListW::openMenu(const std::shared_ptr<ChannelStateUI>& channel,
                                  QPoint globalPosition) {
  // A handler set through `useAsColumn` replaces the popup entirely. Without one the popup runs
  // detached, so a failure has no caller to reach and goes to the log.
  if (onMenu_) {
    onMenu_(channel, globalPosition);
    return;
  }
  startDetached(ChannelMenuPopup::show(sortedChannelStates_, channel, this, globalPosition),
                [](const std::string& error) {
                  Qlog::log().error("[ChannelMenuPopupW] Menu failed: " + error);
                });
}

QStringList ChannelSpacesListW::shownEntries() const {
  // Rows far from the viewport may still hold an old name, so all are brought up to date before
  // being read.
  refreshRows(true);
  QStringList out;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* w = column_->itemAt(i)->widget();
    // Skips the stretch, which has no widget.
    if (!w) continue;
    if (w == spacer_) {
      if (!spacer_->isHidden()) out << QStringLiteral("<spacer>");
    } else if (auto* header = dynamic_cast<ListSectionHeader*>(w)) {
      out << QStringLiteral("# ") + header->text();
    } else if (auto* row = dynamic_cast<ListChannelRow*>(w)) {
      out << row->name();
    }
  }
  return out;
}

// Finds the first listing shown of a chat space, brought up to date. The result is null when the
// id is unknown or when its listings are all in folded sections.
QWidget* ChannelSpacesListW::rowOf(int64_t dbid) const {
  refreshRows(true);
  auto it = rows_.find(RowKey{dbid, 0});
  return it == rows_.end() ? nullptr : it->second.data();
}

// Null when no section with that title is in the list; a folded section still has its header.
QWidget* ChannelSpacesListW::headerOf(const QString& title) const {
  auto it = headers_.find(title);
  return it == headers_.end() ? nullptr : it->second.data();
}
