/*
 * Builds the body of a relay pool's detail view: a box with the pool's mode, then either the
 * rotation view for an ultra pool or, for other modes, an optional section on orchestrator relays
 * and the list of assigned relays. Free functions work out order, availability and timing texts
 * from the pool, the connection model and a clock, and the widget turns their results into labels
 * and boxes. Nothing is updated in place: build() reads the model as it is at that moment and
 * replaces the whole body, so a later model change shows only after another build. The section
 * methods dereference the pool data unchecked and rely on build() having tested it first.
 */
#include "app/widgetz/relay_pool_details_content.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/async/clock.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"

namespace {

using namespace std::chrono;

bool rpdcHas(const std::vector<int64_t>& list, int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// A missing list and an empty one both come back as null, so callers need a single test for "no
// priority given". The pointer leads into the pool's own mode data and must not outlive it.
const std::vector<int64_t>* rpdcPriority(const RelayPoolData& pool) {
  if (!pool.relayModeData || !pool.relayModeData->relayDbIdPriorityList) return nullptr;
  const auto& list = *pool.relayModeData->relayDbIdPriorityList;
  return list.empty() ? nullptr : &list;
}

// Brings stored microseconds to the unit of Clock::nowMs() so that the two can be subtracted. The
// division drops the fraction: 1999 µs becomes 1 ms.
milliseconds rpdcMs(const vessa::DateTime& at) { return milliseconds(at.micros / 1000); }

QLabel* rpdcText(const QString& text, QWidget* page, double size, int weight, QColor color,
                 bool italic = false) {
  return relaySheetText(text, page, size, weight, color, italic);
}

// The colour is also kept as a property, since it can't be read back from the finished pixmap. The
// label starts without a parent and gets one from the layout it is put into.
QLabel* rpdcIcon(RelayIcon icon, QColor color, int size, const QString& name = {}) {
  auto* label = new QLabel;
  label->setPixmap(relayIconPixmap(icon, color, size));
  label->setProperty("iconColor", color);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// The name serves both as object name and as the style's "#" selector, which keeps border and
// background off the labels inside the box. Names built with a dbid keep boxes in the same view
// apart. Colours are written with their alpha; a plain name() would turn a half-transparent
// background solid.
QFrame* rpdcBox(const QString& name, QColor border, QColor background, int radius = 12) {
  auto* box = new QFrame;
  box->setObjectName(name);
  box->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: %3px;"
                                    " background: %4; }")
                         .arg(name, border.name(QColor::HexArgb))
                         .arg(radius)
                         .arg(background.name(QColor::HexArgb)));
  return box;
}

QString rpdcHostPort(const RelayData& relay) {
  return QString::fromStdString(relay.host) + QLatin1Char(':') + QString::number(relay.port);
}

}  // namespace

// There is no default case, so a compiler that checks switches can point out a newly added mode. A
// value that matches no case gives an empty string.
QString relayModeLabel(RelayMode mode) {
  switch (mode) {
    case RelayMode::single:
      return QStringLiteral("Single - Use one relay");
    case RelayMode::mirror:
      return QStringLiteral("Mirror - Send to all");
    case RelayMode::multi:
      return QStringLiteral("Multi - Multiple relays");
    case RelayMode::split:
      return QStringLiteral("Split - Distribute load");
    case RelayMode::backup:
      return QStringLiteral("Backup - Failover relay");
    case RelayMode::random:
      return QStringLiteral("Random - Random relay");
    case RelayMode::orchUltra:
      return QStringLiteral("Ultra - Ephemeral relay mode");
  }
  return {};
}

// One connected relay is enough. Ids that the model doesn't know are passed over, and a pool
// without relays counts as offline.
bool isRelayPoolOnline(const RelayPoolData& pool, ConnectionStateUI& model) {
  for (int64_t dbid : pool.relayDbIdList) {
    const auto relay = model.getRelayById(dbid);
    if (relay && relay->connState == RelayConnectionStatus::connected) return true;
  }
  return false;
}

// Expects a span of zero or more. Minutes are cut off, not rounded: 26 h 59 min gives 26 whole
// hours, so "1d 2h", and 59 min gives "0h". Callers flip the sign of a past span first, because
// -30 h would split into -1 day and -6 h and print as "-6h".
QString relayPoolDurationText(milliseconds duration) {
  const int64_t days = duration_cast<hours>(duration).count() / 24;
  const int64_t hoursLeft = duration_cast<hours>(duration).count() - 24 * days;
  if (days < 1) return QStringLiteral("%1h").arg(hoursLeft);
  return QStringLiteral("%1d %2h").arg(days).arg(hoursLeft);
}

