/*
 * Builds an orchestrator's whole card once, in the constructor, from its record and the relays the
 * connection model holds at that moment. The header, the relay count and the grouped relay list
 * are all created up front; expanding only switches which of the last two is visible. A left
 * release on the header goes through toggleExpanded, which either asks the owner's callback or
 * flips the card itself, and setExpansion is where the flag, visibility and chevron change
 * together. The static helpers turn a relay's reported state into group, label, colour and time
 * text, and take the clock as a parameter where the current time matters.
 */
#include "app/widgetz/orchestrator_card.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/my_text.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/utilz/qlog.h"

namespace {

const QColor kOcOrange = RelayCard2W::kReservedOrange;

// Callers may leave the parent null because the layout they add the label to reparents it, and
// that gives it an owner.
QLabel* ocText(const QString& text, TextStyle style, QWidget* parent = nullptr) {
  return MyText::label(text, style, parent);
}

// A rounded badge of `text` on `fill`, bordered with `border` (none: no border).
QLabel* ocBadge(const QString& text, QColor textColor, QColor fill, QColor border, int size,
                int weight) {
  auto* badge = new QLabel(text);
  // Plain text keeps markup characters in a relay class or label from being rendered as rich text.
  badge->setTextFormat(Qt::PlainText);
  // The three-string arg call fills %1 to %3 in one pass, so the numeric calls after it find %4
  // and then %5 as the lowest markers left. HexArgb keeps the alpha channel, which the translucent
  // class badges depend on.
  badge->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; border: %3; "
                     "border-radius: 6px; padding: 1px 6px; font-size: %4px; "
                     "font-weight: %5; }")
          .arg(textColor.name(QColor::HexArgb), fill.name(QColor::HexArgb),
               border.isValid() ? QStringLiteral("1px solid %1").arg(border.name(QColor::HexArgb))
                                : QStringLiteral("none"))
          .arg(size)
          .arg(weight));
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return badge;
}

// The order of the list is the priority: the first date that is set wins, even if a later one lies
// further ahead. With none set the result is empty.
std::optional<vessa::DateTime> ocFirst(
    std::initializer_list<std::optional<vessa::DateTime>> dates) {
  for (const auto& d : dates)
    if (d) return d;
  return std::nullopt;
}

}  // namespace

// The record must not be null, since it is dereferenced while building. The clock is held by
// reference and has to outlive the card.
OrchestratorCard::OrchestratorCard(std::shared_ptr<OrchestratorData> orchestrator,
                                   Callbacks callbacks, Clock& clock, QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      callbacks_(std::move(callbacks)),
      clock_(clock) {
  setObjectName(QStringLiteral("OrchestratorCard"));
  // With a fixed vertical policy the card is as tall as its size hint, which is why setExpansion
  // has to announce a changed hint.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  const Theme& t = ThemeFactory::current();
  const QColor muted = t.scheme.onSurfaceVariant;
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 10, 12, 10);
  v->setSpacing(4);
  header_ = buildHeader();
  v->addWidget(header_);
  auto* address = ocText(QStringLiteral("%1:%2")
                             .arg(QString::fromStdString(orchestrator_->host))
                             .arg(orchestrator_->port),
                         relaySmallStyle(this, muted));
  address->setObjectName(QStringLiteral("OrchestratorAddress"));
  v->addWidget(address);
  // A missing alias and an empty one are treated alike; passing this test also proves the optional
  // is set, so the dereference below is valid.
  if (!orchestrator_->alias.value_or("").empty()) {
    TextStyle italic = relaySmallStyle(this, muted);
    auto* alias = ocText(QString::fromStdString(*orchestrator_->alias), italic);
    QFont f = alias->font();
    f.setItalic(true);
    alias->setFont(f);
    v->addWidget(alias);
  }
  if (!orchestrator_->isActive) {
    auto* disabled = ocText(QStringLiteral("Disabled"), relaySmallStyle(this, t.scheme.error, 600));
    disabled->setObjectName(QStringLiteral("OrchestratorDisabled"));
    v->addWidget(disabled);
  }
  // The count is a snapshot, as is the list built below by a second query; nothing in the card
  // refreshes either of them later.
  const auto relays = relaysForOrch(orchestrator_->dbid);
  collapsed_ =
      ocText(QStringLiteral("Relays: %1").arg(relays.size()), relaySmallStyle(this, muted));
  collapsed_->setObjectName(QStringLiteral("OrchestratorRelayCount"));
  v->addWidget(collapsed_);
  expandedView_ = buildRelayList();
  v->addWidget(expandedView_);
  // This has to come last: it uses collapsed_, expandedView_ and the chevron made by buildHeader,
  // and it gives the chevron its first picture.
  setExpansion(false, nullptr);
}

