/*
 * Translates between message kinds and their names through one table indexed by enum position.
 * Name lookup walks the same table, so both directions agree; an unknown name gives no kind, and a
 * value outside the table gives an empty name.
 */
#include "core/data/records/msg_type.h"

namespace {

constexpr std::array<std::string_view, kMsgTypeCount> kNames{
    "dummy",
    "alias_response",
    "avatar",
    "typing",
    "online",
    "offline",
    "system",
    "testBurstMsg",
    "decrypt_error",
    "ratchet_sync_request",
    "ratchet_sync_response",
    "reaction",
    "end_special_message_types",
    "alias",
    "deleted",
    "clear_messages",
    "text",
    "leave",
    "read",
    "thread",
    "avatar_image",
    "emoji_large",
    "stickers",
    "attachment",
};

// Catches a count that no longer matches the last enumerator, but not a wrong order: swapped names
// still compile and mislabel kinds.
static_assert(static_cast<int>(MsgType::attachment) + 1 == kMsgTypeCount);

}  // namespace

std::string_view msgTypeName(MsgType type) {
  int i = msgTypeIndex(type);
  return i >= 0 && i < kMsgTypeCount ? kNames[static_cast<size_t>(i)] : std::string_view();
}

std::optional<MsgType> msgTypeByName(std::string_view name) {
  for (int i = 0; i < kMsgTypeCount; ++i)
    if (kNames[static_cast<size_t>(i)] == name) return static_cast<MsgType>(i);
  return std::nullopt;
}

std::string msgTypeToString(MsgType type) { return "MsgType." + std::string(msgTypeName(type)); }