// Gives each relay id of the pool once: first those in the priority list, in its order, then the
// others by name. With pool ids 1, 2, 3, 4, priority 3, 9, 3 and the names "b" for 1 and "a" for
// 2, while 4 is unknown to the model, the result is 3, 4, 2, 1. Id 9 is dropped because the pool
// doesn't hold it, and the second 3 as a duplicate.
std::vector<int64_t> relayPoolDetailsOrder(const RelayPoolData& pool, ConnectionStateUI& model) {
  std::vector<int64_t> out;
  if (const auto* priority = rpdcPriority(pool))
    for (int64_t id : *priority)
      if (rpdcHas(pool.relayDbIdList, id) && !rpdcHas(out, id)) out.push_back(id);
  std::vector<std::pair<std::string, int64_t>> rest;
  for (int64_t id : pool.relayDbIdList) {
    if (rpdcHas(out, id) ||
        std::any_of(rest.begin(), rest.end(), [id](const auto& r) { return r.second == id; }))
      continue;
    // An id without relay data stays in the list under an empty name, which sorts before the named
    // ones. The relay list then shows a "not found" row for it instead of hiding it.
    const auto relay = model.getRelayById(id);
    rest.emplace_back(relay && relay->relayData ? relay->relayData->name : std::string(), id);
  }
  // Only the names are compared, byte by byte, so capitals come before small letters. The sort is
  // stable, which leaves relays of equal name in the pool's order.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& r : rest) out.push_back(r.second);
  return out;
}

// Returns only relays that have both relay data and orchestrator data; regularOrchSection
// dereferences the two without a check. The order matters as well, since the first relay returned
// is shown as the default one.
std::vector<std::shared_ptr<RelayStateUI>> relayPoolOrchRelays(const RelayPoolData& pool,
                                                               ConnectionStateUI& model) {
  const auto* priority = rpdcPriority(pool);
  std::vector<std::shared_ptr<RelayStateUI>> out;
  for (int64_t id : priority ? *priority : pool.relayDbIdList) {
    const auto relay = model.getRelayById(id);
    if (relay && relay->relayData && relay->relayData->orch) out.push_back(relay);
  }
  return out;
}

// Takes the first date that is set: reservation, then advertised time, then certificate expiry. A
// date that has passed still wins over a later one further down. With a reservation that ends in 2
// h 30 min the text is "Available for 2h"; 27 h after its end it is "Grace ended 1d 3h ago".
// Without a date the text is empty and the caller leaves the line out.
QString relayPoolAvailabilityHint(const RelayOrchData& orch, const Clock& clock) {
  std::optional<vessa::DateTime> at = orch.reservedUntil;
  if (!at) at = orch.advertisedUntil;
  if (!at) at = orch.certExpiresAt;
  if (!at) return {};
  const milliseconds remaining = rpdcMs(*at) - milliseconds(clock.nowMs());
  if (remaining < 0ms)
    return QStringLiteral("Grace ended ") + relayPoolDurationText(-remaining) +
           QStringLiteral(" ago");
  return QStringLiteral("Available for ") + relayPoolDurationText(remaining);
}

// The state is passed on as stored, and ultraCard compares it with fixed lower-case words to
// choose a colour. Changing its case or translating it here would lose those colours.
QString relayPoolUltraStateLabel(const RelayStateUI& relay) {
  if (!relay.relayData || !relay.relayData->orch || !relay.relayData->orch->actualState)
    return QStringLiteral("unknown");
  return QString::fromStdString(*relay.relayData->orch->actualState);
}

