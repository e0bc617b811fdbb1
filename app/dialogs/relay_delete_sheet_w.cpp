/*
 * Lets the user confirm the deletion of one relay and choose whether pools and channels that
 * depend on it go too. The constructor works out the affected pools first, then draws; the titles,
 * the options and the deletion itself all read that one list. The user's choices go through the
 * setters, which rebuild the content with redraw(), while model notices go through followModel(),
 * which changes existing widgets. handleDelete() turns the choices into an ordered list of steps
 * and hands it to the shared deletion run together with the sheet's closed and busy state.
 */
#include "app/dialogs/relay_delete_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/sheet_deletion.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

QLabel* rdsLabel(const QString& text, TextStyle style, bool bold = false) {
  if (bold) style.weight = 700;
  auto* label = MyText::label(text, style);
  label->setWordWrap(true);
  return label;
}

// A set makes the membership test for each channel cheap and drops repeated dbids.
std::set<int64_t> rdsPoolDbids(const std::vector<std::shared_ptr<RelayPoolUI>>& pools) {
  std::set<int64_t> out;
  for (const auto& pool : pools) out.insert(pool->relayPoolData->dbid);
  return out;
}

// The model's chat spaces in the given pools, ascending by dbid.
std::vector<int64_t> rdsChannelsOf(const std::set<int64_t>& pools) {
  std::vector<int64_t> out;
  for (const auto& channel : ConnectionStateUI::instance().channelStates())
    if (pools.count(channel->relayPoolID)) out.push_back(channel->dbid);
  std::sort(out.begin(), out.end());
  // unique() removes only neighbouring equals, so the sort has to come first: 7, 3, 7 becomes 3,
  // 7, 7 and then 3, 7. Each channel thus gets a single deletion step.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

RelayDeleteActions RelayDeleteActions::app() {
  return {[](int64_t dbid) { return AppActionsUI::deleteChannel(dbid); },
          [](std::shared_ptr<RelayPoolUI> pool) {
            return AppActionsUI::deleteRelayPool(std::move(pool));
          },
          [](std::shared_ptr<RelayStateUI> relay) {
            return AppActionsUI::deleteRelay(std::move(relay));
          }};
}

RelayDeleteSheetW::RelayDeleteSheetW(std::shared_ptr<RelayStateUI> relay,
                                     std::function<void()> onClose, RelayDeleteActions actions,
                                     QWidget* parent)
    : QWidget(parent),
      relay_(std::move(relay)),
      onClose_(std::move(onClose)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("RelayDeleteSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  // This has to come before redraw(), whose titles, subtitles and option states are taken from
  // affectedPools_.
  computeAffectedPools();
  redraw();
  // The model's notices come up to every 300 ms while background work runs: they update the
  // rows in place, so a press on a box or button is never cut off by a rebuild.
  notifyConnection_ = connect(&AppState::instance().appStateNotify, &AppStateNotify::changed, this,
                              [this] { followModel(); });
}

// Cutting the connection first means no notice can reach followModel() while the rows it writes to
// are being destroyed.
RelayDeleteSheetW::~RelayDeleteSheetW() { disconnect(notifyConnection_); }

QCoro::Task<void> RelayDeleteSheetW::show(QWidget* context, std::shared_ptr<RelayStateUI> relay) {
  co_await StyledSheetContainer::show(context, new RelayDeleteSheetW(std::move(relay), nullptr));
}

// Appends to affectedPools_ without clearing it, so it must run once per sheet; a second run would
// list each pool twice. Null map entries are skipped.
void RelayDeleteSheetW::computeAffectedPools() {
  auto& model = ConnectionStateUI::instance();
  const int64_t dbid = relay_->relayData->dbid;
  auto& log = Qlog::log();
  log.debug("[RelayDeleteSheet] relay dbid=" + std::to_string(dbid) +
            " isConnected=" + (relay_->isConnected() ? "true" : "false"));
  log.debug("[RelayDeleteSheet] total pools in map: " +
            std::to_string(model.relayPoolMap().size()));
  for (const auto& [poolDbid, pool] : model.relayPoolMap().entries()) {
    if (!pool) continue;
    const auto& list = pool->relayPoolData->relayDbIdList;
    std::string ids;
    for (size_t i = 0; i < list.size(); ++i) ids += (i ? ", " : "") + std::to_string(list[i]);
    log.debug("[RelayDeleteSheet]   pool \"" + pool->relayPoolData->name + "\" relayDbIdList=[" +
              ids + "]");
    // A pool counts only if its list holds exactly this relay. For relay 4, a pool with [4] is
    // affected, while [4, 9] keeps a relay and [] was empty already.
    if (list.size() == 1 && list.front() == dbid) affectedPools_.push_back(pool);
  }
  log.debug("[RelayDeleteSheet] affected pools: " + std::to_string(affectedPools_.size()));
}

// Counted anew from the model on each call, against the pools fixed at opening. This is why the
// number in the subtitle and the visibility of the channels option can change while the sheet is
// open.
int RelayDeleteSheetW::channelCount() const {
  const std::set<int64_t> pools = rdsPoolDbids(affectedPools_);
  int count = 0;
  for (const auto& channel : ConnectionStateUI::instance().channelStates())
    if (pools.count(channel->relayPoolID)) ++count;
  return count;
}

void RelayDeleteSheetW::setDeletePools(bool on) {
  if (busy_ || affectedPools_.empty()) return;
  deletePools_ = on;
  // Channels are deleted only along with their pools, so dropping the pools drops this choice as
  // well. Ticking the pools again starts with the channels unticked.
  if (!on) deleteChannels_ = false;
  redraw();
}

void RelayDeleteSheetW::setDeleteChannels(bool on) {
  if (busy_) return;
  deleteChannels_ = on;
  redraw();
}

// Only a count of 1 gives the singular; 0 and 2 both give "pools".
QString RelayDeleteSheetW::poolsTitle() const {
  return QStringLiteral("Delete relay pool%1 that will be empty")
      .arg(affectedPools_.size() == 1 ? QString() : QStringLiteral("s"));
}

QString RelayDeleteSheetW::poolsSubtitle() const {
  if (affectedPools_.empty()) return QStringLiteral("No single-relay pools will become empty.");
  QStringList names;
  for (const auto& pool : affectedPools_)
    names << QLatin1Char('"') + QString::fromStdString(pool->relayPoolData->name) +
                 QLatin1Char('"');
  return names.join(QStringLiteral(", "));
}

QString RelayDeleteSheetW::channelsTitle() const {
  return QStringLiteral("Delete channels with ") + (affectedPools_.size() == 1
                                                        ? QStringLiteral("that relay pool")
                                                        : QStringLiteral("those relay pools"));
}

// The first arg() fills %1 and the second fills %2 with the ending: 1 gives "1 channel", 3 gives
// "3 channels" and 0 gives "0 channels".
QString RelayDeleteSheetW::channelsSubtitle() const {
  const int count = channelCount();
  return QStringLiteral("Permanently removes %1 channel%2 from this device")
      .arg(count)
      .arg(count == 1 ? QString() : QStringLiteral("s"));
}

void RelayDeleteSheetW::paintAntenna() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const QColor iconColor = relay_->isConnected() ? cs.error : cs.onSurfaceVariant;
  // The label carries the colour it was last painted with, so frequent notices do not render the
  // same pixmap again. A new label has no such property, which reads as an invalid QColor and
  // differs from either theme colour, so its first call paints.
  if (antenna_->property("iconColor").value<QColor>() == iconColor) return;
  antenna_->setPixmap(relayIconPixmap(RelayIcon::antenna, iconColor, 28));
  antenna_->setProperty("iconColor", iconColor);
}

// Relies on redraw() having set antenna_ and channelsRow_ to the current widgets. The pool texts
// are left alone because the affected pools do not change after opening.
void RelayDeleteSheetW::followModel() {
  paintAntenna();
  channelsRow_->setVisible(channelsOptionShown());
  // The subtitle is found by object name, which has to stay the name given to the option in
  // redraw() plus "Subtitle"; findChild() returns null when nothing matches, and the result is
  // used directly.
  channelsRow_->findChild<QLabel*>(QStringLiteral("DeleteChannelsOptionSubtitle"))
      ->setText(channelsSubtitle());
}

QWidget* RelayDeleteSheetW::relayInfoCardW() {
  const Theme& t = ThemeFactory::current();
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("RelayDeleteInfoCard"));
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(8, 8, 8, 8);
  antenna_ = new QLabel;
  antenna_->setObjectName(QStringLiteral("RelayDeleteAntenna"));
  // Needs antenna_ to point at the new label already, as paintAntenna() works on the member.
  paintAntenna();
  h->addWidget(antenna_);
  auto* texts = new QVBoxLayout;
  texts->addWidget(
      rdsLabel(QString::fromStdString(relay_->relayData->name), MyText::body3(this), true));
  auto* address = new RelayElidedLabel(QString::fromStdString(relay_->relayData->toStringShort()));
  address->setColor(t.scheme.onSurfaceVariant);
  texts->addWidget(address);
  h->addLayout(texts, 1);
  return card;
}