// Applies a state without calling onToggle, so an owner can call it from inside its own callback
// without looping. Each call replaces the stored callback, and passing nullptr returns the card to
// flipping itself.
void OrchestratorCard::setExpansion(bool expanded, std::function<void(bool)> onToggle) {
  expanded_ = expanded;
  onToggle_ = std::move(onToggle);
  collapsed_->setVisible(!expanded_);
  expandedView_->setVisible(expanded_);
  if (auto* chevron = qobject_cast<QLabel*>(chevron_))
    chevron->setPixmap(
        channelIconPixmap(expanded_ ? ChannelIcon::chevronUp : ChannelIcon::chevronDown,
                          ThemeFactory::current().scheme.onSurfaceVariant, 18));
  // Showing the other view changes the size hint, so the surrounding layout is told to ask for it
  // again.
  updateGeometry();
}

void OrchestratorCard::toggleExpanded() {
  if (onToggle_) {
    // The callback is copied because it may call setExpansion, which overwrites onToggle_ while
    // the call is still running. The card's own flag stays as it was until the owner sets it.
    const auto onToggle = onToggle_;
    onToggle(!expanded_);
    return;
  }
  setExpansion(!expanded_, nullptr);
}

// An orchestrator that was never seen is not recent. The limit is 3,600,000 ms and strict: 59
// minutes ago counts, exactly 60 minutes does not. A time ahead of the clock gives a negative
// difference and therefore counts as recent.
bool OrchestratorCard::isRecentlySeen(const OrchestratorData& orchestrator, const Clock& clock) {
  if (!orchestrator.lastSeenAt) return false;
  const qint64 seen = relayQDateTime(*orchestrator.lastSeenAt).toMSecsSinceEpoch();
  return clock.nowMs() - seen < 60LL * 60 * 1000;
}

bool OrchestratorCard::isOnline(const OrchestratorData& orchestrator, const Clock& clock) {
  return isRecentlySeen(orchestrator, clock) && orchestrator.isActive;
}

// Relays without orchestrator data are skipped, and the model's order is kept, so the groups made
// from this result inherit it.
std::vector<std::shared_ptr<RelayStateUI>> OrchestratorCard::relaysForOrch(int64_t dbid) {
  std::vector<std::shared_ptr<RelayStateUI>> out;
  for (const auto& relay : ConnectionStateUI::instance().relayStates())
    if (relay->relayData->orch && relay->relayData->orch->orchestratorDbid == dbid)
      out.push_back(relay);
  return out;
}

std::vector<OrchestratorCard::Group> OrchestratorCard::relayGroups(
    const std::vector<std::shared_ptr<RelayStateUI>>& relays) {
  const Theme& t = ThemeFactory::current();
  Group running{QStringLiteral("Running"), RelayIcon::sensor, kRunningGreen, {}};
  Group reserved{QStringLiteral("Reserved"), RelayIcon::hourglass, kOcOrange, {}};
  Group other{QStringLiteral("Other"), RelayIcon::hub, t.scheme.onSurfaceVariant, {}};
  // Matching is exact and case-sensitive. A relay with no orchestrator data or no state becomes an
  // empty string and lands in Other, as does "error".
  for (const auto& relay : relays) {
    const std::string state =
        relay->relayData->orch ? relay->relayData->orch->actualState.value_or("") : "";
    if (state == "running")
      running.relays.push_back(relay);
    else if (state == "reserved" || state == "starting" || state == "provisioning")
      reserved.relays.push_back(relay);
    else
      other.relays.push_back(relay);
  }
  std::vector<Group> out;
  // Looping over pointers lets each filled group be moved out; iterating an initializer list of
  // Group values would force copies.
  for (Group* g : {&running, &reserved, &other})
    if (!g->relays.empty()) out.push_back(std::move(*g));
  return out;
}

