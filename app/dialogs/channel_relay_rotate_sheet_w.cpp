/*
 * Shows the current default relay of a chat space, lets the user pick a grace period and runs the
 * rotation. The view is a function of state: redraw() throws the content away and builds it again
 * from the theme, the app state, `selectedGrace_` and `isRotating_`, so whatever changes one of
 * the last two calls redraw() afterwards. handleRotate sets the busy state, awaits `rotate_` and
 * then restores the sheet or closes it. `closed_` marks a sheet that is finished even though its
 * widget may still exist, and handleRotate tests it before starting and after waiting.
 */
#include "app/dialogs/channel_relay_rotate_sheet_w.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_share_w.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/qlog.h"

namespace {

QLabel* crsText(const QString& text, int px, int weight, QColor color) {
  auto* l = MyText::label(text, TextStyle(color, px, weight));
  l->setWordWrap(true);
  return l;
}

// A rotate-right mark: an open circle with an arrow head at its upper end.
QIcon crsRotateIcon(QColor color) {
  return QIcon(kitIconPixmap(color, 18, [](QPainter& p) {
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc starts
    // at 60 degrees and runs 300 clockwise to 120, leaving the gap at the top. With centre (12,
    // 12) and radius 7 its start lies at about (15.5, 5.9), where the two lines of the arrow head
    // meet.
    p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, -300 * 16);
    p.drawLine(QPointF(15.5, 5.9), QPointF(15.5, 1.8));
    p.drawLine(QPointF(15.5, 5.9), QPointF(19.6, 6.4));
  }));
}

}  // namespace

