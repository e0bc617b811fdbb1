/*
 * Builds and runs the form that asks an orchestrator for a new relay. The constructor copies the
 * model's orchestrators and pools once and fills the drop-downs from those copies, so a drop-down
 * position is also an index into the matching vector. A pick goes through a select method, which
 * records the choice that onProvision later reads; the widgets themselves are not read for it.
 * busy_ freezes the choices while a request runs, and closed_ lets the sheet close only once. The
 * request is a coroutine that may outlive the sheet, so after its await members are reached only
 * through a QPointer.
 */
#include "app/dialogs/relay_orch_provision_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

// A drop-down of `labels` showing `hint` while nothing is chosen; `chosen` is the entry shown
// (-1: none). A pick calls `onPick` with the entry's position.
QComboBox* ropChoice(const QString& objectName, const QStringList& labels, const QString& hint,
                     int chosen, std::function<void(int)> onPick) {
  // Adding entries to an empty box makes the first one current, so setCurrentIndex has to come
  // after addItems; otherwise a `chosen` of -1 would not bring up the hint.
  auto* box = new QComboBox;
  box->setObjectName(objectName);
  box->addItems(labels);
  box->setPlaceholderText(hint);
  box->setCurrentIndex(chosen);
  // `activated` fires for a user's pick and not for setCurrentIndex, so the select methods can set
  // the box themselves without being called again.
  QObject::connect(box, &QComboBox::activated, box, [onPick](int index) {
    if (index >= 0) onPick(index);
  });
  return box;
}

// Compares pointers, not contents: another object holding the same record is not found. The -1 for
// "not found" can go straight to setCurrentIndex, which then shows no entry.
template <class T>
int ropIndexOf(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return static_cast<int>(i);
  return -1;
}

}  // namespace

RelayOrchProvisionActions RelayOrchProvisionActions::app() {
  return {[](int64_t orchestratorDbid, std::string relayClass, std::optional<std::string> name,
             std::optional<int64_t> poolDbid) {
    // The worker's request carries an empty alias for a relay it is to name itself.
    return AppActionsUI::provisionOrchRelay(orchestratorDbid, std::move(relayClass),
                                            name.value_or(std::string()), poolDbid);
  }};
}

RelayOrchProvisionSheetW::RelayOrchProvisionSheetW(
    std::function<void()> onClose, std::function<void(std::shared_ptr<RelayStateUI>)> onCreated,
    RelayOrchProvisionActions actions, QWidget* parent)
    : QWidget(parent),
      onClose_(std::move(onClose)),
      onCreated_(std::move(onCreated)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("RelayOrchProvisionSheetW"));
  auto& model = ConnectionStateUI::instance();
  orchestrators_ = model.orchestrators();
  pools_ = model.relayPools();
  // With no orchestrator or with several, orchestrator_ stays null, the drop-down starts at -1 and
  // onProvision refuses to send until one is picked.
  if (orchestrators_.size() == 1) orchestrator_ = orchestrators_.front();

  TextStyle inputStyle = MyText::body2(this);
  inputStyle.size = 16;
  InputTextLen::Options notRequired;
  notRequired.required = false;
  // Has to be pushed before buildRelayFormSheet, which lays out the inputs the form has by then.
  // Being the first factory, it is the input that onProvision reads with getValue(0).
  form_.factories.push_back(InputTextFactory::length(QStringLiteral("Relay Name (optional)"), 0,
                                                     kMaxNameLength, inputStyle, notRequired));
  const RelayFormSheet parts = buildRelayFormSheet(this, QStringLiteral("Provision Relay"), form_,
                                                   QStringLiteral("RelayOrchProvisionForm"));
  formBody_ = parts.formBody;
  actionSlot_ = parts.actionSlot;

  QPointer<RelayOrchProvisionSheetW> self(this);
  QStringList orchNames;
  for (const auto& o : orchestrators_) orchNames << QString::fromStdString(o->name);
  orchChoice_ =
      ropChoice(QStringLiteral("ProvisionOrchestratorChoice"), orchNames,
                QStringLiteral("Select Orchestrator"), ropIndexOf(orchestrators_, orchestrator_),
                [self](int index) {
                  // The position is valid for the vector because the labels were made from it in
                  // the same order and neither changes after the constructor.
                  if (self)
                    self->selectOrchestrator(self->orchestrators_.at(static_cast<size_t>(index)));
                });
  classChoice_ =
      ropChoice(QStringLiteral("ProvisionClassChoice"),
                {QStringLiteral("Standard"), QStringLiteral("Extended")}, {}, 0, [self](int index) {
                  if (self) self->selectRelayClass(index == 0 ? kStandard : kExtended);
                });
  QStringList poolNames;
  for (const auto& p : pools_) poolNames << QString::fromStdString(p->relayPoolData->name);
  poolChoice_ = ropChoice(QStringLiteral("ProvisionPoolChoice"), poolNames,
                          QStringLiteral("Select Relay Pool (optional)"), -1, [self](int index) {
                            if (self) self->selectPool(self->pools_.at(static_cast<size_t>(index)));
                          });
  for (QWidget* choice : {orchChoice_, classChoice_, poolChoice_}) {
    parts.form->addWidget(choice);
    parts.form->addSpacing(10);
  }
  parts.form->addStretch(1);
  // Comes last because redraw dereferences formBody_, actionSlot_ and all three drop-downs.
  redraw();
}