// The role decides which date counts, and an empty result means there is no timing to show. An
// active relay goes by its advertised end, an expiring one by its certificate, and a warm one by
// its reservation or else its advertised end.
QString relayPoolUltraTimingText(const RelayStateUI& relay, bool isActive, bool isExpiring,
                                 int64_t rotationLeadDays, const Clock& clock) {
  if (!relay.relayData || !relay.relayData->orch) return {};
  const RelayOrchData& orch = *relay.relayData->orch;
  const milliseconds now(clock.nowMs());
  if (isActive && orch.advertisedUntil) {
    // Rotation is due the lead time before the advertised end. With 10 days left and a lead of 3
    // the text is "rotates in 7d 0h"; with 2 days left the result is one day below zero and the
    // text is "Rotating soon".
    const milliseconds left = rpdcMs(*orch.advertisedUntil) - hours(24 * rotationLeadDays) - now;
    if (left < 0ms) return QStringLiteral("Rotating soon");
    return QStringLiteral("rotates in ") + relayPoolDurationText(left);
  }
  if (isExpiring && orch.certExpiresAt) {
    // Positive once the certificate has expired. A relay can be listed as expiring before that
    // point, so a negative value is turned round and shown as time still to go.
    const milliseconds since = now - rpdcMs(*orch.certExpiresAt);
    if (since < 0ms) return QStringLiteral("expires in ") + relayPoolDurationText(-since);
    return QStringLiteral("expired ") + relayPoolDurationText(since) + QStringLiteral(" ago");
  }
  // Keeps an active relay without an advertised end from being described by its reservation below.
  // An expiring relay without a certificate date does go on to those lines.
  if (isActive) return {};
  if (orch.reservedUntil)
    return QStringLiteral("reserved until ") +
           fmtExpiryDate(relayQDateTime(*orch.reservedUntil), clock);
  if (orch.advertisedUntil)
    return QStringLiteral("ready until ") +
           fmtExpiryDate(relayQDateTime(*orch.advertisedUntil), clock);
  return {};
}

// A null clock selects the app's own clock; passing one lets the caller decide what "now" is in
// the timing texts.
RelayPoolDetailsContent::RelayPoolDetailsContent(std::shared_ptr<RelayPoolUI> pool,
                                                 const Clock* clock, QWidget* parent)
    : QWidget(parent),
      pool_(std::move(pool)),
      clock_(clock ? *clock : AppState::instance().clock()) {
  setObjectName(QStringLiteral("RelayPoolDetailsContent"));
  // Has to be installed before build(), which fetches this layout again and adds the body to it.
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  build();
}

// Rebuilds the body, because the note and the info button's colour are both set only while the
// relay section is being built.
void RelayPoolDetailsContent::togglePriorityNote() {
  showPriorityNote_ = !showPriorityNote_;
  build();
}

// Searches only the current body, so labels of a replaced body that still awaits deletion don't
// appear. Icon and dot labels have no text and are skipped.
QStringList RelayPoolDetailsContent::texts() const {
  QStringList out;
  if (!body_) return out;
  // isHidden() is used because isVisible() would be false for each label as long as the widget
  // itself isn't on screen.
  for (const QLabel* label : body_->findChildren<QLabel*>())
    if (!label->text().isEmpty() && !label->isHidden()) out << label->text();
  return out;
}

