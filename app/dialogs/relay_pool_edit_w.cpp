/*
 * Builds the editor's form once, keeps what the user has chosen in plain members, and recreates
 * the lower controls and the button row from those members. A pick in a control is queued through
 * rpeLater, changes a member and ends in redraw(), so the widgets hold no state that must be read
 * back, except the name input, which lives outside the rebuilt part. Relay rows carry their
 * position in relayDbIds_, which a drop hands to moveRelay. Saving checks the input, turns the
 * members into a RelayPoolData, awaits one of the injected actions and closes the sheet on
 * success. The editor can be destroyed while a save is suspended, so code after an await reaches
 * it through a QPointer.
 */
#include "app/dialogs/relay_pool_edit_w.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

// Both ends of the drag use this key: the handle stores the row number under it and the list
// accepts an entering drag only if it is present.
const char* const kRpeRowMime = "application/x-vornel-pool-relay-row";

// Points into the pool's own record, so the result is valid only while that record lives and stays
// unchanged. Null covers a missing pool, missing data, missing mode data and a pool without Ultra
// settings alike.
const OrchUltraModeData* rpeUltra(const std::shared_ptr<RelayPoolUI>& pool) {
  if (!pool || !pool->relayPoolData || !pool->relayPoolData->relayModeData) return nullptr;
  const auto& ultra = pool->relayPoolData->relayModeData->orchUltra;
  return ultra ? &*ultra : nullptr;
}

QLabel* rpeText(const QString& text, QWidget* page, double size, int weight, QColor color) {
  return relaySheetText(text, page, size, weight, color);
}

// Runs `step` on the editor from the event loop: a control's signal that rebuilds the controls
// returns before they go.
void rpeLater(QPointer<RelayPoolEditW> self, std::function<void(RelayPoolEditW&)> step) {
  QMetaObject::invokeMethod(
      self,
      [self, step] {
        if (self) step(*self);
      },
      Qt::QueuedConnection);
}

// The drag handle of one relay row: only it starts a drag, carrying the row's position.
class RpeHandle final : public QLabel {
 public:
  // `index` is the row's position in relayDbIds_ when the list was built. It stays right because a
  // change to the order rebuilds the list with new handles.
  RpeHandle(int index, QColor color) : index_(index) {
    setObjectName(QStringLiteral("relay-drag-handle"));
    setText(QStringLiteral("\u2261"));
    QFont f = font();
    f.setPixelSize(22);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  // Remembers where the press began, in the handle's own coordinates, so that mouseMoveEvent can
  // measure how far the pointer has travelled.
  void mousePressEvent(QMouseEvent* e) override { pressAt_ = e->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    // Below the platform's drag distance a shaky click would otherwise start a drag.
    if ((e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
      return;
    // The drag takes ownership of the mime data, and Qt disposes of the drag itself once it has
    // finished, so neither is deleted here.
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRpeRowMime), QByteArray::number(index_));
    drag->setMimeData(mime);
    // Blocks until the drop or cancel, running events meanwhile. The list's dropEvent therefore
    // arrives while this handler is still on the stack.
    drag->exec(Qt::MoveAction);
  }

 private:
  int index_;
  QPoint pressAt_;
};

// The framed relay list: takes a dragged row and reports the position it was dropped at.
class RpeDropList final : public QFrame {
 public:
  explicit RpeDropList(std::function<void(int from, int to)> onDrop) : onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
  }
  // The row widgets from top to bottom, one for each entry of relayDbIds_, including relays that
  // could not be found. Leaving one out would shift the positions that dropEvent reports.
  std::vector<QWidget*> rows;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasFormat(QString::fromLatin1(kRpeRowMime))) e->acceptProposedAction();
  }
  // Qt sends move events only after the enter event was accepted, so the format has been checked
  // by then.
  void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
  // The target is the first row whose centre lies below the pointer, or the end of the list if
  // there is none. With centres at 20, 60 and 100, a drop at y 70 gives 2 and a drop at y 130
  // gives 3. Rows are direct children of this frame, so their geometry and the event position
  // share one coordinate system.
  void dropEvent(QDropEvent* e) override {
    const int from = e->mimeData()->data(QString::fromLatin1(kRpeRowMime)).toInt();
    const int y = e->position().toPoint().y();
    int to = static_cast<int>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (y < rows[i]->geometry().center().y()) {
        to = static_cast<int>(i);
        break;
      }
    }
    e->acceptProposedAction();
    // Dropping rebuilds the list, which would replace this widget and the dragged handle in the
    // middle of their own event handlers. The call is queued so that dropEvent returns first, and
    // the callback is copied so that the queued call doesn't read the member.
    const auto onDrop = onDrop_;
    QMetaObject::invokeMethod(
        this, [onDrop, from, to] { onDrop(from, to); }, Qt::QueuedConnection);
  }

 private:
  std::function<void(int, int)> onDrop_;
};

}  // namespace

