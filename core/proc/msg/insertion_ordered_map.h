// A hash map that iterates in insertion order, for the coordinator's bookkeeping: the order of
// its log lines and snapshots follows the order in which relays and messages were first seen.
// Replacing the value of a present key keeps its place. Lookups are O(1), erase O(log n);
// copies are independent values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename K, typename V, typename Hash = std::hash<K>>
class InsertionOrderedMap {
 public:
  const V* find(const K& key) const {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second.value;
  }
  bool contains(const K& key) const { return slots_.count(key) != 0; }

  void put(const K& key, V value) {
    auto it = slots_.find(key);
    if (it != slots_.end()) {
      it->second.value = std::move(value);
      return;
    }
    const std::uint64_t position = next_++;
    slots_.emplace(key, Slot{std::move(value), position});
    order_.emplace(position, key);
  }

  bool erase(const K& key) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return false;
    order_.erase(it->second.position);
    slots_.erase(it);
    return true;
  }

  void clear() {
    slots_.clear();
    order_.clear();
  }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(order_.size());
    for (const auto& [position, key] : order_) out.push_back(key);
    return out;
  }

  std::vector<std::pair<K, V>> entries() const {
    std::vector<std::pair<K, V>> out;
    out.reserve(order_.size());
    for (const auto& [position, key] : order_) out.emplace_back(key, slots_.at(key).value);
    return out;
  }

  // `fn(key, value)` in insertion order; `fn` must not change the map.
  template <typename Fn>
  void forEach(Fn&& fn) const {
    for (const auto& [position, key] : order_) fn(key, slots_.at(key).value);
  }

 private:
  struct Slot {
    V value;
    std::uint64_t position;
  };
  std::unordered_map<K, Slot, Hash> slots_;
  std::map<std::uint64_t, K> order_;
  std::uint64_t next_ = 0;
};

// A set with the same ordering rules.
template <typename K, typename Hash = std::hash<K>>
class InsertionOrderedSet {
 public:
  bool contains(const K& key) const { return map_.contains(key); }
  void insert(const K& key) {
    if (!map_.contains(key)) map_.put(key, true);
  }
  bool erase(const K& key) { return map_.erase(key); }
  void clear() { map_.clear(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  std::vector<K> values() const { return map_.keys(); }

 private:
  InsertionOrderedMap<K, bool, Hash> map_;
};