// The reported state is shown as it came; "unknown" stands in only when there is no value, so an
// empty string stays empty.
QString OrchestratorCard::stateLabel(const RelayStateUI& relay) {
  const auto& orch = relay.relayData->orch;
  if (!orch || !orch->actualState) return QStringLiteral("unknown");
  return QString::fromStdString(*orch->actualState);
}

// Finer than the grouping: "starting" and "provisioning" sit under the orange Reserved heading but
// get the primary colour here, and "error" stands out within Other.
QColor OrchestratorCard::stateColor(const RelayStateUI& relay) {
  const Theme& t = ThemeFactory::current();
  const auto& orch = relay.relayData->orch;
  const std::string s = orch ? orch->actualState.value_or("") : "";
  if (s == "running") return kRunningGreen;
  if (s == "reserved") return kOcOrange;
  if (s == "provisioning" || s == "starting") return t.scheme.primary;
  if (s == "error") return t.scheme.error;
  return t.scheme.onSurfaceVariant;
}

QString OrchestratorCard::relayTimeText(const RelayStateUI& relay, const Clock& clock) {
  const auto& orch = relay.relayData->orch;
  if (!orch) return {};
  const bool reserved = orch->actualState.value_or("") == "reserved";
  // A reserved relay is dated by its reservation first, others by their advertisement first; the
  // certificate's expiry is the last resort for both. A reserved relay with only advertisedUntil
  // set therefore still shows that date.
  const auto time =
      reserved ? ocFirst({orch->reservedUntil, orch->advertisedUntil, orch->certExpiresAt})
               : ocFirst({orch->advertisedUntil, orch->reservedUntil, orch->certExpiresAt});
  if (!time) return {};
  const QDateTime at = relayQDateTime(*time);
  const qint64 d = at.toMSecsSinceEpoch() - clock.nowMs();
  // The sign is flipped so that the formatter gets a positive length: a date 90 minutes past gives
  // d = -5,400,000 and passes 5,400,000 ms. A difference of exactly zero still reads as "until".
  if (d < 0)
    return QStringLiteral("expired %1 ago").arg(fmtDuration(std::chrono::milliseconds(-d)));
  return QStringLiteral("until %1").arg(fmtExpiryDate(at, clock));
}

// Built anew for each opening of the menu, so the provisioning state is current. View, Edit and
// Delete are offered for read-only orchestrators too; only New Relay is withheld.
std::vector<StyledMenuItem> OrchestratorCard::menuItems() {
  const Theme& t = ThemeFactory::current();
  const QColor c = t.scheme.onSurface;
  const auto orch = orchestrator_;
  // Wraps an action so that it holds its own copy and a share of the record instead of the card,
  // and can still run if the card is gone. An unset action does nothing.
  const auto run = [orch](const Action& action) {
    return [orch, action] {
      if (action) action(orch);
    };
  };
  std::vector<StyledMenuItem> items{
      {relayIcon(RelayIcon::eye, c), QStringLiteral("View"),
       run(callbacks_.onShowOrchestratorDetails)},
      {relayIcon(RelayIcon::pencil, c), QStringLiteral("Edit"),
       run(callbacks_.onShowEditOrchestrator)},
  };
  if (!orchestrator_->isReadOnly()) {
    // Without an isProvisioning callback the orchestrator counts as not busy.
    const bool busy = callbacks_.isProvisioning && callbacks_.isProvisioning(orchestrator_->dbid);
    items.push_back({relayIcon(RelayIcon::plusCircle, c), QStringLiteral("New Relay"),
                     run(callbacks_.onNewOrchRelay), false, !busy});
  }
  items.push_back({relayIcon(RelayIcon::bin, t.scheme.error), QStringLiteral("Delete"),
                   run(callbacks_.onDeleteOrchestrator), true});
  return items;
}