std::vector<int64_t> moveRelay(std::vector<int64_t> list, int from, int to) {
  const int n = static_cast<int>(list.size());
  // `to` may equal the size, meaning after the last entry, while `from` must name an existing one.
  // The check comes first because the indexing and iterator arithmetic below rely on it.
  if (from < 0 || from >= n || to < 0 || to > n) return list;
  // With {10, 20, 30, 40}, moving 0 to 3 lowers `to` to 2; taking 10 out leaves {20, 30, 40} and
  // inserting gives {20, 30, 10, 40}. Moving 2 to 0 needs no shift and gives {30, 10, 20, 40}.
  // Dropping a row just before or just after itself changes nothing.
  if (from < to) --to;
  const int64_t moved = list[static_cast<size_t>(from)];
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, moved);
  return list;
}

std::vector<int64_t> relayPoolEditStartOrder(const RelayPoolData& pool) {
  // Reconciling rewrites the priority list in place, so it is done on a copy and the pool the
  // caller still holds keeps its stored order. relayOrderChanged() later compares against that
  // stored order.
  RelayPoolData copy = pool;
  if (!copy.relayModeData || !copy.relayModeData->relayDbIdPriorityList ||
      copy.relayModeData->relayDbIdPriorityList->empty())
    return pool.relayDbIdList;
  copy.reconcileDbIdPriorityList();
  return *copy.relayModeData->relayDbIdPriorityList;
}

RelayPoolEditActions RelayPoolEditActions::app() {
  return {[](RelayPoolData pool) { return AppActionsUI::addRelayPool(std::move(pool)); },
          [](RelayPoolData pool) { return AppActionsUI::updateRelayPool(std::move(pool)); },
          [](int64_t poolDbid) {
            // The dbid is passed as a parameter, not captured: a coroutine copies its parameters
            // into its frame, whereas captures live in the lambda object, a temporary that is gone
            // once this statement ends and the task may still be suspended.
            startDetached(
                [](int64_t dbid) -> QCoro::Task<void> {
                  co_await AppActionsUI::triggerOrchUltraReconcile(dbid);
                }(poolDbid),
                {});
          }};
}

RelayPoolEditW::RelayPoolEditW(std::shared_ptr<RelayPoolUI> pool, bool isEditMode,
                               std::function<void()> onClose, RelayPoolEditActions actions,
                               QWidget* parent)
    : QWidget(parent),
      pool_(std::move(pool)),
      isEditMode_(isEditMode),
      onClose_(std::move(onClose)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("RelayPoolEditW"));
  // Null for a new pool or one without a record; the fields below then fall back to defaults.
  const RelayPoolData* data = pool_ ? pool_->relayPoolData.get() : nullptr;
  selectedMode_ = data ? data->relayMode : RelayMode::single;
  // Relays are loaded only when editing. The mode and the Ultra settings are taken from the pool
  // whenever one was given.
  if (isEditMode_ && data) relayDbIds_ = relayPoolEditStartOrder(*data);
  const OrchUltraModeData* ultra = rpeUltra(pool_);
  if (ultra) selectedOrchestratorDbid_ = ultra->orchestratorDbid;
  // A size outside the steppers' range (a record from elsewhere) is shown, and saved, within it.
  const auto within = [](int64_t value, Stepper bounds) {
    return std::clamp(value, bounds.minimum, bounds.maximum);
  };
  // Without Ultra settings the steppers start at 5 relays, 1 day and 48 hours. A stored lead of 0
  // days, for example, is raised to the minimum of 1.
  ultraPoolSize_ = ultra ? within(ultra->targetPoolSize, kPoolSize) : 5;
  ultraLeadDays_ = ultra ? within(ultra->rotationLeadDays, kLeadDays) : 1;
  ultraGraceHours_ = ultra ? within(ultra->destroyGracePeriodHours, kGraceHours) : 48;

  TextStyle inputStyle = MyText::body2(this);
  inputStyle.size = 16;
  // The name is the form's first and only field here, which is why setValue and trimmedName use
  // index 0. It is registered before the form is handed to the sheet builder.
  form_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Pool Name"), 3, 128, inputStyle));

  const RelayFormSheet parts = buildRelayFormSheet(
      this, isEditMode_ ? QStringLiteral("Edit Relay Pool") : QStringLiteral("Add Relay Pool"),
      form_, QStringLiteral("RelayPoolEditForm"));
  // redraw() writes into these two containers, so they must be set before its first call at the
  // end of the constructor.
  formBody_ = parts.formBody;
  actionSlot_ = parts.actionSlot;
  form_.setValue(0, isEditMode_ && data ? QString::fromStdString(data->name) : QString());
  redraw();
}

