// Ordered skip list of the keystore: expected logarithmic search, insertion and deletion, and
// in-order walks along the bottom level without making a sorted copy.
//
// Guarantees:
// - A node is promoted to each further level with probability one half, and a new node raises
//   the list's height by at most one level, so the height follows the logarithm of the number
//   of keys (up to kMaxLevels, enough for 2^32 keys) and a search stays logarithmic at every
//   size. Insertion and removal walk the list once.
// - `keys()` and `values()` are live views: they follow the links as they walk, so they see
//   changes made during the walk. Removing the node a walk stands on is safe (the removed node
//   keeps its links until the walk leaves it); clearing the list ends walks that are under way.
// Not guaranteed: thread safety (one owner thread), views outliving their list.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <ranges>
#include <vector>

#include "vessa/key.h"

namespace vessa {

// The order of box keys: all integer keys before all text keys; integers ascending; texts by
// their UTF-16 code units, a prefix before the longer text. Negative, zero or positive.
int defaultKeyComparator(const Key& a, const Key& b);

struct DefaultKeyComparator {
  int operator()(const Key& a, const Key& b) const { return defaultKeyComparator(a, b); }
};

template <typename K, typename V, typename Compare = DefaultKeyComparator>
class IndexableSkipList {
 public:
  static constexpr int kMaxLevels = 32;

  struct Node {
    K key;
    V value;
    std::vector<std::shared_ptr<Node>> next;  // one link per level of the node

    Node(K k, V v, int levels) : key(std::move(k)), value(std::move(v)), next(levels) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
  };

  // Forward iterator over level 0, yielding the key or the value of each node.
  template <bool IsKey>
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::conditional_t<IsKey, K, V>;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using pointer = const value_type*;

    Iterator() = default;
    explicit Iterator(std::shared_ptr<Node> n) : node_(std::move(n)) {}
    reference operator*() const {
      if constexpr (IsKey)
        return node_->key;
      else
        return node_->value;
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      node_ = node_->next[0];
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

   private:
    std::shared_ptr<Node> node_;
  };

  // A live view of the keys or values, in key order. Valid while its list lives.
  template <bool IsKey>
  class Iterable : public std::ranges::view_interface<Iterable<IsKey>> {
   public:
    Iterable() = default;
    explicit Iterable(const IndexableSkipList* list) : list_(list) {}
    Iterator<IsKey> begin() const { return Iterator<IsKey>(list_->head_[0]); }
    Iterator<IsKey> end() const { return Iterator<IsKey>(); }

   private:
    const IndexableSkipList* list_ = nullptr;
  };
  using KeyIterable = Iterable<true>;
  using ValueIterable = Iterable<false>;

  IndexableSkipList() : random_(std::random_device{}()) {}
  explicit IndexableSkipList(uint32_t seed) : random_(seed) {}
  IndexableSkipList(const IndexableSkipList&) = delete;
  IndexableSkipList& operator=(const IndexableSkipList&) = delete;
  ~IndexableSkipList() { clear(); }

  size_t length() const { return length_; }
  int height() const { return height_; }
  KeyIterable keys() const { return KeyIterable(this); }
  ValueIterable values() const { return ValueIterable(this); }

  // The node holding `key`, or null.
  Node* getNode(const K& key) const {
    const std::shared_ptr<Node>* links = head_;
    for (int level = height_ - 1; level >= 0; --level) {
      while (links[level] && compare_(key, links[level]->key) > 0)
        links = links[level]->next.data();
    }
    Node* n = links[0].get();
    return (n && compare_(key, n->key) == 0) ? n : nullptr;
  }

  // The value under `key`, or null.
  const V* get(const K& key) const {
    Node* n = getNode(key);
    return n ? &n->value : nullptr;
  }

  // Stores `value` under `key`; answers the value it replaced (the node keeps its place).
  std::optional<V> insert(const K& key, V value) {
    // One walk finds the node to replace or, per level, the links a new node goes behind.
    std::shared_ptr<Node>* before[kMaxLevels];
    std::shared_ptr<Node>* links = walkTo(key, before);
    if (Node* n = links[0].get(); n && compare_(key, n->key) == 0) {
      std::optional<V> old(std::move(n->value));
      n->value = std::move(value);
      return old;
    }
    // Trailing one bits of a random word: level k with probability 2^-(k+1).
    int level = std::min(std::countr_one(static_cast<uint32_t>(random_())), kMaxLevels - 1);
    if (level >= height_) {
      level = height_;
      before[height_] = head_;
      ++height_;
    }
    auto node = std::make_shared<Node>(key, std::move(value), level + 1);
    for (int l = 0; l <= level; ++l) {
      node->next[l] = std::move(before[l][l]);
      before[l][l] = node;
    }
    ++length_;
    return std::nullopt;
  }

  // Removes `key`; answers the removed value, or nothing when the key was absent.
  std::optional<V> remove(const K& key) {
    std::shared_ptr<Node>* before[kMaxLevels];
    std::shared_ptr<Node> target = walkTo(key, before)[0];
    if (!target || compare_(key, target->key) != 0) return std::nullopt;
    int targetLevels = static_cast<int>(target->next.size());
    // The removed node keeps its own links for live walks standing on it.
    for (int l = 0; l < targetLevels; ++l) before[l][l] = target->next[l];
    if (targetLevels == height_ && height_ > 1 && !head_[height_ - 1]) --height_;
    --length_;
    // Copied, not moved: a live walk standing on the removed node may still read it.
    return std::optional<V>(target->value);
  }

  void clear() {
    std::vector<std::shared_ptr<Node>> pending;
    for (auto& l : head_)
      if (l) pending.push_back(std::move(l));
    while (!pending.empty()) {
      std::shared_ptr<Node> n = std::move(pending.back());
      pending.pop_back();
      for (auto& l : n->next)
        if (l) pending.push_back(std::move(l));
    }
    height_ = 1;
    length_ = 0;
  }

 private:
  // Walks to the last node before `key` on every level, noting in `before` the links array
  // where the walk left each level; answers the level-0 one.
  std::shared_ptr<Node>* walkTo(const K& key, std::shared_ptr<Node>** before) {
    std::shared_ptr<Node>* links = head_;
    for (int level = height_ - 1; level >= 0; --level) {
      while (links[level] && compare_(key, links[level]->key) > 0)
        links = links[level]->next.data();
      before[level] = links;
    }
    return links;
  }

  std::shared_ptr<Node> head_[kMaxLevels];
  int height_ = 1;
  size_t length_ = 0;
  std::mt19937 random_;
  Compare compare_;
};

}  // namespace vessa
