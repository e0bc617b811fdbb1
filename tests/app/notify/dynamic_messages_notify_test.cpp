#include "app/notify/dynamic_messages_notify.h"

#include <gtest/gtest.h>

#include "app/notify/notify_test_support.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using notify_test::berlin;
using notify_test::messageAt;
using notify_test::TimeZoneGuard;
using Labels = std::map<size_t, std::string>;

class MessageDividersTest : public ::testing::Test {
 protected:
  TimeZoneGuard zone_{"Europe/Berlin"};
  VirtualClock clock_{berlin(2025, 6, 15, 18).toUTC()};
  DynamicMessagesNotify notify_{clock_};
};

TEST_F(MessageDividersTest, EachDayIsLabelledAboveItsOldestCountedMessage) {
  notify_.setList({});
  EXPECT_TRUE(notify_.dividers().empty());
  EXPECT_TRUE(notify_.llist.empty());

  notify_.setList({messageAt(berlin(2025, 6, 15, 17)), messageAt(berlin(2025, 6, 15, 9)),
                   messageAt(berlin(2025, 6, 15, 0, 5)), messageAt(berlin(2025, 6, 14, 23, 59)),
                   messageAt(berlin(2025, 6, 14, 8))});
  EXPECT_EQ(notify_.dividers(), (Labels{{2, "TODAY"}, {4, "YESTERDAY"}}));
  EXPECT_EQ(notify_.dividerAt(2), "TODAY");
  EXPECT_FALSE(notify_.dividerAt(1));

  // A transient row of today moves nothing but the index.
  notify_.addItem(messageAt(berlin(2025, 6, 15, 17, 30)));
  EXPECT_EQ(notify_.dividers(), (Labels{{3, "TODAY"}, {5, "YESTERDAY"}}));
}

TEST_F(MessageDividersTest, OlderDaysShowTheDateAndTheYearWhenItIsNotThisOne) {
  notify_.setList({messageAt(berlin(2025, 1, 5, 10)), messageAt(berlin(2024, 12, 31, 23, 30))});
  EXPECT_EQ(notify_.dividers(), (Labels{{0, "Jan 5"}, {1, "Dec 31, 2024"}}));
  EXPECT_EQ(MessageDayDividers::isoDateKey(berlin(2025, 3, 7, 0, 30).toMSecsSinceEpoch()),
            "2025-03-07");
}

// The local day of a minute is remembered; a change of zone while the program runs is seen.
TEST(MessageDividersZoneTest, AChangeOfZoneGivesTheNewZonesDay) {
  const int64_t ms =
      QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch();
  {
    TimeZoneGuard utc("UTC");
    EXPECT_EQ(MessageDayDividers::isoDateKey(ms), "2025-03-07");
  }
  {
    TimeZoneGuard berlin("Europe/Berlin");
    EXPECT_EQ(MessageDayDividers::isoDateKey(ms), "2025-03-08");
  }
  TimeZoneGuard utcAgain("UTC");
  EXPECT_EQ(MessageDayDividers::isoDateKey(ms), "2025-03-07");
}

TEST_F(MessageDividersTest, UncountedKindsAndRemovedMessagesCarryNoDivider) {
  auto removed = messageAt(berlin(2025, 6, 13));
  removed->isRemoved = true;
  notify_.setList({messageAt(berlin(2025, 6, 14, 9), MsgType::reaction),
                   messageAt(berlin(2025, 6, 14, 8), MsgType::alias_response),
                   messageAt(berlin(2025, 6, 14, 7), MsgType::decrypt_error), removed,
                   messageAt(berlin(2025, 6, 12), MsgType::clear_messages)});
  EXPECT_EQ(notify_.dividers(), (Labels{{4, "Jun 12"}}));
}

TEST_F(MessageDividersTest, RemovingADividerRowMovesItToTheDaysNextOlderMessage) {
  auto oldest = messageAt(berlin(2025, 6, 15, 1));
  notify_.setList({messageAt(berlin(2025, 6, 15, 9)), messageAt(berlin(2025, 6, 15, 2)), oldest,
                   messageAt(berlin(2025, 6, 10))});
  EXPECT_EQ(notify_.dividers(), (Labels{{2, "TODAY"}, {3, "Jun 10"}}));
  notify_.removeItem(oldest);
  EXPECT_EQ(notify_.dividers(), (Labels{{1, "TODAY"}, {2, "Jun 10"}}));
  notify_.removeItem(notify_.llist[0]);
  EXPECT_EQ(notify_.dividers(), (Labels{{0, "TODAY"}, {1, "Jun 10"}}));
}