// Runs before QWidget's destructor deletes the child widgets, so the form is disposed of while its
// inputs still exist.
RelayPoolEditW::~RelayPoolEditW() { form_.dispose(); }

void RelayPoolEditW::selectMode(RelayMode mode) {
  // Picks arrive through the event loop, so one made just before Save can still turn up after the
  // controls were disabled. Only the mode changes here: the relays and Ultra values stay in their
  // members, so switching to Ultra and back loses neither.
  if (isSaving_) return;
  selectedMode_ = mode;
  redraw();
}

void RelayPoolEditW::addRelayToPool(int64_t dbid) {
  // Keeps every id in the list at most once. A new relay goes to the end, which is the lowest
  // priority.
  if (std::find(relayDbIds_.begin(), relayDbIds_.end(), dbid) == relayDbIds_.end())
    relayDbIds_.push_back(dbid);
  redraw();
}

void RelayPoolEditW::removeRelayFromPool(int64_t dbid) {
  // An id that isn't in the list leaves it unchanged, and the order of the remaining relays is
  // kept.
  relayDbIds_.erase(std::remove(relayDbIds_.begin(), relayDbIds_.end(), dbid), relayDbIds_.end());
  redraw();
}

void RelayPoolEditW::dropRelay(int from, int to) {
  relayDbIds_ = moveRelay(relayDbIds_, from, to);
  redraw();
}

void RelayPoolEditW::selectRelay(std::optional<int64_t> dbid) {
  // Only marks the relay as chosen in the add control; it joins the pool when addSelectedRelay()
  // runs.
  selectedRelayDbid_ = dbid;
  redraw();
}

void RelayPoolEditW::addSelectedRelay() {
  if (!selectedRelayDbid_) return;
  const int64_t dbid = *selectedRelayDbid_;
  // The choice is cleared before adding because addRelayToPool() redraws at once. Otherwise the
  // new control would still have an enabled add button for a relay no longer on offer.
  selectedRelayDbid_.reset();
  addRelayToPool(dbid);
}

void RelayPoolEditW::selectOrchestrator(int64_t dbid) {
  selectedOrchestratorDbid_ = dbid;
  redraw();
}

int64_t RelayPoolEditW::ultraValue(UltraField field) const {
  switch (field) {
    case UltraField::poolSize:
      return ultraPoolSize_;
    case UltraField::leadDays:
      return ultraLeadDays_;
    case UltraField::graceHours:
      return ultraGraceHours_;
  }
  // Reached only by a value outside the three enumerators.
  return 0;
}

void RelayPoolEditW::stepUltra(UltraField field, int delta) {
  const Stepper bounds = field == UltraField::poolSize   ? kPoolSize
                         : field == UltraField::leadDays ? kLeadDays
                                                         : kGraceHours;
  // A reference to the member itself, so the assignment below changes the stored setting.
  int64_t& value = field == UltraField::poolSize   ? ultraPoolSize_
                   : field == UltraField::leadDays ? ultraLeadDays_
                                                   : ultraGraceHours_;
  const int64_t next = value + delta;
  // The step is refused, not clamped. The buttons are disabled at the bounds as well, but clicks
  // are queued: two quick minus clicks at pool size 3 both get through, the first gives 2 and the
  // second would give 1 and is dropped here.
  if (next < bounds.minimum || next > bounds.maximum) return;
  value = next;
  redraw();
}

void RelayPoolEditW::toggleOrderHint() {
  showOrderHint_ = !showOrderHint_;
  redraw();
}

// Compares with the stored list, not with the order the editor opened with. If reconciling added a
// member or removed an entry at opening, this is true before the user touches anything, and a save
// then writes the reconciled list. A new pool has nothing to compare with and gives false.
bool RelayPoolEditW::relayOrderChanged() const {
  if (!isEditMode_ || !pool_ || !pool_->relayPoolData) return false;
  const RelayPoolData& data = *pool_->relayPoolData;
  const std::vector<int64_t>& stored =
      data.relayModeData && data.relayModeData->relayDbIdPriorityList
          ? *data.relayModeData->relayDbIdPriorityList
          : data.relayDbIdList;
  return !listsEqual(relayDbIds_, stored);
}

QString RelayPoolEditW::trimmedName() const { return form_.getValue(0).trimmed(); }