RelayOrchProvisionSheetW::~RelayOrchProvisionSheetW() { form_.dispose(); }

// Null, or an orchestrator that is not among those offered, is stored too, and the drop-down then
// shows its hint.
void RelayOrchProvisionSheetW::selectOrchestrator(std::shared_ptr<OrchestratorData> orchestrator) {
  if (busy_) return;
  orchestrator_ = std::move(orchestrator);
  orchChoice_->setCurrentIndex(ropIndexOf(orchestrators_, orchestrator_));
}

void RelayOrchProvisionSheetW::selectRelayClass(const std::string& relayClass) {
  // Any other string is dropped, so relayClass_ only ever holds one of the two constants and the
  // mapping to position 0 or 1 below covers every case.
  if (busy_ || (relayClass != kStandard && relayClass != kExtended)) return;
  relayClass_ = relayClass;
  classChoice_->setCurrentIndex(relayClass_ == kStandard ? 0 : 1);
}

void RelayOrchProvisionSheetW::selectPool(std::shared_ptr<RelayPoolUI> pool) {
  // A choice is never cleared: there is no entry for "no pool".
  if (busy_ || !pool) return;
  pool_ = std::move(pool);
  poolChoice_->setCurrentIndex(ropIndexOf(pools_, pool_));
}

void RelayOrchProvisionSheetW::redraw() {
  relaySheetBusy(formBody_, busy_);
  for (QWidget* input : form_.widgets()) input->setEnabled(!busy_);
  for (QWidget* choice : {orchChoice_, classChoice_, poolChoice_}) choice->setEnabled(!busy_);
  // The row is built anew on each call because its buttons take the busy state at creation. redraw
  // can run from a click on this very row, so the old one is deleted later, from the event loop,
  // and hidden now so that two rows never show together.
  if (actionRow_) {
    actionRow_->hide();
    actionRow_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<RelayOrchProvisionSheetW> self(this);
  actionRow_ = StdWidgetz::sheetActionButtons(
      this, busy_,
      [self] {
        if (self) self->closeSheet();
      },
      [self] {
        if (self) self->onProvisionSync();
      },
      relayIcon(RelayIcon::cloudDownload, cs.onPrimary), QStringLiteral("Provision"));
  actionRow_->setObjectName(QStringLiteral("RelayOrchProvisionActions"));
  actionSlot_->layout()->addWidget(actionRow_);
}

void RelayOrchProvisionSheetW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

void RelayOrchProvisionSheetW::onProvisionSync() { startDetached(onProvision(), {}); }

QCoro::Task<void> RelayOrchProvisionSheetW::onProvision() {
  // Stops a second click from sending a second request while the first is still running.
  if (busy_ || closed_) co_return;
  if (!orchestrator_) {
    GlobalUIAlert::showError(QStringLiteral("Please select an orchestrator"));
    co_return;
  }
  // The name's own rule: blank means none; otherwise at most 128 characters once trimmed,
  // refused at the input before anything is sent.
  std::optional<std::string> name;
  const QString trimmed = form_.getValue(0).trimmed();
  // validateAll is skipped for a blank name, so an error left by an earlier attempt, say after 129
  // characters that were then erased, has to be cleared here.
  if (trimmed.isEmpty()) {
    for (InputTextAbstract* input : form_.inputs())
      if (input) input->clearValidationError();
  } else {
    if (!form_.validateAll()) co_return;
    name = trimmed.toStdString();
  }

  QPointer<RelayOrchProvisionSheetW> self(this);
  busy_ = true;
  redraw();
  // From here on the coroutine works with copies in its own frame. The copied actions also keep
  // alive whatever the callable captured until the task has ended, even if the sheet is deleted
  // meanwhile.
  const auto actions = actions_;
  const int64_t orchestratorDbid = orchestrator_->dbid;
  const std::string relayClass = relayClass_;
  std::optional<int64_t> poolDbid;
  if (pool_) poolDbid = pool_->relayPoolData->dbid;
  ProvisionedRelayUI provisioned;
  std::string error;
  bool threw = false;
  try {
    auto pending = actions.provisionOrchRelay(orchestratorDbid, relayClass, name, poolDbid);
    provisioned = co_await std::move(pending);
  } catch (const std::exception& e) {
    threw = true;
    error = e.what();
  }
  // A throw is logged with its text but shown as a fixed sentence, while an answer without a relay
  // shows its own failedText(). No member is used for the alerts, so they need no check of `self`.
  if (threw) {
    Qlog::log().error("[ORCHPROV] Error provisioning relay: " + error);
    GlobalUIAlert::showError(QStringLiteral("Error provisioning relay"));
  } else if (!provisioned.relay) {
    GlobalUIAlert::showError(provisioned.failedText());
  } else {
    GlobalUIAlert::showSuccess(QStringLiteral("Relay provisioned successfully"));
    if (self && !self->closed_) {
      if (self->onCreated_) self->onCreated_(provisioned.relay);
      // Checked again because onCreated_ is the host's code and may have deleted the sheet.
      if (self) self->closeSheet();
    }
  }
  // A success ends here, since closeSheet has set closed_ or the sheet is gone. Only a failure
  // goes on to free the form for another try.
  if (!self || self->closed_) co_return;
  self->busy_ = false;
  self->redraw();
}