// Builds the whole body again from the current flags and points antenna_ and channelsRow_ at the
// new widgets, so a pointer to an earlier row must not be kept across a call.
void RelayDeleteSheetW::redraw() {
  const DeleteSheetFrame frame = beginDeleteSheet(this, content_, QStringLiteral("Delete Relay"),
                                                  QStringLiteral("RelayDeleteBody"));
  QVBoxLayout* b = frame.bodyColumn;
  b->addWidget(relayInfoCardW());
  b->addWidget(deleteSheetNote(
      this, QStringLiteral("If connected, the relay will be disconnected before deletion.")));
  b->addWidget(deleteSheetDivider(this, QStringLiteral("Optional")));
  const bool anyAffected = !affectedPools_.empty();
  // With no affected pool both flags passed here are false, in line with setDeletePools(), which
  // ignores a change in that case.
  b->addWidget(deleteSheetOption(this, QStringLiteral("DeletePoolsOption"), poolsTitle(),
                                 poolsSubtitle(), anyAffected && deletePools_, anyAffected,
                                 [this](bool on) { setDeletePools(on); }));
  // Built while hidden too, so that a change of the chat spaces can show it in place.
  channelsRow_ = deleteSheetOption(
      this, QStringLiteral("DeleteChannelsOption"), channelsTitle(), channelsSubtitle(),
      deleteChannels_, true, [this](bool on) { setDeleteChannels(on); }, true);
  channelsRow_->setVisible(channelsOptionShown());
  b->addWidget(channelsRow_);
  endDeleteSheet(this, frame, busy_);
}

