#include "app/widgetz/orchestrator_details_content.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/busy_ring_label.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/clock.h"
#include "core/async/detached.h"

namespace {

QPixmap odcIconPixmap(OrchestratorDetailsContent::Icon icon, QColor color, int size) {
  using Icon = OrchestratorDetailsContent::Icon;
  switch (icon) {
    case Icon::server:
      return relayIconPixmap(RelayIcon::server, color, size);
    case Icon::hub:
      return relayIconPixmap(RelayIcon::hub, color, size);
    case Icon::globe:
      return relayIconPixmap(RelayIcon::globe, color, size);
    case Icon::clock:
      return relayIconPixmap(RelayIcon::clock, color, size);
    case Icon::addCircle:
      return relayIconPixmap(RelayIcon::plusCircle, color, size);
    case Icon::label:
      return channelIconPixmap(ChannelIcon::labelOutline, color, size);
    case Icon::checkCircle:
      return relayIconPixmap(RelayIcon::checkCircle, color, size);
    case Icon::cancel:
      return relayIconPixmap(RelayIcon::block, color, size);
  }
  return {};
}

QLabel* odcIcon(QPixmap pixmap) {
  auto* icon = new QLabel;
  icon->setPixmap(pixmap);
  icon->setFixedSize(16, 16);
  return icon;
}

QLabel* odcText(const QString& text, QColor color, int weight = 400) {
  auto* label = MyText::label(text, TextStyle{color, 14, weight});
  label->setWordWrap(true);
  return label;
}

}  // namespace

void markOrchestratorSeen(int64_t dbid) {
  ConnectionStateUI& model = ConnectionStateUI::instance();
  for (const auto& orch : model.orchestrators()) {
    if (orch->dbid != dbid) continue;
    model.updateOrchestrator(orch->copyWith({.lastSeenAt = AppActionsUI::localNow()}));
    return;
  }
}

OrchestratorDetailsContent::OrchestratorDetailsContent(OrchestratorData orchestrator,
                                                       const Clock* clock, QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      clock_(clock ? clock : &AppState::instance().clock()) {
  setObjectName(QStringLiteral("OrchestratorDetailsContent"));
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& cs = theme.scheme;
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(16);

  // Information block.
  auto* info = new QWidget;
  info->setObjectName(QStringLiteral("OrchDetailsInfo"));
  auto* iv = new QVBoxLayout(info);
  iv->setContentsMargins(0, 0, 0, 0);
  iv->setSpacing(8);
  for (const Row& row : rows(orchestrator_)) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("OrchDetailsRow"));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(odcIcon(odcIconPixmap(row.icon, cs.onSurfaceVariant, 16)), 0, Qt::AlignTop);
    h->addWidget(odcText(row.label + QStringLiteral(": "), cs.onSurfaceVariant), 0, Qt::AlignTop);
    QColor valueColor = cs.onSurface;
    if (row.icon == Icon::checkCircle) valueColor = cs.primary;
    if (row.icon == Icon::cancel) valueColor = cs.error;
    auto* value = odcText(row.value, valueColor, 500);
    value->setObjectName(QStringLiteral("OrchDetailsValue"));
    h->addWidget(value, 1);
    iv->addWidget(line);
  }
  v->addWidget(info);

  // Certificate block: its look says the state.
  const CertState state = certState();
  const QColor tertiary = cs.tertiary.value_or(cs.secondary);
  const QColor tertiaryContainer = cs.tertiary ? cs.tertiaryContainer : cs.secondaryContainer;
  QColor fg = cs.onSurface, bg = cs.surfaceContainerLow, border = cs.outlineVariant;
  RelayIcon certIcon = RelayIcon::verifiedShield;
  if (state == CertState::expired) {
    fg = border = cs.error;
    bg = withOpacity(cs.errorContainer, 0.3);
    certIcon = RelayIcon::errorOutline;
  } else if (state == CertState::expiringSoon) {
    fg = border = tertiary;
    bg = withOpacity(tertiaryContainer, 0.3);
  }
  auto* cert = new QFrame;
  cert->setObjectName(QStringLiteral("OrchDetailsCert"));
  cert->setStyleSheet(QStringLiteral("#OrchDetailsCert { background: %1; border: 1px solid %2; "
                                     "border-radius: 8px; }")
                          .arg(bg.name(QColor::HexArgb), border.name(QColor::HexArgb)));
  auto* cv = new QVBoxLayout(cert);
  cv->setContentsMargins(12, 12, 12, 12);
  cv->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(odcIcon(relayIconPixmap(certIcon, fg, 16)));
  head->addWidget(odcText(QStringLiteral("Admin Certificate"), fg, 700), 1);
  cv->addLayout(head);
  auto* expiry = odcText(certLine(), fg);
  expiry->setObjectName(QStringLiteral("OrchDetailsCertLine"));
  cv->addWidget(expiry);
  v->addWidget(cert);

  buttonSlot_ = new QVBoxLayout;
  buttonSlot_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(buttonSlot_);
  v->addStretch(1);
  redrawButton();
}