RelayPoolData RelayPoolEditW::createPayload() const {
  RelayPoolData pool(-1, trimmedName().toStdString(), selectedMode_);
  RelayPoolModeData modeData;
  if (selectedMode_ == RelayMode::orchUltra) {
    // Without a choice the record gets the kNoOrchestrator marker. buttonPressedSave() refuses
    // that case, but this method can also be called on its own.
    OrchUltraModeData ultra(selectedOrchestratorDbid_.value_or(OrchUltraModeData::kNoOrchestrator));
    ultra.targetPoolSize = ultraPoolSize_;
    ultra.rotationLeadDays = ultraLeadDays_;
    ultra.destroyGracePeriodHours = ultraGraceHours_;
    modeData.orchUltra = ultra;
  } else {
    // Both lists get the same ids in the same order. In Ultra mode neither is filled, even if
    // relays were picked before the mode was switched.
    modeData.relayDbIdPriorityList = relayDbIds_;
    pool.relayDbIdList = relayDbIds_;
  }
  pool.relayModeData = modeData;
  return pool;
}

// Needs pool_ with a record, since it is dereferenced without a check. The result is a changed
// copy; the opened pool itself isn't modified.
RelayPoolData RelayPoolEditW::updatePayload() const {
  const RelayPoolData& data = *pool_->relayPoolData;
  std::optional<RelayPoolModeData> modeData;
  if (selectedMode_ == RelayMode::orchUltra) {
    const OrchUltraModeData* kept = rpeUltra(pool_);
    // Starts from the stored Ultra settings and overwrites only what the editor shows, so their
    // other fields are carried over. A pool that had none gets a fresh record.
    OrchUltraModeData ultra = kept ? *kept
                                   : OrchUltraModeData(selectedOrchestratorDbid_.value_or(
                                         OrchUltraModeData::kNoOrchestrator));
    if (selectedOrchestratorDbid_) ultra.orchestratorDbid = *selectedOrchestratorDbid_;
    ultra.targetPoolSize = ultraPoolSize_;
    ultra.rotationLeadDays = ultraLeadDays_;
    ultra.destroyGracePeriodHours = ultraGraceHours_;
    modeData = RelayPoolModeData();
    modeData->orchUltra = ultra;
  } else if (relayOrderChanged()) {
    modeData = RelayPoolModeData();
    modeData->relayDbIdPriorityList = relayDbIds_;
    if (data.relayModeData) modeData->relayPriorityIdList = data.relayModeData->relayPriorityIdList;
  }
  RelayPoolDataChanges changes;
  changes.name = trimmedName().toStdString();
  changes.relayMode = selectedMode_;
  changes.relayDbIdList = relayDbIds_;
  if (modeData) changes.relayModeData = *modeData;
  return data.copyWith(changes);
}

void RelayPoolEditW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

QCoro::Task<void> RelayPoolEditW::buttonPressedSave() {
  // Makes a second click during a save, or one after closing, do nothing.
  if (isSaving_ || closed_) co_return;
  if (!form_.validateAll()) co_return;
  if (selectedMode_ == RelayMode::orchUltra && !selectedOrchestratorDbid_) {
    GlobalUIAlert::showError(QStringLiteral("Select an orchestrator for Ultra mode"));
    co_return;
  }
  // Only a new pool must have a relay. An existing one may be saved with an empty list, and an
  // Ultra pool needs an orchestrator instead.
  if (!isEditMode_ && relayDbIds_.empty() && selectedMode_ != RelayMode::orchUltra) {
    GlobalUIAlert::showError(QStringLiteral("Add a relay to the pool"));
    co_return;
  }
  // Taken before the first suspension, because the editor may be destroyed while the action runs
  // and `this` then can't be tested.
  QPointer<RelayPoolEditW> self(this);
  isSaving_ = true;
  redraw();
  try {
    // Edit mode without a pool has nothing to update, so it creates one.
    if (!isEditMode_ || !pool_)
      co_await addRelayPool();
    else
      co_await updateRelayPool();
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[RPEAT] Error in save: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Error saving relay pool"));
  }
  // A refused save also gets here, because the two helpers report it and return normally. Clearing
  // isSaving_ then makes the controls usable again with the input intact. After a close nothing is
  // left to redraw.
  if (!self || self->closed_) co_return;
  self->isSaving_ = false;
  self->redraw();
}

QCoro::Task<void> RelayPoolEditW::addRelayPool() {
  QPointer<RelayPoolEditW> self(this);
  // The mode and the actions are copied before the await, so the code after it needs no member of
  // an editor that may be gone. The payload is likewise built before the action starts.
  const bool ultra = selectedMode_ == RelayMode::orchUltra;
  const auto actions = actions_;
  const std::shared_ptr<RelayPoolUI> created = co_await actions.addRelayPool(createPayload());
  if (!created) {
    GlobalUIAlert::showError(QStringLiteral("Failed to create relay pool"));
    co_return;
  }
  GlobalUIAlert::showSuccess(QStringLiteral("Relay pool created successfully"));
  // Comes after the creation because it needs the dbid of the returned record. It doesn't depend
  // on the editor still being open, and an unset action is skipped.
  if (ultra && actions.triggerOrchUltraReconcile)
    actions.triggerOrchUltraReconcile(created->relayPoolData->dbid);
  if (self && !self->closed_) self->closeSheet();
}

