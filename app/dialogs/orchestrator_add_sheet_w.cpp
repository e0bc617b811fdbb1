/*
 * Builds the six-field form with its router switch and turns the input into a stored record. The
 * inputs and the switch live as long as the sheet, while redrawState() replaces the button row to
 * match saving_. save() goes from validation through PEM decoding to the awaited store call, with
 * saving_ and closed_ keeping out a second save or a late redraw. The sheet may be destroyed
 * during that wait, so the code after it, like the callbacks handed to the controls, reaches the
 * sheet only through a QPointer.
 */
#include "app/dialogs/orchestrator_add_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/orchestrator_sheet_parts.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/busy_ring_label.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/data/records/orchestrator_data.h"
#include "core/relay/pem_codec.h"
#include "core/utilz/id_utilz.h"

namespace {

using namespace std::chrono_literals;

// The one ping after an add: not awaited by the sheet and may outlive it.
QCoro::Task<void> oasPingAfterAdd(int64_t dbid) {
  // The dbid is a by-value parameter, so the coroutine keeps its own copy across the wait and
  // needs nothing from the sheet.
  const ProcOkError answer = co_await AppActionsUI::pingOrchestrator(dbid);
  if (answer.ok) markOrchestratorSeen(dbid);
}

}  // namespace

OrchestratorAddSheetW::OrchestratorAddSheetW(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("OrchestratorAddSheetW"));
  TextStyle inputStyle = MyText::body2(this);
  inputStyle.size = 16;
  TextStyle pemStyle = MyText::body2(this);
  pemStyle.size = 12;
  InputTextLen::Options pemOptions;
  pemOptions.minLines = 4;
  pemOptions.maxLines = 8;
  // The factories must be pushed in the order of the Input enum: save(), showEvent() and the PEM
  // styling below find each field by that index.
  form_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Name (private label)"), 3, 128, inputStyle));
  form_.factories.push_back(InputTextFactory::ip(inputStyle));
  form_.factories.push_back(InputTextFactory::number(5, inputStyle));
  for (const char* label :
       {"Orchestrator CA (PEM)", "Admin Client Cert (PEM)", "Admin Client Key (PEM)"})
    form_.factories.push_back(
        InputTextFactory::length(QString::fromLatin1(label), 10, 20000, pemStyle, pemOptions));

  const RelayFormSheet parts = buildRelayFormSheet(this, QStringLiteral("Orchestrator"), form_,
                                                   QStringLiteral("OrchestratorAddForm"), 12);
  formBody_ = parts.formBody;
  actionSlot_ = parts.actionSlot;
  // PEM in a monospace face; a style rule, so that an editor rebuilt to show an error keeps it.
  for (int pem : {kCa, kCert, kKey})
    form_.factories[static_cast<size_t>(pem)].widget()->setStyleSheet(QStringLiteral(
        "QPlainTextEdit#InputBoxEditor { font-family: monospace; font-size: 12px; }"));
  // This guarded pointer turns null when the sheet is destroyed, so a toggle reported late does
  // nothing.
  QPointer<OrchestratorAddSheetW> self(this);
  // The label only tells the user the global router's usual port; the port keeps its text.
  const OrchSwitchRow router = orchSwitchRow(
      QStringLiteral("Global Router (gorch) — default port 9543"), false, [self](bool on) {
        if (self) self->setGlobalRouter(on);
      });
  router.row->setObjectName(QStringLiteral("OrchestratorAddRouterRow"));
  routerSwitch_ = router.toggle;
  parts.form->addWidget(router.row);
  parts.form->addStretch(1);  // a tall sheet keeps the inputs at their own height
  // Must come last: it uses formBody_, routerSwitch_ and actionSlot_, which are set above.
  redrawState();
}

OrchestratorAddSheetW::~OrchestratorAddSheetW() { form_.dispose(); }

// Serves both directions: the switch reports a user's toggle here, and code can call it to move
// the switch. The comparison skips setChecked() when the switch already shows the value, so a
// change is not sent back to where it came from.
void OrchestratorAddSheetW::setGlobalRouter(bool on) {
  globalRouter_ = on;
  if (routerSwitch_ && routerSwitch_->isChecked() != on) routerSwitch_->setChecked(on);
}

void OrchestratorAddSheetW::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A widget gets a show event again after it was hidden. The flag lets the default port be filled
  // in once, so a later show can't overwrite a port the user typed.
  if (portFilled_) return;
  portFilled_ = true;
  // After the first frame has been drawn.
  QPointer<OrchestratorAddSheetW> self(this);
  firstFrame_ = AppState::instance().clock().singleShot(0ms, [self] {
    if (self) self->form_.setValue(kPort, QString::number(kDefaultPort));
  });
}

