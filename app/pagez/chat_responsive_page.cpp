/*
 * Lays chats out side by side in as many columns as the window's width calls for, each with a
 * header and a content area. The column states live in AppState; the page's methods change them
 * there, save the arrangement to AppInitPrefs where it should outlast the run, and then call
 * rebuild(), which compares what each column should show with what stands and keeps the widgets
 * that still fit. A column listed in listColumns_ shows the list of chat spaces, and the last
 * column can show another view in place of its chat, as lastColumnView_ says. Message loads and
 * dialogs are awaited, and the page may be destroyed meanwhile, so coroutines hold it by QPointer
 * and check it after a wait.
 */
#include "app/pagez/chat_responsive_page.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/bloc/smart_channel_sorter.h"
#include "app/devtools/test_page.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/channel_creation_wizard_dialog.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_profiles_page.h"
#include "app/pagez/relay_list_page.h"
#include "app/pagez/settings_page.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/desktop_title_alert_w.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/relay_sync_spinner_w.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

void crpLog(const QString& line) { Qlog::log().info(line.toStdString()); }

// The growth lock's pin: filled while the columns are locked, outlined while they grow.
QIcon crpPinIcon(bool filled, const QColor& color) {
  // 48 device pixels at ratio 2 make a 24 by 24 drawing area, so the path below is in 24-unit
  // coordinates and stays sharp on dense screens.
  QPixmap pixmap(48, 48);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath head;
  head.moveTo(8, 3), head.lineTo(16, 3), head.lineTo(15, 5), head.lineTo(15, 10);
  head.lineTo(18, 14), head.lineTo(6, 14), head.lineTo(9, 10), head.lineTo(9, 5);
  head.closeSubpath();
  if (filled) p.fillPath(head, color);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(head);
  p.drawLine(QPointF(12, 14), QPointF(12, 21));
  return QIcon(pixmap);
}

// Saving and restoring the columns both go through this key, and a saved column is found again by
// comparing keys. A change to one side alone would leave the stored columns without a match.
QString crpFingerprint(const std::string& uuid) { return AppInitPrefs::columnChannelKey(uuid); }

// Takes the error of loads started with startDetached, which nobody awaits; without it a failed
// load would leave no trace here.
void crpDetachedError(const std::string& error) {
  Qlog::log().error("[CRP] Loading a column's messages failed: " + error);
}

// Wraps the name so that each caller picks the form it needs: fingerprintQ() for log lines,
// clearForScreenQ() for titles on screen. Keep the clear form out of the log.
UserText crpLabel(const ChannelStateUI& channel) { return UserText(channel.name()); }

// A drag handle that carries its column's index.
class CrpDragHandle final : public QLabel {
 public:
  // The column and title are fixed at construction. A handle stays right because rebuild() makes a
  // new header row when a title or the number of columns changes.
  CrpDragHandle(int column, QString title) : column_(column), title_(std::move(title)) {
    setObjectName(QStringLiteral("ColumnDragHandle"));
    setPixmap(channelIconPixmap(ChannelIcon::moreVert, ThemeFactory::current().scheme.outline, 18));
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  // The drag begins on the press itself, without waiting for the pointer to travel. Other mouse
  // buttons do nothing.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The index travels as decimal text, so column 2 is sent as "2"; the header under the pointer
    // parses it back in draggedIndex().
    mime->setData(ChatResponsivePage::kColumnMimeType, QByteArray::number(column_));
    drag->setMimeData(mime);
    // The raised card under the pointer: 200 wide, the handle and the title, cut with an
    // ellipsis.
    QPixmap card(200, 36);
    card.fill(ThemeFactory::current().scheme.surfaceContainerHigh);
    QPainter p(&card);
    p.drawPixmap(8, 9, pixmap());
    p.setPen(ThemeFactory::current().scheme.onSurface);
    // The title starts at x 32, clear of the 18-wide handle drawn at 8, and may take 160, which
    // leaves 8 of the 200 free on the right.
    p.drawText(QRect(32, 0, 160, 36), Qt::AlignVCenter,
               p.fontMetrics().elidedText(title_, Qt::ElideRight, 160));
    p.end();
    drag->setPixmap(card);
    setEnabled(false);  // drawn faded while dragged
    // exec() runs its own event loop until the drag ends, and a rebuild in that time can delete
    // this handle along with its header. The pointer tells whether there is still a handle to
    // enable again.
    QPointer<CrpDragHandle> self(this);
    drag->exec(Qt::MoveAction);
    if (self) setEnabled(true);
  }

 private:
  int column_;
  QString title_;
};

// A column header: a drop target for any other column's index.
class CrpColumnHeader final : public QWidget {
 public:
  CrpColumnHeader(int column, std::function<void(int from, int to)> onDrop)
      : column_(column), onDrop_(std::move(onDrop)) {
    setObjectName(QStringLiteral("ColumnHeader"));
    setAcceptDrops(true);
    setFixedHeight(ChatResponsivePage::kHeaderHeight);
  }
  // Whether a dragged index may land here: any but its own.
  bool accepts(int from) const { return from != column_; }

 protected:
  // A drag without a column index, or with this column's own, is ignored, so this header shows no
  // frame for it and offers no place to drop.
  void dragEnterEvent(QDragEnterEvent* e) override {
    const auto from = draggedIndex(e->mimeData());
    if (!from || !accepts(*from)) return e->ignore();
    hovering_ = true;
    update();
    e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    hovering_ = false;
    update();
  }
  void dropEvent(QDropEvent* e) override {
    hovering_ = false;
    const auto from = draggedIndex(e->mimeData());
    if (!from || !accepts(*from)) return e->ignore();
    e->acceptProposedAction();
    const int to = column_;
    // The reorder replaces the header row, this header included, so it is put off until the drop
    // handler has returned. The callback and both indices are copied because the header may be
    // gone when the timer fires.
    auto drop = onDrop_;
    QTimer::singleShot(0, [drop, from = *from, to] { drop(from, to); });
  }
  void paintEvent(QPaintEvent*) override {
    const Theme& t = ThemeFactory::current();
    QPainter p(this);
    p.fillRect(rect(), t.scheme.surfaceContainerLow.isValid() ? t.scheme.surfaceContainerLow
                                                              : t.scheme.surface);
    if (hovering_) {
      p.setPen(QPen(t.scheme.primary, 2));
      p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }

 private:
  // Gives the index only when the drag carries the page's own format and its data parses as a
  // number. The number's range is not looked at here; reorderColumns() rejects an index outside
  // the present columns.
  static std::optional<int> draggedIndex(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(ChatResponsivePage::kColumnMimeType)) return std::nullopt;
    bool ok = false;
    const int index = mime->data(ChatResponsivePage::kColumnMimeType).toInt(&ok);
    return ok ? std::optional<int>(index) : std::nullopt;
  }