QCoro::Task<void> RelayPoolEditW::updateRelayPool() {
  QPointer<RelayPoolEditW> self(this);
  // The copy keeps the callable alive in this coroutine's frame until its task ends, even if the
  // editor is destroyed meanwhile.
  const auto actions = actions_;
  const bool stored = co_await actions.updateRelayPool(updatePayload());
  if (!stored) {
    GlobalUIAlert::showError(QStringLiteral("Failed to update relay pool"));
    co_return;
  }
  GlobalUIAlert::showSuccess(QStringLiteral("Relay pool updated successfully"));
  if (self && !self->closed_) self->closeSheet();
}

void RelayPoolEditW::redraw() {
  // redraw() can run inside a signal of a control it replaces, as with the order hint button, so
  // the old sections are deleted only once control is back in the event loop. They are hidden at
  // once because they stay in the layout until then and would show beside the new ones.
  if (dynamic_) {
    dynamic_->hide();
    dynamic_->deleteLater();
  }
  // Created without a parent; adding it to the form body's layout below gives it one and with it
  // an owner.
  dynamic_ = new QWidget;
  dynamic_->setObjectName(QStringLiteral("RelayPoolEditSections"));
  auto* v = new QVBoxLayout(dynamic_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  v->addWidget(modeChoice());
  v->addWidget(selectedMode_ == RelayMode::orchUltra ? ultraSection() : relaySection());
  static_cast<QVBoxLayout*>(formBody_->layout())->addWidget(dynamic_);
  // The sections are new on each redraw and know nothing of a running save, so the busy state is
  // applied after they are in place. The form's own inputs outlive redraws and are switched both
  // ways here.
  relaySheetBusy(formBody_, isSaving_);
  for (QWidget* input : form_.widgets()) input->setEnabled(!isSaving_);

  // Save starts from a button in this row and redraws before its first await, so the clicked
  // button must survive until its handler returns.
  if (actionRow_) {
    actionRow_->hide();
    actionRow_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPointer<RelayPoolEditW> self(this);
  actionRow_ = StdWidgetz::sheetActionButtons(
      this, isSaving_,
      [self] {
        if (self) self->closeSheet();
      },
      [self] {
        if (self) startDetached(self->buttonPressedSave(), {});
      },
      relayIcon(isEditMode_ ? RelayIcon::checkMark : RelayIcon::add, cs.onPrimary),
      isEditMode_ ? QStringLiteral("Save") : QStringLiteral("Add"));
  actionRow_->setObjectName(QStringLiteral("RelayPoolEditActions"));
  actionSlot_->layout()->addWidget(actionRow_);
}

QWidget* RelayPoolEditW::modeChoice() {
  auto* box = new QComboBox;
  box->setObjectName(QStringLiteral("RelayPoolMode"));
  const RelayMode modes[] = {RelayMode::single,   RelayMode::mirror, RelayMode::multi,
                             RelayMode::split,    RelayMode::backup, RelayMode::random,
                             RelayMode::orchUltra};
  // The array sets the order shown, while the mode travels as item data. Reordering the entries is
  // therefore harmless, but a mode left out would not be found below and the box would show no
  // selection.
  for (RelayMode mode : modes)
    box->addItem(relayModeLabel(mode), QVariant::fromValue(static_cast<int>(mode)));
  box->setCurrentIndex(box->findData(QVariant::fromValue(static_cast<int>(selectedMode_))));
  QPointer<RelayPoolEditW> self(this);
  // `activated` fires on user picks only, so setting the index above doesn't trigger it. The mode
  // is read from the box right away because the box may be gone when the queued step runs.
  connect(box, &QComboBox::activated, this, [self, box](int index) {
    if (!self || index < 0) return;
    const auto mode = static_cast<RelayMode>(box->itemData(index).toInt());
    rpeLater(self, [mode](RelayPoolEditW& w) { w.selectMode(mode); });
  });
  return box;
}

QWidget* RelayPoolEditW::relaySection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("RelayPoolEditRelays"));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(rpeText(QStringLiteral("Current Relays (%1)").arg(relayDbIds_.size()), this, 15,
                            700, cs.onSurface));
  auto* info = new QToolButton;
  info->setObjectName(QStringLiteral("relay-order-info"));
  info->setAutoRaise(true);
  info->setIcon(relayIcon(RelayIcon::info, showOrderHint_ ? cs.primary : cs.onSurfaceVariant));
  QPointer<RelayPoolEditW> self(this);
  // Called directly, not through rpeLater: redraw() defers deleting this button, so it outlives
  // the signal.
  connect(info, &QToolButton::clicked, this, [self] {
    if (self) self->toggleOrderHint();
  });
  header->addWidget(info);
  header->addStretch(1);
  v->addLayout(header);
  if (showOrderHint_) {
    auto* hint = rpeText(QStringLiteral("Relays are ordered by priority — drag to reorder"), this,
                         12, 400, cs.onSurfaceVariant);
    hint->setObjectName(QStringLiteral("relay-order-hint"));
    v->addWidget(hint);
  }
  v->addWidget(relayList());
  v->addWidget(addRelayControl());
  return section;
}

