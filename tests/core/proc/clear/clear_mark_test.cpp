// Which messages a clear removes when the members' clocks disagree, and the record of the
// clears a channel applied.
#include "core/proc/clear/clear_mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/records/channel_data.h"

namespace {

// Alice cleared at 10 000 ms on her clock, her logical clock at 50.
const ClearMark kClear{"alice", 10'000, 50};

struct SkewCase {
  const char* what;
  SentStamp message;
  bool cleared;
};

// A message is after the clear when its logical clock or its time stamp says so.
TEST(ClearMarkTest, AClearRemovesWhatWasSentBeforeItWhateverTheClocksSay) {
  const std::vector<SkewCase> cases = {
      {"clearer, earlier", {"alice", 9'000, 49}, true},
      {"clearer, clock set back after the clear", {"alice", 5'000, 51}, false},
      {"clearer, logical clock gone back after the clear", {"alice", 10'500, 12}, false},
      {"clearer, clock ahead before the clear", {"alice", 20'000, 49}, false},
      {"clearer, no logical clock, earlier", {"alice", 9'999, std::nullopt}, true},
      {"clearer, no logical clock, later", {"alice", 10'001, std::nullopt}, false},
      {"clearer, logical clock at its ceiling, earlier", {"alice", 9'000, 50}, true},
      {"clearer, logical clock at its ceiling, later", {"alice", 11'000, 50}, false},
      {"other, saw the clear, clock far behind", {"bob", 2'000, 51}, false},
      {"other, clock ahead, had not seen it", {"bob", 10'500, 50}, false},
      {"other, same millisecond", {"bob", 10'000, 12}, false},
      {"other, earlier and had not seen it", {"bob", 9'500, 40}, true},
      {"other, clock behind, had not seen it", {"bob", 9'990, 50}, true},
      {"other, earlier, no logical clock", {"bob", 9'500, std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(sentBeforeClear(c.message, kClear), c.cleared) << c.what;

  // A clear whose logical clock is unknown (the own clear for everyone) goes by time stamps.
  const ClearMark own{"me", 10'000, std::nullopt};
  EXPECT_TRUE(sentBeforeClear({"bob", 9'000, 900}, own));
  EXPECT_FALSE(sentBeforeClear({"bob", 10'000, 1}, own));
}

TEST(ClearMarkTest, AppliedClearsAreKnownByClearerAndTimeStampAndBounded) {
  auto channel = ChannelData::blank({.name = "c"});
  EXPECT_FALSE(applied_clears::latestBy(*channel, "alice"));
  applied_clears::note(*channel, kClear);
  applied_clears::note(*channel, kClear);  // once
  applied_clears::note(*channel, {"alice", 4'000, std::nullopt});
  applied_clears::note(*channel, {"bob", 30'000, 7});
  EXPECT_EQ(channel->appliedClears.size(), 3u);
  EXPECT_TRUE(applied_clears::contains(*channel, "alice", 10'000));
  EXPECT_TRUE(applied_clears::contains(*channel, "alice", 4'000));
  EXPECT_FALSE(applied_clears::contains(*channel, "bob", 10'000));
  const auto latest = applied_clears::latestBy(*channel, "alice");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->timestampMs, 10'000);
  EXPECT_EQ(latest->logicalClock, 50);

  // Entries that do not read are skipped, not taken for a clear.
  channel->appliedClears = {"", "x:1:alice", "10:y:alice", "20:3:", "12:5"};
  EXPECT_FALSE(applied_clears::latestBy(*channel, "alice"));
  applied_clears::note(*channel, kClear);
  EXPECT_TRUE(applied_clears::contains(*channel, "alice", 10'000));

  // The oldest go beyond the bound.
  channel->appliedClears.clear();
  for (int64_t t = 1; t <= int64_t(applied_clears::kMaxKept) + 3; ++t)
    applied_clears::note(*channel, {"alice", t, t});
  EXPECT_EQ(channel->appliedClears.size(), applied_clears::kMaxKept);
  EXPECT_FALSE(applied_clears::contains(*channel, "alice", 3));
  EXPECT_TRUE(applied_clears::contains(*channel, "alice", 4));
  EXPECT_EQ(applied_clears::latestBy(*channel, "alice")->timestampMs,
            int64_t(applied_clears::kMaxKept) + 3);
}

}  // namespace
