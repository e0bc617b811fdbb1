// One column of the multi-column chat layout: the chat space it shows, the column's own
// message-list notifier, the controller its chat view shares with the page, the key that
// keeps the chat view's identity across rebuilds, its position and whether the user works
// in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/widgetz/list_scroll_controller.h"

class ChannelStateUI;
class DynamicMessagesNotify;

// Shared by a chat page and its chat view: the message list's scroll position, whether a page
// of older messages is being fetched, whether older messages may still exist, and where the
// list stands (kept by the chat view: exactly one of isAtTop, isAtMiddle, isAtBottom holds,
// except right after the text field gained focus, which clears isAtMiddle alone).
struct ChatWidgetController {
  static constexpr std::chrono::milliseconds kScrollToBottomLength{300};
  static constexpr std::chrono::milliseconds kScrollToTopLength{500};

  // Offset 0: the newest message; the maximum extent: the oldest loaded one.
  std::shared_ptr<ListScrollController> scrollController = std::make_shared<ListScrollController>();
  bool isLoadingMore = false;
  bool isAtTop = false;
  bool isAtMiddle = false;
  bool isAtBottom = true;
  bool isNearTop = false;
  bool hasMore = true;

  void scrollToBottom();
  void scrollToTop();
};

// An opaque handle that names one chat view; handles from `make` never repeat.
class ChatViewKey {
 public:
  static ChatViewKey make();
  friend bool operator==(const ChatViewKey&, const ChatViewKey&) = default;

 private:
  explicit ChatViewKey(uint64_t id) : id_(id) {}
  uint64_t id_;
};

class ChatColumnState {
 public:
  explicit ChatColumnState(int index) : index(index) {}

  // Empties everything but the position.
  void clear();
  // "ChatColumnState(index=2, channel=empty, active=false)".
  std::string toString() const;

  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> messagesNotify;
  std::shared_ptr<ChatWidgetController> chatController;
  std::optional<ChatViewKey> viewKey;
  int index;
  bool active = false;
};
