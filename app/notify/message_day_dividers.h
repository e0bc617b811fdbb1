// The day dividers of a message list (newest first): for every local calendar day, the row
// of its oldest counted message carries the day's label: "TODAY", "YESTERDAY" (the calendar
// day before today), else "Mar 7", with ", 2024" when the year is not the current one.
// Counted are messages that are not removed, of the kinds text, emoji_large, attachment,
// alias, leave, deleted and clear_messages.
//
// Labels are fixed when the list changes ("now" read then, from the given clock), not when a
// row is drawn. A change of one row costs work in the number of days, not of messages; only
// removing a day's divider row scans the list again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bloc/channel_state_ui.h"

class Clock;

class MessageDayDividers {
 public:
  explicit MessageDayDividers(Clock& clock) : clock_(clock) {}

  void recompute(const MsgDataUIList& list);
  // `list` already holds the new row at `index`.
  void inserted(const MsgDataUIList& list, size_t index);
  // `list` no longer holds the row that was at `index`.
  void removed(const MsgDataUIList& list, size_t index);
  // Labels again with the current "now" (a change that moved no row); true when a label
  // changed (the day turned).
  bool relabel();

  // Row index -> label.
  std::map<size_t, std::string> labels() const;
  std::optional<std::string> labelAt(size_t index) const;

  // "2025-03-07": the local calendar date of a time in ms since the epoch.
  static std::string isoDateKey(int64_t millis);

 private:
  std::string label(int64_t day) const;
  void noteDay(int64_t day, size_t index);

  Clock& clock_;
  // (local day number, row of its oldest counted message); few entries, so a plain list.
  std::vector<std::pair<int64_t, size_t>> days_;
  int64_t today_ = 0;
};
