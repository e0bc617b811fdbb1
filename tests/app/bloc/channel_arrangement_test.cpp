// The chat-space arrangement: every order and grouping over both variants (column and page
// list, selector panel), the smart score's edges, the labels and the unread badge.
#include "app/bloc/channel_arrangement.h"

#include <gtest/gtest.h>

#include "app/bloc/smart_channel_sorter.h"
#include "core/async/clock.h"
#include "tests/app/bloc/test_channels.h"

using vornel_test::TestChannel;

namespace {

using Lines = std::vector<std::string>;

// "#Title" for a header, the name for a row.
Lines arrangementLines(const std::vector<TestChannel>& shapes, SortOption order,
                       ChannelListVariant variant, int64_t nowMs) {
  const auto model = vornel_test::makeTestChannels(shapes, nowMs);
  const auto before = model;
  Lines out;
  for (const auto& e : ChannelArrangement::arrange(model, order, variant, nowMs))
    out.push_back(e.isHeader() ? "#" + e.title.toStdString() : e.channel->channelName);
  EXPECT_EQ(model, before);  // the model's list is never reordered
  return out;
}

std::vector<TestChannel> twentyFiveSeen() {
  std::vector<TestChannel> shapes;
  for (int i = 0; i < 25; ++i) shapes.push_back({"s" + std::to_string(100 + i), {}, i % 20});
  return shapes;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ArrangementCase {
  const char* what;
  SortOption order;
  std::vector<TestChannel> in;
  Lines list;   // column and page list
  Lines panel;  // selector panel
};

TEST(ChannelArrangementTest, OrdersAndGroupingsOverBothVariants) {
  VirtualClock clock;
  const int64_t now = clock.nowMs();
  // 25 seen channels (hours 0..19, so all score 7; the more recent first, input order on ties).
  std::vector<TestChannel> seen = twentyFiveSeen();
  Lines ranked;
  {
    std::vector<std::pair<int, int>> byHours;  // (hours, index)
    for (int i = 0; i < 25; ++i) byHours.emplace_back(i % 20, i);
    std::stable_sort(byHours.begin(), byHours.end(),
                     [](auto a, auto b) { return a.first < b.first; });
    for (auto [h, i] : byHours) ranked.push_back("s" + std::to_string(100 + i));
  }
  const Lines smart25 = concat({{"#Smart"},
                                Lines(ranked.begin(), ranked.begin() + 10),
                                {"#Occasional"},
                                Lines(ranked.begin() + 10, ranked.begin() + 20),
                                {"#Rare"},
                                Lines(ranked.begin() + 20, ranked.end())});

  const ArrangementCase cases[] = {
      {"no chat spaces: the list shows the Smart header alone, the panel nothing",
       SortOption::smart,
       {},
       {"#Smart"},
       {}},
      {"25 scored: 10, 10, 5 and no Remaining", SortOption::smart, seen, smart25, smart25},
      {"starred never seen scores 10 (13 connected) and ranks among the scored",
       SortOption::smart,
       {{"plain"}, {"recent", {}, 1}, {"starNever", "Starred"}, {"starConn", "Starred", {}, true}},
       {"#Smart", "starConn", "starNever", "recent", "#Remaining", "plain"},
       {"#Smart", "starConn", "starNever", "recent", "#Remaining", "plain"}},
      {"equal scores and connection: the one without a date first",
       SortOption::smart,
       {{"dated", "Starred", 24 * 8}, {"never", "Starred"}},
       {"#Smart", "never", "dated"},
       {"#Smart", "never", "dated"}},
      {"Remaining: unscored connected first, model order kept otherwise",
       SortOption::smart,
       {{"a"}, {"b", {}, {}, true}, {"c"}},
       {"#Smart", "#Remaining", "b", "a", "c"},
       {"#Remaining", "b", "a", "c"}},
      {"the support tag with blanks counts (never scored, even starred); with a digit not",
       SortOption::smart,
       {{"sup", " Vornel Beta Support ,Starred", 1}, {"sup2", "Vornel Beta Support2"}},
       {"#Smart", "#Remaining", "sup2", "#Vornel Beta Support", "sup"},
       {"#Remaining", "sup2", "#Vornel Beta Support", "sup"}},
      {"Work, Home: in both sections, Home first; commas and blanks: Untagged",
       SortOption::tags,
       {{"blank", " , ,"}, {"wh", "Work, Home"}, {"w", "Work", {}, true}},
       {"#Home", "wh", "#Work", "w", "wh", "#Untagged", "blank"},
       {"#Home", "wh", "#Work", "w", "wh", "#Untagged", "blank"}},
      {"tag sections compare by code units: upper case first",
       SortOption::tags,
       {{"x", "alpha"}, {"y", "Beta"}},
       {"#Beta", "y", "#alpha", "x"},
       {"#Beta", "y", "#alpha", "x"}},
      {"Starred2 is starred by text in the list only; starred in lower case nowhere",
       SortOption::starred,
       {{"low", "starred"}, {"s2", "Starred2"}},
       {"#Starred", "s2", "#Others", "low"},
       {"#Others", "low", "s2"}},
      {"starred order, nothing starred: both list headers stay",
       SortOption::starred,
       {{"a"}},
       {"#Starred", "#Others", "a"},
       {"#Others", "a"}},
      {"online: Online and Offline always in the list",
       SortOption::online,
       {{"off"}, {"on", {}, {}, true}},
       {"#Online", "on", "#Offline", "off"},
       {"#Online", "on", "#Offline", "off"}},
      {"online with nothing connected",
       SortOption::online,
       {{"off"}},
       {"#Online", "#Offline", "off"},
       {"#Offline", "off"}},
      {"unread: more unread first; Read only when it holds a chat space",
       SortOption::unread,
       {{"one", {}, {}, false, "Pool", 1}, {"five", {}, {}, false, "Pool", 5}},
       {"#Unread", "five", "one"},
       {"#Unread", "five", "one"}},
      {"unread with nothing unread",
       SortOption::unread,
       {{"r"}},
       {"#Unread", "#Read", "r"},
       {"#Read", "r"}},
      {"relay pools by name, Unknown Pool in its place, connected first inside",
       SortOption::relayPool,
       {{"z", {}, {}, false, "Zeta"},
        {"n", {}, {}, false, std::nullopt},
        {"a1", {}, {}, false, "Alpha"},
        {"a2", {}, {}, true, "Alpha"}},
       {"#Alpha", "a2", "a1", "#Unknown Pool", "n", "#Zeta", "z"},
       {"#Alpha", "a2", "a1", "#Unknown Pool", "n", "#Zeta", "z"}},
      {"A - Z by code units, stable on equal names",
       SortOption::alphabetical,
       {{"b"}, {"a"}, {"B"}},
       {"B", "a", "b"},
       {"B", "a", "b"}},
      // U+FF21 before U+1F600 by code point (and in UTF-8), after it by UTF-16 code units.
      {"A - Z by UTF-16 code units, not by code points",
       SortOption::alphabetical,
       {{"\uFF21"}, {"\U0001F600"}},
       {"\U0001F600", "\uFF21"},
       {"\U0001F600", "\uFF21"}},
      {"pool names by UTF-16 code units too",
       SortOption::relayPool,
       {{"a", {}, {}, false, "\uFF21"}, {"b", {}, {}, false, "\U0001F600"}},
       {"#\U0001F600", "b", "#\uFF21", "a"},
       {"#\U0001F600", "b", "#\uFF21", "a"}},
      {"Z - A",
       SortOption::alphabeticalRev,
       {{"b"}, {"a"}, {"B"}},
       {"b", "a", "B"},
       {"b", "a", "B"}},
      {"Newest lists the earliest created first",
       SortOption::dateAdded,
       {{"d3", {}, {}, false, "Pool", 0, 3},
        {"d1", {}, {}, false, "Pool", 0, 1},
        {"d2", {}, {}, false, "Pool", 0, 2}},
       {"d1", "d2", "d3"},
       {"d1", "d2", "d3"}},
      {"Oldest lists the latest created first",
       SortOption::dateAddedRev,
       {{"d3", {}, {}, false, "Pool", 0, 3},
        {"d1", {}, {}, false, "Pool", 0, 1},
        {"d2", {}, {}, false, "Pool", 0, 2}},
       {"d3", "d2", "d1"},
       {"d3", "d2", "d1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arrangementLines(c.in, c.order, ChannelListVariant::list, now), c.list)
        << "list: " << c.what;
    EXPECT_EQ(arrangementLines(c.in, c.order, ChannelListVariant::panel, now), c.panel)
        << "panel: " << c.what;
  }
}

TEST(ChannelArrangementTest, PanelSortsSectionsItselfWhereTheListSortsTheWholeCopy) {
  VirtualClock clock;
  const int64_t now = clock.nowMs();
  // Unread order: the list sorts the whole copy by unread then connected; in the panel "Read"
  // is sorted connected first and "Online"/"Offline" keep the model's order.
  const std::vector<TestChannel> shapes = {
      {"r1"}, {"r2", {}, {}, true}, {"u", {}, {}, false, "Pool", 2}};
  EXPECT_EQ(arrangementLines(shapes, SortOption::unread, ChannelListVariant::panel, now),
            (Lines{"#Unread", "u", "#Read", "r2", "r1"}));
  EXPECT_EQ(arrangementLines(shapes, SortOption::unread, ChannelListVariant::list, now),
            (Lines{"#Unread", "u", "#Read", "r2", "r1"}));
  // Starred order in the list: starred by text first, connected first among equals.
  const std::vector<TestChannel> stars = {
      {"s1", "Starred"}, {"o1"}, {"s2", "Starred", {}, true}, {"o2", {}, {}, true}};
  EXPECT_EQ(arrangementLines(stars, SortOption::starred, ChannelListVariant::list, now),
            (Lines{"#Starred", "s2", "s1", "#Others", "o2", "o1"}));
  EXPECT_EQ(arrangementLines(stars, SortOption::starred, ChannelListVariant::panel, now),
            (Lines{"#Starred", "s2", "s1", "#Others", "o2", "o1"}));
}

TEST(ChannelArrangementTest, SmartScoreEdges) {
  VirtualClock clock;
  const int64_t now = clock.nowMs();
  const struct {
    const char* what;
    TestChannel channel;
    int score;
  } cases[] = {
      {"6 days 23 hours: 6 days, recency 1", {"a", {}, 6 * 24 + 23}, 1},
      {"7 days: recency 0", {"b", {}, 7 * 24}, 0},
      {"7 days, connected: 3", {"c", {}, 7 * 24, true}, 3},
      {"a date in the future: 7", {"d", {}, -5}, 7},
      {"just seen, starred and connected: 20", {"e", "Starred", 0, true}, 20},
      {"starred, never seen: 10", {"f", "Starred"}, 10},
      {"starred, never seen, connected: 13", {"g", " Starred ", {}, true}, 13},
  };
  for (const auto& c : cases) {
    const auto split = SmartChannelSorter::scoreChannels(
        vornel_test::makeTestChannels({c.channel}, now), now, ChannelArrangement::kSupportTag);
    ASSERT_EQ(split.scored.size(), 1u) << c.what;
    EXPECT_EQ(split.scored[0].score, c.score) << c.what;
  }
}

TEST(ChannelArrangementTest, LabelsIconsAndBadges) {
  EXPECT_EQ(ChannelArrangement::sortLabel(SortOption::relayPool), "Relay Pool");
  EXPECT_EQ(ChannelArrangement::sortLabel(SortOption::alphabeticalRev), "Z - A");
  EXPECT_EQ(ChannelArrangement::sortLabel(SortOption::dateAdded), "Newest");
  EXPECT_EQ(ChannelArrangement::sortIcon(SortOption::dateAddedRev), ChannelIcon::history);
  const struct {
    int64_t count;
    std::optional<QString> text;
    int listDiameter, panelDiameter;
  } badges[] = {
      {0, std::nullopt, 34, 24},
      {1, QStringLiteral("1"), 34, 24},
      {998, QStringLiteral("998"), 34, 24},
      {999, QStringLiteral("999+"), 42, 32},
      {5000, QStringLiteral("999+"), 42, 32},
  };
  for (const auto& b : badges) {
    EXPECT_EQ(ChannelArrangement::unreadBadgeText(b.count), b.text) << b.count;
    EXPECT_EQ(ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot::listRow, b.count).diameter,
              b.listDiameter);
    EXPECT_EQ(ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot::panelRow, b.count).diameter,
              b.panelDiameter);
    EXPECT_EQ(
        ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot::selectorTrigger, b.count).diameter,
        20);
  }
  // Section icons differ between the variants for tags and "Untagged" only.
  VirtualClock clock;
  const auto channels = vornel_test::makeTestChannels({{"t", "Work"}, {"u"}}, clock.nowMs());
  const auto list = ChannelArrangement::arrange(channels, SortOption::tags,
                                                ChannelListVariant::list, clock.nowMs());
  const auto panel = ChannelArrangement::arrange(channels, SortOption::tags,
                                                 ChannelListVariant::panel, clock.nowMs());
  EXPECT_EQ(list[0].icon, ChannelIcon::priceTag);
  EXPECT_EQ(panel[0].icon, ChannelIcon::labelOutline);
  EXPECT_EQ(list[2].icon, ChannelIcon::labelOff);
  EXPECT_EQ(panel[2].icon, ChannelIcon::labelOffOutline);
}

}  // namespace
