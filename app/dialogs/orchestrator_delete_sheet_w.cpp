/*
 * Shows what deleting an orchestrator touches, then carries it out. The constructor takes one
 * snapshot of the relays and Ultra pools tied to the dbid, and redraw() builds the content from
 * that snapshot, alsoRemoveRelays_ and busy_. handleDelete() settles whether to go on, and
 * deleteNow() describes the work as a SheetDeletion for runSheetDeletion(), which is given the
 * sheet's flags and its redraw method. The steps hold their own copies of what they need, so they
 * don't depend on the sheet's members.
 */
#include "app/dialogs/orchestrator_delete_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/dialogs/sheet_deletion.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"

namespace {

// Word wrap lets a long name or host grow the card downwards instead of forcing the sheet wider.
QLabel* odsLabel(const QString& text, TextStyle style, bool bold = false) {
  if (bold) style.weight = 700;
  auto* label = MyText::label(text, style);
  label->setWordWrap(true);
  return label;
}

// Only exactly 1 is singular, so a count of 0 reads "relays", just as 2 does.
QString odsPluralS(int count) { return count == 1 ? QString() : QStringLiteral("s"); }

}  // namespace

// The lambdas capture nothing, so a copy of this struct stays usable after the sheet is gone;
// deleteNow() relies on that.
OrchestratorDeleteActions OrchestratorDeleteActions::app() {
  return {[](std::shared_ptr<RelayStateUI> relay) {
            return AppActionsUI::deleteRelay(std::move(relay));
          },
          [](int64_t dbid) { return AppActionsUI::deleteOrchestrator(dbid); }};
}

