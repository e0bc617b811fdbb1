// Which messages a clear of a channel's history removes, and the clears a channel has applied.
//
// A clear removes what was sent before it and nothing sent after it. "Before" is judged from
// what the messages carry, never from when they arrived here: a message is after the clear
// when its logical clock is higher than the clear's (its sender had seen the clear, or
// something later, when writing it; for the clearer itself, its clock grows from each of its
// messages to the next) or when its time stamp is not earlier than the clear's. Only a message
// that both call earlier is removed, so each covers for the other going wrong:
//   - a sender's wall clock set back, or running behind, after the clear: its logical clock
//     says after (the clearer's own messages always, another member's once it had seen the
//     clear);
//   - a logical clock that went back (a record written back from an older copy) or is held at
//     its ceiling: the time stamp says after;
//   - a sender whose clock runs ahead keeps a message written just before the clear (a
//     leftover, never a loss);
//   - what neither can tell apart from earlier text is removed: a message of another member
//     whose clock runs behind, who had not yet seen the clear, written in the span of its lag.
//   - A message that arrives after the clear was applied is never removed by it: a clear is
//     applied once (the record below), and then only to what was stored at that moment.
//   - What the clear removed does not come back: a copy of a removed message of another member
//     (through the pool's other relay, or replayed) is known by its sender and counter; a
//     message of the clearer sent before its clear (its counters restart with the clear) by
//     the rule above once it is opened. Neither is taken in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ChannelData;

// A clear as its notice carries it: who sent it, its time stamp on the sender's clock, and
// the logical clock the sender's engine stamped it with (none where unknown).
struct ClearMark {
  std::string clearer;
  int64_t timestampMs = 0;
  std::optional<int64_t> logicalClock;
};

// What a message carries of when it was sent.
struct SentStamp {
  std::string sender;
  int64_t timestampMs = 0;
  std::optional<int64_t> logicalClock;
};

// Whether the clear removes the message (see above).
bool sentBeforeClear(const SentStamp& message, const ClearMark& clear);

// The clears applied in a channel, kept in the channel's record (`ChannelData::appliedClears`),
// which a clear keeps. Entries that do not read are skipped.
namespace applied_clears {
// The most kept; beyond it the oldest go (far older than any copy still on its way).
inline constexpr size_t kMaxKept = 64;
bool contains(const ChannelData& channel, const std::string& clearer, int64_t timestampMs);
// The latest clear of `clearer` applied here (by its time stamp), none when none was.
std::optional<ClearMark> latestBy(const ChannelData& channel, const std::string& clearer);
void note(ChannelData& channel, const ClearMark& clear);

// The removed messages of other members (`ChannelData::clearedMessages`), the newest kept.
inline constexpr size_t kMaxClearedKept = 256;
std::string identityOf(const std::string& sender, int64_t counter);
// What every identity of `sender` starts with.
std::string identityPrefixOf(const std::string& sender);
void noteCleared(ChannelData& channel, const std::vector<std::string>& identities);
// A member's clear restarts its counters: what was kept of its removed messages goes.
void forgetSender(ChannelData& channel, const std::string& sender);
}  // namespace applied_clears
