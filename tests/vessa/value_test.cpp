#include "vessa/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "vessa/key.h"

namespace vessa {
namespace {

TEST(TextOrder, ComparesByUtf16CodeUnits) {
  struct Case {
    std::string a, b;
    int expected;
  };
  std::vector<Case> cases = {
      {"a", "b", -1},
      {"ab", "a", 1},
      {"", "", 0},
      {"Z", "a", -1},
      // U+FFFD is one unit 0xFFFD; U+1F600 starts with the surrogate 0xD83D, which is smaller,
      // although its code point (and its UTF-8 bytes) are larger.
      {"\U0001F600", "\uFFFD", -1},
      {"\uE000", "\U00010000", 1},
      {"\U0001F600", "\U0001F601", -1},
      {"é", "e\u0301", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareUtf16(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareUtf16(c.b, c.a), -c.expected);
  }
}

TEST(KeyOrder, IntegersBeforeTextsAndTextsByUtf16) {
  std::vector<Key> keys = {"b", 10, "\U0001F600", 2, "\uFFFD", "", 0};
  std::sort(keys.begin(), keys.end());
  std::vector<Key> expected = {0, 2, 10, "", "b", "\U0001F600", "\uFFFD"};
  EXPECT_EQ(keys, expected);
}

// A key holds an integer in place and a text in a block of its own: every copy, move and
// assignment between the two kinds must leave each key whole (and free what it replaced).
TEST(Key, CopiesMovesAndAssignmentsAcrossKinds) {
  // Integers on both sides of where a key stops holding them in place (63 bits).
  const std::vector<Key> keys = {0,
                                 Key::kMaxIntKey,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max(),
                                 (int64_t{1} << 62) - 1,
                                 int64_t{1} << 62,
                                 -(int64_t{1} << 62),
                                 -(int64_t{1} << 62) - 1,
                                 -1,
                                 "",
                                 "0",
                                 std::string(15, 'x'),
                                 std::string(16, 'y'),
                                 std::string(Key::kMaxTextKeyBytes, 'z')};
  for (const Key& a : keys) {
    for (const Key& b : keys) {
      Key copy = a;
      copy = b;
      EXPECT_EQ(copy, b);
      EXPECT_EQ(KeyHash()(copy), KeyHash()(b));
      Key moved = a;
      Key target = b;
      target = std::move(moved);
      EXPECT_EQ(target, a);
      Key built(std::move(target));
      EXPECT_EQ(built, a);
      EXPECT_EQ(built.isInt(), a.isInt());
      EXPECT_EQ(a == b, &a == &b);
    }
    Key self = a;
    self = *&self;
    EXPECT_EQ(self, a);
  }
  EXPECT_NE(Key(0), Key("0"));
}

TEST(Utf8, StrictValidation) {
  for (const char* good : {"", "abc", "é", "\u20AC", "\U0010FFFF"}) EXPECT_TRUE(isValidUtf8(good));
  for (std::string bad : {std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                          std::string("\xf4\x90\x80\x80"), std::string("\xe2\x82"),
                          std::string("\x80"), std::string("\xff")})
    EXPECT_FALSE(isValidUtf8(bad));
}

TEST(Value, KeepsIntegersApartFromReals) {
  EXPECT_NE(Value(1), Value(1.0));
  Map m;
  m.set(1, "int");
  m.set(1.0, "real");
  m.set("1", "text");
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(*m.find(1), Value("int"));
  EXPECT_TRUE(Value(1).isInt());
  EXPECT_TRUE(Value(1.0).isReal());
}

TEST(Value, MapsKeepInsertionOrderAndCompareAsMaps) {
  Map m{{"z", 1}, {"a", 2}, {3, 3}};
  m.set("a", 20);  // existing key keeps its place
  m.erase("z");
  m.set("z", 30);
  std::vector<Value> order;
  for (const auto& [k, v] : m) order.push_back(k);
  EXPECT_EQ(order, (std::vector<Value>{"a", 3, "z"}));
  EXPECT_EQ(*m.find("a"), Value(20));
  EXPECT_EQ(Value(m), Value(Map{{3, 3}, {"z", 30}, {"a", 20}}));  // order does not matter for ==
  EXPECT_NE(Value(m), Value(Map{{3, 3}, {"z", 30}}));
}

// Small maps find keys by walking their entries, larger ones through a hash index: both must
// tell keys apart alike (equal reals and NaNs are one key, an integer and a real are two),
// also while a map grows past the index threshold and shrinks back.
TEST(Value, MapKeysAreTheSameWithAndWithoutTheIndex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int filler : {0, 3, 20}) {
    SCOPED_TRACE(filler);
    Map m;
    for (int i = 0; i < filler; ++i) m.set("k" + std::to_string(i), i);
    m.set(0.0, "zero");
    m.set(-0.0, "minus zero");
    m.set(nan, "nan");
    m.set(nan, "nan again");
    m.set(1, "int");
    m.set(1.0, "real");
    EXPECT_EQ(m.size(), static_cast<size_t>(filler) + 4);
    EXPECT_EQ(*m.find(0.0), Value("minus zero"));
    EXPECT_EQ(*m.find(nan), Value("nan again"));
    EXPECT_EQ(*m.find(1), Value("int"));
    EXPECT_EQ(*m.find(1.0), Value("real"));
    EXPECT_EQ(m.find(2), nullptr);
    for (int i = 0; i < filler; ++i) ASSERT_EQ(*m.find("k" + std::to_string(i)), Value(i));
    for (int i = 0; i < filler; ++i) m.erase("k" + std::to_string(i));
    m.set(1.0, "real again");
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.entries().back().second, Value("real again"));  // kept its place
    EXPECT_EQ(*m.find(-0.0), Value("minus zero"));
  }
}

TEST(Value, CopiesShareNothingMutable) {
  Value original = Map{{"list", List{1, 2}}, {"set", Set{1}}};
  Value copy = original;
  copy.asMap()["list"].asList().push_back(3);
  copy.asMap()["set"].as<Set>().insert(2);
  EXPECT_EQ(original.asMap().find("list")->asList().size(), 2u);
  EXPECT_EQ(original.asMap().find("set")->as<Set>().size(), 1u);
  EXPECT_NE(original, copy);
}

TEST(Value, SetsOfValuesAndNestedHashing) {
  Set s;
  EXPECT_TRUE(s.insert(List{1, "a"}));
  EXPECT_FALSE(s.insert(List{1, "a"}));
  EXPECT_TRUE(s.insert(Map{{"k", 1}}));
  EXPECT_FALSE(s.insert(Map{{"k", 1}}));
  EXPECT_TRUE(s.insert(RealList{0.0}));
  EXPECT_FALSE(s.insert(RealList{-0.0}));  // equal reals hash alike
  EXPECT_EQ(s.size(), 3u);
}

TEST(Value, TextForms) {
  EXPECT_EQ(Value().toString(), "null");
  EXPECT_EQ(Value(List{1, "a", 2.0, true}).toString(), "[1, \"a\", 2.0, true]");
  EXPECT_EQ(Value(Map{{"k", IntList{1, 2}}}).toString(), "{\"k\": [1, 2]}");
}

}  // namespace
}  // namespace vessa
