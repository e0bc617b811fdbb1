#include <gtest/gtest.h>

#include "app/bloc/chat_column_state.h"
#include "app/bloc/smart_channel_sorter.h"
#include "app/bloc/sort_option.h"
#include "app/notify/dynamic_messages_notify.h"
#include "core/bloc/channel_state_ui.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr int64_t kHourMs = 3'600'000;

struct ChannelSpec {
  std::string name;
  std::optional<std::string> tags = std::nullopt;
  std::optional<int64_t> seenHoursAgo = std::nullopt;  // none: never seen; < 0: in the future
  bool connected = false;
};

class SmartOrderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ChannelStateUI> make(const ChannelSpec& s) {
    ChannelStateUI::Options o;
    o.tags = s.tags;
    if (s.seenHoursAgo)
      o.lastSeenDate = vessa::DateTime{(clock_.nowMs() - *s.seenHoursAgo * kHourMs) * 1000, false};
    auto c = std::make_shared<ChannelStateUI>(1, "u-" + s.name, s.name,
                                              std::make_shared<SomebodyStateUI>("me"),
                                              SomebodyStateUIMap{}, 1, o);
    c->relayPoolUI = std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1, "P", RelayMode::single), s.connected);
    return c;
  }
  std::vector<std::string> order(const std::vector<ChannelSpec>& specs) {
    std::vector<std::shared_ptr<ChannelStateUI>> in;
    for (const auto& s : specs) in.push_back(make(s));
    const auto copy = in;
    std::vector<std::string> names;
    for (const auto& c : SmartChannelSorter::getSortedChannels(in, clock_))
      names.push_back(c->channelName);
    EXPECT_EQ(in, copy);  // the input is not changed
    return names;
  }

  VirtualClock clock_;
};

TEST_F(SmartOrderTest, EdgeCases) {
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<ChannelSpec> in;
    V want;
  } cases[] = {
      {"Beta Support is always left out",
       {{"beta", " Starred ,Beta Support", 1, true}, {"plain", {}, 1}},
       V{"plain"}},
      {"starred in lower case is no star; a never-seen channel comes after every scored one",
       {{"lower", "starred"}, {"old", {}, 24 * 30}},
       V{"old", "lower"}},
      {"starred never seen (10) before starred seen eight days ago (10): never seen first",
       {{"seen8d", "Starred", 24 * 8}, {"never", "Starred"}},
       V{"never", "seen8d"}},
      {"connected adds 3: starred never seen and connected (13) first",
       {{"s10", "Starred"}, {"s13", "Starred", {}, true}},
       V{"s13", "s10"}},
      {"2 h and 23 h ago both score 7; the more recent first",
       {{"h23", {}, 23}, {"h2", {}, 2}},
       V{"h2", "h23"}},
      {"36 h ago counts one day (6) after 7", {{"h36", {}, 36}, {"h1", {}, 1}}, V{"h1", "h36"}},
      {"a future last-seen counts 7, equal to 7 and then by time",
       {{"h3", {}, 3}, {"future", {}, -5}},
       V{"future", "h3"}},
      {"unscored: connected first, else input order",
       {{"a"}, {"b", {}, {}, true}, {"c"}, {"d", {}, {}, true}},
       V{"b", "d", "a", "c"}},
      {"equal scores (7), connected first", {{"p", {}, 0}, {"q", {}, 72, true}}, V{"q", "p"}},
      {"empty", {}, V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.in), c.want) << c.what;
}

TEST_F(SmartOrderTest, LogsHowManyWereSortedAndMatchesTagsExactly) {
  vornel_test::QlogCapture log;
  EXPECT_TRUE(order({}).empty());
  EXPECT_TRUE(log.contains("[SmartChannelSorter] Sorted 0 channels"));
  auto c = make({"t", " Starred , Beta Support,x"});
  EXPECT_TRUE(SmartChannelSorter::hasTag(*c, "Starred"));
  EXPECT_TRUE(SmartChannelSorter::hasTag(*c, "Beta Support"));
  EXPECT_FALSE(SmartChannelSorter::hasTag(*c, "starred"));
  EXPECT_FALSE(SmartChannelSorter::hasTag(*c, "Beta"));
  c->tags = "";
  EXPECT_FALSE(SmartChannelSorter::hasTag(*c, ""));
}

TEST(ChatColumnStateTest, TextFormAndClearKeepOnlyThePosition) {
  ChatColumnState column(2);
  EXPECT_EQ(column.toString(), "ChatColumnState(index=2, channel=empty, active=false)");
  column.channel = std::make_shared<ChannelStateUI>(
      1, "u", "Garden", std::make_shared<SomebodyStateUI>("me"), SomebodyStateUIMap{}, 1,
      ChannelStateUI::Options{.alias = "Home"});
  column.messagesNotify = std::make_shared<DynamicMessagesNotify>();
  column.chatController = std::make_shared<ChatWidgetController>();
  column.viewKey = ChatViewKey::make();
  column.active = true;
  EXPECT_EQ(column.toString(),
            "ChatColumnState(index=2, channel=" + secretFingerprint("Home") + ", active=true)");
  EXPECT_FALSE(column.chatController->isLoadingMore);
  EXPECT_TRUE(column.chatController->hasMore);
  EXPECT_FALSE(ChatViewKey::make() == *column.viewKey);
  column.clear();
  EXPECT_FALSE(column.channel || column.messagesNotify || column.chatController || column.viewKey ||
               column.active);
  EXPECT_EQ(column.index, 2);
}

TEST(SortOptionTest, PositionsAndTextForms) {
  EXPECT_EQ(sortOptionToString(SortOption::smart), "SortOption.smart");
  EXPECT_EQ(sortOptionToString(SortOption::dateAddedRev), "SortOption.dateAddedRev");
  EXPECT_EQ(sortOptionAt(7), SortOption::alphabeticalRev);
  EXPECT_EQ(sortOptionAt(5), SortOption::relayPool);
  EXPECT_FALSE(sortOptionAt(10));
  EXPECT_FALSE(sortOptionAt(-1));
}

}  // namespace
