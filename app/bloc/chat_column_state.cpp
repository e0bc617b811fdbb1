/*
 * Makes the keys that name chat views by counting up from 1, and empties or describes one chat
 * column.
 */
#include "app/bloc/chat_column_state.h"

#include "app/notify/dynamic_messages_notify.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/secret_fingerprint.h"

ChatViewKey ChatViewKey::make() {
  static uint64_t last = 0;  // UI thread only
  return ChatViewKey(++last);
}

void ChatColumnState::clear() {
  channel.reset();
  messagesNotify.reset();
  chatController.reset();
  viewKey.reset();
  active = false;
}

std::string ChatColumnState::toString() const {
  // Goes through `secretFingerprint` instead of showing the name; no chat space and an empty name
  // both give "empty".
  const std::string name =
      channel && !channel->name().empty() ? secretFingerprint(channel->name()) : "empty";
  return "ChatColumnState(index=" + std::to_string(index) + ", channel=" + name +
         ", active=" + (active ? "true" : "false") + ")";
}
