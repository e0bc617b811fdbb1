/*
 * Shows the lines of a log source in a list, one per row, each in a colour worked out from the
 * words it contains. refresh reads a snapshot from the source and hands it to the model, which
 * answers the view's queries row by row and works out the tone at that moment. Clearing empties
 * the source and reads it again, so the list shows what the source then holds. The page does not
 * follow its source: lines added later appear at the next refresh.
 */
#include "app/pagez/log_list_page.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/pagez/diag_page_kit.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/my_text.h"

namespace {

// The first entry whose words the line contains gives its tone.
struct LogToneRule {
  QStringList words;
  LogLineTone tone;
};

// Rules are tried in the given order, wherever the words stand in the line. The match is
// case-sensitive and takes parts of words: under the alert rules "INFO: 2 ERRORS" is red, because
// ERR is tried before INFO, while "error" matches none and gets the text tone.
LogLineTone logToneByRules(const QString& line, std::initializer_list<LogToneRule> rules) {
  for (const LogToneRule& rule : rules)
    for (const QString& word : rule.words)
      if (line.contains(word)) return rule.tone;
  return LogLineTone::text;
}

}  // namespace

LogLineTone alertLogLineTone(const QString& line) {
  return logToneByRules(line, {{{QStringLiteral("ERR")}, LogLineTone::red},
                               {{QStringLiteral("WARN")}, LogLineTone::orange},
                               {{QStringLiteral("OK")}, LogLineTone::green},
                               {{QStringLiteral("INFO")}, LogLineTone::blue}});
}

// TRACE is tried before WARN and DEBUG, so a line with both TRACE and WARN is orange. OK and INFO
// have no rule here, unlike in the alert log.
LogLineTone deviceLogLineTone(const QString& line) {
  return logToneByRules(line,
                        {{{QStringLiteral("FATAL"), QStringLiteral("ERROR")}, LogLineTone::red},
                         {{QStringLiteral("TRACE")}, LogLineTone::orange},
                         {{QStringLiteral("WARN")}, LogLineTone::blue},
                         {{QStringLiteral("DEBUG")}, LogLineTone::blue}});
}

// Four tones are the same in all themes. The text tone leaves the switch and takes the theme's
// text colour, read at each call.
QColor logLineToneColor(LogLineTone tone) {
  switch (tone) {
    case LogLineTone::red:
      return QColor(0xF4, 0x43, 0x36);
    case LogLineTone::orange:
      return QColor(0xFF, 0x98, 0x00);
    case LogLineTone::green:
      return QColor(0x4C, 0xAF, 0x50);
    case LogLineTone::blue:
      return QColor(0x21, 0x96, 0xF3);
    case LogLineTone::text:
      break;
  }
  return ThemeFactory::current().scheme.onSurface;
}

// `toneOf` must hold a function, since data calls it without a check. The font is looked up once
// here and not for each row.
LogListModel::LogListModel(std::function<LogLineTone(const QString&)> toneOf, QObject* parent)
    : QAbstractListModel(parent),
      toneOf_(std::move(toneOf)),
      font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  font_.setPointSize(LogListPage::kLinePointSize);
}

void LogListModel::setLines(QStringList lines) {
  // The lines may change only between these two calls: they tell the views to drop their indexes
  // into the old lines and ask again.
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is one of the rows, and rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size()) return {};
  const QString& line = lines_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    // The list does not wrap, so the tooltip gives the whole of a line that runs past the edge.
    case Qt::ToolTipRole:
      return line;
    case Qt::ForegroundRole:
      return logLineToneColor(toneOf_(line));
    case Qt::FontRole:
      return font_;
    default:
      return {};
  }
}

LogListPage::LogListPage(Source source, Clock* clock, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), clock_(clock), alerts_(this, clock) {
  setObjectName(QStringLiteral("LogListPage"));
  setAccessibleName(source_.title);
  const Theme& theme = ThemeFactory::current();
  refresh_ = diagBarButton(DiagIcon::refresh, QStringLiteral("Refresh"), [this] { refresh(); });
  clear_ = diagBarButton(DiagIcon::clearAll, QStringLiteral("Clear Logs"), [this] { clearLogs(); });
  auto* bar = diagAppBar(this, source_.title, {refresh_, clear_});

  model_ = new LogListModel(source_.toneOf, this);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("LogList"));
  list_->setModel(model_);
  // One line per row, all rows alike: the view lays out only what it shows.
  list_->setUniformItemSizes(true);
  list_->setWordWrap(false);
  list_->setTextElideMode(Qt::ElideNone);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSpacing(1);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 4px 8px; }"));
  // Together with the transparent style sheet, this lets the background from paintEvent show
  // behind the rows.
  list_->viewport()->setAutoFillBackground(false);

  empty_ = MyText::label(QStringLiteral("No logs available"), theme.textTheme.bodyMedium);
  empty_->setObjectName(QStringLiteral("LogListEmpty"));
  empty_->setAlignment(Qt::AlignCenter);

  body_ = new QStackedWidget;
  body_->addWidget(empty_);
  body_->addWidget(list_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  column->addWidget(body_, 1);
  // Comes last, as it fills model_ and chooses between two widgets that must already be in body_.
  refresh();
}

LogListPage::~LogListPage() = default;

// Looked up at each call, because the page may enter a navigator only after its construction.
Clock& LogListPage::clock() {
  if (clock_) return *clock_;
  if (Navigator* n = Navigator::of(this)) return n->clock();
  return Clock::system();
}

void LogListPage::refresh() {
  // A scroll under way aims at the end of the old lines, so it is stopped before they are
  // replaced.
  if (scroll_) scroll_->stop();
  model_->setLines(source_.read ? source_.read() : QStringList());
  // The cast is needed because QLabel* and QListView* have no common type for the conditional.
  body_->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget*>(empty_) : list_);
}

void LogListPage::clearLogs() {
  if (source_.clear) source_.clear();
  refresh();
}

void LogListPage::scrollToEnd() {
  if (model_->rowCount() == 0) return;
  // The view may put off its layout after a model reset. Doing it now makes the bar's maximum
  // count the new rows; otherwise the scroll could stop short.
  list_->doItemsLayout();
  QScrollBar* bar = list_->verticalScrollBar();
  // Made at the first scroll and then reused, so it keeps the clock found at that time.
  if (!scroll_) scroll_ = new AnimationController(kScrollToEndLength, this, &clock());
  animateScrollBarTo(*scroll_, bar, bar->maximum());
}

void LogListPage::onFirstFrame() {
  alerts_.onFirstFrame();
  // A page that is hidden at this point stays at the top.
  if (isVisible()) scrollToEnd();
}

void LogListPage::dispose() {
  // scroll_ is still null if nothing was ever scrolled, for instance when the log was empty.
  if (scroll_) scroll_->stop();
  alerts_.dispose();
}

void LogListPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}
