#include "vessa/skip_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

// Checks `list` against the index that inserting `model`'s entries one by one, in shuffled
// order, builds: the same keys and values in order; and a search for each of `probes`, which
// uses every level, finds the model's value or, for a key the model lacks, nothing.
void expectAsInsertedOneByOne(const List& list, const std::map<Key, std::string>& model,
                              const std::vector<Key>& probes) {
  std::vector<std::pair<Key, std::string>> shuffled(model.begin(), model.end());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
  List reference(6);
  for (auto& [k, v] : shuffled) reference.insert(k, v);
  ASSERT_EQ(list.length(), model.size());
  EXPECT_EQ(keysOf(list), keysOf(reference));
  EXPECT_TRUE(std::ranges::equal(list.values(), reference.values()));
  for (const Key& key : probes) {
    const std::string* found = list.get(key);
    if (auto it = model.find(key); it != model.end())
      ASSERT_TRUE(found && *found == it->second) << key.toString();
    else
      ASSERT_EQ(found, nullptr) << key.toString();
  }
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

// Integer keys held in place and those held apart (beyond 63 bits) and text keys, mixed: each
// is found, replaced and removed as itself, and the walk gives them in key order.
TEST(SkipList, KeysOfEveryRepresentationKeepTheirOrder) {
  constexpr int64_t kEdge = int64_t{1} << 62;  // the first integer held apart
  const std::vector<Key> ordered = {std::numeric_limits<int64_t>::min(),
                                    -kEdge - 1,
                                    -kEdge,
                                    -1,
                                    0,
                                    Key::kMaxIntKey,
                                    kEdge - 1,
                                    kEdge,
                                    std::numeric_limits<int64_t>::max(),
                                    "",
                                    "a",
                                    std::string(40, 'z')};
  List list(7);
  for (size_t i : {7u, 2u, 11u, 0u, 9u, 4u, 1u, 10u, 3u, 8u, 6u, 5u})
    list.insert(ordered[i], "v" + std::to_string(i));
  EXPECT_EQ(keysOf(list), ordered);
  for (size_t i = 0; i < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i].toString());
    ASSERT_NE(list.get(ordered[i]), nullptr);
    EXPECT_EQ(*list.get(ordered[i]), "v" + std::to_string(i));
    EXPECT_EQ(list.insert(ordered[i], "w"), "v" + std::to_string(i));
  }
  EXPECT_EQ(list.remove(-kEdge - 1), "w");
  EXPECT_EQ(list.remove(kEdge - 1), "w");
  EXPECT_EQ(list.remove("a"), "w");
  EXPECT_FALSE(list.remove(kEdge + 1).has_value());
  std::vector<Key> left = ordered;
  std::erase_if(left, [&](const Key& k) {
    return k == Key(-kEdge - 1) || k == Key(kEdge - 1) || k == Key("a");
  });
  EXPECT_EQ(keysOf(list), left);
  EXPECT_EQ(list.length(), left.size());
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

