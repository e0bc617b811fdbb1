#include "app/widgetz/relay_pool_details_dropdown.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/form_cards.h"
#include "app/theme/theme_factory.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"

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
  if (!relayConnected) {
    relayConnected = [](int64_t dbid) {
      const auto relay = AppState::instance().connectionState.getRelayById(dbid);
      return relay && relay->isConnected();
    };
  }
  online_ = pool_ && poolOnline(*pool_, relayConnected);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#RelayPoolDetailsDropdown { background: %1; border: 1px solid %2;"
                               " border-radius: 12px; }")
                    .arg(cs.surfaceContainerHigh.name(), cs.outlineVariant.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  column->addWidget(formText(title, this, 15, true, false));
  auto* line = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(formText(QStringLiteral("Relay Pool"), this, 12, false, true));
  const QString name = pool_ && pool_->relayPoolData
                           ? QString::fromStdString(pool_->relayPoolData->name)
                           : QString();
  auto* nameLabel = formText(name, this, 15, false, false);
  nameLabel->setObjectName(QStringLiteral("pool-name"));
  texts->addWidget(nameLabel);
  line->addLayout(texts, 1);
  const QColor mark = online_ ? QColor(0x2E, 0x7D, 0x32) : cs.onSurfaceVariant;
  auto* state =
      formText(online_ ? QStringLiteral("\u25CF Online") : QStringLiteral("\u25CB Offline"), this,
               13, false, false);
  QPalette pal = state->palette();
  pal.setColor(QPalette::WindowText, mark);
  state->setPalette(pal);
  state->setObjectName(QStringLiteral("pool-online"));
  line->addWidget(state, 0, Qt::AlignVCenter);
  column->addLayout(line);
}