  int column_;
  std::function<void(int, int)> onDrop_;
  bool hovering_ = false;
};

// A row of the columns' headers or contents, edge to edge.
QWidget* crpRow(const QString& name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* line = new QHBoxLayout(row);
  // Headers and contents sit in two separate rows built by this same function. Equal margins and
  // spacing in both are what keep a header lined up with the column under it.
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  return row;
}

// The line between two columns, in the theme's outline colour.
QWidget* crpDivider() {
  auto* line = new QWidget;
  line->setFixedWidth(1);
  // A plain widget paints no background of its own, so the palette's Window colour would not show
  // without this. The colour is read once, here; rebuild() makes new dividers after a change of
  // theme.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, ThemeFactory::current().scheme.outline);
  line->setPalette(pal);
  return line;
}

// A widget taken out of the page goes at once from view (and from searches of the page's
// children); it is deleted once the event loop is back.
void crpLetGo(QWidget* widget) {
  widget->setParent(nullptr);
  widget->deleteLater();
}

// The last column's area around a view kept across rebuilds (the view moves out of the area
// being replaced into this one); empty without a view.
QWidget* crpKeptViewArea(QWidget* view) {
  auto* area = new QWidget;
  area->setObjectName(QStringLiteral("LastColumnView"));
  auto* line = new QVBoxLayout(area);
  line->setContentsMargins(0, 0, 0, 0);
  if (!view) return area;
  // The area becomes the view's owner. A view that is not moved on into a newer area is deleted
  // together with the area it sits in.
  view->setParent(area);
  line->addWidget(view);
  // Qt hides a widget whose parent changes, so a view moved over from another area has to be shown
  // again.
  view->show();
  return area;
}

// The embedded wizard's invite code, for a page that may have gone.
QCoro::Task<void> crpWizardInviteCode(QPointer<ChatResponsivePage> page, QString code) {
  // Both arguments are taken by value and live in the coroutine's frame, so they outlast the
  // wizard callback that started it.
  if (page) co_await page->onWizardInviteCode(std::move(code));
}

}  // namespace