void RelayDeleteSheetW::closeSheet() {
  if (closed_) return;
  // Set before the callback or the dismissal runs, so a call that comes back here returns at once
  // and onClose_ runs no more than once.
  closed_ = true;
  if (onClose_)
    onClose_();
  else
    ModalHost::dismiss(this);
}

// This is a plain function that returns the task of runSheetDeletion(), not a coroutine itself. A
// refused press still has to return a task, so it passes an empty view and an empty deletion.
QCoro::Task<void> RelayDeleteSheetW::handleDelete() {
  if (busy_ || closed_) return runSheetDeletion({}, {});
  // The steps below capture these copies and not the sheet, so they stay valid if it is destroyed
  // during the run.
  const auto actions = actions_;
  const auto relay = relay_;
  const auto pools = affectedPools_;
  SheetDeletion deletion;
  // Both flags are needed; deleteChannels_ alone removes nothing. The channels are looked up at
  // this moment, so ones added to an affected pool since opening are included. With channels 11
  // and 8 in the affected pools, the steps are 8, 11, each pool, and last the relay.
  if (deletePools_ && deleteChannels_) {
    for (int64_t channel : rdsChannelsOf(rdsPoolDbids(pools)))
      deletion.dependents.push_back([actions, channel] { return actions.deleteChannel(channel); });
  }
  if (deletePools_) {
    for (const auto& pool : pools)
      deletion.dependents.push_back([actions, pool] { return actions.deleteRelayPool(pool); });
  }
  deletion.record = [actions, relay] { return actions.deleteRelay(relay); };
  deletion.deletedText = QStringLiteral("Relay deleted");
  deletion.failedText = QStringLiteral("Failed to delete relay");
  deletion.errorText = [](const QString& error) {
    return QStringLiteral("Error deleting relay: ") + error;
  };
  deletion.logTag = "[RelayDeleteSheetW]";
  // No code in this class sets busy_; it is handed over here with closed_ and redraw(), and the
  // setters and handleDelete() refuse to act while it is true.
  return runSheetDeletion(sheetDeletionView(this, closed_, busy_, &RelayDeleteSheetW::redraw),
                          std::move(deletion));
}
