/*
 * Decides whether a message predates a clear, and keeps two bounded lists of strings in the
 * channel's record: applied clears and identities of removed messages. Clears are written as text
 * by `entryOf` and read back by `markOf`, so those two must change together. Both lists grow at
 * the back and are trimmed at the front, so their order stands for age. Changes stay in memory
 * until the caller stores the channel.
 */
#include "core/proc/clear/clear_mark.h"

#include <charconv>
#include <string_view>

#include "core/data/records/channel_data.h"

bool sentBeforeClear(const SentStamp& message, const ClearMark& clear) {
  // Equal or absent logical clocks leave the decision to the time stamps. Against a clear at clock
  // 7, time 1000, a message at clock 8, time 900 stays, while one at clock 7, time 999 goes.
  if (message.logicalClock && clear.logicalClock && *message.logicalClock > *clear.logicalClock)
    return false;
  return message.timestampMs < clear.timestampMs;
}

namespace applied_clears {
namespace {

// "<time stamp ms>:<logical clock, or empty>:<clearer>".
std::string entryOf(const ClearMark& clear) {
  // The clearer comes last because `markOf` splits at the first two colons only, so a colon inside
  // it survives.
  return std::to_string(clear.timestampMs) + ":" +
         (clear.logicalClock ? std::to_string(*clear.logicalClock) : std::string()) + ":" +
         clear.clearer;
}

std::optional<int64_t> numberOf(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` stops quietly at the first non-digit; the end check rejects text such as "12x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ClearMark> markOf(std::string_view entry) {
  const size_t first = entry.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = entry.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto timestamp = numberOf(entry.substr(0, first));
  const std::string_view clock = entry.substr(first + 1, second - first - 1);
  const auto logical = clock.empty() ? std::nullopt : numberOf(clock);
  // An empty clock is valid, an unreadable one spoils the entry, and so does an empty clearer.
  if (!timestamp || (!clock.empty() && !logical) || second + 1 >= entry.size())
    return std::nullopt;
  return ClearMark{std::string(entry.substr(second + 1)), *timestamp, logical};
}

}  // namespace

bool contains(const ChannelData& channel, const std::string& clearer, int64_t timestampMs) {
  for (const auto& entry : channel.appliedClears) {
    const auto mark = markOf(entry);
    if (mark && mark->clearer == clearer && mark->timestampMs == timestampMs) return true;
  }
  return false;
}

std::optional<ClearMark> latestBy(const ChannelData& channel, const std::string& clearer) {
  std::optional<ClearMark> latest;
  for (const auto& entry : channel.appliedClears) {
    auto mark = markOf(entry);
    if (mark && mark->clearer == clearer && (!latest || mark->timestampMs > latest->timestampMs))
      latest = std::move(mark);
  }
  return latest;
}

void note(ChannelData& channel, const ClearMark& clear) {
  if (contains(channel, clear.clearer, clear.timestampMs)) return;
  auto& kept = channel.appliedClears;
  kept.push_back(entryOf(clear));
  if (kept.size() > kMaxKept) kept.erase(kept.begin(), kept.end() - kMaxKept);
}

// The "#" keeps sender "ab" from matching "abc#1".
std::string identityPrefixOf(const std::string& sender) { return sender + "#"; }

std::string identityOf(const std::string& sender, int64_t counter) {
  return identityPrefixOf(sender) + std::to_string(counter);
}

void noteCleared(ChannelData& channel, const std::vector<std::string>& identities) {
  auto& kept = channel.clearedMessages;
  kept.insert(kept.end(), identities.begin(), identities.end());
  // 300 kept identities lose their first 44, so callers must pass them oldest first.
  if (kept.size() > kMaxClearedKept) kept.erase(kept.begin(), kept.end() - kMaxClearedKept);
}

void forgetSender(ChannelData& channel, const std::string& sender) {
  const std::string prefix = identityPrefixOf(sender);
  std::erase_if(channel.clearedMessages,
                [&](const std::string& id) { return id.rfind(prefix, 0) == 0; });
}

}  // namespace applied_clears