// Both lists are computed from orchestrator_.dbid, not from the parameter, which has been moved
// from by then. Members are initialised in the order of their declaration, so orchestrator_ must
// stay declared before provisionedRelays_ and ultraPools_.
OrchestratorDeleteSheetW::OrchestratorDeleteSheetW(OrchestratorData orchestrator,
                                                   std::function<void()> onClose,
                                                   OrchestratorDeleteActions actions,
                                                   QWidget* parent)
    : QWidget(parent),
      orchestrator_(std::move(orchestrator)),
      onClose_(std::move(onClose)),
      actions_(std::move(actions)),
      provisionedRelays_(computeProvisionedRelays(orchestrator_.dbid)),
      ultraPools_(computeUltraPools(orchestrator_.dbid)) {
  setObjectName(QStringLiteral("OrchestratorDeleteSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  redraw();
}

// Relays without orchestrator data are passed over, and the model's order is kept. The shared
// pointers keep the found relays alive for the sheet even if the model drops them meanwhile.
std::vector<std::shared_ptr<RelayStateUI>> OrchestratorDeleteSheetW::computeProvisionedRelays(
    int64_t orchDbid) {
  std::vector<std::shared_ptr<RelayStateUI>> out;
  for (const auto& relay : ConnectionStateUI::instance().relayStatesAB()) {
    const auto& orch = relay->relayData->orch;
    if (orch && orch->orchestratorDbid == orchDbid) out.push_back(relay);
  }
  return out;
}

std::vector<std::shared_ptr<RelayPoolUI>> OrchestratorDeleteSheetW::computeUltraPools(
    int64_t orchDbid) {
  std::vector<std::shared_ptr<RelayPoolUI>> out;
  for (const auto& pool : ConnectionStateUI::instance().relayPoolsAB()) {
    const RelayPoolData& data = *pool->relayPoolData;
    // The mode is tested as well as the id: a pool in another mode is left out even if it still
    // carries Ultra data with this dbid. The two presence checks must come before the reads that
    // go through them.
    if (data.relayMode == RelayMode::orchUltra && data.relayModeData &&
        data.relayModeData->orchUltra && data.relayModeData->orchUltra->orchestratorDbid == orchDbid)
      out.push_back(pool);
  }
  return out;
}

// Pools A and B give: The Ultra relay pools "A", "B" use this orchestrator. The names go in with a
// single arg() call, so a "%1" inside a pool name is not replaced in turn. The same text serves as
// the note in the sheet and as the question before deleting.
QString OrchestratorDeleteSheetW::ultraPoolsText() const {
  if (ultraPools_.empty()) return {};
  QStringList names;
  for (const auto& pool : ultraPools_)
    names << QLatin1Char('"') + QString::fromStdString(pool->relayPoolData->name) +
                 QLatin1Char('"');
  const bool one = ultraPools_.size() == 1;
  return (one ? QStringLiteral("The Ultra relay pool %1 uses this orchestrator. Its relays stop "
                               "rotating until you choose another orchestrator for it.")
              : QStringLiteral("The Ultra relay pools %1 use this orchestrator. Their relays "
                               "stop rotating until you choose another orchestrator for them."))
      .arg(names.join(QStringLiteral(", ")));
}

void OrchestratorDeleteSheetW::setAlsoRemoveRelays(bool on) {
  // Because of this check alsoRemoveRelays_ can be true only when there are relays to remove, and
  // the choice can't change while a deletion runs.
  if (busy_ || provisionedRelays_.empty()) return;
  alsoRemoveRelays_ = on;
  redraw();
}

QString OrchestratorDeleteSheetW::checkboxTitle() const {
  return QStringLiteral("Also remove provisioned relay") + odsPluralS(relayCount());
}

QString OrchestratorDeleteSheetW::checkboxSubtitle() const {
  if (relayCount() == 0)
    return QStringLiteral("No relays from this orchestrator found on this device.");
  // With 3 relays, %1 becomes "3" and %2 becomes "s": "Removes 3 relays from this device". With 1
  // relay, %2 becomes empty.
  return QStringLiteral("Removes %1 relay%2 from this device")
      .arg(relayCount())
      .arg(odsPluralS(relayCount()));
}

QWidget* OrchestratorDeleteSheetW::infoCard() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("OrchestratorDeleteInfoCard"));
  // The selector by object name confines the border to the card. QLabel is itself a QFrame, so a
  // rule written for QFrame would also draw a border around each label inside.
  card->setStyleSheet(
      QStringLiteral("#OrchestratorDeleteInfoCard { border: 1px solid %1; border-radius: 12px; }")
          .arg(cs.outlineVariant.name()));
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(12, 10, 12, 10);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("OrchestratorDeleteIcon"));
  const RelayIcon kind = orchestrator_.isGlobalRouter ? RelayIcon::globe : RelayIcon::server;
  icon->setPixmap(relayIconPixmap(kind, cs.primary, 28));
  // A pixmap can't tell which icon it shows, so the choice is also kept as a readable property.
  icon->setProperty("relayIcon", static_cast<int>(kind));
  h->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(odsLabel(QString::fromStdString(orchestrator_.name), MyText::body3(this), true));
  TextStyle muted = MyText::subtitle(this);
  muted.color = cs.onSurfaceVariant;
  auto* endpoint = odsLabel(QString::fromStdString(orchestrator_.host) + QLatin1Char(':') +
                                QString::number(orchestrator_.port),
                            muted);
  endpoint->setObjectName(QStringLiteral("OrchestratorDeleteEndpoint"));
  texts->addWidget(endpoint);
  // A missing alias and an empty one are treated alike: the card gets no line for it.
  if (orchestrator_.alias && !orchestrator_.alias->empty()) {
    auto* alias = odsLabel(QString::fromStdString(*orchestrator_.alias), muted);
    alias->setObjectName(QStringLiteral("OrchestratorDeleteAlias"));
    QFont f = alias->font();
    f.setItalic(true);
    alias->setFont(f);
    texts->addWidget(alias);
  }
  h->addLayout(texts, 1);
  return card;
}

