#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <functional>
#include <set>

#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/record_time.h"
#include "core/data/test_data_gen.h"
#include "tests/core/data/msg_box_manager_fixture.h"

namespace vornel_test {
namespace {

constexpr int64_t kDayMicros = 86'400'000'000LL;
const vessa::DateTime kCutoff{2'000'000'000'000LL};  // some weeks after the epoch

// What each stored message claims as its date, by serial:
// 'E' expired, 'F' fresh, 'U' unreadable, 'Z' the epoch fallback of an invalid payload,
// 'C' exactly the cutoff, 'c' one microsecond after it. Expired and fresh dates grow with the
// serial, as they would in a channel whose clocks agree.
struct Claims {
  std::function<char(int64_t serial)> kindOf;
  int asks = 0;

  std::optional<vessa::DateTime> dateOf(int64_t serial) const {
    switch (kindOf(serial)) {
      case 'E':
        return vessa::DateTime{kCutoff.micros - kDayMicros + serial};
      case 'F':
        return vessa::DateTime{kCutoff.micros + kDayMicros + serial};
      case 'Z':
        return vessa::DateTime{0};
      case 'C':
        return kCutoff;
      case 'c':
        return vessa::DateTime{kCutoff.micros + 1};
      default:
        return std::nullopt;
    }
  }
};

QCoro::Task<std::optional<vessa::DateTime>> claimOf(std::shared_ptr<Claims> claims,
                                                    int64_t serial) {
  ++claims->asks;
  co_return claims->dateOf(serial);
}

MsgTimestampOf readerOf(std::shared_ptr<Claims> claims) {
  return
      [claims](int64_t, std::shared_ptr<MsgDataEnc> msg) { return claimOf(claims, msg->serial); };
}

std::shared_ptr<Claims> claimsFrom(std::string pattern) {
  return std::make_shared<Claims>(Claims{[pattern](int64_t s) { return pattern.at(s); }});
}

using MsgAgePurge = MsgBoxManagerTest;

// Messages of the active box, judged one by one: an expired one goes, a fresh one stays, two
// fresh in a row end the scan, and no date deletes a message other than its own.
TEST_F(MsgAgePurge, ActiveBoxTable) {
  struct Case {
    std::string claims;
    std::vector<int64_t> deleted;
    int64_t failed;
  };
  const std::vector<Case> cases = {
      {"EFEFFE", {0, 2}, 0},  // the fresh message before an expired one is kept
      {"EEE", {0, 1, 2}, 0},
      {"UEFUFE", {1}, 2},  // unreadable ones stay and do not break a run of fresh ones
      {"ZFF", {0}, 0},     // the epoch fallback goes by itself
      {"FZEFF", {1, 2}, 0},
      {"CcEFF", {0, 2}, 0},  // equal to the cutoff counts as expired
      {"FFE", {}, 0},        // the scan ended before the expired message
  };
  int64_t channel = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    ++channel;
    const auto n = static_cast<int64_t>(c.claims.size());
    storeN(n, channel);
    const int writesBefore = index.writes;
    auto result = vornel_test::runTask(
        manager->purgeMessagesOlderThan(channel, kCutoff, readerOf(claimsFrom(c.claims))));
    EXPECT_EQ(result, (MsgPurgeResult{static_cast<int64_t>(c.deleted.size()), c.failed, 0}));

    std::vector<int64_t> kept;
    const std::set<int64_t> gone(c.deleted.begin(), c.deleted.end());
    for (int64_t s = 0; s < n; ++s)
      if (!gone.contains(s)) kept.push_back(s);
    EXPECT_EQ(keysOfBox(indexOf(channel).active), kept);
    EXPECT_EQ(index.written.at(channel)->totalMsgs, static_cast<int64_t>(kept.size()));
    EXPECT_EQ(index.writes - writesBefore, c.deleted.empty() ? 0 : 1);
  }
  EXPECT_TRUE(
      logged("[MBM] purgeMessagesOlderThan channel=101 cutoff=" + RecordTime::text(kCutoff) +
             " — scanned=5 deleted=2 outliers=0 decryptFailed=0"));
  EXPECT_TRUE(
      logged("[MBM] Tier 2: cannot extract timestamp from active box serial=0 "
             "(senderUuid=u1, senderCounter=1) — skipping"));
  EXPECT_TRUE(logged("[MBM] Tier 2: active box — 1 deleted, 2 failed to decrypt"));
  EXPECT_TRUE(
      logged("[MBM] WARNING: 2 messages could not be decrypted for timestamp extraction "
             "in channel 103."));
}

// Archived boxes: two archives (serials 0..999, 1000..1999) and ten messages in the active box.
TEST_F(MsgAgePurge, ArchiveTable) {
  struct Case {
    std::string name;
    std::function<char(int64_t)> kindOf;
    int64_t deleted;
    int64_t failed;
    std::vector<int64_t> firstArchiveKeeps;  // empty: the archive was emptied and dropped
    int asks;                                // dates asked for in the whole run
  };
  const std::vector<Case> cases = {
      {"expired newest confirmed by its predecessor: whole archive goes",
       [](int64_t s) { return s < 1000 ? 'E' : 'F'; },
       1000,
       0,
       {},
       2 + 3 + 2},
      {"epoch fallback as newest deletes no one else",
       [](int64_t s) { return s == 999 ? 'Z' : 'F'; },
       0,
       0,
       {0, 999},
       3 + 3 + 2},
      {"newest dated before its predecessor deletes no one else",
       [](int64_t s) { return s == 999 ? 'E' : 'F'; },
       0,
       0,
       {0, 999},
       4 + 3 + 2},
      {"unreadable newest: messages judged one by one",
       [](int64_t s) { return s == 999 ? 'U' : (s < 1000 ? 'E' : 'F'); },
       999,
       2,
       {999, 999},
       1 + 1000 + 3 + 2},
      {"unreadable predecessor: messages judged one by one",
       [](int64_t s) { return s == 998 ? 'U' : (s < 1000 ? 'E' : 'F'); },
       999,
       2,
       {998, 998},
       2 + 1000 + 3 + 2},
  };
  int64_t channel = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++channel;
    storeN(2010, channel);
    const std::string first = indexOf(channel).archives.at(0);
    auto claims = std::make_shared<Claims>(Claims{c.kindOf});
    auto result =
        vornel_test::runTask(manager->purgeMessagesOlderThan(channel, kCutoff, readerOf(claims)));
    EXPECT_EQ(result, (MsgPurgeResult{c.deleted, c.failed, 0}));
    EXPECT_EQ(claims->asks, c.asks);
    EXPECT_EQ(indexOf(channel).totalMsgs, 2010 - c.deleted);
    ASSERT_EQ(indexOf(channel).archives.size(), 2u);  // positions never move
    if (c.firstArchiveKeeps.empty()) {
      EXPECT_EQ(indexOf(channel).archives[0], "");
      EXPECT_FALSE(boxFileExists(first));
    } else {
      EXPECT_EQ(indexOf(channel).archives[0], first);
      auto keys = keysOfBox(first);
      ASSERT_FALSE(keys.empty());
      EXPECT_EQ(keys.front(), c.firstArchiveKeeps[0]);
      EXPECT_EQ(keys.back(), c.firstArchiveKeeps[1]);
    }
    EXPECT_FALSE(root->isBoxOpen(first));
  }
  EXPECT_TRUE(logged("[MBM] Tier 1: bulk-deleted archived box "));
  EXPECT_TRUE(logged(" (1000 msgs)"));
  EXPECT_TRUE(logged("(serial=999) — falling through to Tier 2 scan"));
}

