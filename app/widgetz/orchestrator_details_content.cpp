/*
 * Sets up a widget around its own copy of an orchestrator record, so later changes to the caller's
 * record do not show in it.
 */
#include "app/widgetz/orchestrator_details_content.h"

#include "app/bloc/app_state.h"

OrchestratorDetailsContent::OrchestratorDetailsContent(OrchestratorData orchestrator,
                                                       const Clock* clock, QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      clock_(clock ? clock : &AppState::instance().clock()) {
  setObjectName(QStringLiteral("OrchestratorDetailsContent"));
}

OrchestratorDetailsContent::~OrchestratorDetailsContent() = default;

QString OrchestratorDetailsContent::formatDate(const std::optional<vessa::DateTime>&) {
  return QStringLiteral("Unknown");
}

bool OrchestratorDetailsContent::certExpired() const { return false; }

bool OrchestratorDetailsContent::certExpiringSoon() const { return false; }

void OrchestratorDetailsContent::redrawButton() {}

QCoro::Task<void> OrchestratorDetailsContent::ping() { co_return; }
