/*
 * Keeps row heights in a binary tree whose in-order walk is the display order. Nodes live in one
 * vector and refer to each other by index, -1 meaning none; erased slots go to free_ for reuse.
 * insert and erase cut the tree with split and join it with merge, and pull refreshes each changed
 * node's row count and height sum. Lookups walk down from the root, using those counts and sums to
 * choose a side.
 */
#include "app/widgetz/row_height_tree.h"

#include <stdexcept>

// The state must not be zero: the xorshift steps would then yield zero forever, all priorities
// would be equal, and appended rows would form one long chain.
RowHeightTree::RowHeightTree() : seed_(0x9E3779B97F4A7C15ull) {}

uint32_t RowHeightTree::nextPriority() {
  // xorshift64*: fixed seed, so a layout never depends on the run.
  seed_ ^= seed_ >> 12;
  seed_ ^= seed_ << 25;
  seed_ ^= seed_ >> 27;
  return static_cast<uint32_t>((seed_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// The generator state is left as it is, so a refilled tree may take another shape; the answers do
// not depend on the shape.
void RowHeightTree::clear() {
  nodes_.clear();
  free_.clear();
  root_ = -1;
}

int RowHeightTree::makeNode(int height) {
  Node node;
  node.priority = nextPriority();
  node.height = height;
  node.sum = height;
  if (!free_.empty()) {
    const int n = free_.back();
    free_.pop_back();
    // Overwrites the whole node, so nothing of the erased row remains in the reused slot.
    nodes_[static_cast<size_t>(n)] = node;
    return n;
  }
  nodes_.push_back(node);
  return static_cast<int>(nodes_.size() - 1);
}

// Reads only the direct children, so they must be up to date first; callers work from the bottom
// up.
void RowHeightTree::pull(int n) {
  Node& node = nodes_[static_cast<size_t>(n)];
  node.count = 1 + countOf(node.left) + countOf(node.right);
  node.sum = node.height + sumOf(node.left) + sumOf(node.right);
}

void RowHeightTree::split(int n, size_t k, int& a, int& b) {
  if (n < 0) {
    a = b = -1;
    return;
  }
  Node& node = nodes_[static_cast<size_t>(n)];
  if (countOf(node.left) >= k) {
    int l = -1;
    split(node.left, k, a, l);
    nodes_[static_cast<size_t>(n)].left = l;
    b = n;
  } else {
    int r = -1;
    // This node and its left side belong to the first part, so fewer rows are still wanted from
    // the right: with k = 5 and 3 rows on the left, 5 - 3 - 1 = 1.
    split(node.right, k - countOf(node.left) - 1, r, b);
    nodes_[static_cast<size_t>(n)].right = r;
    a = n;
  }
  pull(n);
}

// Every row of a comes before every row of b. The root with the higher priority stays on top,
// which keeps the expected depth logarithmic; on a tie b wins.
int RowHeightTree::merge(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (nodes_[static_cast<size_t>(a)].priority > nodes_[static_cast<size_t>(b)].priority) {
    const int r = merge(nodes_[static_cast<size_t>(a)].right, b);
    nodes_[static_cast<size_t>(a)].right = r;
    pull(a);
    return a;
  }
  const int l = merge(a, nodes_[static_cast<size_t>(b)].left);
  nodes_[static_cast<size_t>(b)].left = l;
  pull(b);
  return b;
}

void RowHeightTree::assign(const std::vector<int>& heights) {
  clear();
  nodes_.reserve(heights.size());
  for (int h : heights) root_ = merge(root_, makeNode(h));
}

void RowHeightTree::insert(size_t index, int height) {
  if (index > size()) throw std::out_of_range("RowHeightTree::insert");
  int a = -1, b = -1;
  split(root_, index, a, b);
  // makeNode may reallocate nodes_, which is harmless here because the parts are held as indices,
  // not references.
  root_ = merge(merge(a, makeNode(height)), b);
}

void RowHeightTree::erase(size_t index) {
  if (index >= size()) throw std::out_of_range("RowHeightTree::erase");
  int a = -1, b = -1, mid = -1, rest = -1;
  split(root_, index, a, b);
  // Cuts off exactly one row: b starts with the row to erase, and the check above ensures that it
  // exists.
  split(b, 1, mid, rest);
  free_.push_back(mid);
  root_ = merge(a, rest);
}

void RowHeightTree::set(size_t index, int height) {
  if (index >= size()) throw std::out_of_range("RowHeightTree::set");
  // Walk down, then fix the sums on the way back.
  std::vector<int> path;
  int n = root_;
  size_t k = index;
  while (true) {
    path.push_back(n);
    const Node& node = nodes_[static_cast<size_t>(n)];
    const size_t leftCount = countOf(node.left);
    if (k < leftCount) {
      n = node.left;
    } else if (k == leftCount) {
      break;
    } else {
      // Skips the left side and this node, so k becomes a position within the right subtree.
      k -= leftCount + 1;
      n = node.right;
    }
  }
  nodes_[static_cast<size_t>(n)].height = height;
  // Deepest node first, since each parent sums its children's fresh values.
  for (auto it = path.rbegin(); it != path.rend(); ++it) pull(*it);
}

size_t RowHeightTree::size() const { return countOf(root_); }
int64_t RowHeightTree::total() const { return sumOf(root_); }

int RowHeightTree::at(size_t index) const {
  if (index >= size()) throw std::out_of_range("RowHeightTree::at");
  int n = root_;
  size_t k = index;
  while (true) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    const size_t leftCount = countOf(node.left);
    if (k < leftCount) {
      n = node.left;
    } else if (k == leftCount) {
      return node.height;
    } else {
      k -= leftCount + 1;
      n = node.right;
    }
  }
}

// An index past the end gives the total instead of throwing, unlike at. For heights 10, 20, 30,
// offsetOf(2) is 30.
int64_t RowHeightTree::offsetOf(size_t index) const {
  if (index >= size()) return total();
  int64_t before = 0;
  int n = root_;
  size_t k = index;
  while (n >= 0) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    const size_t leftCount = countOf(node.left);
    if (k < leftCount) {
      n = node.left;
    } else {
      before += sumOf(node.left);
      if (k == leftCount) break;
      before += node.height;
      k -= leftCount + 1;
      n = node.right;
    }
  }
  return before;
}

// Relies on heights not being negative, so that the running sums never fall. For heights 10, 0,
// 20, offset 9 gives row 0 and offset 10 gives row 2: the empty row covers no offset.
size_t RowHeightTree::indexAt(int64_t offset) const {
  if (offset < 0) return 0;
  if (offset >= total()) return size();
  size_t index = 0;
  int n = root_;
  while (n >= 0) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    const int64_t leftSum = sumOf(node.left);
    if (offset < leftSum) {
      n = node.left;
    } else if (offset < leftSum + node.height) {
      return index + countOf(node.left);
    } else {
      offset -= leftSum + node.height;
      index += countOf(node.left) + 1;
      n = node.right;
    }
  }
  return size();
}
