/*
 * Builds the pool details popup for a chat column; its close callback holds the column by
 * QPointer, since the column may be gone by then.
 */
#include "app/widgetz/relay_pool_details_overlay.h"

#include <QtCore/QPointer>

#include "app/dialogs/relay_pool_details_popup.h"
#include "app/widgetz/chat_widget.h"
#include "core/bloc/channel_state_ui.h"

QWidget* chatRelayPoolDetailsOverlay(ChatWidget* chat) {
  QPointer<ChatWidget> column(chat);
  const auto& channel = chat->channel();
  return new RelayPoolDetailsPopupContent(channel ? channel->relayPoolUI : nullptr, [column] {
    if (column) column->hideOverlay();
  });
}