void OrchestratorCard::openMenu(QPoint globalPos) {
  // The menu is given a position in window coordinates, hence the mapping from global ones. It
  // runs as a detached task, so a failure is logged here instead of reaching the caller.
  startDetached(StyledPopupMenu::show(this, menuItems(), window()->mapFromGlobal(globalPos)),
                [](const std::string& error) {
                  Qlog::log().error("[OrchestratorCard] menu failed: " + error);
                });
}

QWidget* OrchestratorCard::buildHeader() {
  const Theme& t = ThemeFactory::current();
  const bool online = isOnline(*orchestrator_, clock_);
  const QColor muted = t.scheme.onSurfaceVariant;
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("OrchestratorHeader"));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("OrchestratorIcon"));
  const QColor iconColor = online ? t.scheme.primary : muted;
  // A pixmap cannot be asked which colour it was drawn with, so the colour is also kept as a
  // property; the status dot does the same.
  icon->setProperty("iconColor", iconColor);
  icon->setPixmap(relayIconPixmap(
      orchestrator_->isGlobalRouter ? RelayIcon::globe : RelayIcon::server, iconColor, 18));
  h->addWidget(icon);
  TextStyle nameStyle = MyText::display1(this);
  nameStyle.size = std::min(nameStyle.size, 20.0);
  auto* name = ocText(QString::fromStdString(orchestrator_->name), nameStyle);
  name->setObjectName(QStringLiteral("OrchestratorName"));
  name->setWordWrap(true);
  // Caps the wrapped name at two lines: with a line spacing of 24 the limit is 24 * 2 + 2 = 50
  // pixels.
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
  h->addWidget(name, 1);
  if (orchestrator_->isReadOnly()) {
    auto* badge = ocBadge(QStringLiteral("read only"), t.scheme.onSecondaryContainer,
                          t.scheme.secondaryContainer, QColor(), 11, 600);
    badge->setObjectName(QStringLiteral("ReadOnlyBadge"));
    h->addWidget(badge);
  }
  auto* dot = new QLabel;
  dot->setObjectName(QStringLiteral("OrchestratorStatusDot"));
  const QColor dotColor = online ? t.scheme.primary : withOpacity(muted, 0.4);
  dot->setProperty("dotColor", dotColor);
  dot->setFixedSize(8, 8);
  dot->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 4px;").arg(dotColor.name(QColor::HexArgb)));
  h->addWidget(dot);
  auto* menu = new QToolButton;
  menu->setObjectName(QStringLiteral("OrchestratorMenuButton"));
  menu->setAutoRaise(true);
  menu->setToolTip(QStringLiteral("Orchestrator menu"));
  menu->setIcon(relayIcon(RelayIcon::moreVert, muted, 18));
  // The button handles its own clicks, so opening the menu does not also toggle the card.
  connect(menu, &QToolButton::clicked, this,
          [this, menu] { openMenu(menu->mapToGlobal(menu->rect().center())); });
  h->addWidget(menu);
  auto* chevron = new QLabel;
  chevron->setObjectName(QStringLiteral("OrchestratorChevron"));
  chevron_ = chevron;
  h->addWidget(chevron);
  return header;
}