// Safe to call repeatedly; each call swaps the old body for a new one. With no pool or no pool
// data the body stays blank.
void RelayPoolDetailsContent::build() {
  if (body_) {
    // The old body is hidden at once but deleted only later. A rebuild can come from a click on
    // the info button inside that body, and deleting it here would destroy the button while it is
    // still emitting its signal.
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* v = new QVBoxLayout(body_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (pool_ && pool_->relayPoolData) {
    ConnectionStateUI& model = AppState::instance().connectionState;
    const RelayPoolData& pool = *pool_->relayPoolData;
    v->addWidget(modeSection(isRelayPoolOnline(pool, model)));
    v->addSpacing(24);
    // An ultra pool shows its rotation groups in place of the plain relay list, not in addition to
    // it.
    if (pool.relayMode == RelayMode::orchUltra) {
      v->addWidget(ultraSection());
    } else {
      const auto orchRelays = relayPoolOrchRelays(pool, model);
      // Without orchestrator relays the section is dropped together with its spacing, so no
      // heading stands over nothing.
      if (!orchRelays.empty()) {
        v->addWidget(regularOrchSection(orchRelays));
        v->addSpacing(24);
      }
      v->addWidget(relaysSection());
    }
  }
  // Takes up spare height so that the sections stay at the top.
  v->addStretch(1);
  static_cast<QVBoxLayout*>(layout())->addWidget(body_);
  // The new body can differ in height, for instance when the priority note appears, so the
  // surrounding layout is told to ask for the size again.
  updateGeometry();
}

// `online` affects only the antenna's colour; the mode text is the same either way.
QWidget* RelayPoolDetailsContent::modeSection(bool online) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* box = rpdcBox(QStringLiteral("RelayPoolModeBox"), cs.outlineVariant,
                      withOpacity(cs.surfaceContainerHigh, 0.5));
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(12, 10, 12, 10);
  h->addWidget(rpdcIcon(RelayIcon::antenna, online ? cs.primary : cs.onSurfaceVariant, 24,
                        QStringLiteral("pool-mode-antenna")));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(rpdcText(QStringLiteral("Relay Mode"), this, 12, 400, cs.onSurfaceVariant));
  auto* mode =
      rpdcText(relayModeLabel(pool_->relayPoolData->relayMode), this, 15, 600, cs.onSurface);
  mode->setObjectName(QStringLiteral("pool-mode"));
  texts->addWidget(mode);
  h->addLayout(texts, 1);
  return box;
}

QWidget* RelayPoolDetailsContent::relaysSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const RelayPoolData& pool = *pool_->relayPoolData;
  ConnectionStateUI& model = AppState::instance().connectionState;
  auto* section = new QWidget;
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(rpdcText(QStringLiteral("Relays (%1)").arg(pool.relayDbIdList.size()), this, 15,
                             700, cs.primary));
  auto* info = new QToolButton;
  info->setObjectName(QStringLiteral("pool-priority-info"));
  info->setAutoRaise(true);
  info->setIcon(relayIcon(RelayIcon::info, showPriorityNote_ ? cs.primary : cs.onSurfaceVariant));
  info->setToolTip(QStringLiteral("List is ordered by priority"));
  QPointer<RelayPoolDetailsContent> self(this);
  // The click ends in build(), which schedules this very button for deletion. Nothing that uses
  // the button should follow the call.
  connect(info, &QToolButton::clicked, this, [self] {
    if (self) self->togglePriorityNote();
  });
  header->addWidget(info);
  header->addStretch(1);
  v->addLayout(header);
  if (showPriorityNote_)
    v->addWidget(rpdcText(QStringLiteral("List is ordered by priority"), this, 12, 400,
                          cs.onSurfaceVariant, true));
  // Returns before the frame and scroll area are made, so an empty pool shows the heading and this
  // one line without an empty box.
  if (pool.relayDbIdList.empty()) {
    v->addWidget(
        rpdcText(QStringLiteral("No relays assigned"), this, 14, 400, cs.onSurfaceVariant));
    return section;
  }
  auto* frame =
      rpdcBox(QStringLiteral("RelayPoolRelaysList"), cs.outlineVariant, QColor(Qt::transparent), 8);
  auto* rows = new QVBoxLayout(frame);
  rows->setContentsMargins(12, 4, 12, 4);
  rows->setSpacing(0);
  const auto order = relayPoolDetailsOrder(pool, model);
  for (size_t i = 0; i < order.size(); ++i) {
    const int64_t dbid = order[i];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("pool-relay_%1").arg(dbid));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    const auto relay = model.getRelayById(dbid);
    // The pool stores ids only, so an id may have no match in the model. It keeps its row and
    // shows the number.
    if (!relay || !relay->relayData) {
      h->addWidget(rpdcText(QStringLiteral("Relay %1 not found").arg(dbid), this, 14, 400,
                            cs.onSurfaceVariant));
    } else {
      const RelayConnectionStatus s = relay->connState;
      // Only these three states get the error icon. Other states that aren't connected, such as
      // one on the way to a connection, keep the antenna in the muted colour.
      const bool failed = s == RelayConnectionStatus::fatal_error_auth ||
                          s == RelayConnectionStatus::fatal_error_no_channels ||
                          s == RelayConnectionStatus::unknown;
      const bool connected = s == RelayConnectionStatus::connected;
      h->addWidget(rpdcIcon(failed ? RelayIcon::errorOutline : RelayIcon::antenna,
                            failed ? cs.error : (connected ? cs.primary : cs.onSurfaceVariant), 20,
                            QStringLiteral("pool-relay-icon")));
      auto* texts = new QVBoxLayout;
      texts->setSpacing(1);
      texts->addWidget(
          rpdcText(QString::fromStdString(relay->relayData->name), this, 14, 500, cs.onSurface));
      texts->addWidget(
          rpdcText(rpdcHostPort(*relay->relayData), this, 12, 400, cs.onSurfaceVariant));
      h->addLayout(texts, 1);
    }
    rows->addWidget(row);
    // Lines go between rows only: three rows get two lines, and none follows the last.
    if (i + 1 < order.size()) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setStyleSheet(QStringLiteral("color: %1").arg(cs.outlineVariant.name()));
      rows->addWidget(line);
    }
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("RelayPoolRelaysScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Done after the rows are in place, as a scroll area expects its widget to have its layout
  // already. The scroll area owns the frame from here on.
  scroll->setWidget(frame);
  scroll->setMaximumHeight(350);
  // Measured after the rows are added. A frame that wants 220 px gets a minimum of 220, so the
  // surrounding layout can't squeeze a short list; one that wants 530 px has minimum and maximum
  // both at 350 and scrolls.
  scroll->setMinimumHeight(std::min(350, frame->sizeHint().height()));
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  v->addWidget(scroll);
  return section;
}

