/*
 * Shows a relay pool as a card whose header folds its details in and out. The constructor settles
 * the online state once, builds the title and header, then calls buildBody, which runs again after
 * each toggle. A mouse release on the header reaches toggleExpanded through the event filter. The
 * body exists only while the card is expanded, so its details are read anew at each unfolding.
 */
#include "app/widgetz/relay_pool_details_dropdown.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/form_cards.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"

// A pool without data or with an empty relay list counts as offline; the first connected relay
// ends the search.
bool RelayPoolDetailsDropdown::poolOnline(const RelayPoolUI& pool,
                                          const RelayConnected& relayConnected) {
  if (!pool.relayPoolData) return false;
  for (int64_t dbid : pool.relayPoolData->relayDbIdList)
    if (relayConnected(dbid)) return true;
  return false;
}

RelayPoolDetailsDropdown::RelayPoolDetailsDropdown(std::shared_ptr<RelayPoolUI> pool,
                                                   const QString& title,
                                                   RelayConnected relayConnected, QWidget* parent)
    : QFrame(parent), pool_(std::move(pool)) {
  setObjectName(QStringLiteral("RelayPoolDetailsDropdown"));
  // An empty std::function would throw when called, so the default lookup goes in before
  // poolOnline runs. A dbid the UI model does not know counts as not connected.
  if (!relayConnected) {
    relayConnected = [](int64_t dbid) {
      const auto relay = AppState::instance().connectionState.getRelayById(dbid);
      return relay && relay->isConnected();
    };
  }
  // The parameter was moved from in the initializer list, so only pool_ may be read here. The
  // result is kept: the marks below show the state at construction.
  online_ = pool_ && poolOnline(*pool_, relayConnected);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // The id selector keeps the border and background off the child widgets; it matches only as long
  // as the object name above is the same.
  setStyleSheet(QStringLiteral("#RelayPoolDetailsDropdown { background: %1; border: 1px solid %2;"
                               " border-radius: 12px; }")
                    .arg(cs.surfaceContainerHigh.name(), cs.outlineVariant.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  column->addWidget(formText(title, this, 15, true, false));
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("pool-dropdown-header"));
  header_->setCursor(Qt::PointingHandCursor);
  header_->installEventFilter(this);
  auto* line = new QHBoxLayout(header_);
  line->setContentsMargins(0, 0, 0, 0);
  auto* arrow = new QLabel;
  arrow->setObjectName(QStringLiteral("pool-dropdown-arrow"));
  // buildBody casts this pointer back to QLabel, so it must be a QLabel and be set before the
  // first buildBody call.
  arrow_ = arrow;
  line->addWidget(arrow, 0, Qt::AlignVCenter);
  const QColor mark = online_ ? cs.primary : cs.onSurfaceVariant;
  auto* server = new QLabel;
  server->setPixmap(relayIconPixmap(RelayIcon::server, mark, 22));
  line->addWidget(server, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(formText(QStringLiteral("Relay Pool"), this, 12, false, true));
  const QString name = pool_ && pool_->relayPoolData
                           ? QString::fromStdString(pool_->relayPoolData->name)
                           : QString();
  auto* nameLabel = new RelayElidedLabel(name);
  nameLabel->setObjectName(QStringLiteral("pool-name"));
  nameLabel->setColor(cs.onSurface);
  texts->addWidget(nameLabel);
  line->addLayout(texts, 1);
  auto* state = new QLabel;
  state->setPixmap(relayIconPixmap(online_ ? RelayIcon::checkCircle : RelayIcon::cloud, mark, 22));
  state->setToolTip(online_ ? QStringLiteral("Online") : QStringLiteral("Offline"));
  state->setProperty("iconColor", mark);
  state->setObjectName(QStringLiteral("pool-online"));
  line->addWidget(state, 0, Qt::AlignVCenter);
  column->addWidget(header_);
  buildBody();
}

bool RelayPoolDetailsDropdown::eventFilter(QObject* watched, QEvent* event) {
  // Any mouse button toggles; returning true ends the handling of the release here.
  if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
    toggleExpanded();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void RelayPoolDetailsDropdown::toggleExpanded() {
  expanded_ = !expanded_;
  buildBody();
}

void RelayPoolDetailsDropdown::buildBody() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* arrow = static_cast<QLabel*>(arrow_);
  arrow->setText(expanded_ ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
  QPalette pal = arrow->palette();
  pal.setColor(QPalette::WindowText, cs.primary);
  arrow->setPalette(pal);
  // Hiding frees the old body's place in the layout at once, while deleteLater destroys it when
  // control is back in the event loop.
  if (body_) {
    body_->hide();
    body_->deleteLater();
    body_ = nullptr;
  }
  // Folded or without pool data there is no body, though the arrow above has already been set.
  if (!expanded_ || !pool_ || !pool_->relayPoolData) return;
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("pool-dropdown-body"));
  auto* v = new QVBoxLayout(body_);
  v->setContentsMargins(0, 6, 0, 0);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1").arg(cs.outlineVariant.name()));
  v->addWidget(divider);
  v->addWidget(new RelayPoolDetailsContent(pool_));
  layout()->addWidget(body_);
}
