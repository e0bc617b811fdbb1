/*
 * Checks the fixed word tables, then the random aliases built from them, and last the long list of
 * place names through its totals. Aliases and place names are split at blanks to judge their
 * shape, and tables become sets to find duplicates and look words up. The tests share no state and
 * can run in any order.
 */
#include "core/utilz/aliasz.h"

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <map>
#include <regex>
#include <set>

namespace {

// Splits at every single blank, so two blanks in a row give an empty word and an empty string
// gives one empty word. For "Mint Valkyrie" the blank is at 4: the first word is 4 characters from
// 0, and the rest starts at 5.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t blank = s.find(' ', start);
    out.push_back(s.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos) return out;
    start = blank + 1;
  }
}

template <size_t N>
std::set<std::string> asSet(const std::array<std::string_view, N>& table) {
  return {table.begin(), table.end()};
}

TEST(AliaszTest, WordTablesHoldDistinctCapitalisedSingleWords) {
  // Equal words collapse in the set, so a duplicate makes it smaller than the table. The whole
  // word has to match, which rules out blanks that would upset the word counts of the aliases.
  auto check = [](auto table, size_t size) {
    EXPECT_EQ(table.size(), size);
    EXPECT_EQ(asSet(table).size(), size);
    for (auto w : table)
      EXPECT_TRUE(std::regex_match(std::string(w), std::regex("[A-Z][a-z]+"))) << w;
  };
  check(Aliasz::colors39List, 39u);
  check(Aliasz::animals37List, 37u);
  check(Aliasz::adjectives36List, 36u);
  EXPECT_EQ(Aliasz::colors39List.front(), "Mint");
  EXPECT_EQ(Aliasz::animals37List.back(), "Valkyrie");
  EXPECT_EQ(Aliasz::adjectives36List.back(), "Tenacious");
}

// Draws until every position has produced the first and the last word of its table.
TEST(AliaszTest, GeneratorsCombineTableWordsAndReachEveryEnd) {
  const auto colors = asSet(Aliasz::colors39List);
  const auto animals = asSet(Aliasz::animals37List);
  const auto adjectives = asSet(Aliasz::adjectives36List);
  std::set<std::string> seen2[2], seen3[3];
  // If the draws are even, missing a given one of 39 words 20000 times has a chance of about 1 in
  // 10^225. An end never seen therefore points to a wrong index range, not to bad luck.
  for (int i = 0; i < 20000; ++i) {
    std::string a2 = Aliasz::generateAlias2();
    auto w2 = words(a2);
    ASSERT_EQ(w2.size(), 2u) << a2;
    ASSERT_TRUE(colors.count(w2[0]) && animals.count(w2[1])) << a2;
    seen2[0].insert(w2[0]);
    seen2[1].insert(w2[1]);

    std::string a3 = Aliasz::generateAlias3();
    auto w3 = words(a3);
    ASSERT_EQ(w3.size(), 3u) << a3;
    ASSERT_TRUE(adjectives.count(w3[0]) && colors.count(w3[1]) && animals.count(w3[2])) << a3;
    for (size_t k = 0; k < 3; ++k) seen3[k].insert(w3[k]);
  }
  auto ends = [](const auto& table) {
    return std::vector<std::string>{std::string(table.front()), std::string(table.back())};
  };
  for (const auto& w : ends(Aliasz::colors39List)) {
    EXPECT_TRUE(seen2[0].count(w)) << w;
    EXPECT_TRUE(seen3[1].count(w)) << w;
  }
  for (const auto& w : ends(Aliasz::animals37List)) {
    EXPECT_TRUE(seen2[1].count(w)) << w;
    EXPECT_TRUE(seen3[2].count(w)) << w;
  }
  for (const auto& w : ends(Aliasz::adjectives36List)) EXPECT_TRUE(seen3[0].count(w)) << w;
}

TEST(AliaszTest, PlaceNamesKeepTheirNumberAndShape) {
  const auto& names = Aliasz::names1168List();
  ASSERT_EQ(names.size(), 1168u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 1168u);
  EXPECT_FALSE(std::is_sorted(names.begin(), names.end()));

  const QString allowed = QStringLiteral("'’-./()0123456789 ");
  // The numeral covers 1 to 39, as in XIV: X, then IV. All its parts may be empty, so the
  // lookahead demands at least one of I, V or X after the blank.
  const std::regex roman(".* (?=[IVX]+$)X{0,3}(IX|IV|V?I{0,3})");
  std::map<size_t, int> byWordCount;
  int romanEnd = 0, apostrophe = 0, hyphen = 0, digit = 0;
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    QString q = QString::fromStdString(n);
    // Lengths count UTF-16 units, so an accented letter such as é is one here, not its two UTF-8
    // bytes.
    EXPECT_GE(q.size(), 2);
    EXPECT_LE(q.size(), 26);
    EXPECT_EQ(q.trimmed(), q);
    EXPECT_FALSE(q.contains(QStringLiteral("  ")));
    for (QChar c : q) EXPECT_TRUE(c.isLetter() || allowed.contains(c)) << int(c.unicode());
    ++byWordCount[words(n).size()];
    romanEnd += std::regex_match(n, roman);
    // Adds at most 1 for each name, even if it holds both kinds of apostrophe.
    apostrophe += q.contains('\'') || q.contains(QChar(0x2019));
    hyphen += q.contains('-');
    digit += std::any_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  // The four groups add up to the whole list: 776 + 375 + 15 + 2 = 1168. A changed name can shift
  // these totals.
  EXPECT_EQ(byWordCount, (std::map<size_t, int>{{1, 776}, {2, 375}, {3, 15}, {4, 2}}));
  EXPECT_EQ(romanEnd, 130);
  EXPECT_EQ(apostrophe, 58);
  EXPECT_EQ(hyphen, 30);
  EXPECT_EQ(digit, 16);
  // The same list object on every call: built once.
  EXPECT_EQ(&Aliasz::names1168List(), &names);
}

}  // namespace