QWidget* RelayPoolEditW::relayList() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  if (relayDbIds_.empty()) {
    auto* none = new QWidget;
    none->setObjectName(QStringLiteral("relay-list-empty"));
    auto* h = new QHBoxLayout(none);
    h->setContentsMargins(0, 4, 0, 4);
    auto* icon = new QLabel;
    icon->setPixmap(relayIconPixmap(RelayIcon::errorOutline, cs.error, 20));
    h->addWidget(icon);
    h->addWidget(rpeText(QStringLiteral("No relays assigned"), this, 14, 400, cs.onSurface), 1);
    return none;
  }
  QPointer<RelayPoolEditW> self(this);
  auto* list = new RpeDropList([self](int from, int to) {
    if (self) self->dropRelay(from, to);
  });
  list->setObjectName(QStringLiteral("RelayPoolEditList"));
  // The rule names the object, so the border applies to the frame alone. A bare border rule would
  // also reach the labels inside.
  list->setStyleSheet(QStringLiteral("#RelayPoolEditList { border: 1px solid %1; border-radius: "
                                     "8px; }")
                          .arg(cs.outlineVariant.name()));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(10, 4, 6, 4);
  rows->setSpacing(0);
  ConnectionStateUI& model = AppState::instance().connectionState;
  for (size_t i = 0; i < relayDbIds_.size(); ++i) {
    const int64_t dbid = relayDbIds_[i];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("relay_%1").arg(dbid));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    const auto relay = model.getRelayById(dbid);
    // A relay the app doesn't know gets neither a remove button nor a handle. Its id stays in
    // relayDbIds_ and in the saved lists, and other rows can still be dropped around it.
    if (!relay || !relay->relayData) {
      h->addWidget(rpeText(QStringLiteral("Relay %1 not found").arg(dbid), this, 14, 400,
                           cs.onSurfaceVariant),
                   1);
    } else {
      auto* texts = new QVBoxLayout;
      texts->setSpacing(1);
      texts->addWidget(
          rpeText(QString::fromStdString(relay->relayData->name), this, 14, 500, cs.onSurface));
      texts->addWidget(rpeText(QString::fromStdString(relay->relayData->host) + QLatin1Char(':') +
                                   QString::number(relay->relayData->port),
                               this, 12, 400, cs.onSurfaceVariant));
      h->addLayout(texts, 1);
      auto* remove = new QToolButton;
      remove->setObjectName(QStringLiteral("relay-remove"));
      remove->setAutoRaise(true);
      remove->setIcon(relayIcon(RelayIcon::close, cs.error));
      remove->setToolTip(QStringLiteral("Remove relay"));
      // Identifies the relay by dbid and not by row, so a queued removal still hits the right one
      // if the order has changed in between.
      connect(remove, &QToolButton::clicked, this, [self, dbid] {
        rpeLater(self, [dbid](RelayPoolEditW& w) { w.removeRelayFromPool(dbid); });
      });
      h->addWidget(remove);
      h->addWidget(new RpeHandle(static_cast<int>(i), cs.onSurfaceVariant));
    }
    rows->addWidget(row);
    list->rows.push_back(row);
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  scroll->setMaximumHeight(350);
  // Short lists take just their own height and long ones scroll: a hint of 120 gives a minimum of
  // 122, and a hint of 500 is held at 350.
  scroll->setMinimumHeight(std::min(350, list->sizeHint().height() + 2));
  return scroll;
}

