/*
 * Shows one relay as a card and turns clicks into requests to the background service. The
 * constructor copies a few texts from the relay's state, then composes icon-and-text lines and
 * builds two complete views from them: a wide one with two columns and a narrow tile whose body
 * can fold. From then on applyLayout() shows one view and hides the other according to the card's
 * width, and the size hint is computed from the view that fits that width. Mouse presses share one
 * long-press timer handle and a pending-tap flag, which decide on release whether the tile folds.
 * The menu is composed anew at each opening, so it reflects the relay's state of that moment.
 */
#include "app/widgetz/relay_card2_w.h"

#include <QtCore/QTimeZone>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_delete_sheet_w.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widget_chatz/text_rows.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

// Draws in a box of 24 by 24 units with the pen the painter arrives with. Cases that end in
// `break` collect strokes in `path`, which the last line draws; cases that end in `return` have
// already drawn everything themselves. A new icon has to follow one of the two ways, or it stays
// undrawn.
void rcwDrawIcon(QPainter& p, RelayIcon icon) {
  // A filled disc in the pen's colour. The save and restore keep that brush away from shapes drawn
  // afterwards, which would otherwise be filled as well.
  const auto dot = [&p](double x, double y, double r) {
    p.save();
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(x, y), r, r);
    p.restore();
  };
  QPainterPath path;
  switch (icon) {
    case RelayIcon::antenna:
      dot(12, 10, 1.8);
      p.drawLine(QPointF(12, 12), QPointF(12, 21));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // one starts at 30 degrees and spans 120, so it ends at 150 and sits centred above the dot.
      p.drawArc(QRectF(7, 5, 10, 10), 30 * 16, 120 * 16);
      p.drawArc(QRectF(3, 1, 18, 18), 35 * 16, 110 * 16);
      return;
    case RelayIcon::hourglass:
      path.moveTo(6, 3), path.lineTo(18, 3), path.moveTo(6, 21), path.lineTo(18, 21);
      path.moveTo(7, 3), path.lineTo(17, 12), path.lineTo(7, 21);
      path.moveTo(17, 3), path.lineTo(7, 12), path.lineTo(17, 21);
      break;
    case RelayIcon::errorOutline:
    case RelayIcon::info: {
      p.drawEllipse(QPointF(12, 12), 9, 9);
      // The two icons are the same ring with the bar and dot swapped: the error has its bar from 7
      // to 13 and the dot below at 16.5, the info has the dot above at 7.5 and its bar from 11 to
      // 17.
      const bool err = icon == RelayIcon::errorOutline;
      p.drawLine(QPointF(12, err ? 7 : 11), QPointF(12, err ? 13 : 17));
      dot(12, err ? 16.5 : 7.5, 1.2);
      return;
    }
    case RelayIcon::checkMark:
      path.moveTo(5, 12.5), path.lineTo(10, 17.5), path.lineTo(19, 7);
      break;
    case RelayIcon::person:
    case RelayIcon::account:
      p.drawEllipse(QPointF(12, 8), 4, 4);
      path.moveTo(4, 21), path.cubicTo(4, 14, 20, 14, 20, 21);
      if (icon == RelayIcon::account) p.drawEllipse(QPointF(12, 12), 10, 10);
      break;
    case RelayIcon::cloud:
    case RelayIcon::cloudDownload:
      path.moveTo(7, 19), path.cubicTo(2, 19, 2, 12, 7, 12), path.cubicTo(7, 5, 17, 5, 17, 11),
          path.cubicTo(22, 11, 22, 19, 17, 19), path.closeSubpath();
      if (icon == RelayIcon::cloudDownload)
        path.moveTo(12, 11), path.lineTo(12, 17), path.moveTo(9.5, 14.5), path.lineTo(12, 17),
            path.lineTo(14.5, 14.5);
      break;
    case RelayIcon::remote:
      path.addRoundedRect(QRectF(8, 3, 8, 18), 2, 2);
      dot(12, 7.5, 1.3);
      break;
    case RelayIcon::clock:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(12, 7), path.lineTo(12, 12), path.lineTo(15.5, 14);
      break;
    case RelayIcon::verifiedShield:
    case RelayIcon::shield:
      path.moveTo(12, 3), path.lineTo(19, 6), path.lineTo(19, 11),
          path.cubicTo(19, 16, 15, 19, 12, 21), path.cubicTo(9, 19, 5, 16, 5, 11),
          path.lineTo(5, 6), path.closeSubpath();
      if (icon == RelayIcon::verifiedShield)
        path.moveTo(8.5, 12), path.lineTo(11, 14.5), path.lineTo(15.5, 9.5);
      break;
    case RelayIcon::lock:
    case RelayIcon::noEncryption:
      path.addRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
      path.moveTo(8, 11), path.lineTo(8, 7.5), path.cubicTo(8, 2.5, 16, 2.5, 16, 7.5);
      // The curve ends at the right-hand side at height 7.5. The lock adds the leg down to the
      // body at 11; the other icon leaves the shackle open there and gets a stroke across instead.
      if (icon == RelayIcon::lock) path.lineTo(16, 11);
      if (icon == RelayIcon::noEncryption) path.moveTo(3, 3), path.lineTo(21, 21);
      break;
    case RelayIcon::bell:
    case RelayIcon::bellOff:
      path.moveTo(6, 17), path.lineTo(6, 11), path.cubicTo(6, 4, 18, 4, 18, 11),
          path.lineTo(18, 17), path.closeSubpath();
      path.moveTo(10, 20), path.lineTo(14, 20);
      if (icon == RelayIcon::bellOff) path.moveTo(3, 3), path.lineTo(21, 21);
      break;
    case RelayIcon::server:
      path.addRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
      path.addRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
      dot(7.5, 7.5, 1);
      dot(7.5, 16.5, 1);
      break;
    case RelayIcon::brokenLink:
      path.moveTo(10, 7), path.lineTo(7, 7), path.cubicTo(2, 7, 2, 17, 7, 17), path.lineTo(10, 17);
      path.moveTo(14, 7), path.lineTo(17, 7), path.cubicTo(22, 7, 22, 17, 17, 17),
          path.lineTo(14, 17);
      path.moveTo(4, 3), path.lineTo(20, 21);
      break;
    case RelayIcon::block:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(5.6, 5.6), path.lineTo(18.4, 18.4);
      break;
    case RelayIcon::checkCircle:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(8, 12.5), path.lineTo(11, 15.5), path.lineTo(16.5, 9);
      break;
    case RelayIcon::pencil:
      path = kitIconPath(KitIcon::edit);
      break;
    case RelayIcon::bin:
      path = kitIconPath(KitIcon::remove);
      break;
    case RelayIcon::moreVert:
      dot(12, 5, 1.8), dot(12, 12, 1.8), dot(12, 19, 1.8);
      return;
    case RelayIcon::trendingUp:
      path.moveTo(3, 17), path.lineTo(9, 11), path.lineTo(13, 15), path.lineTo(21, 7);
      path.moveTo(15, 7), path.lineTo(21, 7), path.lineTo(21, 13);
      break;
    case RelayIcon::star:
      // Ten corners, 36 degrees apart, starting straight up (y grows downwards, hence the minus).
      // Even corners lie 9 units from the centre and odd ones 4: corner 0 is at (12, 3.5), corner
      // 5 at (12, 16.5).
      for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 ? 4 : 9;
        const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
      }
      path.closeSubpath();
      break;
    case RelayIcon::location:
      path.moveTo(12, 21), path.cubicTo(5, 13, 5, 10, 5, 9), path.cubicTo(5, 1, 19, 1, 19, 9),
          path.cubicTo(19, 10, 19, 13, 12, 21);
      p.drawEllipse(QPointF(12, 9), 2.5, 2.5);
      break;
    case RelayIcon::hub:
      p.drawEllipse(QPointF(12, 12), 3, 3);
      for (const QPointF pt : {QPointF(12, 3), QPointF(4, 18), QPointF(20, 18)}) {
        dot(pt.x(), pt.y(), 1.8);
        // The spoke starts 35 % of the way out so that it does not run into the ring of radius 3.
        // For the upper point the distance is 9, so the line begins 3.15 units from the centre.
        p.drawLine(QPointF(12, 12) + (pt - QPointF(12, 12)) * 0.35, pt);
      }
      return;
    case RelayIcon::router:
      path.addRoundedRect(QRectF(3, 13, 18, 7), 2, 2);
      path.moveTo(12, 13), path.lineTo(12, 6);
      p.drawArc(QRectF(8, 3, 8, 6), 20 * 16, 140 * 16);
      dot(7, 16.5, 1);
      break;
    case RelayIcon::download:
      path.moveTo(12, 4), path.lineTo(12, 15), path.moveTo(7, 10), path.lineTo(12, 15),
          path.lineTo(17, 10), path.moveTo(5, 20), path.lineTo(19, 20);
      break;
    case RelayIcon::globe:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QRectF(8, 3, 8, 18));
      path.moveTo(3, 12), path.lineTo(21, 12);
      break;
    case RelayIcon::eye:
      path.moveTo(2, 12), path.cubicTo(6, 5, 18, 5, 22, 12), path.cubicTo(18, 19, 6, 19, 2, 12);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      break;
    case RelayIcon::plusCircle:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      path.moveTo(12, 8), path.lineTo(12, 16), path.moveTo(8, 12), path.lineTo(16, 12);
      break;
    case RelayIcon::sensor:
      dot(12, 12, 2);
      // Each radius is drawn as two arcs of 120 degrees, one from -60 to 60 on the right and one
      // from 120 to 240 on the left, leaving the top and bottom open.
      p.drawArc(QRectF(7, 7, 10, 10), -60 * 16, 120 * 16);
      p.drawArc(QRectF(7, 7, 10, 10), 120 * 16, 120 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), -60 * 16, 120 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), 120 * 16, 120 * 16);
      return;
    case RelayIcon::radio:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      dot(12, 12, 4.5);
      return;
    case RelayIcon::filterList:
      path.moveTo(4, 7), path.lineTo(20, 7), path.moveTo(7, 12), path.lineTo(17, 12),
          path.moveTo(10, 17), path.lineTo(14, 17);
      break;
    case RelayIcon::layers:
      path.moveTo(12, 3), path.lineTo(21, 8), path.lineTo(12, 13), path.lineTo(3, 8),
          path.closeSubpath();
      path.moveTo(3, 12.5), path.lineTo(12, 17.5), path.lineTo(21, 12.5);
      path.moveTo(3, 16.5), path.lineTo(12, 21.5), path.lineTo(21, 16.5);
      break;
    case RelayIcon::split:
      path.moveTo(12, 21), path.lineTo(12, 13), path.lineTo(6, 5), path.moveTo(12, 13),
          path.lineTo(18, 5);
      path.moveTo(4, 8), path.lineTo(6, 4), path.lineTo(9.5, 5.5);
      path.moveTo(20, 8), path.lineTo(18, 4), path.lineTo(14.5, 5.5);
      break;
    case RelayIcon::backupCloud:
      path.moveTo(7, 19), path.cubicTo(2, 19, 2, 12, 7, 12), path.cubicTo(7, 5, 17, 5, 17, 11),
          path.cubicTo(22, 11, 22, 19, 17, 19), path.closeSubpath();
      path.moveTo(12, 17), path.lineTo(12, 11), path.moveTo(9.5, 13.5), path.lineTo(12, 11),
          path.lineTo(14.5, 13.5);
      break;
    case RelayIcon::rotation:
      p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 280 * 16);
      path.moveTo(19, 3.5), path.lineTo(19, 8.5), path.lineTo(14, 8.5);
      break;
    case RelayIcon::queue:
      path.addRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
      path.moveTo(3, 7), path.lineTo(3, 21), path.lineTo(17, 21);
      break;
    case RelayIcon::timerOff:
      p.drawEllipse(QPointF(12, 13), 8, 8);
      path.moveTo(10, 2.5), path.lineTo(14, 2.5), path.moveTo(3, 3), path.lineTo(21, 21);
      break;
    case RelayIcon::add:
      path = kitIconPath(KitIcon::add);
      break;
    case RelayIcon::close:
      path = kitIconPath(KitIcon::close);
      break;
  }
  p.drawPath(path);
}

