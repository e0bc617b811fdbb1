// The kinds of a chat message, in a fixed order. The map form carries the kind's name, never
// its position; other parts of the system test "special" as a position below the marker
// `end_special_message_types` (12) and "ordinary" as a position above it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class MsgType : int {
  dummy,
  alias_response,
  avatar,
  typing,
  online,
  offline,
  system,
  testBurstMsg,
  decrypt_error,
  ratchet_sync_request,
  ratchet_sync_response,
  reaction,
  end_special_message_types,  // a marker, never the kind of a real message
  alias,
  deleted,
  clear_messages,
  text,
  leave,
  read,
  thread,
  avatar_image,
  emoji_large,
  stickers,
  attachment,
};

inline constexpr int kMsgTypeCount = 24;

constexpr int msgTypeIndex(MsgType type) { return static_cast<int>(type); }
constexpr bool isSpecialMsgType(MsgType type) {
  return msgTypeIndex(type) < msgTypeIndex(MsgType::end_special_message_types);
}
constexpr bool isOrdinaryMsgType(MsgType type) {
  return msgTypeIndex(type) > msgTypeIndex(MsgType::end_special_message_types);
}

// The kind's name as the map form carries it ("text", "ratchet_sync_request").
std::string_view msgTypeName(MsgType type);
// The kind with exactly this name (no trimming), or none.
std::optional<MsgType> msgTypeByName(std::string_view name);
// The text form: "MsgType." followed by the name.
std::string msgTypeToString(MsgType type);