// A key above every stored key is appended behind the tails without a walk (how a box loads
// an ordered log). Whatever the mix of appends, repeated keys and removals (of the last key
// too, which moves the tails back), the list must answer like one built in shuffled order.
TEST(SkipList, AppendingGivesTheSameIndexAsShuffledInsertion) {
  struct Op {
    Key key;
    bool remove = false;
  };
  auto ascending = [](int from, int to) {
    std::vector<Op> ops;
    for (int i = from; i < to; ++i) ops.push_back({Key(i)});
    return ops;
  };
  auto join = [](std::vector<std::vector<Op>> parts) {
    std::vector<Op> ops;
    for (auto& p : parts) ops.insert(ops.end(), p.begin(), p.end());
    return ops;
  };
  auto removals = [](std::vector<int> keys) {
    std::vector<Op> ops;
    for (int k : keys) ops.push_back({Key(k), true});
    return ops;
  };
  std::vector<std::vector<Op>> repeated;
  for (int i = 0; i < 300; ++i) repeated.push_back({{Key(i)}, {Key(i)}, {Key(i / 2)}});
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"ascending", ascending(0, 2000)},
      {"repeated keys", join(repeated)},
      {"last keys removed, then appended again",
       join({ascending(0, 100), removals({99, 98, 97}), ascending(98, 200), removals({199}),
             ascending(300, 310)})},
      {"every key removed, then appended again", join({ascending(0, 64), removals([] {
                                                         std::vector<int> all(64);
                                                         for (int i = 0; i < 64; ++i)
                                                           all[i] = 63 - i;
                                                         return all;
                                                       }()),
                                                       ascending(10, 40)})},
      {"middle keys removed between appends",
       join({ascending(0, 50), removals({10, 20, 30}), ascending(50, 60), removals({5, 55}),
             ascending(60, 70)})},
      {"texts after integers, then an integer below them",
       {{Key(1)}, {Key(2)}, {Key("a")}, {Key("b")}, {Key(3)}, {Key("b"), true}, {Key("c")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    List list(5);
    std::map<Key, std::string> model;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      if (op.remove) {
        ASSERT_EQ(list.remove(op.key).has_value(), model.erase(op.key) == 1);
      } else {
        std::string v = std::to_string(i);
        ASSERT_EQ(list.insert(op.key, v).has_value(), model.count(op.key) == 1);
        model[op.key] = v;
      }
    }
    std::vector<Key> probes;
    for (const Op& op : c.ops) probes.push_back(op.key);
    expectAsInsertedOneByOne(list, model, probes);
  }
}

// A loader appends a run of ascending keys in one call, linking each level for the whole run
// at once. Runs of every size, between single appends and after removing the last key, must
// give the index that inserting the same keys one by one gives, at every level (searches find
// every key) and for the changes made afterwards.
TEST(SkipList, AppendingARunGivesTheSameIndexAsInsertingItsKeys) {
  List list(5);
  std::map<Key, std::string> model;
  int64_t next = 0;
  auto run = [&](size_t count) {
    const int64_t first = next;
    list.appendAscending(
        count, [&](size_t i) { return Key(first + static_cast<int64_t>(i)); },
        [&](size_t i, std::string& v) { v = "run " + std::to_string(first + i); });
    for (size_t i = 0; i < count; ++i)
      model[Key(first + static_cast<int64_t>(i))] = "run " + std::to_string(first + i);
    next += static_cast<int64_t>(count);
  };
  run(0);
  run(1);
  run(7);
  list.insert(Key(next), "single");
  model[Key(next++)] = "single";
  run(500);
  ASSERT_TRUE(list.remove(Key(next - 1)).has_value());
  model.erase(Key(next - 1));
  run(2000);
  for (int64_t k = 0; k < next; k += 3) {
    if (k % 2) {
      list.remove(Key(k));
      model.erase(Key(k));
    } else {
      list.insert(Key(k), "changed");
      model[Key(k)] = "changed";
    }
  }
  list.insert(Key(-1), "below");
  model[Key(-1)] = "below";

  std::vector<Key> probes;
  for (int64_t k = -1; k <= next; ++k) probes.push_back(Key(k));
  expectAsInsertedOneByOne(list, model, probes);
  EXPECT_GE(list.height(), 8);  // the runs raised the list as single inserts would
}

TEST(SkipList, ClearingDuringAWalkEndsItAndTheListStaysUsable) {
  List list;
  for (int i = 0; i < 5; ++i) list.insert(Key(i), "v");
  std::vector<Key> seen;
  for (const Key& k : list.keys()) {
    seen.push_back(k);
    if (k == Key(1)) list.clear();
  }
  EXPECT_EQ(seen, (std::vector<Key>{0, 1}));
  for (int i = 10; i > 0; --i) list.insert(Key(i), "w");
  EXPECT_EQ(list.length(), 10u);
  EXPECT_EQ(keysOf(list), (std::vector<Key>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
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