// Builds only the frame: the bar with its actions and an empty body. The columns come later, from
// the first didChangeDependencies(), and the bar and body get their places in resizeEvent(), since
// no layout manages the page itself.
ChatResponsivePage::ChatResponsivePage(Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock), alerts_(this, clock) {
  setObjectName(QStringLiteral("ChatResponsivePage"));
  setAutoFillBackground(true);
  alerts_.onSizeChanged = [this](QSize size) { onSizeChanged(size); };
  const Theme& t = ThemeFactory::current();
  const QColor iconColor = t.appBar.iconColor.isValid() ? t.appBar.iconColor : t.scheme.onSurface;
  lockButton_ = new QToolButton;
  lockButton_->setObjectName(QStringLiteral("ColumnLockButton"));
  lockButton_->setAutoRaise(true);
  connect(lockButton_, &QToolButton::clicked, this, [this] { toggleColumnGrowthLock(); });
  auto* add = new QToolButton;
  add->setObjectName(QStringLiteral("AddChatSpaceButton"));
  add->setAutoRaise(true);
  add->setToolTip(QStringLiteral("Add Chat Space"));
  add->setIcon(kitIcon(KitIcon::add, iconColor));
  connect(add, &QToolButton::clicked, this, [this] { showWizardInLastColumn(); });
  auto* spinner =
      new RelaySyncSpinnerW([this] { toggleLastColumnView(LastColumnView::relays); }, clock);
  auto* gear = new QToolButton;
  gear->setObjectName(QStringLiteral("SettingsButton"));
  gear->setAutoRaise(true);
  gear->setToolTip(QStringLiteral("Settings"));
  gear->setIcon(channelIcon(ChannelIcon::settings, iconColor));
  connect(gear, &QToolButton::clicked, this,
          [this] { toggleLastColumnView(LastColumnView::settings); });
  appBar_ = new DesktopAwareAppBar(new DesktopTitleAlertW(nullptr, clock),
                                   {lockButton_, add, spinner, gear}, false, false, this);
  appBar_->setObjectName(QStringLiteral("ChatResponsiveAppBar"));
  updateLockButton();
  body_ = new QWidget(this);
  auto* rows = new QVBoxLayout(body_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // A change announced by AppState leads to a full rebuild() pass, so that pass has to stay cheap
  // when nothing visible has changed; this is why it compares before it builds.
  notifyConnection_ = connect(&AppState::instance().appStateNotify, &AppStateNotify::changed, this,
                              [this] { rebuild(); });
}

ChatResponsivePage::~ChatResponsivePage() { disconnect(notifyConnection_); }

void ChatResponsivePage::initState() {
  alerts_.initState();
  crpLog(QStringLiteral("[CRP] initState"));
}

// The set-up of the columns must happen once, although this method may be called again. A second
// initial sync would start another restore from the saved arrangement.
void ChatResponsivePage::didChangeDependencies() {
  alerts_.didChangeDependencies();
  if (!firstDependencies_) return;
  firstDependencies_ = false;
  syncColumnsTo(effectiveTargetColumnCount(calculateChatColumns(windowWidth())), true);
}

void ChatResponsivePage::onFirstFrame() {
  alerts_.onFirstFrame();
  // The window may have changed its width between this page's set-up and its first frame (a
  // fast resize that switched the layout): its columns follow the width it has now.
  if (alerts_.mounted()) onSizeChanged(window()->size());
}

void ChatResponsivePage::dispose() {
  crpLog(QStringLiteral("[CRP] dispose"));
  alerts_.dispose();
}

// The number of columns follows the top-level window, not this page's own width, and is the same
// measure that onFirstFrame() passes on.
double ChatResponsivePage::windowWidth() const { return window()->width(); }

// AppState holds the columns, so they are not lost with the page, and the count can be other than
// zero before this page has synced anything.
int ChatResponsivePage::columnCount() const {
  return static_cast<int>(AppState::instance().chatColumns.size());
}

// While locked, the count can fall but not rise: with 2 columns, a width for 4 gives 2 and a width
// for 1 gives 1. Unlocked, the wanted count passes through unchanged.
int ChatResponsivePage::effectiveTargetColumnCount(int count) const {
  return growthLocked_ ? std::min(count, columnCount()) : count;
}

// Most steps of a resize leave the count as it is, and the comparison then spares the columns a
// sync, which would also start another round of filling.
void ChatResponsivePage::onSizeChanged(QSize size) {
  const int target = effectiveTargetColumnCount(calculateChatColumns(size.width()));
  if (target != columnCount()) syncColumnsTo(target);
}

// Grows or shrinks at the end, so the columns that remain keep their places and chats. Going from
// 2 to 4 adds columns numbered 2 and 3; going from 4 to 2 drops the states of the last two,
// channels included.
void ChatResponsivePage::syncColumnsTo(int count, bool isInitial) {
  crpLog(QStringLiteral("[CRP] Sync columns: %1 → %2 (initial: %3)")
             .arg(columnCount())
             .arg(count)
             .arg(isInitial ? "true" : "false"));
  auto& columns = AppState::instance().chatColumns;
  while (static_cast<int>(columns.size()) < count)
    columns.emplace_back(static_cast<int>(columns.size()));
  while (static_cast<int>(columns.size()) > count) columns.pop_back();
  QPointer<ChatResponsivePage> self(this);
  // Filling waits for the next turn of the event loop, so the rebuild() below first shows the new
  // columns empty. The page may be gone or unmounted by then, hence both checks. Only the initial
  // sync reads the saved arrangement; later ones fill the gaps with other chat spaces.
  QTimer::singleShot(0, this, [self, isInitial] {
    if (!self || !self->alerts_.mounted()) return;
    if (isInitial)
      self->restoreAndPopulateColumns();
    else
      self->populateEmptyColumns();
  });
  rebuild();
}

void ChatResponsivePage::putIntoColumn(int column, std::shared_ptr<ChannelStateUI> channel) {
  AppState::instance().setColumnChannel(column, std::move(channel));
}

// Goes through the saved keys by position, then has populateEmptyColumns() fill what is left. With
// three columns and A, A and an empty entry saved, column 0 gets A, column 1 is skipped because A
// is already shown, and column 2 has nothing to restore; the last two are filled afterwards.
QCoro::Task<void> ChatResponsivePage::restoreAndPopulateColumns() {
  QPointer<ChatResponsivePage> self(this);
  AppInitPrefs& prefs = AppInitPrefs::instance();
  const QStringList saved = prefs.getColumnChannelUuids();
  // Has to be read before the columns are populated: populateEmptyColumns() ends by saving, which
  // writes the page's present list columns over the stored ones.
  const std::vector<int> listIndices = prefs.getColumnChatSpacesListIndices();
  crpLog(QStringLiteral("[CRP] Restoring saved channels: [") + saved.join(QStringLiteral(", ")) +
         QStringLiteral("]"));
  // The column count is read again on each pass, because a resize during the wait below can change
  // it.
  for (int i = 0; i < saved.size() && i < columnCount(); ++i) {
    AppState& app = AppState::instance();
    // A column that already has a chat is left alone, be it one kept in AppState or one the user
    // picked while an earlier column was loading.
    if (app.chatColumns[static_cast<size_t>(i)].channel) continue;
    if (saved[i].isEmpty()) continue;
    std::shared_ptr<ChannelStateUI> match;
    for (const auto& channel : ConnectionStateUI::instance().channelStates()) {
      if (crpFingerprint(channel->uuid) == saved[i]) {
        match = channel;
        break;
      }
    }
    // No channel known at present has this key. The column stays empty here and gets another chat
    // space from populateEmptyColumns().
    if (!match) continue;
    // A chat space fills one column only (stored columns written before that held twins); the
    // column left empty gets another chat space below.
    if (std::any_of(app.chatColumns.begin(), app.chatColumns.end(), [&](const ChatColumnState& c) {
          return c.channel && c.channel->uuid == match->uuid;
        }))
      continue;
    putIntoColumn(i, match);
    crpLog(QStringLiteral("[CRP] Restored column %1 → %2")
               .arg(i)
               .arg(crpLabel(*match).fingerprintQ()));
    co_await AppActionsUI::ensureChannelMessagesLoaded(match);
    if (!self) co_return;
  }
  co_await self->populateEmptyColumns();
  if (!self) co_return;
  // Comes last because restoring the list state only needs the final number of columns, and its
  // rebuild() then shows the lists over chats that are already in place.
  self->restoreColumnChatSpacesListState(listIndices);
}

// Besides returning the list, this refreshes uniqueChannels_, from which the headers take their
// current channel; rebuild() therefore calls it before it looks at any header.
std::vector<std::shared_ptr<ChannelStateUI>> ChatResponsivePage::buildUniqueChannels() const {
  std::vector<std::shared_ptr<ChannelStateUI>> list = SmartChannelSorter::getSortedChannels(
      ConnectionStateUI::instance().channelStates(), clock_ ? *clock_ : Clock::system());
  for (const ChatColumnState& column : AppState::instance().chatColumns) {
    if (!column.channel) continue;
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const auto& c) { return c->uuid == column.channel->uuid; });
    // A shown channel that the sorter left out goes to the front, so that its header can still
    // find it. With B and C sorted and a column showing A, the result is A, B, C.
    if (!listed) list.insert(list.begin(), column.channel);
  }
  // Keeps the first of several entries with one uuid, which also keeps the sorted order.
  std::set<std::string> seen;
  std::vector<std::shared_ptr<ChannelStateUI>> unique;
  for (const auto& c : list)
    if (seen.insert(c->uuid).second) unique.push_back(c);
  uniqueChannels_ = unique;
  return unique;
}

