/*
 * Builds the row widgets for four lists: relays, relays under Online and Offline headings, relay
 * pools and orchestrators. Each `genWidget` makes a card for the entry at an index, hands it the
 * page's callbacks and wraps it with `rlnRow`. Whether a card is expanded is stored in the
 * notifier under a string key made from database ids, so a card built again for the same key opens
 * as it was left. `relayUltraStatus` works out the rotation countdown and counts that pool cards
 * in orchUltra mode show as their last line.
 */
#include "app/notify/relay_list_notifiers.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_delete_sheet_w.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/notify/named_row_values.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/orchestrator_card.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/utilz/qlog.h"

namespace {

const QColor kRlnAmber = QColor(0xFF, 0xC1, 0x07);

// A notifier whose clock is null runs on the system clock; setting one lets the cards and the
// countdown follow another time source.
Clock& rlnClock(Clock* clock) { return clock ? *clock : Clock::system(); }

// Made from the database id, not the position, so the key follows a relay that moves in the list:
// dbid 7 gives "relay_7". Both the relay and its `relayData` must be non-null.
std::string rlnRelayKey(const std::shared_ptr<RelayStateUI>& relay) {
  return "relay_" + std::to_string(relay->relayData->dbid);
}

// A row of the list: the given content with a small gap below, on the list's background.
QWidget* rlnRow(QWidget* parent, QWidget* content, std::optional<QString> heading) {
  // Callers pass `content` without a parent: the layout installed on `row` makes the row its
  // parent, and so its owner, when the widget is added.
  auto* row = new QWidget(parent);
  auto* v = new QVBoxLayout(row);
  v->setContentsMargins(8, 4, 8, 4);
  v->setSpacing(0);
  if (heading) {
    TextStyle style = MyText::display1(row);
    auto* label = MyText::label(*heading, style);
    label->setObjectName(QStringLiteral("RelayListHeading"));
    v->addWidget(label);
    v->addSpacing(10);
  }
  v->addWidget(content);
  return row;
}

// A relay card whose tile keeps its flag in `notify` under `key`, its row being `rowKey`.
template <typename Notify>
RelayCard2W* rlnCard(Notify* notify, const std::shared_ptr<RelayStateUI>& relay,
                     const NamedRowValues& values, RelayCardSize size, RelayCardLayout layout,
                     const std::string& key, const std::string& rowKey) {
  auto* card = new RelayCard2W(relay, values.onDeleteRelay, size, layout, rlnClock(notify->clock));
  // The stored flag is read once here, and later toggles are written back through the callback.
  // The callback holds a plain pointer, so the notifier has to outlive the card.
  card->setExpansion(notify->isExpanded(key),
                     [notify, key, rowKey](bool on) { notify->setExpanded(key, rowKey, on); });
  return card;
}

RelayIcon rlnModeIcon(RelayMode mode) {
  switch (mode) {
    case RelayMode::single:
      return RelayIcon::radio;
    case RelayMode::mirror:
      return RelayIcon::filterList;
    case RelayMode::multi:
      return RelayIcon::layers;
    case RelayMode::split:
      return RelayIcon::split;
    case RelayMode::backup:
      return RelayIcon::backupCloud;
    case RelayMode::random:
      return RelayIcon::rotation;
    case RelayMode::orchUltra:
      return RelayIcon::shield;
  }
  // Reached only for a mode the switch does not name. With no default label there, a compiler can
  // warn when a new mode lacks its case.
  return RelayIcon::hub;
}

// The pool menu: the page's callbacks, else the built-in popup and sheets.
std::vector<StyledMenuItem> rlnPoolMenu(const std::shared_ptr<RelayPoolUI>& pool,
                                        const NamedRowValues& values, QWidget* context) {
  const Theme& t = ThemeFactory::current();
  const QColor c = t.scheme.onSurface;
  // An action may run after the card is gone. The `QPointer` is then null and the built-in popup
  // or sheet is skipped, while a page callback still runs, since it needs only the pool, which the
  // action keeps alive.
  QPointer<QWidget> where(context);
  const auto onView = values.onShowPoolDetails;
  const auto onEdit = values.onShowEditPool;
  const auto onDelete = values.onDeletePool;
  // Nothing awaits the detached popups and sheets, so their errors are passed to this handler and
  // end up in the log.
  const auto report = [](const std::string& error) {
    Qlog::log().error("[RelayPage] pool menu: " + error);
  };
  return {
      {relayIcon(RelayIcon::eye, c), QStringLiteral("View"),
       [pool, onView, where, report] {
         if (onView)
           onView(pool);
         else if (where)
           startDetached(showRelayPoolDetailsPopup(where, pool), report);
       }},
      {relayIcon(RelayIcon::pencil, c), QStringLiteral("Edit"),
       [pool, onEdit, where, report] {
         if (onEdit)
           onEdit(pool);
         else if (where)
           startDetached(
               [](QPointer<QWidget> w, std::shared_ptr<RelayPoolUI> p) -> QCoro::Task<void> {
                 // The widget and the pool come in as parameters, not captures: the coroutine
                 // keeps copies of its parameters, while captures would live in a temporary lambda
                 // that is gone once the statement ends.
                 if (!w) co_return;
                 co_await StyledSheetContainer::show(w, new RelayPoolEditW(p, true, nullptr));
               }(where, pool),
               report);
       }},
      {relayIcon(RelayIcon::bin, t.scheme.error), QStringLiteral("Delete"),
       [pool, onDelete, where, report] {
         if (onDelete)
           onDelete(pool);
         else if (where)
           startDetached(RelayPoolDeleteSheetW::show(where, pool), report);
       },
       true},
  };
}

// The card of one pool: title line, one small card per known relay and, in orchUltra mode, a
// status line. All of it is read from the pool in the constructor, so changes to the pool's name,
// mode or relay list show only once the row is built again.
class RlnPoolCard final : public QWidget {
 public:
  RlnPoolCard(RelayPoolNotify* notify, const std::shared_ptr<RelayPoolUI>& pool,
              const NamedRowValues& values, const std::string& rowKey)
      : pool_(pool), values_(values) {
    setObjectName(QStringLiteral("RelayPoolCard"));
    const Theme& t = ThemeFactory::current();
    const RelayPoolData& data = *pool->relayPoolData;
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(0);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* name = MyText::label(QString::fromStdString(data.name), MyText::display1(this));
    name->setObjectName(QStringLiteral("RelayPoolName"));
    name->setWordWrap(true);
    // A long name wraps but gets at most two lines: with a line spacing of 18 the limit is 38
    // pixels.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    title->addWidget(name, 0);
    auto* mode = new QLabel;
    mode->setPixmap(relayIconPixmap(rlnModeIcon(data.relayMode), t.scheme.primary, 18));
    title->addWidget(mode);
    if (data.relayMode == RelayMode::orchUltra) {
      auto* badge = new QLabel(QStringLiteral("ULTRA"));
      badge->setObjectName(QStringLiteral("UltraBadge"));
      badge->setStyleSheet(
          QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                         "border-radius: 4px; padding: 0 4px; font-size: 10px; "
                         "font-weight: 800; }")
              .arg(kRlnAmber.name(), withOpacity(kRlnAmber, 0.12).name(QColor::HexArgb),
                   withOpacity(kRlnAmber, 0.5).name(QColor::HexArgb)));
      title->addWidget(badge);
    }
    title->addStretch(1);
    auto* menu = new QToolButton;
    menu->setObjectName(QStringLiteral("RelayPoolMenuButton"));
    menu->setAutoRaise(true);
    menu->setToolTip(QStringLiteral("Pool menu"));
    menu->setIcon(relayIcon(RelayIcon::moreVert, t.scheme.onSurfaceVariant, 20));
    // The centre of the button goes through global coordinates into those of the window, which is
    // where the menu is placed. With `this` as context, the connection ends when the card is
    // destroyed.
    connect(menu, &QToolButton::clicked, this, [this, menu] {
      startDetached(
          StyledPopupMenu::show(this, menuItems(),
                                window()->mapFromGlobal(menu->mapToGlobal(menu->rect().center()))),
          {});
    });
    title->addWidget(menu);
    v->addLayout(title);
    v->addSpacing(10);
    auto& model = ConnectionStateUI::instance();
    for (int64_t dbid : data.relayDbIdList) {
      auto relay = model.getRelayById(dbid);
      if (!relay) {
        // An unknown relay leaves an empty slot.
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("RelayPoolUnknownRelay"));
        // Zero height, together with the `continue` that skips the 4 pixel gap, keeps the slot
        // from taking up room, yet the layout still holds one widget per listed id.
        empty->setFixedHeight(0);
        v->addWidget(empty);
        continue;
      }
      // The tile key joins both ids, as in "pool_3/relay_7", so a relay that belongs to two pools
      // opens in each on its own. The row key passed beside it stays "pool_3", the list row that
      // holds the tile.
      v->addWidget(rlnCard(notify, relay, values, RelayCardSize::small, RelayCardLayout::vertical,
                           rowKey + "/" + rlnRelayKey(relay), rowKey));
      v->addSpacing(4);
    }
    if (data.relayMode == RelayMode::orchUltra) {
      // Without an orchUltra record there is no status, and then neither the gap nor the line is
      // added. The countdown is fixed text from the moment of building.
      if (auto status = relayUltraStatus(data, rlnClock(notify->clock))) {
        v->addSpacing(8);
        v->addWidget(ultraLine(*status));
      }
    }
  }

  // Called on each click, so the icons take the colours of the theme in force at that time.
  std::vector<StyledMenuItem> menuItems() { return rlnPoolMenu(pool_, values_, this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& t = ThemeFactory::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.scheme.outlineVariant, 1));
    p.setBrush(t.scheme.surface);
    // A 1 pixel pen is centred on its path. Moving the edges in by half a pixel keeps the border
    // inside the widget: at width 200 the path runs from 0.5 to 199.5 and the stroke fills 0 to
    // 200.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  QWidget* ultraLine(const RelayUltraStatus& status) {
    const Theme& t = ThemeFactory::current();
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("UltraStatusLine"));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    const auto part = [&](RelayIcon icon, const QString& text, QColor color, const char* name) {
      auto* i = new QLabel;
      i->setPixmap(relayIconPixmap(icon, color, 12));
      h->addWidget(i);
      TextStyle style = MyText::subtitle(this);
      style.size = 12;
      style.color = color;
      auto* label = MyText::label(text, style);
      label->setObjectName(QString::fromLatin1(name));
      h->addWidget(label);
      h->addSpacing(8);
    };
    const QColor muted = t.scheme.onSurfaceVariant;
    part(RelayIcon::rotation, status.countdown, muted, "UltraCountdown");
    part(RelayIcon::queue, QStringLiteral("warm: %1").arg(status.warm), muted, "UltraWarm");
    // Shown only when there is something to expire, and in the error colour to stand out from the
    // muted parts.
    if (status.expiring > 0)
      part(RelayIcon::timerOff, QStringLiteral("expiring: %1").arg(status.expiring), t.scheme.error,
           "UltraExpiring");
    h->addStretch(1);
    return line;
  }

  std::shared_ptr<RelayPoolUI> pool_;
  // A copy, because the menu reads the callbacks on a click, long after the constructor's
  // reference may have ended.
  NamedRowValues values_;
};

}  // namespace