// Runs at construction, after a change of the tick box and when the running deletion asks for it.
// Body parts have to be added between beginDeleteSheet() and endDeleteSheet(), and they appear in
// the order they are added.
void OrchestratorDeleteSheetW::redraw() {
  const DeleteSheetFrame frame =
      beginDeleteSheet(this, content_, QStringLiteral("Delete Orchestrator"),
                       QStringLiteral("OrchestratorDeleteBody"));
  QVBoxLayout* b = frame.bodyColumn;
  b->addWidget(infoCard());
  b->addWidget(deleteSheetNote(this,
                               QStringLiteral("The orchestrator record will be removed from this "
                                              "device only. Relays on the server are not "
                                              "affected."),
                               QStringLiteral("OrchestratorDeleteNote")));
  if (!ultraPools_.empty()) {
    auto* used = MyText::label(ultraPoolsText(), MyText::subtitle(this));
    used->setObjectName(QStringLiteral("OrchestratorDeletePoolsNote"));
    used->setWordWrap(true);
    // WindowText is the palette role a QLabel draws its text with, so this colours the note
    // without a style sheet.
    QPalette pal = used->palette();
    pal.setColor(QPalette::WindowText, ThemeFactory::current().scheme.error);
    used->setPalette(pal);
    b->addWidget(used);
  }
  b->addWidget(deleteSheetDivider(this, QStringLiteral("Optional")));
  // With no relays found the option is still shown, but unticked, and its subtitle says why.
  const bool any = relayCount() > 0;
  b->addWidget(deleteSheetOption(this, QStringLiteral("AlsoRemoveRelays"), checkboxTitle(),
                                 checkboxSubtitle(), any && alsoRemoveRelays_, any,
                                 [this](bool on) { setAlsoRemoveRelays(on); }));
  if (alsoRemoveRelays_ && any)
    b->addWidget(deleteSheetNote(this,
                                 QStringLiteral("Relays will only be removed from this device. "
                                                "They will continue running on the server."),
                                 QStringLiteral("OrchestratorDeleteRelaysNote")));
  endDeleteSheet(this, frame, busy_);
}

void OrchestratorDeleteSheetW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

QCoro::Task<void> OrchestratorDeleteSheetW::handleDelete() {
  if (busy_ || closed_) co_return;
  QPointer<OrchestratorDeleteSheetW> self(this);
  if (!ultraPools_.empty()) {
    const bool yes = co_await StdWidgetz::showNoYesDialog(
        this, ultraPoolsText(), QStringLiteral("Cancel"), QStringLiteral("Delete Orchestrator?"),
        QStringLiteral("Delete"));
    // The dialog suspends this coroutine, and meanwhile the sheet may have been destroyed, closed
    // or set busy by another call. The guards from the top are therefore tested again, with `self`
    // checked before its members are read.
    if (!yes || !self || self->busy_ || self->closed_) co_return;
  }
  co_await self->deleteNow();
}

// Not a coroutine itself: it returns the helper's task, so its locals can be gone while the
// deletion still runs. That is why the lambdas capture by value.
QCoro::Task<void> OrchestratorDeleteSheetW::deleteNow() {
  const auto actions = actions_;
  const int64_t dbid = orchestrator_.dbid;
  SheetDeletion deletion;
  // With the box ticked and two relays this gives two dependents plus the record; unticked, the
  // dependents stay empty and only the record goes. Each lambda holds its relay through a shared
  // pointer until it has run.
  if (alsoRemoveRelays_) {
    for (const auto& relay : provisionedRelays_)
      deletion.dependents.push_back([actions, relay] { return actions.deleteRelay(relay); });
  }
  deletion.record = [actions, dbid] { return actions.deleteOrchestrator(dbid); };
  deletion.deletedText = QStringLiteral("Orchestrator deleted");
  deletion.failedText = QStringLiteral("Failed to delete orchestrator");
  // The argument is ignored, so the user sees the same sentence whatever went wrong.
  deletion.errorText = [](const QString&) { return QStringLiteral("Error deleting orchestrator"); };
  deletion.logTag = "[OrchestratorDeleteSheetW]";
  return runSheetDeletion(
      sheetDeletionView(this, closed_, busy_, &OrchestratorDeleteSheetW::redraw),
      std::move(deletion));
}