// A scheme may come without a tertiary colour; the secondary one then takes its place.
QColor rcwTertiary(const Theme& t) { return t.scheme.tertiary.value_or(t.scheme.secondary); }

// Builds one icon-and-text row. The row has no parent yet: the layout it is added to adopts it, so
// a caller that does not add it has to delete it. `page` serves only as the source of the text
// style.
QWidget* rcwLineW(const RelayCardLine& line, const RelayCardSizeConfig& c, const QWidget* page) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(c.spacing / 2);
  auto* icon = new QLabel;
  // The icon is 40 % of the title's icon size but at least 8 px: an iconSize of 40 gives 16. The
  // font below follows the same pattern at 90 %, so a fontSize of 14 gives 12.6, rounded to 13 px.
  const int size = std::max(8, static_cast<int>(std::lround(c.iconSize * 0.4)));
  icon->setPixmap(relayIconPixmap(line.icon, line.iconColor, size));
  icon->setFixedSize(size, size);
  h->addWidget(icon);
  auto* text = new RelayElidedLabel(line.text);
  TextStyle style = MyText::subtitle(page);
  QFont f = style.font();
  f.setPixelSize(std::max(8, static_cast<int>(std::lround(c.fontSize * 0.9))));
  text->setFont(f);
  // A line whose textColor was left as `{}` holds an invalid QColor, which stands for the style's
  // normal colour.
  text->setColor(line.textColor.isValid() ? line.textColor : style.color);
  text->setObjectName(QStringLiteral("RelayCardLine"));
  h->addWidget(text, 1);
  return row;
}

