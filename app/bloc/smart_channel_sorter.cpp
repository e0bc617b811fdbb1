/*
 * Ranks chat channels for display by a score built from how recently they were seen, a star tag
 * and a live relay pool. One pass splits the input into excluded, unscored and scored channels and
 * sorts the scored ones; the public entry point then appends the unscored and drops the excluded.
 * Nothing is kept between calls.
 */
#include "app/bloc/smart_channel_sorter.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdint>

#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

// Days are elapsed 24-hour spans, not calendar days: a channel seen 23 hours ago counts as 0 days.
constexpr int64_t kSmartDayMicros = 86'400'000'000LL;

}  // namespace

bool SmartChannelSorter::isConnected(const ChannelStateUI& c) {
  return c.relayPoolUI && c.relayPoolUI->isConnected;
}

// Matches a whole comma-separated entry, case-sensitively; spaces around the entry are ignored,
// but `tag` itself is not trimmed.
bool SmartChannelSorter::hasTag(const ChannelStateUI& channel, const std::string& tag) {
  if (!channel.tags || channel.tags->empty()) return false;
  const QString wanted = QString::fromStdString(tag);
  for (const QString& part : QString::fromStdString(*channel.tags).split(u','))
    if (part.trimmed() == wanted) return true;
  return false;
}

SmartChannelSorter::ScoreSplit SmartChannelSorter::scoreChannels(
    const std::vector<std::shared_ptr<ChannelStateUI>>& channels, int64_t nowMs,
    const std::string& excludedTag) {
  const int64_t nowMicros = nowMs * 1000;
  ScoreSplit split;
  for (const auto& channel : channels) {
    if (hasTag(*channel, excludedTag)) {
      split.excluded.push_back(channel);
      continue;
    }
    const bool starred = hasTag(*channel, "Starred");
    if (!channel->lastSeenDate && !starred) {
      split.unscored.push_back(channel);
      continue;
    }
    // Whole days, truncated toward zero: a date in the future gives a negative count.
    const int64_t days =
        channel->lastSeenDate ? (nowMicros - channel->lastSeenDate->micros) / kSmartDayMicros : 999;
    // The clamp gives a future date the full 7 and the 999 of a starred, never-seen channel 0.
    // Seen two days ago and connected scores 5 + 3 = 8, below a star alone at 10.
    const int recency = static_cast<int>(std::clamp<int64_t>(7 - days, 0, 7));
    const int score = recency + (starred ? 10 : 0) + (isConnected(*channel) ? 3 : 0);
    split.scored.push_back(ScoredChannel{channel, score});
  }
  std::stable_sort(split.scored.begin(), split.scored.end(),
                   [](const ScoredChannel& a, const ScoredChannel& b) {
                     if (a.score != b.score) return a.score > b.score;
                     const bool ca = isConnected(*a.channel), cb = isConnected(*b.channel);
                     if (ca != cb) return ca;
                     const auto& sa = a.channel->lastSeenDate;
                     const auto& sb = b.channel->lastSeenDate;
                     // On a tie, a starred channel with no date precedes one last seen a week or
                     // more ago.
                     if (sa.has_value() != sb.has_value()) return !sa.has_value();
                     if (sa && sb && sa->micros != sb->micros) return sa->micros > sb->micros;
                     return false;
                   });
  return split;
}

std::vector<std::shared_ptr<ChannelStateUI>> SmartChannelSorter::getSortedChannels(
    const std::vector<std::shared_ptr<ChannelStateUI>>& channels, Clock& clock) {
  ScoreSplit split = scoreChannels(channels, clock.nowMs(), "Beta Support");
  auto& unscored = split.unscored;
  // Stable, so input order survives within the connected and the unconnected group.
  std::stable_sort(unscored.begin(), unscored.end(), [](const auto& a, const auto& b) {
    return isConnected(*a) && !isConnected(*b);
  });
  std::vector<std::shared_ptr<ChannelStateUI>> out;
  out.reserve(split.scored.size() + unscored.size());
  for (auto& s : split.scored) out.push_back(std::move(s.channel));
  out.insert(out.end(), unscored.begin(), unscored.end());
  Qlog::log().trace("[SmartChannelSorter] Sorted " + std::to_string(out.size()) + " channels");
  return out;
}