// Gives each empty column the next chat space that no column shows yet. With A in column 0 of
// three and A, B, C in sorted order, columns 1 and 2 get B and C. When the candidates run out, the
// remaining columns stay empty.
QCoro::Task<void> ChatResponsivePage::populateEmptyColumns() {
  QPointer<ChatResponsivePage> self(this);
  std::set<std::string> shown;
  for (const ChatColumnState& column : AppState::instance().chatColumns)
    if (column.channel) shown.insert(column.channel->uuid);
  std::vector<std::shared_ptr<ChannelStateUI>> candidates;
  for (const auto& c : buildUniqueChannels())
    if (!shown.count(c->uuid)) candidates.push_back(c);
  size_t next = 0;
  for (int i = 0; i < columnCount() && next < candidates.size(); ++i) {
    // Checked at the moment of filling and not once up front, since the user may have chosen a
    // chat for this column while an earlier one was loading. The candidate is then kept for the
    // next empty column.
    if (AppState::instance().chatColumns[static_cast<size_t>(i)].channel) continue;
    const auto channel = candidates[next++];
    crpLog(QStringLiteral("[CRP] Populating column %1 with %2")
               .arg(i)
               .arg(crpLabel(*channel).fingerprintQ()));
    putIntoColumn(i, channel);
    co_await AppActionsUI::ensureChannelMessagesLoaded(channel);
    // Leaves before the save and the rebuild below, both of which need the page.
    if (!self) co_return;
  }
  AppActionsUI::syncActiveViewingChannels();
  self->saveColumnChannels();
  self->rebuild();
}

// Writes one entry for each column, an empty one where there is no channel, so that positions
// survive: with A, nothing and B, the B is still third and returns to column 2.
void ChatResponsivePage::saveColumnChannels() {
  QStringList fingerprints;
  for (const ChatColumnState& column : AppState::instance().chatColumns)
    fingerprints << (column.channel ? crpFingerprint(column.channel->uuid) : QString());
  AppInitPrefs& prefs = AppInitPrefs::instance();
  prefs.setColumnChannelUuids(fingerprints);
  prefs.setColumnChatSpacesListIndices({listColumns_.begin(), listColumns_.end()});
}

void ChatResponsivePage::restoreColumnChatSpacesListState(const std::vector<int>& indices) {
  listColumns_.clear();
  // Indices from an earlier run may not fit the present window: 0 and 3 saved, with two columns
  // now, leaves only 0.
  for (int i : indices)
    if (i >= 0 && i < columnCount()) listColumns_.insert(i);
  if (alerts_.mounted()) rebuild();
}

// Asking for the view that is already open closes it, so one button both opens and closes. A
// switch from one view to another goes straight over, without passing through the chat.
void ChatResponsivePage::toggleLastColumnView(LastColumnView view) {
  lastColumnView_ = lastColumnView_ == view ? LastColumnView::chat : view;
  // The invited channel matters only to its confirmation view. Dropping it here keeps an abandoned
  // invite from turning up again later.
  if (lastColumnView_ != LastColumnView::inviteConfirmation) pendingInviteChannel_.reset();
  rebuild();
}

void ChatResponsivePage::showWizardInLastColumn() {
  lastColumnView_ =
      lastColumnView_ == LastColumnView::wizard ? LastColumnView::chat : LastColumnView::wizard;
  pendingInviteChannel_.reset();
  rebuild();
}

void ChatResponsivePage::closeLastColumnView() {
  lastColumnView_ = LastColumnView::chat;
  pendingInviteChannel_.reset();
  rebuild();
}

// Called from inside the settings page, which the rebuild() here takes out of the row. Its
// deletion waits for the event loop, so the page is still there when this call returns to it.
void ChatResponsivePage::onSettingsNavigate(SettingsNavigationTarget target) {
  switch (target) {
    case SettingsNavigationTarget::introWizard:
      lastColumnView_ = LastColumnView::introWizard;
      break;
    case SettingsNavigationTarget::testPage:
      lastColumnView_ = LastColumnView::testPage;
      break;
    case SettingsNavigationTarget::chatProfiles:
      lastColumnView_ = LastColumnView::chatProfiles;
      break;
  }
  rebuild();
}

void ChatResponsivePage::toggleColumnGrowthLock() {
  const bool wasLocked = growthLocked_;
  growthLocked_ = !growthLocked_;
  updateLockButton();
  rebuild();
  // Locking leaves the columns as they are. Unlocking catches up with the width that was held
  // back: 2 locked columns in a window that calls for 4 become 4 at once, without waiting for the
  // next resize.
  if (wasLocked) {
    const int target = calculateChatColumns(windowWidth());
    if (target != columnCount()) syncColumnsTo(target);
  }
}

void ChatResponsivePage::updateLockButton() {
  const Theme& t = ThemeFactory::current();
  lockButton_->setToolTip(growthLocked_ ? QStringLiteral("Columns locked (no auto-expand)")
                                        : QStringLiteral("Columns unlocked (auto-expand)"));
  lockButton_->setIcon(
      crpPinIcon(growthLocked_, growthLocked_ ? t.scheme.primary : t.scheme.onSurface));
}

