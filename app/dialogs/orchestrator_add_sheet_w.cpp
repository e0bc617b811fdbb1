#include "app/dialogs/orchestrator_add_sheet_w.h"

OrchestratorAddSheetW::OrchestratorAddSheetW(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("OrchestratorAddSheetW"));
}

OrchestratorAddSheetW::~OrchestratorAddSheetW() { form_.dispose(); }

void OrchestratorAddSheetW::setGlobalRouter(bool on) { globalRouter_ = on; }

void OrchestratorAddSheetW::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

void OrchestratorAddSheetW::redrawState() {}

QCoro::Task<void> OrchestratorAddSheetW::save() { co_return; }

void OrchestratorAddSheetW::closeSheet() {
  if (closed_) return;
  closed_ = true;
  if (onClose_) onClose_();
}