ChannelRelayRotateSheetW::ChannelRelayRotateSheetW(std::shared_ptr<ChannelStateUI> channel,
                                                   std::function<void()> onClose, Rotate rotate,
                                                   QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      onClose_(std::move(onClose)),
      rotate_(std::move(rotate)) {
  setObjectName(QStringLiteral("ChannelRelayRotateSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  // A caller can pass its own rotation; an empty one falls back to the app's action.
  if (!rotate_) {
    rotate_ = [](std::shared_ptr<ChannelStateUI> c, std::chrono::milliseconds grace) {
      return AppActionsUI::rotateOrchRelayForChannel(std::move(c), grace);
    };
  }
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  // Needs the layout made just above, since redraw() adds its content to layout().
  redraw();
  // A change of the app state may bring another default relay or a new orchestrator name, so the
  // content is built again.
  notifyConnection_ = connect(&AppState::instance().appStateNotify, &AppStateNotify::changed, this,
                              [this] { redraw(); });
}

// Qt drops the connection by itself only in QObject's destructor, when this class's members are
// already gone. Cutting it here keeps a late signal from running redraw() on them.
ChannelRelayRotateSheetW::~ChannelRelayRotateSheetW() { disconnect(notifyConnection_); }

QCoro::Task<void> ChannelRelayRotateSheetW::show(QWidget* context,
                                                 std::shared_ptr<ChannelStateUI> channel) {
  co_await StyledSheetContainer::show(context, new ChannelRelayRotateSheetW(std::move(channel)));
}

QString ChannelRelayRotateSheetW::graceText(std::chrono::milliseconds grace) {
  // Cut down to whole hours first; multiples of 24 are then shown as days. 48 hours gives "2
  // days", 36 hours gives "36 hours".
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(grace).count();
  if (hours % 24 == 0) return QStringLiteral("%1 days").arg(hours / 24);
  return QStringLiteral("%1 hours").arg(hours);
}

// Looked up afresh on each call, so a redraw shows the relay that is preferred at that moment.
// Null means there is no pool, the pool has no data, or no relay was chosen from it.
std::shared_ptr<RelayStateUI> ChannelRelayRotateSheetW::currentRelay() const {
  const auto& pool = channel_->relayPoolUI;
  if (!pool || !pool->relayPoolData) return nullptr;
  return AppActionsUI::preferredOrchRelay(*pool->relayPoolData);
}

// Joins the orchestrator's name and the relay's address with a middle dot: orchestrator "A", host
// "h" and port 443 give "A · h:443". Empty without a relay.
QString ChannelRelayRotateSheetW::relaySummary() const {
  const auto relay = currentRelay();
  if (!relay || !relay->relayData) return {};
  const RelayData& data = *relay->relayData;
  const QString address =
      QStringLiteral("%1:%2").arg(QString::fromStdString(data.host)).arg(data.port);
  // A relay refers to its orchestrator by database id. If no loaded orchestrator has that id, the
  // address is shown alone.
  if (data.orch) {
    for (const auto& orch : AppState::instance().connectionState.orchestrators())
      if (orch && orch->dbid == data.orch->orchestratorDbid)
        return QString::fromStdString(orch->name) + QStringLiteral(" \u00B7 ") + address;
  }
  return address;
}

void ChannelRelayRotateSheetW::setSelectedGrace(std::chrono::milliseconds grace) {
  // The choice is frozen during a rotation, so the sheet keeps showing the period that was sent.
  if (isRotating_) return;
  selectedGrace_ = grace;
  // Needed even when the chosen segment is tapped again: a checkable button unchecks itself on the
  // click, and the rebuild checks it again.
  redraw();
}

void ChannelRelayRotateSheetW::closeSheet() { closeChannelSheetOnce(this, closed_, onClose_); }

void ChannelRelayRotateSheetW::redraw() {
  if (content_) {
    // Out of the view at once (lookups no longer find it); freed from the event loop, as the
    // tap that got here may come from inside it.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // The button callbacks below hold the sheet through this guarded pointer and do nothing once it
  // is gone.
  QPointer<ChannelRelayRotateSheetW> self(this);
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  auto* title = crsText(QStringLiteral("Rotate Relay"), 20, 700, cs.onSurface);
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);

  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("rotate-body"));
  auto* b = new QVBoxLayout(body);
  b->setContentsMargins(0, 0, 0, 0);
  b->setSpacing(10);
  auto* banner = new QFrame;
  banner->setObjectName(QStringLiteral("rotate-banner"));
  QColor tint = cs.primary;
  tint.setAlphaF(0.1);
  // The colour is written with its alpha; the default form of name() drops it and would give a
  // solid primary banner instead of a 10% tint.
  banner->setStyleSheet(QStringLiteral("#rotate-banner { background: %1; border-radius: 10px; }")
                            .arg(tint.name(QColor::HexArgb)));
  auto* bh = new QHBoxLayout(banner);
  bh->setContentsMargins(10, 8, 10, 8);
  bh->addWidget(crsText(QStringLiteral("\u2139"), 16, 400, cs.primary), 0, Qt::AlignTop);
  bh->addWidget(crsText(QStringLiteral("A new relay will be provisioned and promoted as the "
                                       "default. The previous relay stays available during grace."),
                        12, 400, cs.onSurface),
                1);
  b->addWidget(banner);

  b->addWidget(crsText(QStringLiteral("Current default relay"), 12, 400, cs.onSurfaceVariant));
  if (const auto relay = currentRelay()) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("rotate-relay-card"));
    card->setStyleSheet(QStringLiteral("#rotate-relay-card { border: 1px solid %1; border-radius:"
                                       " 10px; }")
                            .arg(cs.outlineVariant.name()));
    auto* ch = new QHBoxLayout(card);
    ch->setContentsMargins(10, 8, 10, 8);
    ch->addWidget(crsText(QStringLiteral("\u2601"), 20, 400, cs.primary), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = crsText(QString::fromStdString(relay->relayData->name), 14, 600, cs.onSurface);
    name->setObjectName(QStringLiteral("rotate-relay-name"));
    texts->addWidget(name);
    auto* summary = crsText(relaySummary(), 12, 400, cs.onSurfaceVariant);
    summary->setObjectName(QStringLiteral("rotate-relay-summary"));
    texts->addWidget(summary);
    ch->addLayout(texts, 1);
    b->addWidget(card);
  } else {
    auto* none = crsText(QStringLiteral("No orchestrator relay found"), 14, 500, cs.error);
    none->setObjectName(QStringLiteral("rotate-no-relay"));
    b->addWidget(none);
  }

  b->addWidget(crsText(QStringLiteral("Grace period"), 12, 400, cs.onSurfaceVariant));
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  const std::pair<std::chrono::milliseconds, QString> choices[] = {
      {kTwoDays, QStringLiteral("\u23F2  2 days")}, {kSevenDays, QStringLiteral("\u21BB  7 days")}};
  int position = 0;
  for (const auto& [grace, label] : choices) {
    auto* segment = new QPushButton(label);
    const bool chosen = grace == selectedGrace_;
    // The first character of the grace text tells the segments apart: "2 days" gives "grace-2".
    segment->setObjectName(QStringLiteral("grace-%1").arg(graceText(grace).left(1)));
    segment->setCheckable(true);
    segment->setChecked(chosen);
    // The first segment is rounded on the left and any other on the right, which fits exactly two
    // segments; a third would need a middle shape without rounding.
    const QString radius = position == 0 ? QStringLiteral(
                                               "border-top-left-radius: 18px; "
                                               "border-bottom-left-radius: 18px;")
                                         : QStringLiteral(
                                               "border-top-right-radius: 18px; "
                                               "border-bottom-right-radius: 18px;");
    segment->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; padding: 8px; %2"
                       " background: %3; color: %4; }")
            .arg(cs.outline.name(), radius,
                 chosen ? cs.secondaryContainer.name() : QStringLiteral("transparent"),
                 (chosen ? cs.onSecondaryContainer : cs.onSurface).name()));
    connect(segment, &QPushButton::clicked, this, [self, g = grace] {
      if (self) self->setSelectedGrace(g);
    });
    segments->addWidget(segment, 1);
    ++position;
  }
  b->addLayout(segments);
  // Dims the body and takes the mouse away from it. The action row is outside the body and gets
  // the busy state on its own.
  if (isRotating_) {
    auto* fade = new QGraphicsOpacityEffect(body);
    fade->setOpacity(0.5);
    body->setGraphicsEffect(fade);
    body->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  v->addWidget(body);

  v->addWidget(StdWidgetz::sheetActionButtons(
      this, isRotating_,
      [self] {
        if (self) self->closeSheet();
      },
      [self] {
        if (self) startDetached(self->handleRotate(), {});
      },
      crsRotateIcon(cs.onPrimary), QStringLiteral("Rotate")));
  // The old content left this layout when it lost its parent, so the layout holds one content at a
  // time.
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  // The new content may differ in height, for example when the relay card gives way to the
  // one-line note, so the surrounding layout is told to measure again.
  updateGeometry();
}