// Handles a choice in a column's own header. A null channel empties the column; otherwise the
// channel also becomes the app's current one, and its messages load in the background while the
// column already shows it.
void ChatResponsivePage::onChannelSelected(int column, std::shared_ptr<ChannelStateUI> channel) {
  // Done for a cleared column too: the list takes precedence over the chat in
  // buildColumnContent(), so a leftover entry would hide the result of the choice.
  listColumns_.erase(column);
  AppState& app = AppState::instance();
  if (!channel) {
    app.clearColumn(column);
    AppActionsUI::syncActiveViewingChannels();
  } else {
    app.currentChannel = channel;
    putIntoColumn(column, channel);
    startDetached(AppActionsUI::ensureChannelMessagesLoaded(channel), crpDetachedError);
    AppActionsUI::syncActiveViewingChannels();
    // Another view open in the last column would cover the chat just chosen for it, so that view
    // gives way. Views are left open when the choice was made in a different column.
    if (column == columnCount() - 1 && lastColumnView_ != LastColumnView::chat)
      lastColumnView_ = LastColumnView::chat;
  }
  saveColumnChannels();
  rebuild();
}

// Prefers the column to the right and falls back to the left. With three columns, 0 leads to 1, 1
// to 2 and 2 to 1; a single column leads to itself.
int ChatResponsivePage::neighborColumnForSelection(int column) const {
  if (column + 1 < columnCount()) return column + 1;
  if (column - 1 >= 0) return column - 1;
  return column;
}

// The chosen chat opens in a neighbouring column, so that with two or more columns the list stays
// open beside it for the next choice. That is why the list's own entry in listColumns_ is not
// removed here.
void ChatResponsivePage::onChannelSelectedFromColumnList(int column,
                                                         std::shared_ptr<ChannelStateUI> channel) {
  if (!channel) return;
  const int target = neighborColumnForSelection(column);
  if (target == columnCount() - 1 && lastColumnView_ != LastColumnView::chat)
    lastColumnView_ = LastColumnView::chat;
  AppState::instance().currentChannel = channel;
  putIntoColumn(target, channel);
  startDetached(AppActionsUI::ensureChannelMessagesLoaded(channel), crpDetachedError);
  AppActionsUI::syncActiveViewingChannels();
  saveColumnChannels();
  rebuild();
}

void ChatResponsivePage::showChannelListInColumn(int column) {
  // Replaces the whole set, so opening the list in one column closes it in any other.
  listColumns_ = {column};
  if (column == columnCount() - 1) lastColumnView_ = LastColumnView::chat;
  rebuild();
  saveColumnChannels();
}

// Swaps two columns and leaves those between them where they are: dragging 0 onto 2 turns A, B, C
// into C, B, A.
void ChatResponsivePage::reorderColumns(int from, int to) {
  crpLog(QStringLiteral("[CRP] Reorder columns: %1 → %2").arg(from).arg(to));
  auto& columns = AppState::instance().chatColumns;
  // The index comes from a drag and the drop is handled later, so the number of columns may have
  // shrunk since the drag began.
  if (from == to || from < 0 || to < 0 || from >= columnCount() || to >= columnCount()) return;
  // The states change places in full, view key and controller included. chatViewFor() then finds
  // each existing chat view by its key, and the views move without being made again.
  std::swap(columns[static_cast<size_t>(from)], columns[static_cast<size_t>(to)]);
  const bool fromList = listColumns_.count(from) > 0;
  const bool toList = listColumns_.count(to) > 0;
  // The list marker travels with its column: with the list in 0 and a swap of 0 and 2, the set
  // ends up holding 2. If both columns or neither show the list, the set is already right.
  if (fromList != toList) {
    listColumns_.erase(fromList ? from : to);
    listColumns_.insert(fromList ? to : from);
  }
  saveColumnChannels();
  rebuild();
  AppState::instance().appStateNotify.notify();
}

void ChatResponsivePage::forceLoadMore(int column) {
  // The index may be -1, which columnOfView() returns when the asking view's column is gone.
  if (column < 0 || column >= columnCount()) return;
  ChatColumnState& state = AppState::instance().chatColumns[static_cast<size_t>(column)];
  if (!state.chatController || !state.channel || state.chatController->isLoadingMore) return;
  // The result of getPrevMsgs() becomes the loading flag. While it is true, further requests stop
  // at the check above; a false one leaves the way open for another attempt.
  state.chatController->isLoadingMore = AppActionsUI::getPrevMsgs(state.channel->dbid);
  state.chatController->hasMore = state.channel->hasMoreMessages;
  rebuild();
}

// Turns a view's lasting key into its present index, which changes when columns are swapped. The
// result is -1 when no column holds the key, as after a shrink.
int ChatResponsivePage::columnOfView(const ChatViewKey& key) const {
  const auto& columns = AppState::instance().chatColumns;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].viewKey == key) return static_cast<int>(i);
  return -1;
}

// The list comes first, as it does for the content, so the title matches what the column shows
// even when a chat lies behind the list.
QString ChatResponsivePage::columnTitle(int column) const {
  if (listColumns_.count(column)) return QStringLiteral("Chat Spaces List");
  const auto& columns = AppState::instance().chatColumns;
  if (column < static_cast<int>(columns.size()) && columns[static_cast<size_t>(column)].channel)
    return crpLabel(*columns[static_cast<size_t>(column)].channel).clearForScreenQ();
  return QStringLiteral("Select channel...");
}

QWidget* ChatResponsivePage::buildColumnHeader(int column) {
  auto* header =
      new CrpColumnHeader(column, [this](int from, int to) { reorderColumns(from, to); });
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(8, 4, 8, 4);
  line->addWidget(new CrpDragHandle(column, columnTitle(column)));
  const auto& state = AppState::instance().chatColumns[static_cast<size_t>(column)];
  // The selector is given the object from uniqueChannels_ with the same uuid, not the column's own
  // pointer. It stays null if the column is empty or the channel is not in that list.
  std::shared_ptr<ChannelStateUI> current;
  if (state.channel)
    for (const auto& c : uniqueChannels_)
      if (c->uuid == state.channel->uuid) current = c;
  const bool isList = listColumns_.count(column) > 0;
  auto* selector = new ChannelSelectorDropdownW(
      current,
      [this, column](std::shared_ptr<ChannelStateUI> c) {
        onChannelSelected(column, std::move(c));
      },
      QStringLiteral("Select channel..."),
      isList ? std::optional<QString>(QStringLiteral("Chat Spaces List")) : std::nullopt,
      [this, column] { showChannelListInColumn(column); }, appStateListSource());
  line->addWidget(selector, 1);
  return header;
}