// Turns a request with an answer into one without, for startDetached(). The answer is discarded,
// so a plain `false` goes unnoticed, while an exception still passes through the co_await. The
// task is taken by value so that it lives in the coroutine's frame until it finishes.
QCoro::Task<void> rcwDropAnswer(QCoro::Task<bool> task) { co_await task; }

// "Connect" waits for the worker's answer only to tell the user why nothing happened.
QCoro::Task<void> rcwConnect(QCoro::Task<bool> task, QString failedText) {
  // An exception leaves the coroutine here, before the alert, so the user sees the text only for a
  // `false` answer. `failedText` is a parameter by value because it is needed after the
  // suspension, when the caller's string may be gone.
  const bool connected = co_await task;
  if (!connected) GlobalUIAlert::showError(failedText);
}

// Sends one menu request to the worker without waiting for it.
void rcwSend(const std::function<QCoro::Task<bool>(ProcMain&)>& ask) {
  // Without a service the request is logged and dropped; it is not kept for later.
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) {
    Qlog::log().error("[RelayCard] background service not available");
    return;
  }
  // `ask` runs right here and only the task it returns lives on. It must therefore not be a
  // coroutine that uses its own captures: the std::function made for this call is gone soon after
  // rcwSend() returns. The callers pass plain lambdas that return the service's task.
  startDetached(rcwDropAnswer(ask(*proc)), [](const std::string& error) {
    Qlog::log().error("[RelayCard] request failed: " + error);
  });
}

}  // namespace

// The drawing is handed over as a callback, so the painter that rcwDrawIcon() gets, with its pen
// and scale, is the one kitIconPixmap() prepares.
QPixmap relayIconPixmap(RelayIcon icon, QColor color, int size) {
  return kitIconPixmap(color, size, [icon](QPainter& p) { rcwDrawIcon(p, icon); });
}

QIcon relayIcon(RelayIcon icon, QColor color, int size) {
  return QIcon(relayIconPixmap(icon, color, size));
}

RelayElidedLabel::RelayElidedLabel(QString text, QWidget* parent)
    : QWidget(parent), text_(std::move(text)) {
  // With the Ignored policy the text's length has no say in the width: the label takes what the
  // layout gives it and shortens its text, so a long name cannot push the card wider. The
  // accessible name keeps the full text even when the painted one is cut.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

void RelayElidedLabel::setColor(QColor color) {
  color_ = color;
  update();
}

QSize RelayElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text_) + 2, fm.height()};
}