TEST_F(MessageDividersTest, YesterdayIsTheCalendarDayBeforeEvenAfterASpringForwardNight) {
  // 00:30 on the day after the clocks went forward: 24 hours earlier is still the 29th.
  clock_.setWallTime(berlin(2025, 3, 31, 0, 30).toUTC());
  notify_.setList({messageAt(berlin(2025, 3, 30, 12)), messageAt(berlin(2025, 3, 29, 23, 45))});
  EXPECT_EQ(notify_.dividers(), (Labels{{0, "YESTERDAY"}, {1, "Mar 29"}}));
}

TEST_F(MessageDividersTest, LabelsAreFixedWhenTheListChangesNotWhenRead) {
  notify_.setList({messageAt(berlin(2025, 6, 15, 9))});
  clock_.setWallTime(berlin(2025, 6, 16, 9).toUTC());
  EXPECT_EQ(notify_.dividers(), (Labels{{0, "TODAY"}}));
  notify_.addItem(messageAt(berlin(2025, 6, 16, 8), MsgType::reaction));
  EXPECT_EQ(notify_.dividers(), (Labels{{1, "YESTERDAY"}}));
}

TEST(DynamicMessagesNotifyTest, SetListCopiesAndTheCopiesStayApart) {
  VirtualClock clock;
  DynamicMessagesNotify a(clock), b(clock);
  auto m1 = messageAt(berlin(2025, 6, 15, 9));
  auto m2 = messageAt(berlin(2025, 6, 15, 8));
  MsgDataUIList source{m1, m2};
  a.setList(source);
  b.setList(source);
  source.pop_back();
  a.addItem(messageAt(berlin(2025, 6, 15, 10), MsgType::reaction));
  EXPECT_EQ(a.llist.size(), 3u);
  EXPECT_EQ(b.llist, (MsgDataUIList{m1, m2}));
  EXPECT_EQ(source, (MsgDataUIList{m1}));
  // The messages themselves are shared: a flag set through one list shows in the other.
  a.llist[1]->detailsShown = true;
  EXPECT_TRUE(b.llist[0]->detailsShown);
}

TEST(DynamicMessagesNotifyTest, ListenersRunBeforeTheCallbackAndMayLeave) {
  VirtualClock clock;
  DynamicMessagesNotify n(clock);
  std::vector<std::string> calls;
  DynamicMessagesNotify::ListenerId second = 0;
  n.addListener([&](const ListChange& c) {
    calls.push_back("first:" + std::to_string(static_cast<int>(c.kind)));
    n.removeListener(second);
  });
  second = n.addListener([&](const ListChange&) { calls.push_back("second"); });
  n.setCallback([&] { calls.push_back("callback"); });
  n.setList({});
  EXPECT_EQ(calls, (std::vector<std::string>{"first:2", "callback"}));
  calls.clear();
  n.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"first:3", "callback"}));
  n.delCallback();
  calls.clear();
  n.addItem(messageAt(berlin(2025, 6, 15)));
  EXPECT_EQ(calls, (std::vector<std::string>{"first:0"}));
}

TEST(DynamicMessagesNotifyTest, RemovingAnAbsentMessageLogsFalseAndStillNotifies) {
  vornel_test::QlogCapture log;
  VirtualClock clock;
  DynamicMessagesNotify n(clock);
  auto kept = messageAt(berlin(2025, 6, 15), MsgType::text, "u7");
  n.setList({kept});
  std::vector<ListChange::Kind> heard;
  int called = 0;
  n.addListener([&](const ListChange& c) { heard.push_back(c.kind); });
  n.setCallback([&] { ++called; });
  auto absent = messageAt(berlin(2025, 6, 15), MsgType::reaction, "u8");
  n.removeItem(absent);
  EXPECT_EQ(heard, (std::vector<ListChange::Kind>{ListChange::Kind::contentsChanged}));
  EXPECT_EQ(called, 1);
  EXPECT_EQ(n.llist.size(), 1u);
  EXPECT_TRUE(log.contains("[DNM] removeItem called for MsgType.reaction uuid=u8 alias=" +
                           secretFingerprint("u8")));
  EXPECT_TRUE(log.contains("[DNM] removeItem result: false, list length now: 1"));
  // "Equal" is the same object: an equal-looking copy is not removed.
  n.removeItem(std::make_shared<MsgDataUI>(*kept));
  EXPECT_EQ(n.llist.size(), 1u);
  n.removeItem(kept);
  EXPECT_TRUE(n.llist.empty());
  EXPECT_EQ(heard.back(), ListChange::Kind::removed);
  EXPECT_TRUE(log.contains("[DNM] removeItem result: true, list length now: 0"));
}

}  // namespace