QCoro::Task<void> ChannelRelayRotateSheetW::handleRotate() {
  // Stops a second tap during a rotation, and a tap that arrives after the sheet was closed.
  if (isRotating_ || closed_) co_return;
  QPointer<ChannelRelayRotateSheetW> self(this);
  // Set before redraw(), which reads it to build the dimmed body and the busy buttons.
  isRotating_ = true;
  redraw();
  // Copied into the coroutine because the sheet can be deleted while the rotation runs. The copy
  // of `rotate` also keeps the callable alive for as long as the task it returned.
  const auto rotate = rotate_;
  const auto channel = channel_;
  const auto grace = selectedGrace_;
  // Stays empty when the rotation throws, which separates that case from a result that reports no
  // success.
  std::optional<RelayRotationResult> result;
  try {
    result.emplace(co_await rotate(channel, grace));
  } catch (const TaskScopeClosed&) {
    // Passed on, so the end of the task scope is not logged as a failed rotation.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[ChannelRelayRotateSheetW] rotation failed: ") + e.what());
  }
  // Closing the sheet does not stop a rotation already started; its outcome then gets no alert
  // from here.
  if (!self || self->closed_) co_return;
  // Cleared before the outcome is looked at, so after a failure the user can choose again and
  // retry.
  self->isRotating_ = false;
  self->redraw();
  if (!result) co_return;
  if (result->succeeded) {
    // The text uses the grace period from the result, not the one selected: a result of 168 hours
    // reads "available for 7 days."
    GlobalUIAlert::showSuccess(
        QStringLiteral("Relay rotated. Previous relay remains available for ") +
        graceText(result->gracePeriod) + QStringLiteral("."));
    self->closeSheet();
    co_return;
  }
  // An empty message counts as none, so the user gets the general text instead of a blank alert.
  GlobalUIAlert::showError(result->message && !result->message->empty()
                               ? QString::fromStdString(*result->message)
                               : QStringLiteral("Relay rotation failed"));
}

// Wraps the sheet for a chat column's overlay. `column` must not be null, as its chat space is
// read at once; the close callback runs later and therefore checks that the column still exists
// before hiding the overlay.
QWidget* buildChatColumnRotateRelaySheet(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  return new StyledSheetContainer(new ChannelRelayRotateSheetW(column->channel(), [self] {
    if (self) self->hideOverlay();
  }));
}