// A minimum width of 0 lets the label shrink completely, while one line of text keeps its height.
QSize RelayElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void RelayElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
  // The text is shortened again at each paint from the current width, so a resize needs no extra
  // bookkeeping and `text_` stays whole.
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

TextStyle relaySmallStyle(const QWidget* page, QColor color, int weight) {
  TextStyle s = MyText::subtitle(page);
  s.size = 12;
  s.color = color;
  s.weight = weight;
  return s;
}

// Microseconds since the epoch become milliseconds by integer division, so 1500999 gives 1500. The
// `utc` flag changes only the zone the result is expressed in; the instant is the same either way.
QDateTime relayQDateTime(const vessa::DateTime& value) {
  const qint64 ms = value.micros / 1000;
  return value.utc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                   : QDateTime::fromMSecsSinceEpoch(ms);
}

// Prints whole hours, cut and not rounded: 59 minutes give "0h", 23 hours "23h", and 26 hours "1d
// 2h". Callers pass a positive span; a negative one would take the first branch and print as
// negative hours, however long it is.
QString fmtDuration(std::chrono::milliseconds span) {
  const int64_t hours = std::chrono::duration_cast<std::chrono::hours>(span).count();
  const int64_t days = hours / 24;
  if (days < 1) return QStringLiteral("%1h").arg(hours);
  return QStringLiteral("%1d %2h").arg(days).arg(hours - 24 * days);
}

RelayCardSizeConfig relayCardSizeConfig(RelayCardSize size) {
  switch (size) {
    case RelayCardSize::small:
      return {30, 2, 12, 10};
    case RelayCardSize::medium:
      return {35, 6, 14, 12};
    case RelayCardSize::large:
      return {40, 8, 14, 14};
  }
  // Reached only with a value outside the enum; it gets the same measures as the medium size.
  return {35, 6, 14, 12};
}

// ---------------------------------------------------------------- RelayCard2W