// Empty when the pool has no orchUltra record. Otherwise the two counts are filled first, so they
// are returned even when no countdown can be worked out.
std::optional<RelayUltraStatus> relayUltraStatus(const RelayPoolData& pool, const Clock& clock) {
  if (!pool.relayModeData || !pool.relayModeData->orchUltra) return std::nullopt;
  const OrchUltraModeData& ultra = *pool.relayModeData->orchUltra;
  RelayUltraStatus status;
  status.warm = ultra.nextRelayDbids.size();
  status.expiring = ultra.expiringRelayDbids.size();
  std::optional<vessa::DateTime> until;
  // `until` stays empty when no relay is active, when its id is unknown to the connection state,
  // or when that relay has no `orch` record; the countdown is then a dash.
  if (ultra.activeRelayDbid)
    if (auto relay = ConnectionStateUI::instance().getRelayById(*ultra.activeRelayDbid);
        relay && relay->relayData->orch)
      until = relay->relayData->orch->advertisedUntil;
  if (!until) {
    status.countdown = QStringLiteral("—");
    return status;
  }
  // Rotation is due `rotationLeadDays` before the advertised end: with the end 10 days away and a
  // lead of 3, `d` is 7 days, or 604,800,000 ms. The `24LL` keeps the product in 64 bits, as 30
  // days in milliseconds already exceed a 32-bit int.
  const qint64 rotationPoint =
      relayQDateTime(*until).toMSecsSinceEpoch() - ultra.rotationLeadDays * 24LL * 3600 * 1000;
  const qint64 d = rotationPoint - clock.nowMs();
  // The rotation point has passed, which includes an advertised end that is itself in the past.
  if (d < 0) {
    status.countdown = QStringLiteral("Rotating soon");
    return status;
  }
  status.countdown = QStringLiteral("~") + fmtDuration(std::chrono::milliseconds(d));
  return status;
}

