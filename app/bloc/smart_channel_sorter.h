// The smart order of chat spaces: the ones the user most likely wants first. Each channel
// that is starred or was ever seen gets a score: recency (7 when seen less than a full day
// ago, one less per full day, 0 from seven days on; a last-seen time in the future counts 7),
// plus 10 when tagged "Starred", plus 3 when its relay pool is connected. Scored channels
// come first (higher score, then connected, then never seen, then more recently seen), then
// the rest (connected first). Channels tagged "Beta Support" are left out. The sort is
// stable: channels still equal keep their input order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/async/clock.h"

class ChannelStateUI;

struct ScoredChannel {
  std::shared_ptr<ChannelStateUI> channel;
  int score;
};

class SmartChannelSorter {
 public:
  // A new list; the input is not changed. "Now" is read once from `clock`.
  static std::vector<std::shared_ptr<ChannelStateUI>> getSortedChannels(
      const std::vector<std::shared_ptr<ChannelStateUI>>& channels, Clock& clock = Clock::system());
  // Whether one comma-separated part of the channel's tags, trimmed, is exactly `tag`
  // (case-sensitive).
  static bool hasTag(const ChannelStateUI& channel, const std::string& tag);
  // The channel's relay pool is there and connected.
  static bool isConnected(const ChannelStateUI& channel);

  // The scoring step shared by every smart arrangement: channels tagged `excludedTag` go to
  // `excluded` (input order), the starred or ever seen ones are scored against `nowMs` and
  // sorted (stable), the rest stay unscored in input order.
  struct ScoreSplit {
    std::vector<ScoredChannel> scored;
    std::vector<std::shared_ptr<ChannelStateUI>> unscored;
    std::vector<std::shared_ptr<ChannelStateUI>> excluded;
  };
  static ScoreSplit scoreChannels(const std::vector<std::shared_ptr<ChannelStateUI>>& channels,
                                  int64_t nowMs, const std::string& excludedTag);
};