RelayCard2W::RelayCard2W(std::shared_ptr<RelayStateUI> relayStateUI, DeleteAction onDeleteRelay,
                         RelayCardSize size, RelayCardLayout layout, Clock& clock, QWidget* parent)
    : QWidget(parent),
      relay_(std::move(relayStateUI)),
      onDeleteRelay_(std::move(onDeleteRelay)),
      config_(relayCardSizeConfig(size)),
      layout_(layout),
      clock_(clock) {
  setObjectName(QStringLiteral("RelayCard2W"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // These three are read by the functions that compose the columns, so they have to be set before
  // the views are built below. Both `relay_` and its relayData must be non-null, since they are
  // used here without a check.
  addressText_ = QString::fromStdString(relay_->relayData->toStringShort());
  userId_ = QString::fromStdString(relay_->relayData->userCUID);
  channelCount_ = channelCountOf(*relay_);
  // Both views must exist before applyLayout(), which sets the visibility of each. The width used
  // there is only a first guess: when the card gets its real size, resizeEvent() chooses again.
  horizontalView_ = buildHorizontal();
  verticalView_ = buildVertical();
  applyLayout(width());
}

RelayCard2W::~RelayCard2W() = default;

// Only the automatic layout looks at the width, and kHorizontalFrom itself already counts as wide.
// The function depends on nothing else, so it can also answer for a width the card does not have
// yet, as heightForWidth() needs.
bool RelayCard2W::horizontalAt(int width) const {
  switch (layout_) {
    case RelayCardLayout::horizontal:
      return true;
    case RelayCardLayout::vertical:
      return false;
    case RelayCardLayout::automatic:
      return width >= kHorizontalFrom;
  }
  return false;
}

// Sets the fold state from outside without calling `onToggle`. With a callback in place the flag
// belongs to the caller: toggleExpanded() then reports the wish and leaves `expanded_` alone. An
// empty function gives the card its own flag back. Only the tile folds; the wide view shows both
// columns whatever the flag says.
void RelayCard2W::setExpansion(bool expanded, std::function<void(bool)> onToggle) {
  expanded_ = expanded;
  onToggle_ = std::move(onToggle);
  verticalBody_->setVisible(expanded_);
  updateGeometry();
}

void RelayCard2W::toggleExpanded() {
  if (onToggle_) {
    // The list keeps the flag and builds the row again with it.
    const auto onToggle = onToggle_;
    // The call goes through the local copy so that the running function stays alive even if the
    // callback replaces `onToggle_` by way of setExpansion().
    onToggle(!expanded_);
    return;
  }
  expanded_ = !expanded_;
  verticalBody_->setVisible(expanded_);
  updateGeometry();
  // Showing or hiding the body changes the tile's size hint, so the view's geometry has to be set
  // again even though the card's width is the same.
  applyLayout(width());
}

// Picks the title icon. Everything not named here, such as disconnected, connecting or
// error_connect, gets the muted antenna: a failed attempt that may be repeated does not look like
// a fatal error.
std::pair<RelayIcon, QColor> RelayCard2W::connectionIcon(const RelayStateUI& relay,
                                                         const Theme& theme) {
  switch (relay.connState) {
    case RelayConnectionStatus::reserved:
      return {RelayIcon::hourglass, kReservedOrange};
    case RelayConnectionStatus::connected:
      return {RelayIcon::antenna, theme.scheme.primary};
    case RelayConnectionStatus::fatal_error_auth:
    case RelayConnectionStatus::fatal_error_no_channels:
    case RelayConnectionStatus::unknown:
      return {RelayIcon::errorOutline, theme.scheme.error};
    default:
      return {RelayIcon::antenna, theme.scheme.onSurfaceVariant};
  }
}

// The line comes out in one of four ways: reserved has its own orange line, a state that sets
// `message` gets the error icon in the tertiary colour, a connected and active relay gets the
// check mark, and the rest has no line at all. The last case is an active relay that is
// disconnecting or not_active.
std::optional<RelayCardLine> RelayCard2W::statusLine(const RelayStateUI& relay,
                                                     const Theme& theme) {
  std::optional<QString> message;
  switch (relay.connState) {
    case RelayConnectionStatus::reserved:
      return RelayCardLine{RelayIcon::hourglass, kReservedOrange, QStringLiteral("reserved"),
                           kReservedOrange};
    case RelayConnectionStatus::disconnected:
      message = QStringLiteral("disconnected");
      break;
    case RelayConnectionStatus::connecting:
    case RelayConnectionStatus::reconnecting:
    case RelayConnectionStatus::error_connect:
      message = QStringLiteral("connecting...");
      break;
    case RelayConnectionStatus::fatal_error_auth:
      message = QStringLiteral("authentication error");
      break;
    case RelayConnectionStatus::fatal_error_no_channels:
      message = QStringLiteral("no channels available");
      break;
    case RelayConnectionStatus::unknown:
      message = QStringLiteral("unknown error");
      break;
    case RelayConnectionStatus::connected:
    case RelayConnectionStatus::disconnecting:
    case RelayConnectionStatus::not_active:
      // Being switched off wins over the connection state: a relay that is still connected but no
      // longer active reads "disabled" and not "connected", because a set message is returned
      // before the connected check.
      if (!relay.relayData->isActive) message = QStringLiteral("disabled");
      break;
  }
  if (message) return RelayCardLine{RelayIcon::errorOutline, rcwTertiary(theme), *message, {}};
  if (relay.connState == RelayConnectionStatus::connected)
    return RelayCardLine{
        RelayIcon::checkMark, theme.scheme.primary, QStringLiteral("connected"), {}};
  return std::nullopt;
}

// A relay that is connected gets the timestamp form that depends on the current time of `clock`;
// for the others the full timestamp is shown, converted to local time first because the stored
// value may be in UTC.
QString RelayCard2W::lastConnectionText(const RelayStateUI& relay, const Clock& clock) {
  const auto& last = relay.relayData->lastConnected;
  if (!last) return QStringLiteral("never connected");
  const QDateTime at = relayQDateTime(*last);
  if (relay.isConnected()) return ChatToolsWidget::getSmartTimestamp(at, clock);
  return ChatToolsWidget::getFullTimestamp(at.toLocalTime());
}

RelayCardLine RelayCard2W::tlsLine(const RelayData& relay, const Theme& theme) {
  // An absent mode and any value other than the two compared below end in the "insecure" line, so
  // a new mode needs its own branch here to be shown as anything else.
  const std::string mode = relay.tlsMode.value_or("");
  if (mode == "ca")
    return {RelayIcon::verifiedShield, theme.scheme.primary, QStringLiteral("mTLS CA"), {}};
  if (mode == "self-signed")
    return {RelayIcon::lock, rcwTertiary(theme), QStringLiteral("mTLS self-signed"), {}};
  return {RelayIcon::noEncryption, theme.scheme.error, QStringLiteral("insecure"), {}};
}

// No value means the relay does not come from an orchestrator, and statsColumnLines() then leaves
// out the orchestrator rows. An id that matches none of the known orchestrators still gives a
// text, for example "orch #7".
std::optional<QString> RelayCard2W::orchestratorText(const RelayData& relay) {
  if (!relay.orch) return std::nullopt;
  const int64_t dbid = relay.orch->orchestratorDbid;
  for (const auto& orch : ConnectionStateUI::instance().orchestrators())
    if (orch->dbid == dbid) return QString::fromStdString(orch->name);
  return QStringLiteral("orch #%1").arg(dbid);
}

QString RelayCard2W::expiryText(const RelayData& relay, const Clock& clock) {
  if (!relay.orch) return {};
  const RelayOrchData& o = *relay.orch;
  const bool reserved = o.actualState.value_or("") == "reserved";
  // Each state prefers its own date and borrows the other's if it is missing; the certificate's
  // expiry is the last resort. A relay that is not reserved and has only reservedUntil thus shows
  // that date as "expire: ...". With no date at all the text is empty.
  std::optional<vessa::DateTime> date =
      reserved ? (o.reservedUntil ? o.reservedUntil : o.advertisedUntil)
               : (o.advertisedUntil ? o.advertisedUntil : o.reservedUntil);
  if (!date) date = o.certExpiresAt;
  if (!date) return {};
  const QDateTime at = relayQDateTime(*date);
  // Negative once the date has passed. A reserved relay whose date was 26 hours ago gives
  // "reserved: expired 1d 2h ago"; a difference of exactly 0 still counts as to come.
  const qint64 diff = at.toMSecsSinceEpoch() - clock.nowMs();
  if (diff < 0) {
    const QString ago = fmtDuration(std::chrono::milliseconds(-diff));
    return reserved ? QStringLiteral("reserved: expired %1 ago").arg(ago)
                    : QStringLiteral("expire: %1 ago").arg(ago);
  }
  const QString when = fmtExpiryDate(at, clock);
  return reserved ? QStringLiteral("reserved until %1").arg(when)
                  : QStringLiteral("expire: %1").arg(when);
}

std::vector<RelayCardLine> RelayCard2W::textColumnLines() const {
  const Theme& t = ThemeFactory::current();
  const QColor primary = t.scheme.primary;
  std::vector<RelayCardLine> lines{
      {RelayIcon::person,
       primary,
       QString::fromStdString(relay_->relayData->alias.value_or("")),
       {}},
      {RelayIcon::cloud, primary, addressText_, {}},
      {RelayIcon::remote, primary, QStringLiteral("channels: %1").arg(channelCount_), {}},
  };
  // The status row exists only when there is something to say, so the rows below it have no fixed
  // index.
  if (auto status = statusLine(*relay_, t)) lines.push_back(*status);
  lines.push_back({RelayIcon::clock, primary, lastConnectionText(*relay_, clock_), {}});
  return lines;
}

std::vector<RelayCardLine> RelayCard2W::statsColumnLines() const {
  const Theme& t = ThemeFactory::current();
  const RelayData& r = *relay_->relayData;
  std::vector<RelayCardLine> lines{tlsLine(r, t)};
  if (r.notifySupported)
    lines.push_back(
        {RelayIcon::bell, t.scheme.primary, QStringLiteral("notifications: supported"), {}});
  else
    lines.push_back({RelayIcon::bellOff,
                     t.scheme.onSurfaceVariant,
                     QStringLiteral("notifications: unsupported"),
                     {}});
  lines.push_back({RelayIcon::account, t.scheme.primary, userId_, {}});
  // Name and expiry go in as a pair, with the muted colour for icon and text alike; the other rows
  // leave their text colour open and so get the style's own.
  if (auto orch = orchestratorText(r)) {
    const QColor muted = t.scheme.onSurfaceVariant;
    lines.push_back({RelayIcon::server, muted, *orch, muted});
    lines.push_back({RelayIcon::server, muted, expiryText(r, clock_), muted});
  }
  return lines;
}

// Counts the channels that use the relay, from two sources: those attached to it, and those in the
// model whose relay pool lists its dbid. The set of ids keeps a channel found in both from
// counting twice: attached 1 and 2 with listed 2 and 3 make 3.
int RelayCard2W::channelCountOf(const RelayStateUI& relay) {
  std::set<int64_t> carried;
  for (const auto& channel : relay.channels)
    if (channel) carried.insert(channel->dbid);
  auto& model = AppState::instance().connectionState;
  const int64_t dbid = relay.relayData->dbid;
  for (const auto& channel : model.channelStates()) {
    // A channel may not have its pool object attached yet, so the pool is then looked up by id. If
    // that finds nothing either, the channel is not counted by this route.
    const auto pool = channel->relayPoolUI ? channel->relayPoolUI
                                           : model.getRelayPool(channel->relayPoolID);
    if (!pool) continue;
    const auto& listed = pool->relayPoolData->relayDbIdList;
    if (std::find(listed.begin(), listed.end(), dbid) != listed.end())
      carried.insert(channel->dbid);
  }
  return static_cast<int>(carried.size());
}

// menuItems() calls this while composing the menu, before any attempt is made, so the text
// describes the channels of that moment. A count of 0 only changes the explanation; the connect
// request is sent all the same.
QString RelayCard2W::connectFailedText(const RelayStateUI& relay) {
  const QString name = QString::fromStdString(relay.relayData->name);
  // A relay serves chat spaces: with none to register it has nothing to connect for.
  if (channelCountOf(relay) == 0)
    return QStringLiteral("Relay \"%1\" carries no chat space yet: add it to the relay pool of a "
                          "chat space to connect it")
        .arg(name);
  return QStringLiteral("Relay \"%1\" could not connect").arg(name);
}

// The actions run later, when the card may already have been rebuilt, so they hold copies of what
// they need and none captures `this`. Keep it that way when adding an item.
std::vector<StyledMenuItem> RelayCard2W::menuItems() {
  const Theme& t = ThemeFactory::current();
  const QColor c = t.scheme.onSurface;
  const auto relay = relay_;
  const int64_t dbid = relay->relayData->dbid;
  const std::string name = relay->relayData->name;
  const bool active = relay->relayData->isActive;
  std::vector<StyledMenuItem> items;
  // Connect is offered for every active state except reserved and connected, so also while
  // connecting or after an error. Disconnect needs connected, which leaves an active reserved
  // relay with neither of the two.
  if (active && relay->connState != RelayConnectionStatus::reserved &&
      relay->connState != RelayConnectionStatus::connected)
    items.push_back({relayIcon(RelayIcon::antenna, c), QStringLiteral("Connect"),
                     [dbid, name, failed = connectFailedText(*relay)] {
                       Qlog::log().info("Connect " + name + " (UI)");
                       ProcMain* proc = AppState::instance().getProcInitSafe();
                       if (!proc) {
                         Qlog::log().error("[RelayCard] background service not available");
                         return;
                       }
                       startDetached(rcwConnect(proc->connectRelay(dbid), failed),
                                     [](const std::string& error) {
                                       Qlog::log().error("[RelayCard] request failed: " + error);
                                     });
                     }});
  if (active && relay->connState == RelayConnectionStatus::connected)
    items.push_back(
        {relayIcon(RelayIcon::brokenLink, c), QStringLiteral("Disconnect"), [dbid, name] {
           Qlog::log().info("Disconnect " + name + " (UI)");
           rcwSend([dbid](ProcMain& p) { return p.disconnectRelay(dbid); });
         }});
  items.push_back(
      {relayIcon(active ? RelayIcon::block : RelayIcon::checkCircle, c),
       active ? QStringLiteral("Disable") : QStringLiteral("Enable"), [dbid, name, active] {
         Qlog::log().info((active ? "Disable " : "Enable ") + name + " (UI)");
         // Sends the opposite of the flag as it was when the menu opened, so the request matches
         // the label the user clicked even if the relay's state has changed since.
         rcwSend([dbid, active](ProcMain& p) { return p.setRelayActive(dbid, !active); });
       }});
  items.push_back({relayIcon(RelayIcon::pencil, c), QStringLiteral("Edit"),
                   [name] { Qlog::log().info("Edit " + name + " (UI)"); }});
  // The window can be closed while the menu is open; the QPointer then turns null and the sheet is
  // not shown.
  QPointer<QWidget> context(window());
  const DeleteAction onDelete = onDeleteRelay_;
  items.push_back({relayIcon(RelayIcon::bin, t.scheme.error), QStringLiteral("Delete"),
                   [relay, name, onDelete, context] {
                     Qlog::log().info("Delete " + name + " (UI)");
                     // The owner's callback takes precedence and gets the relay itself; the card's
                     // own delete sheet is used only when there is none.
                     if (onDelete)
                       onDelete(relay);
                     else if (context)
                       startDetached(RelayDeleteSheetW::show(context, relay), {});
                   },
                   true});
  return items;
}

// Takes a global position, since the menu button, the long press and the context menu event all
// can supply one, and converts it to the window's coordinates for the popup. The items are
// composed here, at each opening.
void RelayCard2W::openMenu(QPoint globalPos) {
  QWidget* w = window();
  startDetached(
      StyledPopupMenu::show(this, menuItems(), w->mapFromGlobal(globalPos)),
      [](const std::string& error) { Qlog::log().error("[RelayCard] menu failed: " + error); });
}

QWidget* RelayCard2W::menuButton() {
  auto* button = new QToolButton;
  // This runs once for each view, so the card holds two buttons of this name; the same goes for
  // the title's icon and name and for the text lines. A lookup by object name should start from
  // one of the views to get the intended one.
  button->setObjectName(QStringLiteral("RelayCardMenuButton"));
  button->setAutoRaise(true);
  button->setToolTip(QStringLiteral("Relay menu"));
  const int size = std::max(12, static_cast<int>(std::lround(config_.iconSize * 0.55)));
  button->setIcon(
      relayIcon(RelayIcon::moreVert, ThemeFactory::current().scheme.onSurfaceVariant, size));
  button->setIconSize(QSize(size, size));
  connect(button, &QToolButton::clicked, this,
          [this, button] { openMenu(button->mapToGlobal(button->rect().center())); });
  return button;
}

QWidget* RelayCard2W::buildColumn(const std::vector<RelayCardLine>& lines) {
  auto* column = new QWidget;
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(config_.spacing / 2);
  for (const RelayCardLine& line : lines) v->addWidget(rcwLineW(line, config_, this));
  return column;
}

// Puts a layout on `row`, which must not have one yet. `iconSize` applies to the connection icon
// alone, because the menu button takes its size from the config. The size in `style` is
// overwritten as well, so both views show the name equally large.
void RelayCard2W::fillTitleRow(QWidget* row, int iconSize, TextStyle style) {
  auto* title = new QHBoxLayout(row);
  title->setContentsMargins(0, 0, 0, 0);
  title->setSpacing(config_.spacing);
  auto* icon = new QLabel;
  const auto [iconKind, iconColor] = connectionIcon(*relay_, ThemeFactory::current());
  icon->setObjectName(QStringLiteral("RelayCardIcon"));
  icon->setPixmap(relayIconPixmap(iconKind, iconColor, iconSize));
  icon->setFixedSize(iconSize, iconSize);
  title->addWidget(icon);
  style.size = config_.fontSize;
  auto* name = new RelayElidedLabel(QString::fromStdString(relay_->relayData->name));
  name->setObjectName(QStringLiteral("RelayCardName"));
  name->setFont(style.font());
  name->setColor(style.color);
  // The stretch gives the name all the room that the icon and the button leave, and the label
  // shortens its text to fit.
  title->addWidget(name, 1);
  title->addWidget(menuButton());
}

QWidget* RelayCard2W::buildHorizontal() {
  // The view is a child of the card but in no layout, so it stays where applyLayout() puts it.
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("RelayCardHorizontal"));
  auto* v = new QVBoxLayout(view);
  v->setContentsMargins(config_.padding, config_.padding, config_.padding, config_.padding);
  v->setSpacing(config_.spacing);
  auto* title = new QWidget;
  fillTitleRow(title, config_.iconSize, MyText::title(this));
  v->addWidget(title);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(10);
  // Equal stretch, together with labels that ignore their text's width, keeps the two columns
  // equally wide whatever they contain.
  columns->addWidget(buildColumn(textColumnLines()), 1);
  columns->addWidget(buildColumn(statsColumnLines()), 1);
  v->addLayout(columns);
  return view;
}

QWidget* RelayCard2W::buildVertical() {
  auto* view = new QWidget(this);
  view->setObjectName(QStringLiteral("RelayCardVertical"));
  auto* v = new QVBoxLayout(view);
  v->setContentsMargins(config_.padding, config_.padding, config_.padding, config_.padding);
  v->setSpacing(config_.spacing / 2);
  auto* titleRow = new QWidget;
  // mousePressEvent() finds the tappable area by this name; if it is changed in one place only,
  // taps no longer fold the tile.
  titleRow->setObjectName(QStringLiteral("RelayCardTileTitle"));
  fillTitleRow(titleRow, static_cast<int>(std::lround(config_.iconSize * 0.6)),
               MyText::body3(this));
  v->addWidget(titleRow);
  verticalBody_ = new QWidget;
  verticalBody_->setObjectName(QStringLiteral("RelayCardTileBody"));
  auto* body = new QVBoxLayout(verticalBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(config_.spacing / 2);
  body->addWidget(buildColumn(textColumnLines()));
  body->addWidget(buildColumn(statsColumnLines()));
  // A hidden widget drops out of the layout's size hint, so the folded tile shrinks to its title
  // row.
  verticalBody_->setVisible(expanded_);
  v->addWidget(verticalBody_);
  return view;
}

// The chosen view is made at least as tall as its hint, even if the card is still lower, so its
// rows are not squeezed; what sticks out is clipped until the parent gives the card more height.
void RelayCard2W::applyLayout(int width) {
  horizontal_ = horizontalAt(width);
  horizontalView_->setVisible(horizontal_);
  verticalView_->setVisible(!horizontal_);
  QWidget* shown = horizontal_ ? horizontalView_ : verticalView_;
  shown->setGeometry(0, 0, width, std::max(height(), shown->sizeHint().height()));
}

// Asks the view that would be shown at `width`, which need not be the visible one, so the answer
// is right on both sides of the switch. Where the layout's height does not depend on its width,
// the plain size hint is used.
int RelayCard2W::heightForWidth(int width) const {
  QWidget* view = horizontalAt(width) ? horizontalView_ : verticalView_;
  const int h =
      view->layout()->hasHeightForWidth() ? view->layout()->totalHeightForWidth(width) : -1;
  return h > 0 ? h : view->layout()->totalSizeHint().height();
}

QSize RelayCard2W::sizeHint() const {
  // A card without a width yet answers for the narrowest width at which the automatic layout is
  // horizontal. Later the hint follows the real width.
  const int w = width() > 0 ? width() : kHorizontalFrom;
  return {w, heightForWidth(w)};
}

void RelayCard2W::paintEvent(QPaintEvent*) {
  const Theme& t = ThemeFactory::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Themes that leave the container colour unset fall back to the plain surface. The colour is
  // read at each paint, unlike those of icons and labels, which were fixed when the views were
  // built.
  const QColor fill =
      t.scheme.surfaceContainerLow.isValid() ? t.scheme.surfaceContainerLow : t.scheme.surface;
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void RelayCard2W::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const bool was = horizontal_;
  applyLayout(width());
  // The new layout pass is requested only when the views were swapped, since asking on each resize
  // could set off further passes for nothing.
  if (was != horizontal_) updateGeometry();
}

void RelayCard2W::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  pressGlobal_ = e->globalPosition().toPoint();
  // The timer may fire after the card has been deleted, so the callback holds a guarded pointer
  // and not `this`.
  QPointer<RelayCard2W> self(this);
  longPress_ = clock_.singleShot(kLongPress, [self] {
    if (!self) return;
    // Emptied before the menu opens: an empty handle is how mouseReleaseEvent() learns that the
    // long press has already happened.
    self->longPress_.reset();
    self->openMenu(self->pressGlobal_);
  });
  // A tap on the vertical tile's title row flips it (the long press above may still win).
  if (!horizontal_) {
    const QWidget* title = verticalView_->findChild<QWidget*>(QStringLiteral("RelayCardTileTitle"));
    // The title's geometry is relative to the vertical view, so the press position is converted
    // from the card's coordinates before the comparison.
    if (title && title->geometry().contains(verticalView_->mapFrom(this, e->position().toPoint())))
      tileTapPending_ = true;
  }
  e->accept();
}

void RelayCard2W::mouseMoveEvent(QMouseEvent* e) {
  // A press that moves (a drag of the list) is neither a long press nor a tap.
  if ((e->globalPosition().toPoint() - pressGlobal_).manhattanLength() > kMoveSlop) {
    // Either of these two lines alone would stop the tap, as the release needs both a running
    // timer and a pending tap. The distance is the sum of both axes from the press point (3 right
    // and 4 down make 7), and coming back does not revive the press.
    longPress_.reset();
    tileTapPending_ = false;
  }
  QWidget::mouseMoveEvent(e);
}

void RelayCard2W::mouseReleaseEvent(QMouseEvent* e) {
  // Has to be read before the reset below. It is also true when the handle was emptied by a move
  // or a context menu, so the tile folds only if the button is released while the timer is still
  // running.
  const bool wasLongPress = !longPress_;
  longPress_.reset();
  if (!wasLongPress && tileTapPending_) toggleExpanded();
  tileTapPending_ = false;
  e->accept();
}

void RelayCard2W::contextMenuEvent(QContextMenuEvent* e) {
  // Stops a running long press, which would open a second menu, and also keeps the following
  // release from folding the tile.
  longPress_.reset();
  openMenu(e->globalPos());
  e->accept();
}