// An archive whose messages were all deleted goes at the next purge, keeps its position, and
// the index no longer names it even though the purge deleted nothing.
TEST_F(MsgAgePurge, EmptiedArchiveKeepsItsPositionAndTheIndexIsWritten) {
  storeN(1005);
  const std::string first = indexOf().archives.at(0);
  auto archive = root->openLazyBox<MsgDataEnc>(first, {}, cipher);
  EXPECT_EQ(archive->clear(), 1000);
  archive->close();
  auto result = vornel_test::runTask(manager->purgeMessagesOlderThan(
      kChannel, kCutoff, readerOf(claimsFrom(std::string(1005, 'F')))));
  EXPECT_EQ(result, (MsgPurgeResult{0, 0, 0}));
  EXPECT_EQ(index.written.at(kChannel)->archives, (std::vector<std::string>{""}));
  EXPECT_FALSE(boxFileExists(first));
  EXPECT_EQ(serialsOf(vornel_test::runTask(manager->getRecentMsgsEnc(kChannel, 20))),
            descending(1004, 1000));
}

TEST_F(MsgAgePurge, IndexFailureGivesZeroCounts) {
  index.failGets = 1;
  auto result = vornel_test::runTask(
      manager->purgeMessagesOlderThan(kChannel, kCutoff, readerOf(claimsFrom("E"))));
  EXPECT_EQ(result, (MsgPurgeResult{0, 0, 0}));
  EXPECT_TRUE(logged("[MBM] Error purging messages for channel 7: index box unavailable"));
}

