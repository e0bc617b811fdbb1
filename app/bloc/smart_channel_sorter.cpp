#include "app/bloc/smart_channel_sorter.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdint>

#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

constexpr int64_t kSmartDayMicros = 86'400'000'000LL;

bool smartIsConnected(const ChannelStateUI& c) {
  return c.relayPoolUI && c.relayPoolUI->isConnected;
}

}  // namespace

bool SmartChannelSorter::hasTag(const ChannelStateUI& channel, const std::string& tag) {
  if (!channel.tags || channel.tags->empty()) return false;
  const QString wanted = QString::fromStdString(tag);
  for (const QString& part : QString::fromStdString(*channel.tags).split(u','))
    if (part.trimmed() == wanted) return true;
  return false;
}

std::vector<std::shared_ptr<ChannelStateUI>> SmartChannelSorter::getSortedChannels(
    const std::vector<std::shared_ptr<ChannelStateUI>>& channels, Clock& clock) {
  const int64_t nowMicros = clock.nowMs() * 1000;
  std::vector<ScoredChannel> scored;
  std::vector<std::shared_ptr<ChannelStateUI>> unscored;
  for (const auto& channel : channels) {
    if (hasTag(*channel, "Beta Support")) continue;
    const bool starred = hasTag(*channel, "Starred");
    if (!channel->lastSeenDate && !starred) {
      unscored.push_back(channel);
      continue;
    }
    const int64_t days =
        channel->lastSeenDate ? (nowMicros - channel->lastSeenDate->micros) / kSmartDayMicros : 999;
    const int recency = static_cast<int>(std::clamp<int64_t>(7 - days, 0, 7));
    const int score = recency + (starred ? 10 : 0) + (smartIsConnected(*channel) ? 3 : 0);
    scored.push_back(ScoredChannel{channel, score});
  }
  std::stable_sort(
      scored.begin(), scored.end(), [](const ScoredChannel& a, const ScoredChannel& b) {
        if (a.score != b.score) return a.score > b.score;
        const bool ca = smartIsConnected(*a.channel), cb = smartIsConnected(*b.channel);
        if (ca != cb) return ca;
        const auto& sa = a.channel->lastSeenDate;
        const auto& sb = b.channel->lastSeenDate;
        if (sa.has_value() != sb.has_value()) return !sa.has_value();
        if (sa && sb && sa->micros != sb->micros) return sa->micros > sb->micros;
        return false;
      });
  std::stable_sort(unscored.begin(), unscored.end(), [](const auto& a, const auto& b) {
    return smartIsConnected(*a) && !smartIsConnected(*b);
  });
  std::vector<std::shared_ptr<ChannelStateUI>> out;
  out.reserve(scored.size() + unscored.size());
  for (auto& s : scored) out.push_back(std::move(s.channel));
  out.insert(out.end(), unscored.begin(), unscored.end());
  Qlog::log().trace("[SmartChannelSorter] Sorted " + std::to_string(out.size()) + " channels");
  return out;
}