// Makes the column's controller and key on first use and stores them in the column state, so they
// last beyond any one widget. A view already kept under the key is refreshed and returned, which
// saves its scrolling and input from a rebuild.
ChatWidget* ChatResponsivePage::chatViewFor(ChatColumnState& column) {
  if (!column.chatController) {
    column.chatController = std::make_shared<ChatWidgetController>();
    column.chatController->scrollController = std::make_shared<ListScrollController>(clock_);
  }
  if (!column.viewKey) column.viewKey = ChatViewKey::make();
  for (auto& [key, view] : chatViews_)
    if (key == *column.viewKey && view) {
      view->refresh();
      return view;
    }
  // The view outlives rebuilds and moves with its column when columns are swapped: it finds
  // its column by key when it asks, not by the index it was built at.
  auto* view = new ChatWidget(
      column.channel, column.messagesNotify, column.chatController,
      [this, key = *column.viewKey] { forceLoadMore(columnOfView(key)); }, nullptr, clock_);
  chatViews_.emplace_back(*column.viewKey, view);
  return view;
}

QCoro::Task<void> ChatResponsivePage::onWizardInviteCode(QString code) {
  crpLog(QStringLiteral("[CRP] Invite code entered in the wizard"));
  QPointer<ChatResponsivePage> self(this);
  // Shared between the loader, which fills it in, and this coroutine, which reads it once the
  // dialog has closed.
  auto kept = std::make_shared<InviteSharedChannel>();
  Clock& clock = clock_ ? *clock_ : AppState::instance().clock();
  co_await showInviteLoadingDialog(this, workerInviteLoader(code, kept, clock));
  if (!kept->usable()) {
    crpLog(QStringLiteral("[CRP] Invite code error already handled in dialog: ") +
           kept->resultText());
    co_return;
  }
  // A usable result can still come without a channel, and then there is nothing to confirm. The
  // page is checked as well, because it may have been closed while the dialog was open.
  if (!kept->channel || !self || !self->alerts_.mounted()) co_return;
  if (self->invitePage_) self->invitePage_->deleteLater();  // an earlier invite's page
  // deleteLater() only schedules the deletion, so the pointer is cleared by hand. Otherwise
  // buildLastColumnView() would reuse the old page, which is tied to the earlier channel.
  self->invitePage_ = nullptr;
  self->pendingInviteChannel_ = ChannelStateUI::fromChannelData(*kept->channel);
  self->lastColumnView_ = LastColumnView::inviteConfirmation;
  self->rebuild();
}

void ChatResponsivePage::onWizardComplete(std::optional<WizardCompletionResult> result) {
  // Null both when the wizard was cancelled and when it finished without a channel; the columns'
  // chats then stay as they were.
  const ChannelStateUIPtr created = result ? result->channel : nullptr;
  crpLog(QStringLiteral("[CRP] Wizard completed: ") +
         (created ? QString::fromStdString(secretFingerprint(created->name()))
                  : QStringLiteral("cancelled")));
  if (created) {
    // The new chat goes into the last column, where the wizard stood, so it is in view as soon as
    // the wizard closes.
    AppState::instance().setColumnChannel(columnCount() - 1, created);
    startDetached(AppActionsUI::ensureChannelMessagesLoaded(created),
                  [](const std::string& e) { Qlog::log().error("[CRP] " + e); });
    AppActionsUI::syncActiveViewingChannels();
    saveColumnChannels();
  }
  // A finished wizard is not kept, so the next opening starts from its first step. The call comes
  // from the wizard itself, hence the deferred deletion.
  if (wizardView_) wizardView_->deleteLater();
  closeLastColumnView();
}

// Puts a joined chat space into the last column and returns that column to its chat whatever the
// result. The pending channel is needed for the lookup, so closeLastColumnView(), which drops it,
// has to come last.
void ChatResponsivePage::onInviteConfirmationResult(InviteConfirmationResult result) {
  crpLog(QStringLiteral("[CRP] Invite confirmation result: ") +
         QString::fromStdString(inviteResultText(result)));
  if (result == InviteConfirmationResult::joined && pendingInviteChannel_) {
    AppState& app = AppState::instance();
    ChannelStateUIPtr joined = app.connectionState.getChannelByUuid(pendingInviteChannel_->uuid);
    // The local channel may be known under another uuid, so the database id is tried next; -1
    // means that there is none to look up.
    if (!joined && pendingInviteChannel_->dbid != -1)
      joined = app.connectionState.getChannelByDbid(pendingInviteChannel_->dbid);
    if (!joined) {
      Qlog::log().error("[CRP] Joined invite but resolved channel not found for uuid=" +
                        crpFingerprint(pendingInviteChannel_->uuid).toStdString());
      GlobalUIAlert::showError(
          QStringLiteral("Joined chat space, but local channel state was not ready yet. Please "
                         "select it from the channel list."));
    } else {
      app.setColumnChannel(columnCount() - 1, joined);
      startDetached(AppActionsUI::ensureChannelMessagesLoaded(joined),
                    [](const std::string& e) { Qlog::log().error("[CRP] " + e); });
      AppActionsUI::syncActiveViewingChannels();
      saveColumnChannels();
    }
  }
  closeLastColumnView();
}

