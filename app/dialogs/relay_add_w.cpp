/*
 * Builds a form for one relay with an optional pool, then tests or adds what the inputs hold. The
 * constructor lays out the fixed parts once, and redrawState() puts a fresh test button and action
 * row into their slots when a test or add starts, and again when it ends with the sheet still
 * open. Both button coroutines take the same course: refuse a repeated run or a closed sheet,
 * validate, set their flag, redraw, await, show an alert. After the await they touch the sheet
 * again only if it still exists and is not closed.
 */
#include "app/dialogs/relay_add_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/relay_connection_status.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_state.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

RelayAddActions RelayAddActions::app() {
  return {[](RelayData relay) { return AppActionsUI::addRelayOnly(std::move(relay)); },
          [](RelayData relay, std::vector<int64_t> pools) {
            return AppActionsUI::addRelayAddToPools(std::move(relay), std::move(pools));
          }};
}

// The fixed parts have to exist before redrawState() runs at the end, because it uses formBody_,
// pools_, testSlot_ and actionSlot_ without null checks.
RelayAddW::RelayAddW(std::function<void()> onClose, RelayAddActions actions, QWidget* parent)
    : QWidget(parent),
      onClose_(std::move(onClose)),
      actions_(std::move(actions)),
      rcuid_(IdUtilz::cuid2()) {
  setObjectName(QStringLiteral("RelayAddW"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  TextStyle inputStyle = MyText::body2(this);
  inputStyle.size = 16;
  // The order of these four pushes has to match the Input enum: relayRecord() reads the fields by
  // index, so host must stay at 1 and port at 2.
  form_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Relay Name"), 3, 128, inputStyle));
  form_.factories.push_back(InputTextFactory::ip(inputStyle));
  form_.factories.push_back(InputTextFactory::number(5, inputStyle));
  form_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Auth Token"), 12, 128, inputStyle));

  const RelayFormSheet parts =
      buildRelayFormSheet(this, QStringLiteral("Add Relay"), form_, QStringLiteral("RelayAddForm"));
  formBody_ = parts.formBody;
  actionSlot_ = parts.actionSlot;
  auto* f = parts.form;
  auto* poolBox = new QFrame;
  poolBox->setObjectName(QStringLiteral("RelayAddPoolBox"));
  poolBox->setStyleSheet(QStringLiteral("#RelayAddPoolBox { border: 1px solid %1; border-radius: "
                                        "8px; }")
                             .arg(cs.outline.name()));
  auto* pb = new QHBoxLayout(poolBox);
  pb->setContentsMargins(8, 4, 8, 4);
  pools_ = new QComboBox;
  pools_->setObjectName(QStringLiteral("RelayAddPools"));
  pools_->setPlaceholderText(QStringLiteral("Select Relay Pool"));
  // This list is copied into the handler below, so row i of the box keeps meaning pools[i] even if
  // the model's pools change while the sheet is open.
  const auto pools = AppState::instance().connectionState.relayPools();
  for (const auto& pool : pools)
    pools_->addItem(QString::fromStdString(pool->relayPoolData->name),
                    QVariant::fromValue<qlonglong>(pool->relayPoolData->dbid));
  // A combo box selects its first row once items are added; -1 undoes that, so the placeholder
  // shows and the box agrees with the empty selectedPool_.
  pools_->setCurrentIndex(-1);
  QPointer<RelayAddW> self(this);
  // activated fires on the user's choice and not on setCurrentIndex(), so selectPool() can move
  // the box without coming back through here.
  connect(pools_, &QComboBox::activated, this, [self, pools](int index) {
    if (self && index >= 0 && index < static_cast<int>(pools.size()))
      self->selectedPool_ = pools[static_cast<size_t>(index)];
  });
  pb->addWidget(pools_);
  f->addWidget(poolBox);
  f->addSpacing(10);
  testSlot_ = new QWidget;
  auto* ts = new QHBoxLayout(testSlot_);
  ts->setContentsMargins(0, 0, 0, 0);
  f->addWidget(testSlot_, 0, Qt::AlignHCenter);
  redrawState();
}

RelayAddW::~RelayAddW() { form_.dispose(); }

QCoro::Task<void> RelayAddW::show(QWidget* context) {
  co_await StyledSheetContainer::show(context, new RelayAddW(nullptr));
}

// Host and port are trimmed, while name and token go in exactly as typed. Port text that is not a
// number becomes 0, since toLongLong() reports failure that way; " 8080 " gives 8080. Both button
// steps call validateAll() before they use this.
RelayData RelayAddW::relayRecord() const {
  const QString host = form_.getValue(kHost).trimmed();
  RelayData relay(-1, form_.getValue(kName).toStdString(), host.toStdString(),
                  form_.getValue(kPort).trimmed().toLongLong(),
                  form_.getValue(kToken).toStdString(), 0, rcuid_);
  return relay;
}

void RelayAddW::selectPool(std::shared_ptr<RelayPoolUI> pool) {
  selectedPool_ = std::move(pool);
  if (!pools_ || !selectedPool_) return;
  // The dbid is wrapped as qlonglong, just as the constructor stored it, so that findData()
  // compares like with like. It returns -1 for a pool that is not in the box, and then the shown
  // row stays as it was.
  const int index =
      pools_->findData(QVariant::fromValue<qlonglong>(selectedPool_->relayPoolData->dbid));
  if (index >= 0) pools_->setCurrentIndex(index);
}

// The busy look is fixed when the button is built, so a change of isTesting_ or isAdding_ needs a
// new button, which redrawState() makes.
QWidget* RelayAddW::buildTestButton() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<RelayAddW> self(this);
  SecondaryButtonOptions options;
  options.isProcessing = isTesting_;
  if (isTesting_)
    options.processingWidget =
        LoadingAnimations::stretchedDots(cs.primary, 50, AppState::instance().clock());
  KitButton* button = StdWidgetz::sheetSecondaryButton(
      this, relayIcon(RelayIcon::router, cs.onSurface), QStringLiteral("Test"),
      [self] {
        if (self && !self->isTesting_ && !self->isAdding_)
          startDetached(self->buttonPressedTestRelay(), {});
      },
      options);
  button->setObjectName(QStringLiteral("RelayAddTest"));
  // Fading changes just the look; a press during an add is turned away by the check in the handler
  // above and again in buttonPressedTestRelay().
  if (isAdding_) {
    auto* fade = new QGraphicsOpacityEffect(button);
    fade->setOpacity(0.5);
    button->setGraphicsEffect(fade);
  }
  return button;
}

// Either flag locks the inputs and the pool box, so what the user typed cannot change during a
// test or an add.
void RelayAddW::redrawState() {
  const bool busy = isTesting_ || isAdding_;
  relaySheetBusy(formBody_, busy);
  for (QWidget* input : form_.widgets()) input->setEnabled(!busy);
  pools_->setEnabled(!busy);
  // A press on this button leads here while its click is still being handled, as a QCoro task runs
  // at once up to its first wait. The old button is therefore hidden now and deleted later from
  // the event loop; deleting it directly would destroy the sender of a running signal. The action
  // row below is replaced the same way.
  if (testButton_) {
    testButton_->hide();
    testButton_->deleteLater();
  }
  testButton_ = buildTestButton();
  testSlot_->layout()->addWidget(testButton_);
  if (actionRow_) {
    actionRow_->hide();
    actionRow_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<RelayAddW> self(this);
  actionRow_ = StdWidgetz::sheetActionButtons(
      this, isAdding_,
      [self] {
        if (self) self->closeSheet();
      },
      [self] {
        if (self && !self->isAdding_) startDetached(self->buttonPressedAddRelay(), {});
      },
      relayIcon(RelayIcon::add, cs.onPrimary), QStringLiteral("Add"));
  actionRow_->setObjectName(QStringLiteral("RelayAddActions"));
  actionSlot_->layout()->addWidget(actionRow_);
}

void RelayAddW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

QCoro::Task<void> RelayAddW::buttonPressedTestRelay() {
  if (isTesting_ || isAdding_ || closed_) co_return;
  if (!form_.validateAll()) co_return;
  // The guard is taken before the first wait, because the user can close the sheet while the test
  // is running.
  QPointer<RelayAddW> self(this);
  isTesting_ = true;
  redrawState();
  auto& log = Qlog::log();
  std::optional<RelayConnectionStatus> status;
  std::string failure;
  try {
    auto relay = std::make_shared<RelayState>(std::make_shared<RelayData>(relayRecord()),
                                              AppState::instance().clock());
    status = co_await relay->testConnection();
    // The relay state was made for this test, so it is disconnected before the result is shown. If
    // this throws with a message, the failure text takes precedence below, even when the status
    // was already connected.
    co_await relay->disconnect();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    log.error("[RELAYADD] Error testing relay: " + failure);
    GlobalUIAlert::showError(QStringLiteral("Error testing relay"));
  } else if (*status == RelayConnectionStatus::connected) {
    GlobalUIAlert::showSuccess(QStringLiteral("Relay connection successful!"));
  } else if (*status == RelayConnectionStatus::error_connect) {
    GlobalUIAlert::showError(QStringLiteral("connection error, check host/port"));
  } else if (*status == RelayConnectionStatus::fatal_error_auth) {
    GlobalUIAlert::showError(QStringLiteral("authentication error, check auth token"));
  } else {
    const std::string name = relayConnectionStatusText(*status);
    log.warning("[RELAYADD] Unknown relay connection state: " + name);
    GlobalUIAlert::showError(QStringLiteral("Unknown relay connection state: ") +
                             QString::fromStdString(name));
  }
  // The alerts above use locals alone, so they appear even when the sheet has gone. From here on
  // members are needed, hence the check.
  if (!self || self->closed_) co_return;
  self->isTesting_ = false;
  self->redrawState();
}

QCoro::Task<void> RelayAddW::buttonPressedAddRelay() {
  if (isAdding_ || closed_) co_return;
  if (!form_.validateAll()) co_return;
  QPointer<RelayAddW> self(this);
  isAdding_ = true;
  redrawState();
  // Record, pool and actions are copied into the coroutine before the wait, so the add can finish
  // without the sheet.
  const RelayData record = relayRecord();
  const auto pool = selectedPool_;
  const auto actions = actions_;
  std::shared_ptr<RelayStateUI> added;
  std::string failure;
  try {
    // With a pool chosen, a list of one goes along: a pool with dbid 7 gives {7}. Without one, the
    // relay is added on its own.
    if (pool) {
      std::vector<int64_t> poolDbids;
      poolDbids.push_back(pool->relayPoolData->dbid);
      added = co_await actions.addRelayAddToPools(record, std::move(poolDbids));
    } else
      added = co_await actions.addRelayOnly(record);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    Qlog::log().error("[RELAYADD] Error adding relay: " + failure);
    // A throw and a null result are separate failures: the first is logged with its text, the
    // second only shows an alert. Both fall through to the end, where the form is unlocked with
    // its input kept for another try.
    GlobalUIAlert::showError(QStringLiteral("Error adding relay"));
  } else if (!added) {
    GlobalUIAlert::showError(QStringLiteral("Failed to add relay"));
  } else {
    GlobalUIAlert::showSuccess(QStringLiteral("Relay added successfully"));
    if (self && !self->closed_) {
      self->isAdding_ = false;
      self->closeSheet();
      // Returning here skips the redraw below, which has no use once the sheet is closing.
      co_return;
    }
  }
  if (!self || self->closed_) co_return;
  self->isAdding_ = false;
  self->redrawState();
}