// Expects the result of relayPoolOrchRelays: non-null relays with relay and orchestrator data, the
// default one first.
QWidget* RelayPoolDetailsContent::regularOrchSection(
    const std::vector<std::shared_ptr<RelayStateUI>>& relays) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  ConnectionStateUI& model = AppState::instance().connectionState;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("RelayPoolOrchRotation"));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(rpdcIcon(RelayIcon::rotation, cs.primary, 20));
  header->addWidget(rpdcText(QStringLiteral("Relay Rotation"), this, 15, 700, cs.primary), 1);
  v->addLayout(header);
  v->addWidget(rpdcText(QStringLiteral("The first relay is the default. Older orchestrator relays "
                                       "remain available during grace."),
                        this, 12, 400, cs.onSurfaceVariant));
  const auto orchestrators = model.orchestrators();
  for (size_t i = 0; i < relays.size(); ++i) {
    const RelayData& relay = *relays[i]->relayData;
    // Position alone makes a relay the default; its connection state plays no part. Reordering the
    // input therefore moves the "Default" chip, and the others read "Grace".
    const bool isDefault = i == 0;
    auto* card = rpdcBox(QStringLiteral("pool-orch-card_%1").arg(relay.dbid),
                         isDefault ? cs.primary : cs.outline,
                         isDefault ? withOpacity(cs.primaryContainer, 0.35) : cs.surface);
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 12, 10);
    h->addWidget(rpdcIcon(isDefault ? RelayIcon::sensor : RelayIcon::clock,
                          isDefault ? cs.primary : cs.onSurfaceVariant, 22),
                 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->addWidget(rpdcText(QString::fromStdString(relay.name), this, 14, 600, cs.onSurface), 1);
    auto* chip = rpdcText(isDefault ? QStringLiteral("Default") : QStringLiteral("Grace"), this, 11,
                          600, isDefault ? cs.primary : cs.onSurfaceVariant);
    chip->setObjectName(QStringLiteral("pool-orch-role"));
    top->addWidget(chip);
    texts->addLayout(top);
    QString where = rpdcHostPort(relay);
    // Puts the orchestrator's name before host and port, joined by " · ". If the model has no
    // orchestrator with that dbid, host and port stand alone.
    for (const auto& o : orchestrators)
      if (o && o->dbid == relay.orch->orchestratorDbid)
        where = QString::fromStdString(o->name) + QStringLiteral(" · ") + where;
    texts->addWidget(rpdcText(where, this, 12, 400, cs.onSurfaceVariant));
    const QString hint = relayPoolAvailabilityHint(*relay.orch, clock_);
    if (!hint.isEmpty())
      texts->addWidget(rpdcText(hint, this, 12, 500, isDefault ? cs.primary : cs.onSurfaceVariant));
    h->addLayout(texts, 1);
    v->addWidget(card);
  }
  return section;
}

