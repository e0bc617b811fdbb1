// The heights of a list's rows in display order, with their running sums: a row can be
// inserted, removed or given a new height, the offset of a row and the row at an offset are
// found, each in O(log n). An implicit treap (the position is the order, not a key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RowHeightTree {
 public:
  RowHeightTree();

  void clear();
  // Replaces every row (O(n log n)).
  void assign(const std::vector<int>& heights);
  void insert(size_t index, int height);
  void erase(size_t index);
  void set(size_t index, int height);

  size_t size() const;
  int at(size_t index) const;
  int64_t total() const;
  // The sum of the heights of the rows before `index` (index == size(): the total).
  int64_t offsetOf(size_t index) const;
  // The row that covers `offset` (0 <= offset < total); rows of height 0 are passed over.
  // Before the first row: 0; at or past the end: size().
  size_t indexAt(int64_t offset) const;

 private:
  struct Node {
    int left = -1, right = -1;
    uint32_t priority = 0;
    size_t count = 1;
    int height = 0;
    int64_t sum = 0;
  };

  int makeNode(int height);
  void pull(int n);
  size_t countOf(int n) const { return n < 0 ? 0 : nodes_[n].count; }
  int64_t sumOf(int n) const { return n < 0 ? 0 : nodes_[n].sum; }
  // Splits `n` into the first `k` rows and the rest.
  void split(int n, size_t k, int& a, int& b);
  int merge(int a, int b);
  uint32_t nextPriority();

  std::vector<Node> nodes_;
  std::vector<int> free_;
  int root_ = -1;
  uint64_t seed_;
};
