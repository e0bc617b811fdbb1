#include "app/dialogs/relay_pool_edit_w.h"

#include "app/dialogs/relay_pool_details_popup.h"

RelayPoolEditW::RelayPoolEditW(std::shared_ptr<RelayPoolUI> pool, bool isEditMode,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), pool_(std::move(pool)), isEditMode_(isEditMode) {
  setObjectName(QStringLiteral("RelayPoolEditW"));
  relayStandInFill(
      this, isEditMode_ ? QStringLiteral("Edit Relay Pool") : QStringLiteral("Add Relay Pool"),
      pool_, std::move(onClose));
}
