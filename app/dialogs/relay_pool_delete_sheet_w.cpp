#include "app/dialogs/relay_pool_delete_sheet_w.h"

#include "app/dialogs/relay_pool_details_popup.h"
#include "app/widgetz/styled_sheet_container.h"

RelayPoolDeleteSheetW::RelayPoolDeleteSheetW(std::shared_ptr<RelayPoolUI> pool,
                                             std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), pool_(std::move(pool)) {
  setObjectName(QStringLiteral("RelayPoolDeleteSheetW"));
  relayStandInFill(this, QStringLiteral("Delete Relay Pool"), pool_, std::move(onClose));
}

QCoro::Task<void> RelayPoolDeleteSheetW::show(QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
  co_await StyledSheetContainer::show(context, new RelayPoolDeleteSheetW(std::move(pool), nullptr));
}
