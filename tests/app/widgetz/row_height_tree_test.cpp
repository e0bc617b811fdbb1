// The row heights' tree against a plain vector under a seeded run of random changes.
#include "app/widgetz/row_height_tree.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

// Checks RowHeightTree against a plain vector whose sums and searches are simple linear scans.
// Each random change is made to both, and then size, total, one height, one row offset and one
// offset search are compared. A second test pins the edges with fixed numbers.
int64_t modelOffset(const std::vector<int>& v, size_t index) {
  return std::accumulate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(index), int64_t{0});
}

// The strict comparison passes over rows of zero height. For {10, 0, 20} and offset 10, rows 0 and
// 1 both end at 10, so row 2 is returned.
size_t modelIndexAt(const std::vector<int>& v, int64_t offset) {
  if (offset < 0) return 0;
  int64_t at = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (offset < at + v[i]) return i;
    at += v[i];
  }
  return v.size();
}

TEST(RowHeightTree, FollowsAVectorThroughRandomChanges) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(71);
  std::vector<int> model;
  RowHeightTree tree;
  std::vector<int> start(300);
  for (int& h : start) h = static_cast<int>(rng() % 90);  // zero heights included
  model = start;
  tree.assign(start);
  for (int step = 0; step < 3000; ++step) {
    // A 3 changes nothing and only repeats the checks. An empty model forces an insert, which
    // keeps the modulo by size below from dividing by zero.
    const int op = static_cast<int>(rng() % 4);
    if (op == 0 || model.empty()) {
      const size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
      const int h = static_cast<int>(rng() % 90);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), h);
      tree.insert(at, h);
    } else if (op == 1) {
      const size_t at = rng() % model.size();
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      tree.erase(at);
    } else if (op == 2) {
      const size_t at = rng() % model.size();
      model[at] = static_cast<int>(rng() % 90);
      tree.set(at, model[at]);
    }
    ASSERT_EQ(tree.size(), model.size());
    const int64_t total = modelOffset(model, model.size());
    ASSERT_EQ(tree.total(), total);
    if (model.empty()) continue;
    const size_t probe = rng() % model.size();
    ASSERT_EQ(tree.at(probe), model[probe]);
    ASSERT_EQ(tree.offsetOf(probe), modelOffset(model, probe));
    // Reaches past both ends: a total of 30 gives offsets from -5 to 34.
    const int64_t offset = total == 0 ? 0 : static_cast<int64_t>(rng() % (total + 10)) - 5;
    ASSERT_EQ(tree.indexAt(offset), modelIndexAt(model, offset)) << "offset " << offset;
  }
}

TEST(RowHeightTree, EdgesOfTheOffsetSearch) {
  RowHeightTree tree;
  tree.assign({10, 0, 20});
  EXPECT_EQ(tree.indexAt(-1), 0u);
  EXPECT_EQ(tree.indexAt(9), 0u);
  EXPECT_EQ(tree.indexAt(10), 2u);  // the empty row is passed over
  EXPECT_EQ(tree.indexAt(29), 2u);
  EXPECT_EQ(tree.indexAt(30), 3u);
  EXPECT_EQ(tree.offsetOf(3), 30);
  // With three rows, 3 is a valid end for offsetOf() but not a row to erase.
  EXPECT_THROW(tree.erase(3), std::out_of_range);
  EXPECT_THROW(tree.insert(5, 1), std::out_of_range);
}

}  // namespace