QWidget* OrchestratorCard::buildRelayCard(const RelayStateUI& relay, QColor color) {
  const Theme& t = ThemeFactory::current();
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("OrchestratorRelayCard"));
  // The selector names the box, so its border and background are not inherited by the labels
  // inside it.
  box->setStyleSheet(
      QStringLiteral("#OrchestratorRelayCard { background: %1; border: 1px solid %2; "
                     "border-radius: 8px; }")
          .arg(t.scheme.surface.name(), t.scheme.outlineVariant.name()));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(8, 6, 8, 6);
  v->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  auto* dot = new QLabel;
  dot->setFixedSize(7, 7);
  dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px; border: none;")
                         .arg(color.name(QColor::HexArgb)));
  first->addWidget(dot);
  auto* name = new RelayElidedLabel(QString::fromStdString(relay.relayData->name));
  name->setColor(t.scheme.onSurface);
  first->addWidget(name, 1);
  if (relay.relayData->orch && !relay.relayData->orch->relayClass.empty()) {
    const std::string c = relay.relayData->orch->relayClass;
    // The class is compared in its lower-case form and upper-cased only for display: "ultra" gives
    // an orange ULTRA badge, with the same colour at 15% for the fill and 40% for the border.
    const QColor classColor =
        c == "ultra" ? kOcOrange : (c == "extended" ? t.scheme.primary : t.scheme.onSurfaceVariant);
    first->addWidget(ocBadge(QString::fromStdString(c).toUpper(), classColor,
                             withOpacity(classColor, 0.15), withOpacity(classColor, 0.4), 9, 700));
  }
  v->addLayout(first);
  QString second = stateLabel(relay);
  const QString time = relayTimeText(relay, clock_);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  auto* state = ocText(second, relaySmallStyle(this, color, 600));
  state->setObjectName(QStringLiteral("OrchestratorRelayState"));
  state->setProperty("stateColor", color);
  line->addWidget(state);
  if (!time.isEmpty()) {
    auto* when =
        ocText(QStringLiteral(" · ") + time, relaySmallStyle(this, t.scheme.onSurfaceVariant));
    when->setObjectName(QStringLiteral("OrchestratorRelayTime"));
    line->addWidget(when);
  }
  line->addStretch(1);
  v->addLayout(line);
  return box;
}

QWidget* OrchestratorCard::buildRelayList() {
  const Theme& t = ThemeFactory::current();
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("OrchestratorRelayGroups"));
  auto* v = new QVBoxLayout(view);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(4);
  const auto relays = relaysForOrch(orchestrator_->dbid);
  // An orchestrator without relays gets a single italic line and no headings.
  if (relays.empty()) {
    auto* none = ocText(QStringLiteral("No relays assigned to this orchestrator yet."),
                        relaySmallStyle(this, t.scheme.onSurfaceVariant));
    QFont f = none->font();
    f.setItalic(true);
    none->setFont(f);
    v->addWidget(none);
    return view;
  }
  for (const Group& group : relayGroups(relays)) {
    auto* heading = new QHBoxLayout;
    heading->setSpacing(4);
    auto* icon = new QLabel;
    icon->setPixmap(relayIconPixmap(group.icon, group.color, 14));
    heading->addWidget(icon);
    auto* label = ocText(QStringLiteral("%1 (%2)").arg(group.label).arg(group.relays.size()),
                         relaySmallStyle(this, group.color, 600));
    label->setObjectName(QStringLiteral("OrchestratorGroupHeading"));
    heading->addWidget(label);
    heading->addStretch(1);
    v->addLayout(heading);
    // Each relay is coloured by its own state, not by its group, so dots under one heading can
    // differ.
    for (const auto& relay : group.relays) v->addWidget(buildRelayCard(*relay, stateColor(*relay)));
    v->addSpacing(4);
  }
  return view;
}

void OrchestratorCard::paintEvent(QPaintEvent*) {
  const Theme& t = ThemeFactory::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.scheme.surfaceContainerLow.isValid() ? t.scheme.surfaceContainerLow
                                                    : t.scheme.surface);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void OrchestratorCard::mousePressEvent(QMouseEvent* e) {
  // Accepting the press makes the card the receiver of the matching release, where the toggle
  // happens.
  if (e->button() == Qt::LeftButton) return e->accept();
  QWidget::mousePressEvent(e);
}

void OrchestratorCard::mouseReleaseEvent(QMouseEvent* e) {
  // The header is a direct child of the card, so its geometry and the event position share the
  // same coordinates. A release elsewhere on the card does not toggle it.
  if (e->button() == Qt::LeftButton && header_->geometry().contains(e->position().toPoint())) {
    toggleExpanded();
    e->accept();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}
