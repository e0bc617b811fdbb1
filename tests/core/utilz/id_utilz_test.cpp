/*
 * Draws many identifiers and checks their shape, their uniqueness and the spread of their variable
 * characters. Sets detect repeats, both within one thread and across several.
 */
#include "core/utilz/id_utilz.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <unordered_set>

namespace {

bool isCuid2(const std::string& id) {
  if (id.size() != 24 || id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

TEST(IdUtilzTest, Cuid2HasItsShapeAndNeverRepeatsOver100000Draws) {
  std::unordered_set<std::string> seen;
  // With about 3,800 draws expected per letter, a missing one points to a skewed choice.
  std::unordered_set<char> firstLetters;
  for (int i = 0; i < 100000; ++i) {
    std::string id = IdUtilz::cuid2();
    ASSERT_TRUE(isCuid2(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    firstLetters.insert(id[0]);
  }
  EXPECT_EQ(firstLetters.size(), 26u);  // the leading letter spans the alphabet
}

TEST(IdUtilzTest, Cuid2StaysUniqueAcrossWorkers) {
  constexpr int kThreads = 4, kEach = 5000;
  // Sized before the threads start, so each one appends only to its own vector and needs no lock.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(IdUtilz::cuid2());
    });
  for (auto& t : threads) t.join();
  std::unordered_set<std::string> all;
  for (const auto& v : drawn) all.insert(v.begin(), v.end());
  // An identifier drawn by two threads would leave fewer than 20,000 entries.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(IdUtilzTest, UuidV4IsCanonicalLowerCaseWithVersionAndVariant) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::unordered_set<std::string> seen;
  std::unordered_set<char> variants;
  for (int i = 0; i < 10000; ++i) {
    std::string u = IdUtilz::uuidV4();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    ASSERT_TRUE(seen.insert(u).second) << "repeated " << u;
    // Index 19 is the first digit of the fourth group, which must take all four values 8, 9, a and
    // b.
    variants.insert(u[19]);
  }
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