OrchestratorDetailsContent::~OrchestratorDetailsContent() = default;

QString OrchestratorDetailsContent::formatDate(const std::optional<vessa::DateTime>& time) {
  if (!time) return QStringLiteral("Unknown");
  return QLocale::c().toString(relayQDateTime(*time).toLocalTime(),
                               QStringLiteral("MMM d, yyyy HH:mm"));
}

std::vector<OrchestratorDetailsContent::Row> OrchestratorDetailsContent::rows(
    const OrchestratorData& o) {
  std::vector<Row> out;
  out.push_back({Icon::server, QStringLiteral("Endpoint"),
                 QString::fromStdString(o.host) + QStringLiteral(":") + QString::number(o.port)});
  out.push_back(
      o.isGlobalRouter
          ? Row{Icon::globe, QStringLiteral("Type"), QStringLiteral("Global Router (gorch)")}
          : Row{Icon::hub, QStringLiteral("Type"), QStringLiteral("Local Orchestrator")});
  out.push_back({Icon::clock, QStringLiteral("Last seen"), formatDate(o.lastSeenAt)});
  out.push_back({Icon::addCircle, QStringLiteral("Added"), formatDate(o.addedAt)});
  if (o.alias && !o.alias->empty())
    out.push_back({Icon::label, QStringLiteral("Alias"), QString::fromStdString(*o.alias)});
  out.push_back(o.isActive
                    ? Row{Icon::checkCircle, QStringLiteral("Status"), QStringLiteral("Active")}
                    : Row{Icon::cancel, QStringLiteral("Status"), QStringLiteral("Disabled")});
  return out;
}

bool OrchestratorDetailsContent::certExpired() const {
  const auto& expires = orchestrator_.adminCertExpiresAt;
  return expires && relayQDateTime(*expires) < clock_->now();
}

bool OrchestratorDetailsContent::certExpiringSoon() const {
  const auto& expires = orchestrator_.adminCertExpiresAt;
  if (!expires) return false;
  return relayQDateTime(*expires).toMSecsSinceEpoch() - clock_->nowMs() <
         kExpiringSoonSeconds * 1000;
}

OrchestratorDetailsContent::CertState OrchestratorDetailsContent::certState() const {
  if (certExpired()) return CertState::expired;
  if (certExpiringSoon()) return CertState::expiringSoon;
  return CertState::normal;
}

QString OrchestratorDetailsContent::certLine() const {
  QString line = QStringLiteral("Expires: ") + formatDate(orchestrator_.adminCertExpiresAt);
  switch (certState()) {
    case CertState::expired:
      return line + QStringLiteral(" — EXPIRED, re-import required");
    case CertState::expiringSoon:
      return line + QStringLiteral(" — expiring soon");
    case CertState::normal:
      break;
  }
  return line;
}

void OrchestratorDetailsContent::redrawButton() {
  if (button_) {
    button_->hide();
    button_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<OrchestratorDetailsContent> self(this);
  SecondaryButtonOptions options;
  if (pinging_) {
    options.isProcessing = true;
    options.processingWidget = busyRingLabel(QStringLiteral("Pinging…"), cs.onSurface);
  }
  button_ = StdWidgetz::sheetSecondaryButton(
      this, relayIcon(RelayIcon::sensor, cs.onSurface), QStringLiteral("Ping Orchestrator"),
      [self] {
        if (self && !self->pinging_) startDetached(self->ping(), {});
      },
      options);
  button_->setObjectName(QStringLiteral("OrchDetailsPing"));
  button_->setEnabled(!pinging_);
  buttonSlot_->addWidget(button_);
}

QCoro::Task<void> OrchestratorDetailsContent::ping() {
  if (pinging_) co_return;
  pinging_ = true;
  redrawButton();
  QPointer<OrchestratorDetailsContent> self(this);
  const int64_t dbid = orchestrator_.dbid;
  const QString name = QString::fromStdString(orchestrator_.name);
  std::optional<ProcOkError> answer;
  try {
    answer = co_await AppActionsUI::pingOrchestrator(dbid);
  } catch (const std::exception&) {
    // A thrown ping only ends the busy state.
  }
  if (!self) co_return;
  if (answer && answer->ok) {
    markOrchestratorSeen(dbid);
    GlobalUIAlert::showSuccess(name + QStringLiteral(" is reachable"));
  } else if (answer) {
    GlobalUIAlert::showError(
        name + QStringLiteral(" unreachable: ") +
        (answer->error ? QString::fromStdString(*answer->error) : QStringLiteral("no response")));
  }
  self->pinging_ = false;
  self->redrawButton();
}
