// The UI worker's actions: static operations that change the UI model and ask the background
// worker to store the change. Members are grouped by concern; each group is defined in its own
// app_actions_ui_<concern>.cpp.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class ChannelStateUI;
class ProcMain;

// The background worker answered that it did not store a change.
class ChannelUpdateRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppActionsUI {
 public:
  // --- chat-space tags and the star ---
  // What these actions use of the application state, set by whoever owns it: the background
  // worker's client (none: not connected) and the refresh of every list showing a channel.
  static inline std::function<ProcMain*()> tagsProcMain;
  static inline std::function<void(const std::shared_ptr<ChannelStateUI>&)> tagsNotifyUI;

  // Writes `tags` into the channel (blank text: no tags), then stores it. A failing or refused
  // update raises "Failed to save tags" and fails the call; the model keeps the new tags.
  static QCoro::Task<void> saveChannelTags(std::shared_ptr<ChannelStateUI> channel,
                                           std::string tags);
  // Starred (any letter case, as ChannelStateUI::isStarred reads it): removes every such tag,
  // answers false; else appends "Starred", answers true. A failure raises "Failed to update
  // starred status" after the save's own alert and fails the call.
  static QCoro::Task<bool> toggleStarredTag(std::shared_ptr<ChannelStateUI> channel);
  // --- end of chat-space tags and the star ---
};