// Brings the controls in line with saving_. Inputs and switch are only enabled or disabled, which
// keeps the typed text; the button row is built anew, because the Add button takes its busy look
// from options passed at creation.
void OrchestratorAddSheetW::redrawState() {
  relaySheetBusy(formBody_, saving_);
  for (QWidget* input : form_.widgets()) input->setEnabled(!saving_);
  routerSwitch_->setEnabled(!saving_);
  // Add starts save(), which gets here before its first suspension, so the clicked button may
  // still be handling its click. hide() removes the old row from view at once, and deleteLater()
  // leaves its destruction to the event loop.
  if (actionRow_) {
    actionRow_->hide();
    actionRow_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<OrchestratorAddSheetW> self(this);
  // Created without a parent; adding it to the slot's layout at the end gives it one, and with it
  // an owner.
  actionRow_ = new QWidget;
  actionRow_->setObjectName(QStringLiteral("OrchestratorAddActions"));
  auto* row = new QHBoxLayout(actionRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  KitButton* cancel = StdWidgetz::sheetSecondaryButton(this, kitIcon(KitIcon::close, cs.onSurface),
                                                       QStringLiteral("Cancel"), [self] {
                                                         if (self && !self->saving_)
                                                           self->closeSheet();
                                                       });
  cancel->setObjectName(QStringLiteral("OrchestratorAddCancel"));
  cancel->setEnabled(!saving_);
  SecondaryButtonOptions addOptions{cs.primary, cs.onPrimary};
  if (saving_) {
    addOptions.isProcessing = true;
    addOptions.processingWidget = busyRingLabel(QStringLiteral("Saving…"), cs.onPrimary);
  }
  KitButton* add = StdWidgetz::sheetSecondaryButton(
      this, kitIcon(KitIcon::check, cs.onPrimary), QStringLiteral("Add"),
      [self] {
        if (self && !self->saving_) startDetached(self->save(), {});
      },
      addOptions);
  add->setObjectName(QStringLiteral("OrchestratorAddConfirm"));
  add->setEnabled(!saving_);
  row->addWidget(cancel, 1);
  row->addWidget(add, 1);
  actionSlot_->layout()->addWidget(actionRow_);
}

void OrchestratorAddSheetW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

// Up to the store call nothing suspends, so members can be read directly; after it only locals and
// `self` are used. A call while another save runs, or after closing, returns at once.
QCoro::Task<void> OrchestratorAddSheetW::save() {
  if (saving_ || closed_) co_return;
  if (!form_.validateAll()) co_return;
  const QString name = form_.getValue(kName).trimmed();
  const QString host = form_.getValue(kHost).trimmed();
  // toInt() returns 0 both for a typed "0" and for text that is no number; portOk tells the two
  // apart.
  bool portOk = false;
  const int port = form_.getValue(kPort).trimmed().toInt(&portOk);
  if (!portOk) co_return;
  DerBytes ca, cert, key;
  // Decoding comes before the sheet is marked busy, so a bad block leaves the form editable with
  // nothing to undo. The first failure ends the save: with a bad CA, the certificate and key are
  // not looked at.
  try {
    ca = pemToCheckedDer(form_.getValue(kCa).trimmed().toStdString(), PemContent::certificate);
    cert = pemToCheckedDer(form_.getValue(kCert).trimmed().toStdString(), PemContent::certificate);
    key =
        pemToCheckedDer(form_.getValue(kKey).trimmed().toStdString(), PemContent::pkcs8PrivateKey);
  } catch (const PemFormatError& e) {
    GlobalUIAlert::showError(QStringLiteral("Invalid PEM data: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  // The -1 means "no database id yet"; copyWith() puts in the real one once the store has
  // answered. Building the record before the wait fixes the values as they were when the save
  // began.
  const OrchestratorData record(-1, name.toStdString(), std::nullopt, host.toStdString(), port,
                                IdUtilz::cuid2(), globalRouter_, ca, cert, key, std::nullopt,
                                std::nullopt, true, AppActionsUI::localNow());
  QPointer<OrchestratorAddSheetW> self(this);
  // Set before the first suspension, so that a second call can't slip past the guard at the top.
  saving_ = true;
  redrawState();
  std::string failure;
  try {
    const int64_t dbid = co_await AppActionsUI::addOrchestrator(record);
    // A sheet closed meanwhile changes no more, but the model and the user still get the outcome.
    if (dbid < 0) {
      GlobalUIAlert::showError(QStringLiteral("Failed to save orchestrator"));
    } else {
      ConnectionStateUI::instance().addOrchestrator(record.copyWith({.dbid = dbid}));
      startDetached(oasPingAfterAdd(dbid), {});
      GlobalUIAlert::showSuccess(QStringLiteral("Orchestrator \"%1\" added").arg(name));
      if (self && !self->closed_) {
        self->saving_ = false;
        self->closeSheet();
      }
      co_return;
    }
  } catch (const TaskScopeClosed&) {
    // A closing task scope is not a save error, so it passes on without an alert. This handler
    // must stay ahead of the general one, which could otherwise swallow it.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    orchSheetSaveError("[OrchestratorAddSheetW] save error: ",
                       QStringLiteral("Error saving orchestrator: "), failure);
  // Both a negative dbid and an exception end here. A sheet that is still open gets its controls
  // back with the typed text in place, ready for another try.
  if (!self || self->closed_) co_return;
  self->saving_ = false;
  self->redrawState();
}