TEST_F(MsgAgePurge, CutoffWithMicrosecondsIsLoggedWithThem) {
  storeN(1);
  const vessa::DateTime cutoff{kCutoff.micros + 123};
  vornel_test::runTask(
      manager->purgeMessagesOlderThan(kChannel, cutoff, readerOf(claimsFrom("F"))));
  EXPECT_TRUE(logged("cutoff=" + RecordTime::text(kCutoff) + "123 — scanned=1"));
}

TEST(MsgLifecycleTestPoints, FortySevenPointsFromABoundaryToThisEvening) {
  const auto before = RecordTime::now();
  const auto points = TestDataGen::msgLifecycleTestPoints();
  const auto after = RecordTime::now();
  ASSERT_EQ(points.size(), 47u);

  auto daysBefore = [&](const MsgLifecycleTestPoint& p, int64_t days) {
    return p.ts.micros >= before.micros - days * kDayMicros &&
           p.ts.micros <= after.micros - days * kDayMicros;
  };
  EXPECT_EQ(points[0].label, "Boundary (366 days ago)");
  EXPECT_TRUE(daysBefore(points[0], 366));
  EXPECT_EQ(points[1].label, "Mon 12 #1");
  EXPECT_TRUE(daysBefore(points[1], 355));
  EXPECT_EQ(points[4].label, "Mon 11 #1");
  EXPECT_TRUE(daysBefore(points[4], 325));
  EXPECT_EQ(points[36].label, "Mon 1 #3");
  EXPECT_TRUE(daysBefore(points[36], 5));

  struct Fixed {
    size_t at;
    const char* label;
    int daysAgo, hour, minute;
  };
  const Fixed fixed[] = {{37, "Week ago AM", 7, 9, 0},       {38, "Week ago midday", 7, 13, 30},
                         {39, "Week ago PM", 7, 19, 0},      {40, "Day 3 morning", 2, 10, 15},
                         {41, "Day 3 afternoon", 2, 16, 45}, {42, "Yesterday AM", 1, 11, 0},
                         {43, "Yesterday PM", 1, 20, 30},    {44, "Today morning", 0, 8, 0},
                         {45, "Today afternoon", 0, 12, 30}, {46, "Today evening", 0, 17, 0}};
  const QDate today = QDateTime::fromMSecsSinceEpoch(RecordTime::toMillis(before)).date();
  for (const auto& f : fixed) {
    SCOPED_TRACE(f.label);
    EXPECT_EQ(points[f.at].label, f.label);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(RecordTime::toMillis(points[f.at].ts));
    EXPECT_EQ(local.date(), today.addDays(-f.daysAgo));
    EXPECT_EQ(local.time(), QTime(f.hour, f.minute));
  }
}

}  // namespace
}  // namespace vornel_test
