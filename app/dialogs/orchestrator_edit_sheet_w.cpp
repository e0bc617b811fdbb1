/*
 * Edits a stored orchestrator's name and active flag, and shows its host and port as plain text.
 * orchestrator_ keeps the record as it was opened; the edits live in form_ and isActive_ until
 * editedRecord() lays them over a copy. save() sends that copy to the store and, once the store
 * confirms it, to the UI model. saving_ blocks a second save and disables the controls, and
 * closed_ keeps a finished save from touching a sheet that is already closing.
 */
#include "app/dialogs/orchestrator_edit_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/orchestrator_sheet_parts.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"

namespace {
using namespace std::chrono_literals;

QString oesActiveText(bool on) {
  return on ? QStringLiteral("Active") : QStringLiteral("Disabled");
}
}  // namespace

// isActive_ starts from the member, as the parameter has been moved from by then; orchestrator_
// must therefore be declared before isActive_ in the class.
OrchestratorEditSheetW::OrchestratorEditSheetW(OrchestratorData orchestrator,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      onClose_(std::move(onClose)),
      isActive_(orchestrator_.isActive) {
  setObjectName(QStringLiteral("OrchestratorEditSheetW"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  TextStyle inputStyle = MyText::body2(this);
  inputStyle.size = 16;
  // The only input, so it has index 0, which editedRecord() and showEvent() use to reach it.
  form_.factories.push_back(InputTextFactory::length(QStringLiteral("Name"), 3, 128, inputStyle));
  const RelayFormSheet parts = buildRelayFormSheet(this, QStringLiteral("Edit Orchestrator"), form_,
                                                   QStringLiteral("OrchestratorEditForm"), 12);
  formBody_ = parts.formBody;
  actionSlot_ = parts.actionSlot;

  auto* endpoint = new QWidget;
  auto* eh = new QHBoxLayout(endpoint);
  eh->setContentsMargins(0, 0, 0, 0);
  eh->setSpacing(8);
  auto* icon = new QLabel;
  icon->setPixmap(relayIconPixmap(RelayIcon::server, cs.onSurfaceVariant, 18));
  eh->addWidget(icon);
  auto* address = MyText::label(QString::fromStdString(orchestrator_.host) + QStringLiteral(":") +
                                    QString::number(orchestrator_.port),
                                TextStyle{cs.onSurfaceVariant, 14});
  address->setObjectName(QStringLiteral("OrchestratorEditEndpoint"));
  eh->addWidget(address, 1);
  parts.form->addWidget(endpoint);
  parts.form->addSpacing(12);

  QPointer<OrchestratorEditSheetW> self(this);
  const OrchSwitchRow active = orchSwitchRow(oesActiveText(isActive_), isActive_, [self](bool on) {
    if (self) self->setActive(on);
  });
  activeSwitch_ = active.toggle;
  activeLabel_ = active.label;
  activeLabel_->setObjectName(QStringLiteral("OrchestratorEditActiveLabel"));
  parts.form->addWidget(active.row);
  parts.form->addStretch(1);  // a tall sheet keeps the inputs at their own height
  redrawState();
}

OrchestratorEditSheetW::~OrchestratorEditSheetW() { form_.dispose(); }

// Keeps flag, switch and label in step, whether the change comes from the user or from code. The
// switch is set only when it differs, so its own report is not sent back to it.
void OrchestratorEditSheetW::setActive(bool on) {
  isActive_ = on;
  if (activeSwitch_ && activeSwitch_->isChecked() != on) activeSwitch_->setChecked(on);
  if (activeLabel_) activeLabel_->setText(oesActiveText(on));
}

// Fields not named here keep their stored values. Typing " Lab " and switching off gives a record
// with the name "Lab" and isActive false, otherwise equal to orchestrator_.
OrchestratorData OrchestratorEditSheetW::editedRecord() const {
  return orchestrator_.copyWith(
      {.name = form_.getValue(0).trimmed().toStdString(), .isActive = isActive_});
}

void OrchestratorEditSheetW::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Filling in the name a second time, when a hidden sheet is shown again, would discard what the
  // user has typed since.
  if (nameFilled_) return;
  nameFilled_ = true;
  // After the first frame has been drawn.
  QPointer<OrchestratorEditSheetW> self(this);
  firstFrame_ = AppState::instance().clock().singleShot(0ms, [self] {
    if (self) self->form_.setValue(0, QString::fromStdString(self->orchestrator_.name));
  });
}

void OrchestratorEditSheetW::redrawState() {
  relaySheetBusy(formBody_, saving_);
  for (QWidget* input : form_.widgets()) input->setEnabled(!saving_);
  activeSwitch_->setEnabled(!saving_);
  // The old row may hold the very button whose click led here through save(), so it is hidden now
  // and destroyed later by the event loop.
  if (actionRow_) {
    actionRow_->hide();
    actionRow_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<OrchestratorEditSheetW> self(this);
  actionRow_ = StdWidgetz::sheetActionButtons(
      this, saving_,
      [self] {
        if (self && !self->saving_) self->closeSheet();
      },
      [self] {
        if (self && !self->saving_) startDetached(self->save(), {});
      },
      kitIcon(KitIcon::check, cs.onPrimary), QStringLiteral("Save"));
  actionRow_->setObjectName(QStringLiteral("OrchestratorEditActions"));
  actionSlot_->layout()->addWidget(actionRow_);
}

void OrchestratorEditSheetW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

QCoro::Task<void> OrchestratorEditSheetW::save() {
  if (saving_ || closed_) co_return;
  if (!form_.validateAll()) co_return;
  // Taken before the wait, so the store and the model receive the same values whatever happens to
  // the sheet in between.
  const OrchestratorData record = editedRecord();
  QPointer<OrchestratorEditSheetW> self(this);
  // Setting the flag ahead of the store call closes the gap in which another click could start a
  // second save.
  saving_ = true;
  redrawState();
  std::string failure;
  try {
    const bool updated = co_await AppActionsUI::updateOrchestrator(record);
    // A sheet closed meanwhile changes no more, but the model and the user still get the outcome.
    if (!updated) {
      GlobalUIAlert::showError(QStringLiteral("Failed to update orchestrator"));
    } else {
      // The model changes only after the store has accepted the record, so a refused update leaves
      // the UI showing the old values. It is done even when the sheet is gone.
      ConnectionStateUI::instance().updateOrchestrator(record);
      GlobalUIAlert::showSuccess(QStringLiteral("Orchestrator updated"));
      if (self && !self->closed_) {
        self->saving_ = false;
        self->closeSheet();
      }
      co_return;
    }
  } catch (const TaskScopeClosed&) {
    // Passed on untouched, because a task scope shutting down is no failure the user should be
    // told about.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    orchSheetSaveError("[OrchestratorEditSheet] save error: ",
                       QStringLiteral("Error updating orchestrator: "), failure);
  // A refusal and an exception both arrive here; an open sheet becomes editable again with the
  // user's changes kept.
  if (!self || self->closed_) co_return;
  self->saving_ = false;
  self->redrawState();
}
