#include "vessa/skip_list.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vessa {
namespace {

using List = IndexableSkipList<Key, std::string>;

std::vector<Key> keysOf(const List& list) {
  auto view = list.keys();
  return {view.begin(), view.end()};
}

TEST(SkipList, KeepsIntegerKeysBeforeTextKeysInOrder) {
  List list;
  list.insert(Key(3), "c");
  list.insert(Key(1), "a");
  list.insert(Key("x"), "x");
  list.insert(Key(2), "b");
  list.insert(Key("B"), "B");
  list.insert(Key("a"), "a");
  EXPECT_EQ(keysOf(list), (std::vector<Key>{1, 2, 3, "B", "a", "x"}));
  EXPECT_EQ(list.length(), 6u);
  auto values = list.values();
  EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()),
            (std::vector<std::string>{"a", "b", "c", "B", "a", "x"}));
}

TEST(SkipList, InsertReplacesInPlaceAndRemoveAnswersTheValue) {
  List list;
  EXPECT_FALSE(list.insert(Key(7), "first").has_value());
  EXPECT_EQ(list.insert(Key(7), "second"), "first");
  EXPECT_EQ(list.length(), 1u);
  EXPECT_EQ(*list.get(Key(7)), "second");
  EXPECT_FALSE(list.remove(Key(8)).has_value());
  EXPECT_EQ(list.remove(Key(7)), "second");
  EXPECT_EQ(list.get(Key(7)), nullptr);
  EXPECT_EQ(list.length(), 0u);
}

// Random operations against an ordered map: every answer and the final order must agree.
TEST(SkipList, AgreesWithAnOrderedMapUnderRandomOperations) {
  List list(12345);
  std::map<int64_t, std::string> model;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    int64_t k = rng() % 500;
    if (rng() % 3 == 0) {
      auto removed = list.remove(Key(k));
      auto it = model.find(k);
      ASSERT_EQ(removed.has_value(), it != model.end());
      if (it != model.end()) {
        EXPECT_EQ(*removed, it->second);
        model.erase(it);
      }
    } else {
      std::string v = std::to_string(i);
      auto old = list.insert(Key(k), v);
      auto it = model.find(k);
      ASSERT_EQ(old.has_value(), it != model.end());
      model[k] = v;
    }
    ASSERT_LE(list.height(), List::kMaxLevels);
  }
  ASSERT_EQ(list.length(), model.size());
  std::vector<Key> expected;
  for (auto& [k, v] : model) expected.push_back(Key(k));
  EXPECT_EQ(keysOf(list), expected);
}

// The height follows the logarithm of the number of keys: a fixed cap of a dozen levels
// would leave every search walking a long top level once the list holds 100,000 keys.
TEST(SkipList, HeightGrowsWithTheKeysAndEmptyingLeavesLengthZero) {
  List list(11);
  std::vector<int64_t> keys(100'000);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int64_t>(i);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  for (auto k : keys) list.insert(Key(k), "v");
  // log2(100,000) is about 16.6; a fair coin lands close to it.
  EXPECT_GE(list.height(), 14);
  EXPECT_LE(list.height(), 24);
  for (auto k : keys) ASSERT_TRUE(list.remove(Key(k)).has_value());
  EXPECT_EQ(list.length(), 0u);
  EXPECT_TRUE(keysOf(list).empty());
  list.insert(Key(1), "again");
  EXPECT_EQ(keysOf(list), std::vector<Key>{1});
}

TEST(SkipList, LiveWalkSurvivesRemovingTheCurrentKeyAndSeesNewKeysAhead) {
  List list;
  for (int i = 0; i < 10; ++i) list.insert(Key(i * 2), "v");
  std::vector<Key> seen;
  for (const Key& k : list.keys()) {
    seen.push_back(k);
    if (k == Key(4)) list.insert(Key(5), "new");  // just ahead of the walk
    list.remove(k);                               // the node the walk stands on
  }
  EXPECT_EQ(seen, (std::vector<Key>{0, 2, 4, 5, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_EQ(list.length(), 0u);
}

}  // namespace
}  // namespace vessa