// Builds the last column's views other than the chat, relays and settings. On the way down, each
// view that turns out not to be wanted is scheduled for deletion, so the order of the branches
// matters and a new kept view needs the same two steps: reuse while shown, release once passed.
QWidget* ChatResponsivePage::buildLastColumnView() {
  if (lastColumnView_ == LastColumnView::introWizard) {
    // Skip, finish and its close action all return the column to its chat.
    QPointer<ChatResponsivePage> self(this);
    // This view is not kept in a member; it lasts because rebuild() leaves unchanged content
    // standing. A change of theme colours makes a new one, which starts over.
    return new IntroWizardDialog(true, [self] {
      if (self) self->closeLastColumnView();
    });
  }
  if (lastColumnView_ == LastColumnView::inviteConfirmation) {
    // An empty area keeps the last column's place when the channel to confirm is gone.
    if (!pendingInviteChannel_) return crpKeptViewArea(nullptr);
    // The same page across rebuilds: moved out of the view being replaced.
    if (!invitePage_) {
      QPointer<ChatResponsivePage> self(this);
      invitePage_ = new InviteConfirmationPage(pendingInviteChannel_, true,
                                               [self](InviteConfirmationResult result) {
                                                 if (self) self->onInviteConfirmationResult(result);
                                               });
    }
    return crpKeptViewArea(invitePage_);
  }
  if (invitePage_) invitePage_->deleteLater();
  if (lastColumnView_ == LastColumnView::wizard) {
    // The same wizard across rebuilds: moved out of the view being replaced.
    if (!wizardView_) {
      QPointer<ChatResponsivePage> self(this);
      wizardView_ = new ChannelCreationWizardDialog(
          true,
          [self](std::optional<WizardCompletionResult> result) {
            if (self) self->onWizardComplete(std::move(result));
          },
          [self](QString code) { return crpWizardInviteCode(self, std::move(code)); }, clock_);
    }
    return crpKeptViewArea(wizardView_);
  }
  if (wizardView_) wizardView_->deleteLater();
  if (lastColumnView_ == LastColumnView::chatProfiles) {
    // The same page across rebuilds; its close returns the column to the settings view.
    if (!profilesView_) {
      profilesView_ = new ChatProfilesPage(
          true,
          [this] {
            lastColumnView_ = LastColumnView::settings;
            rebuild();
          },
          clock_);
      // No navigator pushes the embedded page, so its initState(), which starts the first load of
      // profiles, has to be called here. It runs once for each page made, not on each rebuild.
      profilesView_->initState();
    }
    return crpKeptViewArea(profilesView_);
  }
  if (profilesView_) profilesView_->deleteLater();
  // The developer page is the last view left here: the chat, relays and settings views are
  // built by the caller.
  if (!testPageView_) {
    QPointer<ChatResponsivePage> self(this);
    testPageView_ = new TestPage([self] {
      if (self) self->closeLastColumnView();
    });
  }
  return crpKeptViewArea(testPageView_);
}

// The first match decides: the list, then the last column's other views, then the chat or the hint
// to select one. contentShows() describes the same choice and must follow the same order, or
// rebuild() would keep a widget that no longer fits.
QWidget* ChatResponsivePage::buildColumnContent(int column) {
  if (listColumns_.count(column)) {
    return new ChannelSpacesColumnW(
        appStateListSource(),
        [this, column](std::shared_ptr<ChannelStateUI> c) {
          onChannelSelectedFromColumnList(column, std::move(c));
        },
        clock_ ? *clock_ : Clock::system());
  }
  if (column == columnCount() - 1 && lastColumnView_ == LastColumnView::relays) {
    if (!relaysView_) {
      relaysView_ = new RelayListPage(
          true, [this] { closeLastColumnView(); }, clock_);
      // Called once, when the page is made. The matching dispose() is in layOutContents(), when
      // the view leaves the row.
      relaysView_->initState();
    }
    return relaysView_;
  }
  if (column == columnCount() - 1 && lastColumnView_ == LastColumnView::settings) {
    if (!settingsView_) {
      QPointer<ChatResponsivePage> self(this);
      settingsView_ = new SettingsPage(
          AppState::instance().appNotifier, true,
          [self] {
            if (self) self->closeLastColumnView();
          },
          [self](SettingsNavigationTarget target) {
            if (self) self->onSettingsNavigate(target);
          },
          clock_);
      settingsView_->initState();
    }
    return settingsView_;
  }
  if (column == columnCount() - 1 && lastColumnView_ != LastColumnView::chat)
    return buildLastColumnView();
  ChatColumnState& state = AppState::instance().chatColumns[static_cast<size_t>(column)];
  // A chat view needs both the channel and its message notifier; with either one missing the
  // column shows the hint.
  if (!state.channel || !state.messagesNotify) {
    auto* empty = new QLabel(QStringLiteral("Select a channel"));
    empty->setObjectName(QStringLiteral("SelectAChannel"));
    empty->setAlignment(Qt::AlignCenter);
    QPalette pal = empty->palette();
    pal.setColor(QPalette::WindowText, ThemeFactory::current().scheme.onSurfaceVariant);
    empty->setPalette(pal);
    return empty;
  }
  return chatViewFor(state);
}

// Describes in comparable form what buildColumnContent() would show, without building it.
// rebuild() compares this with the description from its last pass to see whether a widget can
// stay.
ChatResponsivePage::ContentShows ChatResponsivePage::contentShows(int column) const {
  using Kind = ContentShows::Kind;
  if (listColumns_.count(column)) return {Kind::list};
  if (column == columnCount() - 1 && lastColumnView_ == LastColumnView::relays)
    return {Kind::relays};
  if (column == columnCount() - 1 && lastColumnView_ == LastColumnView::settings)
    return {Kind::settings};
  // The invited channel's address is part of the description, so a second invite counts as a
  // change although the kind of view is the same.
  if (column == columnCount() - 1 && lastColumnView_ != LastColumnView::chat)
    return {Kind::lastColumnView, std::nullopt, lastColumnView_, pendingInviteChannel_.get()};
  const ChatColumnState& state = AppState::instance().chatColumns[static_cast<size_t>(column)];
  if (!state.channel || !state.messagesNotify) return {Kind::empty};
  return {Kind::chat, state.viewKey};
}

// Describes a header for comparison. The title catches a rename, and the channel's address catches
// a new object under the same uuid; the address is only compared and not followed.
ChatResponsivePage::HeaderShows ChatResponsivePage::headerShows(int column) const {
  const auto& state = AppState::instance().chatColumns[static_cast<size_t>(column)];
  const void* current = nullptr;
  if (state.channel)
    for (const auto& c : uniqueChannels_)
      if (c->uuid == state.channel->uuid) current = c.get();
  return {columnTitle(column), current, listColumns_.count(column) > 0};
}