QWidget* RelayPoolEditW::addRelayControl() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* control = new QWidget;
  control->setObjectName(QStringLiteral("RelayPoolAddRelay"));
  auto* v = new QVBoxLayout(control);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(4);
  v->addWidget(rpeText(QStringLiteral("Add Relay to Pool"), this, 13, 600, cs.onSurface));
  auto* h = new QHBoxLayout;
  auto* choice = new QComboBox;
  choice->setObjectName(QStringLiteral("RelayPoolAddRelayChoice"));
  for (const auto& relay : AppState::instance().connectionState.relayStatesAB()) {
    const int64_t dbid = relay->relayData->dbid;
    // Relays already in the pool aren't offered, so a removed relay turns up here again after the
    // redraw.
    if (std::find(relayDbIds_.begin(), relayDbIds_.end(), dbid) != relayDbIds_.end()) continue;
    choice->addItem(QString::fromStdString(relay->relayData->name) + QStringLiteral("  —  ") +
                        QString::fromStdString(relay->relayData->host) + QLatin1Char(':') +
                        QString::number(relay->relayData->port),
                    QVariant::fromValue<qlonglong>(dbid));
  }
  const bool any = choice->count() > 0;
  choice->setPlaceholderText(any ? QStringLiteral("Select relay")
                                 : QStringLiteral("All relays assigned"));
  choice->setEnabled(any);
  // Set explicitly even without a choice: a combo box selects its first entry when filled, and
  // only index -1 shows the placeholder.
  choice->setCurrentIndex(
      selectedRelayDbid_ ? choice->findData(QVariant::fromValue<qlonglong>(*selectedRelayDbid_))
                         : -1);
  QPointer<RelayPoolEditW> self(this);
  connect(choice, &QComboBox::activated, this, [self, choice](int index) {
    if (!self || index < 0) return;
    const int64_t dbid = choice->itemData(index).toLongLong();
    rpeLater(self, [dbid](RelayPoolEditW& w) { w.selectRelay(dbid); });
  });
  h->addWidget(choice, 1);
  auto* add = new QToolButton;
  add->setObjectName(QStringLiteral("relay-add"));
  add->setAutoRaise(true);
  add->setToolTip(QStringLiteral("Add relay"));
  add->setEnabled(selectedRelayDbid_.has_value());
  add->setIcon(
      relayIcon(RelayIcon::plusCircle, selectedRelayDbid_ ? cs.primary : cs.onSurfaceVariant));
  connect(add, &QToolButton::clicked, this,
          [self] { rpeLater(self, [](RelayPoolEditW& w) { w.addSelectedRelay(); }); });
  h->addWidget(add);
  v->addLayout(h);
  return control;
}

QWidget* RelayPoolEditW::ultraSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("RelayPoolEditUltra"));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* info = new QFrame;
  info->setObjectName(QStringLiteral("UltraInfo"));
  info->setStyleSheet(QStringLiteral("#UltraInfo { background: %1; border-radius: 8px; }")
                          .arg(withOpacity(cs.primaryContainer, 0.35).name(QColor::HexArgb)));
  auto* ib = new QHBoxLayout(info);
  ib->setContentsMargins(10, 8, 10, 8);
  ib->addWidget(rpeText(QStringLiteral("Ultra mode provisions a warm batch of ephemeral relays and "
                                       "rotates them automatically. Configure the orchestrator "
                                       "and rotation policy below."),
                        this, 12, 400, cs.onSurface));
  v->addWidget(info);
  v->addWidget(rpeText(QStringLiteral("Orchestrator"), this, 13, 600, cs.onSurface));

  auto orchestrators = AppState::instance().connectionState.orchestrators();
  // Sorted by name for display, with equal names left in the order they came.
  std::stable_sort(orchestrators.begin(), orchestrators.end(),
                   [](const auto& a, const auto& b) { return a->name < b->name; });
  const bool none = !selectedOrchestratorDbid_;
  // Together with `none` this gives three cases: nothing chosen, a chosen orchestrator that is
  // listed, and a chosen one that is not. The first and last get the error frame and, below it,
  // different notes.
  const bool known = selectedOrchestratorDbid_ &&
                     std::any_of(orchestrators.begin(), orchestrators.end(), [&](const auto& o) {
                       return o->dbid == *selectedOrchestratorDbid_;
                     });
  const bool errorFrame = none || !known;
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("UltraOrchFrame"));
  frame->setProperty("errorFrame", errorFrame);
  frame->setStyleSheet(QStringLiteral("#UltraOrchFrame { border: 1px solid %1; border-radius: "
                                      "8px; }")
                           .arg((errorFrame ? cs.error : cs.outline).name()));
  auto* fb = new QHBoxLayout(frame);
  fb->setContentsMargins(8, 4, 8, 4);
  // With a saved but missing orchestrator the box is still built, even if it holds only the entry
  // for the missing one.
  if (orchestrators.empty() && !selectedOrchestratorDbid_) {
    auto* empty = rpeText(QStringLiteral("No orchestrators configured — add one first"), this, 13,
                          400, cs.error);
    empty->setObjectName(QStringLiteral("UltraNoOrchestrators"));
    fb->addWidget(empty);
  } else {
    auto* choice = new QComboBox;
    choice->setObjectName(QStringLiteral("UltraOrchChoice"));
    // Carries the missing orchestrator's dbid as its data, so the lookup below finds it and shows
    // it as the current entry. Without it the box would appear with no selection.
    if (selectedOrchestratorDbid_ && !known)
      choice->addItem(kMissingOrchestratorEntry,
                      QVariant::fromValue<qlonglong>(*selectedOrchestratorDbid_));
    for (const auto& o : orchestrators) {
      QString text = QString::fromStdString(o->name);
      if (o->alias && !o->alias->empty())
        text += QStringLiteral("  (") + QString::fromStdString(*o->alias) + QLatin1Char(')');
      choice->addItem(text, QVariant::fromValue<qlonglong>(o->dbid));
    }
    // With none chosen the first entry shows, though nothing is chosen until a pick.
    choice->setCurrentIndex(
        none ? 0 : choice->findData(QVariant::fromValue<qlonglong>(*selectedOrchestratorDbid_)));
    QPointer<RelayPoolEditW> self(this);
    // `activated` also fires when the entry already showing is picked. That matters with nothing
    // chosen: the first entry is on display, and picking it must still count as a choice.
    connect(choice, &QComboBox::activated, this, [self, choice](int index) {
      if (!self || index < 0) return;
      const int64_t dbid = choice->itemData(index).toLongLong();
      rpeLater(self, [dbid](RelayPoolEditW& w) { w.selectOrchestrator(dbid); });
    });
    fb->addWidget(choice, 1);
  }
  v->addWidget(frame);
  if (none && !orchestrators.empty()) {
    auto* note = rpeText(QStringLiteral("Please select an orchestrator"), this, 12, 400, cs.error);
    note->setObjectName(QStringLiteral("UltraSelectNote"));
    v->addWidget(note);
  }
  // If dbid 7 is saved and only 3 and 4 are listed, the note asks to choose another; if none are
  // listed, it asks to add one first.
  if (!none && !known) {
    // The saved orchestrator was deleted: say what is missing and what to do, never its number.
    auto* note = rpeText(orchestrators.empty() ? kMissingOrchestratorAddNote
                                               : kMissingOrchestratorChooseNote,
                         this, 12, 400, cs.error);
    note->setObjectName(QStringLiteral("UltraMissingNote"));
    v->addWidget(note);
  }
  v->addSpacing(4);
  v->addWidget(rpeText(QStringLiteral("Rotation Policy"), this, 13, 600, cs.onSurface));
  v->addWidget(stepperRow(UltraField::poolSize, QStringLiteral("Pool size (relays)"),
                          QStringLiteral("Total warm relays including active")));
  v->addWidget(stepperRow(UltraField::leadDays, QStringLiteral("Rotation lead time (days)"),
                          QStringLiteral("Days before window closes to start rotation")));
  v->addWidget(stepperRow(UltraField::graceHours, QStringLiteral("Destroy grace period (hours)"),
                          QStringLiteral("Hours after expiry before destroying old relays")));
  return section;
}