// Shows the active relay, the warm queue and the expiring relays, in that order. The first two
// headings stay even when there is nothing under them and get a hint line; the expiring group
// appears only when it has entries.
QWidget* RelayPoolDetailsContent::ultraSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const RelayPoolData& pool = *pool_->relayPoolData;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("RelayPoolUltraRotation"));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  const auto emptyHint = [&](const QString& text) {
    return rpdcText(text, this, 12, 400, cs.onSurfaceVariant, true);
  };
  if (!pool.relayModeData || !pool.relayModeData->orchUltra) {
    v->addWidget(emptyHint(QStringLiteral("Ultra rotation not configured")));
    return section;
  }
  const OrchUltraModeData& ultra = *pool.relayModeData->orchUltra;
  auto* header = new QHBoxLayout;
  header->addWidget(rpdcIcon(RelayIcon::rotation, cs.primary, 20));
  header->addWidget(rpdcText(QStringLiteral("Ultra Rotation"), this, 15, 700, cs.primary), 1);
  // One is taken off the pool size for the active relay, which isn't part of the warm queue: a
  // bounded size of 3 reads "target: 2 warm".
  header->addWidget(
      rpdcText(QStringLiteral("target: %1 warm").arg(ultra.boundedTargetPoolSize() - 1), this, 12,
               400, cs.onSurfaceVariant));
  v->addLayout(header);
  // Adds a heading straight to the section's layout, so it must be called before the cards that
  // belong under it.
  const auto group = [&](RelayIcon icon, const QString& label, QColor color) {
    auto* row = new QHBoxLayout;
    row->addWidget(rpdcIcon(icon, color, 18));
    row->addWidget(rpdcText(label, this, 13, 600, color), 1);
    v->addLayout(row);
  };
  group(RelayIcon::sensor, QStringLiteral("Active"), cs.onSurface);
  if (ultra.activeRelayDbid)
    v->addWidget(ultraCard(*ultra.activeRelayDbid, true, false, ultra.rotationLeadDays));
  else
    v->addWidget(emptyHint(QStringLiteral("No active relay assigned")));
  group(RelayIcon::queue, QStringLiteral("Warm Queue (%1)").arg(ultra.nextRelayDbids.size()),
        cs.onSurface);
  // Cards follow the stored order of the queue; they are not sorted by name or state.
  for (int64_t dbid : ultra.nextRelayDbids)
    v->addWidget(ultraCard(dbid, false, false, ultra.rotationLeadDays));
  if (ultra.nextRelayDbids.empty()) v->addWidget(emptyHint(QStringLiteral("Warm queue empty")));
  if (!ultra.expiringRelayDbids.empty()) {
    group(RelayIcon::timerOff, QStringLiteral("Expiring (%1)").arg(ultra.expiringRelayDbids.size()),
          cs.error);
    for (int64_t dbid : ultra.expiringRelayDbids)
      v->addWidget(ultraCard(dbid, false, true, ultra.rotationLeadDays));
  }
  return section;
}

// `isActive` and `isExpiring` come from the group that holds the relay, not from the relay's own
// state; with both false it is a warm one. The lead time matters only for the active card.
QWidget* RelayPoolDetailsContent::ultraCard(int64_t dbid, bool isActive, bool isExpiring,
                                            int64_t leadDays) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const auto relay = AppState::instance().connectionState.getRelayById(dbid);
  if (!relay || !relay->relayData) {
    auto* missing =
        rpdcText(QStringLiteral("Relay not found"), this, 12, 400, cs.onSurfaceVariant, true);
    // The placeholder carries the same object name a real card would have, so a lookup by dbid
    // finds something in both cases.
    missing->setObjectName(QStringLiteral("pool-ultra-card_%1").arg(dbid));
    return missing;
  }
  const QString state = relayPoolUltraStateLabel(*relay);
  QColor color = cs.onSurfaceVariant;
  // Tested before the state, so an expiring relay that still reports "running" gets the error
  // colour and not green. The comparisons are exact: a state that matches none of the words,
  // "unknown" included, keeps the muted colour.
  if (isExpiring)
    color = cs.error;
  else if (state == QLatin1String("running"))
    color = QColor(0xFF4CAF50u);
  else if (state == QLatin1String("reserved"))
    color = QColor(0xFFFF9800u);
  else if (state == QLatin1String("provisioning"))
    color = cs.primary;
  auto* card =
      rpdcBox(QStringLiteral("pool-ultra-card_%1").arg(dbid), cs.outlineVariant, cs.surface, 8);
  // Kept as a property so that the chosen colour can be read from the card without parsing style
  // sheets.
  card->setProperty("stateColor", color);
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(10, 8, 10, 8);
  auto* dot = new QLabel;
  // A radius of 4 on a fixed 8 by 8 label is what makes the square a round dot.
  dot->setFixedSize(8, 8);
  dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(color.name()));
  h->addWidget(dot, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(
      rpdcText(QString::fromStdString(relay->relayData->name), this, 14, 500, cs.onSurface));
  const QString timing = relayPoolUltraTimingText(*relay, isActive, isExpiring, leadDays, clock_);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  line->addWidget(rpdcText(state, this, 12, 600, color));
  // The separator belongs to the timing text, giving for example "running · rotates in 7d 0h".
  // Without timing a stretch fills the row, so the state stays at the left with no dangling
  // separator.
  if (!timing.isEmpty())
    line->addWidget(rpdcText(QStringLiteral(" · ") + timing, this, 12, 400, cs.onSurfaceVariant),
                    1);
  else
    line->addStretch(1);
  texts->addLayout(line);
  h->addLayout(texts, 1);
  return card;
}