// These are the colours fixed into widgets when they are made: the outline in the dividers, the
// other in the hint of an empty column. A difference from the last pass tells rebuild() to make
// those widgets again.
std::pair<QRgb, QRgb> ChatResponsivePage::rowColors() const {
  const auto& scheme = ThemeFactory::current().scheme;
  return {scheme.outline.rgba(), scheme.onSurfaceVariant.rgba()};
}

QWidget* ChatResponsivePage::buildHeaderRow() {
  // The two vectors are filled side by side, one entry for each column, and must stay in step with
  // the row being built.
  headers_.clear();
  headerShows_.clear();
  QWidget* headerRow = crpRow(QStringLiteral("ColumnHeaderRow"));
  auto* headerLine = static_cast<QHBoxLayout*>(headerRow->layout());
  for (int i = 0; i < columnCount(); ++i) {
    QWidget* header = buildColumnHeader(i);
    headers_.push_back(header);
    headerShows_.push_back(headerShows(i));
    // The same stretch for each column here and in layOutContents(), with a divider 1 wide between
    // neighbours in both, keeps the two rows aligned.
    headerLine->addWidget(header, 1);
    if (i + 1 < columnCount()) headerLine->addWidget(crpDivider());
  }
  return headerRow;
}

// Brings the widgets in line with the state and may be called after any change. The contents come
// first and the headers second, each replaced only if its description or the colours differ. When
// the last column of three turns from chat to settings, the first two keep their views.
void ChatResponsivePage::rebuild() {
  // Must come first: the header descriptions and the headers themselves look their channels up in
  // the list this fills.
  buildUniqueChannels();
  auto* rows = static_cast<QVBoxLayout*>(body_->layout());
  if (!contentRow_) {
    contentRow_ = crpRow(QStringLiteral("ColumnContentRow"));
    rows->addWidget(contentRow_, 1);
  }
  const std::pair<QRgb, QRgb> colors = rowColors();
  const bool sameLook = colors == builtColors_;
  builtColors_ = colors;
  // A column whose content is unchanged keeps its widget; the chat views (by their column's
  // key) and the relay and settings views are kept while shown; everything else is made anew.
  std::vector<QPointer<QWidget>> placed;
  for (int i = 0; i < columnCount(); ++i) {
    const auto at = static_cast<size_t>(i);
    const ContentShows shows = contentShows(i);
    // Chat columns are excluded on purpose. They go through buildColumnContent() each time so that
    // their view is refreshed, and they get the same widget back as long as the key is the same.
    const bool stands = sameLook && at < contentShows_.size() && shows == contentShows_[at] &&
                        contents_[at] && shows.kind != ContentShows::Kind::chat;
    placed.emplace_back(stands ? contents_[at].data() : buildColumnContent(i));
  }
  // Compares the widgets themselves. If each column got back the one it had, the row is not
  // touched at all.
  if (placed != contents_) layOutContents(placed);
  // Built now: the chat columns hold their view keys.
  contentShows_.clear();
  // Describing the columns before the build would record a new chat column without its key, and
  // the next pass would take it for changed.
  for (int i = 0; i < columnCount(); ++i) contentShows_.push_back(contentShows(i));
  std::vector<HeaderShows> headers;
  for (int i = 0; i < columnCount(); ++i) headers.push_back(headerShows(i));
  // An unchanged header row stays, so a notification from AppState does not replace a selector the
  // user is working with.
  if (headerRow_ && sameLook && headers == headerShows_) return;
  QWidget* fresh = buildHeaderRow();
  if (headerRow_) {
    // replaceWidget() hands back the old layout item, which the caller owns, and leaves the old
    // row itself alive. The row goes through crpLetGo() because this call may come from one of its
    // own selectors.
    delete rows->replaceWidget(headerRow_, fresh);
    crpLetGo(headerRow_);
  } else {
    rows->insertWidget(0, fresh);
  }
  headerRow_ = fresh;
}

void ChatResponsivePage::layOutContents(const std::vector<QPointer<QWidget>>& placed) {
  auto* line = static_cast<QHBoxLayout*>(contentRow_->layout());
  // Holds the widgets that go on showing; whatever in the row is not in this set is let go, the
  // old dividers included, and new dividers are made below.
  const std::set<QWidget*> shown(placed.begin(), placed.end());
  // The row stays: a view that goes on showing is moved within it, never hidden, so the
  // keyboard focus stays where it is.
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* w = item->widget(); w && !shown.count(w)) crpLetGo(w);
    // Deletes the layout item only; the widget it held is not affected.
    delete item;
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    line->addWidget(placed[i], 1);
    if (i + 1 < placed.size()) line->addWidget(crpDivider());
  }
  contents_ = placed;
  // The kept views that went with the rest are forgotten.
  std::erase_if(chatViews_, [&](const auto& kept) { return !shown.count(kept.second); });
  if (relaysView_ && !shown.count(relaysView_)) {
    // The page has left the row, but its deletion waits for the event loop, so it can still be
    // disposed here. Clearing the pointer makes the next opening build a new page with its own
    // initState().
    relaysView_->dispose();
    relaysView_ = nullptr;
  }
  if (settingsView_ && !shown.count(settingsView_)) {
    settingsView_->dispose();
    settingsView_ = nullptr;
  }
}

QWidget* ChatResponsivePage::columnContent(int column) const {
  // Gives null for a column beyond those laid out, and also when the widget has since been
  // deleted, as the entries are guarded pointers.
  return column < static_cast<int>(contents_.size()) ? contents_[static_cast<size_t>(column)].data()
                                                     : nullptr;
}

QWidget* ChatResponsivePage::columnHeader(int column) const {
  return column < static_cast<int>(headers_.size()) ? headers_[static_cast<size_t>(column)].data()
                                                    : nullptr;
}

// Places the bar across the top at its fixed height and gives the body the rest. In a page 600
// high with a bar of 40, for example, the body would start at 40 and be 560 high.
void ChatResponsivePage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int barHeight = DesktopAwareAppBar::kHeight;
  appBar_->setGeometry(0, 0, width(), barHeight);
  body_->setGeometry(0, barHeight, width(), height() - barHeight);
}
