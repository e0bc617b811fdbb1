// What a clear of a channel's messages removed, and the one copy of those counts between the
// forms that carry them (the clear's result, its notifications and replies, the UI's summary).
#pragma once

#include <cstdint>

// What a local clear removed; all 0 and both flags false on failure.
struct ClearChannelMessagesData {
  int64_t deletedMessages = 0;
  int64_t deletedReactions = 0;
  int64_t deletedAttachmentMeta = 0;
  int64_t deletedAttachmentFiles = 0;
  int64_t deletedRatchetStates = 0;
  int64_t deletedQueuedOutgoing = 0;
  int64_t deletedPendingIncoming = 0;
  bool resetUnreadCount = false;
  bool success = false;
};

template <typename To, typename From>
void copyClearCounts(To& to, const From& from) {
  to.deletedMessages = from.deletedMessages;
  to.deletedReactions = from.deletedReactions;
  to.deletedAttachmentMeta = from.deletedAttachmentMeta;
  to.deletedAttachmentFiles = from.deletedAttachmentFiles;
  to.deletedRatchetStates = from.deletedRatchetStates;
  to.deletedQueuedOutgoing = from.deletedQueuedOutgoing;
  to.deletedPendingIncoming = from.deletedPendingIncoming;
}