QWidget* RelayPoolEditW::stepperRow(UltraField field, const QString& label, const QString& help) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const Stepper bounds = field == UltraField::poolSize   ? kPoolSize
                         : field == UltraField::leadDays ? kLeadDays
                                                         : kGraceHours;
  const int64_t value = ultraValue(field);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("UltraStepper_%1").arg(static_cast<int>(field)));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(rpeText(label, this, 13, 500, cs.onSurface));
  auto* h = new QHBoxLayout;
  QPointer<RelayPoolEditW> self(this);
  // Captures by reference because it is called only within this method. The click handler inside
  // outlives the method and so copies what it needs.
  const auto button = [&](const QString& text, bool enabled, int delta) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setObjectName(delta < 0 ? QStringLiteral("minus") : QStringLiteral("plus"));
    b->setEnabled(enabled);
    if (!enabled) {
      auto* fade = new QGraphicsOpacityEffect(b);
      fade->setOpacity(0.3);
      b->setGraphicsEffect(fade);
    }
    connect(b, &QToolButton::clicked, this, [self, field, delta] {
      rpeLater(self, [field, delta](RelayPoolEditW& w) { w.stepUltra(field, delta); });
    });
    return b;
  };
  // Enabled by the same bounds that stepUltra() checks: at pool size 2 minus is disabled, and at
  // the maximum plus is.
  h->addWidget(button(QStringLiteral("\u2212"), value > bounds.minimum, -1));
  auto* shown = rpeText(QString::number(value), this, 15, 700, cs.onSurface);
  shown->setObjectName(QStringLiteral("value"));
  shown->setAlignment(Qt::AlignCenter);
  shown->setMinimumWidth(40);
  h->addWidget(shown);
  h->addWidget(button(QStringLiteral("+"), value < bounds.maximum, +1));
  h->addStretch(1);
  v->addLayout(h);
  v->addWidget(rpeText(help, this, 11, 400, cs.onSurfaceVariant));
  return box;
}
