// The message list of one chat column (or of the single chat page), newest first, with its
// day dividers. The messages are the channel's shared objects; the list itself is this
// notifier's own (a copy), so transient rows (reactions, alias responses) can come and go
// here without touching the channel.
//
// Two ways to follow a channel:
// - `setList(channel.messages())`: a copy of the whole list (listeners see a reset);
// - `syncFrom(channel)`: the same result, built from the channel's journal of insertions
//   when it reaches back to this notifier's last sync (listeners see row insertions and
//   removals), else by copying. Transient rows are dropped either way. Calling it again
//   without a change in between does nothing, so a notifier shared by a column and by the
//   application state takes each change once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/notify/dynamic_list_notify_abstract.h"
#include "app/notify/message_day_dividers.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

class DynamicMessagesNotify : public DynamicListNotifyAbstract<MsgDataUIPtr, MsgDataUIList> {
 public:
  explicit DynamicMessagesNotify(Clock& clock = Clock::system());

  // Copies the given messages (the parameter is the copy), recomputes the dividers, tells
  // the listeners (reset), calls the callback.
  void setList(MsgDataUIList list) override;
  // A transient row at index 0 (the newest end).
  void addItem(MsgDataUIPtr message);
  // Removes the first entry that is the same object; logs at debug level; recomputes and
  // notifies even when nothing was removed.
  void removeItem(const MsgDataUIPtr& message);
  // Makes the list equal to a copy of `channel.messages()`; true when anything changed.
  bool syncFrom(ChannelStateUI& channel);

  // The message row (app/widget_chatz/message_row.h).
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues& values,
                     size_t length) override;
  // "<time stamp ms>_<userUuid>".
  std::string rowKey(size_t index) const override;
  int estimatedRowHeight(size_t index) const override;

  // The contents of one message changed (its details shown): listeners hear of that row
  // alone; the new-item callback is not called. Nothing when the message is not listed.
  void rowChanged(const MsgDataUIPtr& message);
  // Removes a transient row `delay` from now (once per message, whatever happens to the row's
  // view meanwhile); `beforeRemove` runs first.
  void scheduleRemoval(const MsgDataUIPtr& message, std::chrono::milliseconds delay,
                       std::function<void()> beforeRemove = {});
  Clock& clock() const { return clock_; }

  // Row index -> divider label.
  std::map<size_t, std::string> dividers() const { return dividers_.labels(); }
  std::optional<std::string> dividerAt(size_t index) const { return dividers_.labelAt(index); }

 private:
  void copyFrom(ChannelStateUI& channel);
  void forgetSync();

  Clock& clock_;
  MessageDayDividers dividers_;
  std::map<const MsgDataUI*, std::unique_ptr<TimerHandle>> removals_;
  // What the list mirrors: a channel at a revision, plus the transient rows added since.
  bool synced_ = false;
  uint64_t syncedIdentity_ = 0;
  uint64_t syncedRevision_ = 0;
  std::vector<MsgDataUIPtr> transient_;
};