// ---------------------------------------------------------------- rows

QWidget* RelayABCNotify::genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                                   size_t) {
  if (index >= llist.size()) return nullptr;
  const auto& relay = llist[index];
  const std::string key = rowKey(index);
  // The relay is the whole row here, so one key serves as both tile key and row key.
  return rlnRow(
      parent,
      rlnCard(this, relay, values, RelayCardSize::small, RelayCardLayout::automatic, key, key),
      std::nullopt);
}

// An index past the end gives the bare number instead of reading outside the list.
std::string RelayABCNotify::rowKey(size_t index) const {
  return index < llist.size() ? rlnRelayKey(llist[index]) : std::to_string(index);
}

// Expects connected relays ahead of the others. For on, on, off, off the rows get "Online",
// nothing, "Offline", nothing; if the first relay is offline, row 0 gets "Offline" and no "Online"
// appears.
std::optional<QString> RelayOnlineNotify::headingAt(const RelayStateUIList& list, size_t index) {
  if (index >= list.size()) return std::nullopt;
  const bool online = list[index]->isConnected();
  if (online) return index == 0 ? std::optional<QString>(QStringLiteral("Online")) : std::nullopt;
  // Only the first offline relay carries the heading, so an earlier one rules it out.
  for (size_t i = 0; i < index; ++i)
    if (!list[i]->isConnected()) return std::nullopt;
  return QStringLiteral("Offline");
}

