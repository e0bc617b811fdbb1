// One column of the multi-column chat layout: the chat space it shows, the column's own
// message-list notifier, the controller its chat view shares with the page, the key that
// keeps the chat view's identity across rebuilds, its position and whether the user works
// in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ChannelStateUI;
class DynamicMessagesNotify;

// Shared by a chat page and its chat view: whether a page of older messages is being
// fetched, and whether older messages may still exist.
struct ChatWidgetController {
  bool isLoadingMore = false;
  bool hasMore = true;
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
