/*
 * Shows what deleting a relay pool would affect and prepares the deletion. The constructor
 * collects the dbids of the channels assigned to the pool, and the counts, the checkbox and the
 * deletion all work from that one list. redraw rebuilds the content from the current state, so a
 * change to deleteChannels_ or busy_ becomes visible only when it is called. handleDelete packs
 * the calls and their texts into a SheetDeletion and leaves running them to runSheetDeletion,
 * which gets the sheet's flags and redraw through a view.
 */
#include "app/dialogs/relay_pool_delete_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/dialogs/sheet_deletion.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

// Plain text keeps a pool name that contains markup from being rendered as such. `style` is a
// copy, so making it bold does not change the caller's.
QLabel* rpdsLabel(const QString& text, TextStyle style, bool bold = false) {
  if (bold) style.weight = 700;
  auto* label = MyText::label(text, style);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Only a count of exactly 1 drops the "s": 0 gives "0 relays", 1 gives "1 relay" and 2 gives "2
// relays".
QString rpdsPlural(int count, const QString& word) {
  return QStringLiteral("%1 %2%3").arg(count).arg(word,
                                                  count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

RelayPoolDeleteActions RelayPoolDeleteActions::app() {
  // On this device only: not for everyone, and no leave notice to the members.
  return {[](int64_t dbid) { return AppActionsUI::deleteChannel(dbid, false, false); },
          [](std::shared_ptr<RelayPoolUI> pool) {
            return AppActionsUI::deleteRelayPool(std::move(pool));
          }};
}

RelayPoolDeleteSheetW::RelayPoolDeleteSheetW(std::shared_ptr<RelayPoolUI> pool,
                                             std::function<void()> onClose,
                                             RelayPoolDeleteActions actions, QWidget* parent)
    : QWidget(parent),
      pool_(std::move(pool)),
      onClose_(std::move(onClose)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("RelayPoolDeleteSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  // `pool` must be set and carry its relayPoolData: both are dereferenced here without a check,
  // and again by the counts and the card.
  const int64_t dbid = pool_->relayPoolData->dbid;
  // Keeps dbids rather than the channel objects. A channel assigned to the pool after this loop is
  // neither counted nor deleted by this sheet.
  for (const auto& channel : AppState::instance().connectionState.channelStates())
    if (channel->relayPoolID == dbid) assignedChannelDbids_.push_back(channel->dbid);
  redraw();
}

QCoro::Task<void> RelayPoolDeleteSheetW::show(QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
  co_await StyledSheetContainer::show(context, new RelayPoolDeleteSheetW(std::move(pool), nullptr));
}

// Read from the pool at each call, so it can change between redraws, unlike channelCount(), which
// comes from the list fixed in the constructor.
int RelayPoolDeleteSheetW::relayCount() const {
  return static_cast<int>(pool_->relayPoolData->relayDbIdList.size());
}

QString RelayPoolDeleteSheetW::relayCountText() const {
  return rpdsPlural(relayCount(), QStringLiteral("relay"));
}

QString RelayPoolDeleteSheetW::channelCountText() const {
  return rpdsPlural(channelCount(), QStringLiteral("channel"));
}

QString RelayPoolDeleteSheetW::checkboxTitle() const {
  return QStringLiteral("Also delete ") + channelCountText() +
         QStringLiteral(" assigned to this pool");
}

// Ignored while busy because handleDelete has already read the flag; a change now would show a
// tick that the running deletion does not follow.
void RelayPoolDeleteSheetW::setDeleteChannels(bool on) {
  if (busy_) return;
  deleteChannels_ = on;
  redraw();
}

void RelayPoolDeleteSheetW::redraw() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // Has to come first, as it supplies the column that everything below is added to; endDeleteSheet
  // finishes the same frame at the end.
  const DeleteSheetFrame frame = beginDeleteSheet(
      this, content_, QStringLiteral("Delete Relay Pool"), QStringLiteral("RelayPoolDeleteBody"));
  QVBoxLayout* b = frame.bodyColumn;

  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("RelayPoolDeleteInfoCard"));
  // The selector names the card's object name, so the border is drawn on the card alone and not on
  // the labels inside it.
  card->setStyleSheet(QStringLiteral("#RelayPoolDeleteInfoCard { border: 1px solid %1; "
                                     "border-radius: 12px; }")
                          .arg(cs.outlineVariant.name()));
  auto* ch = new QHBoxLayout(card);
  ch->setContentsMargins(12, 10, 12, 10);
  auto* hub = new QLabel;
  hub->setPixmap(relayIconPixmap(RelayIcon::hub, cs.primary, 28));
  ch->addWidget(hub, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(
      rpdsLabel(QString::fromStdString(pool_->relayPoolData->name), MyText::body3(this), true));
  auto* counts = new QHBoxLayout;
  TextStyle countStyle = MyText::subtitle(this);
  countStyle.color = cs.onSurfaceVariant;
  auto* antenna = new QLabel;
  antenna->setPixmap(relayIconPixmap(RelayIcon::antenna, cs.onSurfaceVariant, 16));
  counts->addWidget(antenna);
  auto* relays = rpdsLabel(relayCountText(), countStyle);
  relays->setObjectName(QStringLiteral("pool-delete-relays"));
  counts->addWidget(relays);
  counts->addSpacing(12);
  auto* bubble = new QLabel;
  bubble->setPixmap(relayIconPixmap(RelayIcon::person, cs.onSurfaceVariant, 16));
  counts->addWidget(bubble);
  TextStyle channelStyle = countStyle;
  // The channel count turns to the error colour only when channels would be affected; "0 channels"
  // keeps the muted colour of the relay count.
  if (channelCount() > 0) channelStyle.color = cs.error;
  auto* channels = rpdsLabel(channelCountText(), channelStyle);
  channels->setObjectName(QStringLiteral("pool-delete-channels"));
  channels->setProperty("textColor", channelStyle.color);
  counts->addWidget(channels);
  counts->addStretch(1);
  texts->addLayout(counts);
  ch->addLayout(texts, 1);
  b->addWidget(card);

  TextStyle noteStyle = MyText::subtitle(this);
  noteStyle.color = cs.onSurfaceVariant;
  b->addWidget(
      deleteSheetNote(this, QStringLiteral("The relays inside this pool will NOT be deleted.")));

  // The checkbox is offered only when there is something to delete. With an empty list
  // deleteChannels_ has no effect, since handleDelete then adds no dependents.
  if (channelCount() > 0) {
    b->addWidget(deleteSheetDivider(this, QStringLiteral("Optional")));
    b->addWidget(
        deleteSheetOption(this, QStringLiteral("DeleteChannelsOption"), checkboxTitle(),
                          QStringLiteral("If not deleted, those channels will become read-only"),
                          deleteChannels_, true, [this](bool on) { setDeleteChannels(on); }));
  } else {
    auto* none = rpdsLabel(QStringLiteral("No channels are assigned to this pool."), noteStyle);
    none->setObjectName(QStringLiteral("pool-delete-no-channels"));
    b->addWidget(none);
  }
  endDeleteSheet(this, frame, busy_);
}

void RelayPoolDeleteSheetW::closeSheet() { closeRelaySheet(this, closed_, onClose_); }

QCoro::Task<void> RelayPoolDeleteSheetW::handleDelete() {
  // This is a plain function that returns a task, not a coroutine, so even a refused call must
  // hand one back. The empty deletion carries no call to make.
  if (busy_ || closed_) return runSheetDeletion({}, {});
  // The lambdas below capture these copies and not `this`, so they stay valid if the sheet is
  // deleted while the deletion is under way.
  const auto actions = actions_;
  const auto pool = pool_;
  SheetDeletion deletion;
  if (deleteChannels_) {
    // Each entry only stores how to start one channel's deletion; nothing is sent in this loop.
    // With two assigned channels and the box ticked there are two dependents besides the pool
    // itself, and with the box clear there are none.
    for (int64_t channel : assignedChannelDbids_)
      deletion.dependents.push_back([actions, channel] { return actions.deleteChannel(channel); });
  }
  deletion.record = [actions, pool] { return actions.deleteRelayPool(pool); };
  deletion.deletedText = QStringLiteral("Relay pool deleted");
  deletion.failedText = QStringLiteral("Failed to delete relay pool");
  deletion.errorText = [](const QString& error) {
    return QStringLiteral("Error deleting relay pool: ") + error;
  };
  deletion.logTag = "[RelayPoolDeleteSheetW]";
  // busy_ is not set in this method; the view gives the runner both flags and the redraw that
  // makes a change to them visible.
  return runSheetDeletion(sheetDeletionView(this, closed_, busy_, &RelayPoolDeleteSheetW::redraw),
                          std::move(deletion));
}