QWidget* RelayOnlineNotify::genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                                      size_t) {
  if (index >= llist.size()) return nullptr;
  const std::string key = rowKey(index);
  return rlnRow(parent,
                rlnCard(this, llist[index], values, RelayCardSize::medium,
                        RelayCardLayout::automatic, key, key),
                headingAt(llist, index));
}

std::string RelayOnlineNotify::rowKey(size_t index) const {
  // The heading is part of the row, so its key says which heading it carries.
  if (index >= llist.size()) return std::to_string(index);
  const auto heading = headingAt(llist, index);
  // Relay 7 gives "relay_7_Online" when connected in row 0 and plain "relay_7" further down among
  // connected relays.
  return rlnRelayKey(llist[index]) + (heading ? "_" + heading->toStdString() : std::string());
}

QWidget* RelayPoolNotify::genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                                    size_t) {
  if (index >= llist.size()) return nullptr;
  // The card receives the notifier because the relay cards inside it store their flags there,
  // under keys that begin with this row's key.
  return rlnRow(parent, new RlnPoolCard(this, llist[index], values, rowKey(index)), std::nullopt);
}

std::string RelayPoolNotify::rowKey(size_t index) const {
  return index < llist.size() ? "pool_" + std::to_string(llist[index]->relayPoolData->dbid)
                              : std::to_string(index);
}

QWidget* OrchestratorNotify::genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                                       size_t) {
  if (index >= llist.size()) return nullptr;
  const std::string key = rowKey(index);
  // The callbacks are matched by position. The first four have the same type, so swapping two of
  // them would still compile but wire the wrong action.
  auto* card = new OrchestratorCard(
      llist[index],
      {values.onShowOrchestratorDetails, values.onShowEditOrchestrator, values.onNewOrchRelay,
       values.onDeleteOrchestrator, values.isOrchRelayProvisioning},
      rlnClock(clock));
  // The callback keeps a plain `this`, so the notifier must outlive the card.
  card->setExpansion(isExpanded(key), [this, key](bool on) { setExpanded(key, key, on); });
  return rlnRow(parent, card, std::nullopt);
}

std::string OrchestratorNotify::rowKey(size_t index) const {
  return index < llist.size() ? "orch_" + std::to_string(llist[index]->dbid)
                              : std::to_string(index);
}
