#include "app/dialogs/orchestrator_edit_sheet_w.h"

OrchestratorEditSheetW::OrchestratorEditSheetW(OrchestratorData orchestrator,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      onClose_(std::move(onClose)),
      isActive_(orchestrator_.isActive) {
  setObjectName(QStringLiteral("OrchestratorEditSheetW"));
}

OrchestratorEditSheetW::~OrchestratorEditSheetW() { form_.dispose(); }

void OrchestratorEditSheetW::setActive(bool on) { isActive_ = on; }

OrchestratorData OrchestratorEditSheetW::editedRecord() const { return orchestrator_; }

void OrchestratorEditSheetW::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

void OrchestratorEditSheetW::redrawState() {}

QCoro::Task<void> OrchestratorEditSheetW::save() { co_return; }

void OrchestratorEditSheetW::closeSheet() {
  if (closed_) return;
  closed_ = true;
  if (onClose_) onClose_();
}
