// Ordered skip list of the keystore: expected logarithmic search, insertion and deletion, and
// in-order walks along the bottom level without making a sorted copy.
//
// Guarantees:
// - A node is promoted to each further level with probability one half, and a new node raises
//   the list's height by at most one level, so the height follows the logarithm of the number
//   of keys (up to kMaxLevels, enough for 2^32 keys) and a search stays logarithmic at every
//   size. Insertion and removal walk the list once; a key above every key already stored is
//   appended without a walk, so loading keys in ascending order takes linear time.
// - Nodes (key, value and their links in one block) come from chunks of memory that the list
//   owns and frees together (doubling up to a huge page, or of the size a loader reserves,
//   their pages filled in ahead, see prefault.h); a removed node's block is reused by a later
//   insertion.
// - `keys()` and `values()` are live views: they follow the links as they walk, so they see
//   changes made during the walk. Removing the node a walk stands on is safe (the removed node
//   keeps its links, key and value until no walk is under way); clearing the list ends walks
//   that are under way.
// Not guaranteed: thread safety (one owner thread), views outliving their list.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <ranges>
#include <utility>
#include <vector>

#include "vessa/key.h"
#include "vessa/prefault.h"

namespace vessa {

// The order of box keys: all integer keys before all text keys; integers ascending; texts by
// their UTF-16 code units, a prefix before the longer text. Negative, zero or positive.
int defaultKeyComparator(const Key& a, const Key& b);

struct DefaultKeyComparator {
  int operator()(const Key& a, const Key& b) const {
    // Integer keys, the usual case, compared here rather than through the general order.
    if (a.isInt() && b.isInt()) return a.asInt() < b.asInt() ? -1 : (a.asInt() > b.asInt() ? 1 : 0);
    return defaultKeyComparator(a, b);
  }
};

// The coin of the node levels: xorshift64*, a few instructions a node. Not cryptographic;
// the levels only need fair, independent draws.
class LevelRandom {
 public:
  explicit LevelRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL | 1) {}
  uint32_t operator()() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
  }

 private:
  uint64_t state_;
};

template <typename K, typename V, typename Compare = DefaultKeyComparator>
class IndexableSkipList {
 public:
  static constexpr int kMaxLevels = 32;

  // A node's links follow it in the same block: `levels` pointers, one per level.
  struct Node {
    K key;
    [[no_unique_address]] V value;  // lets the level count sit in the value's tail padding
    uint8_t levels;
    bool removed = false;  // unlinked, and kept only while a walk or a pin is under way

    template <typename KeyArg, typename ValueArg>
    Node(KeyArg&& k, ValueArg&& v, int l)
        : key(std::forward<KeyArg>(k)),
          value(std::forward<ValueArg>(v)),
          levels(static_cast<uint8_t>(l)) {}
    Node** next() {
      return reinterpret_cast<Node**>(reinterpret_cast<std::byte*>(this) + kLinksAt);
    }
    Node* const* next() const {
      return reinterpret_cast<Node* const*>(reinterpret_cast<const std::byte*>(this) + kLinksAt);
    }
  };

  // What a walk yields: each node's key, its value, or the node itself.
  enum class Yield { key, value, node };

  // Forward iterator over level 0. While one exists, removed nodes are kept (a walk may stand
  // on one).
  template <Yield What>
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::conditional_t<What == Yield::key, K,
                                          std::conditional_t<What == Yield::value, V, Node>>;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using pointer = const value_type*;

    Iterator() = default;
    Iterator(const IndexableSkipList* list, const Node* n) : list_(list), node_(n) { enter(); }
    Iterator(const Iterator& o) : list_(o.list_), node_(o.node_) { enter(); }
    Iterator& operator=(const Iterator& o) {
      if (this != &o) {
        Iterator copy(o);
        std::swap(list_, copy.list_);
        node_ = copy.node_;
      }
      return *this;
    }
    ~Iterator() {
      if (list_) list_->leaveWalk();
    }

    reference operator*() const {
      if constexpr (What == Yield::key)
        return node_->key;
      else if constexpr (What == Yield::value)
        return node_->value;
      else
        return *node_;
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      node_ = node_->next()[0];
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

   private:
    void enter() {
      if (list_) ++list_->walks_;
    }
    const IndexableSkipList* list_ = nullptr;
    const Node* node_ = nullptr;
  };

  // A live view of the keys, values or nodes, in key order. Valid while its list lives.
  template <Yield What>
  class Iterable : public std::ranges::view_interface<Iterable<What>> {
   public:
    Iterable() = default;
    explicit Iterable(const IndexableSkipList* list) : list_(list) {}
    Iterator<What> begin() const { return Iterator<What>(list_, list_->head_[0]); }
    Iterator<What> end() const { return Iterator<What>(); }

   private:
    const IndexableSkipList* list_ = nullptr;
  };
  using KeyIterable = Iterable<Yield::key>;
  using ValueIterable = Iterable<Yield::value>;
  using NodeIterable = Iterable<Yield::node>;

  IndexableSkipList() : random_(std::random_device{}()) {}
  explicit IndexableSkipList(uint32_t seed) : random_(seed) {}
  IndexableSkipList(const IndexableSkipList&) = delete;
  IndexableSkipList& operator=(const IndexableSkipList&) = delete;
  ~IndexableSkipList() {
    destroyLinked();
    reclaim();
  }

  size_t length() const { return length_; }
  int height() const { return height_; }
  KeyIterable keys() const { return KeyIterable(this); }
  ValueIterable values() const { return ValueIterable(this); }
  NodeIterable nodes() const { return NodeIterable(this); }

  // Calls `f(key, value)` for every node in key order; `f` may change the value but not the
  // list.
  template <typename F>
  void forEach(F&& f) {
    for (Node* n = head_[0]; n; n = n->next()[0]) f(std::as_const(n->key), n->value);
  }

  // The node holding `key`, or null.
  Node* getNode(const K& key) const {
    Node* const* links = head_;
    for (int level = height_ - 1; level >= 0; --level) {
      while (links[level] && compare_(key, links[level]->key) > 0) links = links[level]->next();
    }
    Node* n = links[0];
    return (n && compare_(key, n->key) == 0) ? n : nullptr;
  }

  // The value under `key`, or null.
  const V* get(const K& key) const {
    Node* n = getNode(key);
    return n ? &n->value : nullptr;
  }
  V* get(const K& key) {
    Node* n = getNode(key);
    return n ? &n->value : nullptr;
  }

  // Stores `value` under `key`; answers the value it replaced (the node keeps its place).
  std::optional<V> insert(const K& key, V value) { return emplace(key, std::move(value)).second; }

  // As `insert`, and answers the node that holds the value as well.
  // A key passed as a temporary is moved into a new node.
  std::pair<Node*, std::optional<V>> emplace(const K& key, V value) {
    return emplaceKey(key, std::move(value));
  }
  std::pair<Node*, std::optional<V>> emplace(K&& key, V value) {
    return emplaceKey(std::move(key), std::move(value));
  }

  // For a loader that brings keys mostly in ascending order: when `key` lies above every
  // stored key, a new node for it behind the tails, its value made by default for the caller
  // to fill; otherwise null, and nothing changes (the caller takes the general way).
  Node* appendIfLast(const K& key) { return isAboveLast(key) ? append(key, V{}) : nullptr; }

  // Whether `key` lies above every stored key.
  bool isAboveLast(const K& key) const { return length_ == 0 || compare_(key, tail_[0]->key) > 0; }

  // For a loader with `count` keys in ascending order that all lie above every stored key:
  // their nodes behind the tails, as `insert` would make them one by one (levels drawn alike),
  // `keyAt(i)` giving the i-th key and `fill(i, value)` filling its value in. The nodes are
  // linked one level at a time, so that the work does not branch on each node's random level.
  template <typename KeyAt, typename Fill>
  void appendAscending(size_t count, KeyAt&& keyAt, Fill&& fill) {
    if (count == 0) return;
    std::vector<Node*>& raised = raised_;  // the nodes that reach the next level up
    raised.resize(count);
    size_t up = 0;
    Node** slot = &linksOf(tail_[0])[0];
    Node* node = nullptr;
    for (size_t i = 0; i < count; ++i) {
      const int level = drawLevel();
      node = allocate(keyAt(i), V{}, level + 1);
      fill(i, node->value);
      *slot = node;
      slot = &node->next()[0];
      raised[up] = node;
      up += level > 0;
    }
    *slot = nullptr;
    tail_[0] = node;
    for (int l = 1; up > 0; ++l) {
      slot = &linksOf(tail_[l])[l];
      size_t kept = 0;
      for (size_t j = 0; j < up; ++j) {
        node = raised[j];
        *slot = node;
        slot = &node->next()[l];
        raised[kept] = node;
        kept += node->levels > l + 1;
      }
      *slot = nullptr;
      tail_[l] = node;
      up = kept;
    }
    length_ += count;
  }

  // Removes `key`; answers the removed value, or nothing when the key was absent.
  std::optional<V> remove(const K& key) {
    Node* before[kMaxLevels];
    Node* target = walkTo(key, before);
    if (!target || compare_(key, target->key) != 0) return std::nullopt;
    int targetLevels = target->levels;
    // The removed node keeps its own links for live walks standing on it.
    for (int l = 0; l < targetLevels; ++l) {
      linksOf(before[l])[l] = target->next()[l];
      if (tail_[l] == target) tail_[l] = before[l];
    }
    while (height_ > 1 && !head_[height_ - 1]) --height_;
    --length_;
    target->removed = true;
    if (walks_ > 0) {
      // Copied, not moved: a live walk standing on the removed node may still read it.
      std::optional<V> removed(target->value);
      retired_.push_back(target);
      return removed;
    }
    std::optional<V> removed(std::move(target->value));
    release(target);
    return removed;
  }

  // While pinned, as while a walk is under way, a removed node stays where it is (unlinked,
  // marked `removed`), so that a pointer to it stays safe to read. Pins nest.
  void pin() const { ++walks_; }
  void unpin() const { leaveWalk(); }
  // Whether a walk or a pin is under way.
  bool walking() const { return walks_ > 0; }

  // Makes room for about `nodes` more nodes in one chunk, for a loader that knows roughly how
  // many keys are coming: one allocation instead of a run of growing chunks, its pages brought
  // in as nodes reach them. The chunk is of small pages: a fresh huge page is cheaper than its
  // small pages only while the kernel has one at hand, and in a virtual machine whose host
  // takes free huge blocks back it costs more than twice as much (6 MB of fresh memory took
  // 0.7 ms or 10 ms as huge pages, 3.4 to 6 ms as small pages), which made a lazy box's open
  // depend on what ran before it. Room for less than a huge page changes nothing (a small list
  // stays small); `trim` gives back what the nodes did not reach.
  void reserve(size_t nodes) {
    // A node has two links on average.
    const size_t bytes = nodes * blockSize(2);
    if (bytes < kHugePageBytes || bytes <= chunkLeft_) return;
    PageBlock block;
    try {
      block = allocatePageBlock(bytes, false);
    } catch (const std::bad_alloc&) {
      return;  // only a guess: the chunks grow as they would without it
    }
    trim();
    newChunk(std::move(block), bytes);
  }

  // Gives back the pages of the newest chunk that no node uses yet.
  // To the chunk's end: a huge page comes in whole, however little of it was asked for.
  void trim() {
    if (chunkLeft_ == 0) return;
    releasePages(chunkNext_, chunkLeft_);
    chunkFaulted_ = chunkNext_;
  }

  void clear() {
    if (walks_ > 0) {
      // Walks under way end at the next node they reach; the nodes wait for them to end.
      for (Node* n = head_[0]; n;) {
        Node* next = n->next()[0];
        std::fill(n->next(), n->next() + n->levels, nullptr);
        n->removed = true;
        retired_.push_back(n);
        n = next;
      }
    } else {
      destroyLinked();
    }
    std::fill(std::begin(head_), std::end(head_), nullptr);
    std::fill(std::begin(tail_), std::end(tail_), nullptr);
    height_ = 1;
    length_ = 0;
  }

 private:
  static constexpr size_t kAlign = std::max(alignof(Node), alignof(Node*));
  static constexpr size_t kLinksAt =
      (sizeof(Node) + alignof(Node*) - 1) / alignof(Node*) * alignof(Node*);
  static constexpr size_t kFirstChunkBytes = size_t{1} << 16;
  static constexpr size_t kPrefaultBytes = size_t{1} << 16;
  static_assert(kAlign <= 4096, "chunks are page-aligned");

  static size_t blockSize(int levels) {
    size_t bytes = kLinksAt + static_cast<size_t>(levels) * sizeof(Node*);
    return (bytes + kAlign - 1) / kAlign * kAlign;
  }

  // A released block, waiting in its size's free list.
  struct FreeBlock {
    FreeBlock* next;
  };

  Node** linksOf(Node* n) { return n ? n->next() : head_; }

  template <typename KeyArg>
  std::pair<Node*, std::optional<V>> emplaceKey(KeyArg&& key, V&& value) {
    // Per level, the node a new node goes behind (null: the head). A key above the last one
    // goes behind the tails; any other key is found by one walk.
    if (length_ == 0 || compare_(key, tail_[0]->key) > 0)
      return {append(std::forward<KeyArg>(key), std::move(value)), std::nullopt};
    Node* before[kMaxLevels];
    Node* n = walkTo(key, before);
    if (n && compare_(key, n->key) == 0) {
      std::optional<V> old(std::move(n->value));
      n->value = std::move(value);
      return {n, std::move(old)};
    }
    const int height = height_;
    const int level = drawLevel();
    if (level == height) before[level] = nullptr;
    Node* node = allocate(std::forward<KeyArg>(key), std::move(value), level + 1);
    for (int l = 0; l <= level; ++l) {
      Node** links = linksOf(before[l]);
      node->next()[l] = links[l];
      links[l] = node;
      if (!node->next()[l]) tail_[l] = node;
    }
    ++length_;
    return {node, std::nullopt};
  }

  // A new node behind the tails, for a key above every key stored: the tails' links are known
  // to be empty, so nothing is walked or read on the way.
  template <typename KeyArg>
  Node* append(KeyArg&& key, V&& value) {
    const int level = drawLevel();
    Node* node = allocate(std::forward<KeyArg>(key), std::move(value), level + 1);
    for (int l = 0; l <= level; ++l) {
      linksOf(tail_[l])[l] = node;
      node->next()[l] = nullptr;
      tail_[l] = node;
    }
    ++length_;
    return node;
  }

  // A new node's top level; a node above the list's height raises it by one level.
  int drawLevel() {
    // Trailing one bits of a random word: level k with probability 2^-(k+1).
    const int level = std::min(std::countr_one(random_()), kMaxLevels - 1);
    if (level < height_) return level;
    return height_++;
  }

  // Walks to the last node before `key` on every level, noting it in `before` (null for the
  // head); answers the first node at or after `key` on level 0.
  Node* walkTo(const K& key, Node** before) {
    Node* at = nullptr;
    for (int level = height_ - 1; level >= 0; --level) {
      Node** links = linksOf(at);
      while (links[level] && compare_(key, links[level]->key) > 0) {
        at = links[level];
        links = at->next();
      }
      before[level] = at;
    }
    return linksOf(at)[0];
  }

  template <typename KeyArg>
  Node* allocate(KeyArg&& key, V&& value, int levels) {
    void* block;
    const size_t size = blockSize(levels);
    if (FreeBlock* f = free_[levels - 1]) {
      free_[levels - 1] = f->next;
      block = f;
    } else if (chunkLeft_ >= size && chunkNext_ + size <= chunkFaulted_) {
      // The usual case, kept small so that it is inlined where nodes are made in a loop.
      block = chunkNext_;
      chunkNext_ += size;
      chunkLeft_ -= size;
    } else {
      block = carve(size);
    }
    return new (block) Node(std::forward<KeyArg>(key), std::move(value), levels);
  }

  // A block of `size` bytes from the newest chunk, taking a new chunk when it is used up and
  // bringing in the pages ahead.
  [[gnu::noinline]] void* carve(size_t size) {
    if (chunkLeft_ < size) {
      // Chunks double from the first size to a huge page, so that a small list stays small.
      const size_t bytes =
          chunks_.empty() ? kFirstChunkBytes : std::min(kHugePageBytes, chunkBytes_ * 2);
      newChunk(allocatePageBlock(bytes), bytes);
    }
    void* block = chunkNext_;
    chunkNext_ += size;
    chunkLeft_ -= size;
    if (chunkNext_ > chunkFaulted_) {
      // One call for the next pages instead of one fault per page as nodes arrive.
      const size_t ahead = std::min(kPrefaultBytes, chunkLeft_);
      prefaultPages(chunkFaulted_, static_cast<size_t>(chunkNext_ + ahead - chunkFaulted_));
      chunkFaulted_ = chunkNext_ + ahead;
    }
    return block;
  }

  // Takes the next nodes from `block`, of `bytes`.
  void newChunk(PageBlock block, size_t bytes) {
    chunks_.push_back(std::move(block));
    chunkBytes_ = bytes;
    chunkNext_ = reinterpret_cast<std::byte*>(chunks_.back().get());  // page-aligned
    chunkFaulted_ = chunkNext_;
    chunkLeft_ = bytes;
  }

  // Destroys the node and keeps its block for a node of the same height.
  void release(Node* n) {
    int levels = n->levels;
    n->~Node();
    free_[levels - 1] = new (static_cast<void*>(n)) FreeBlock{free_[levels - 1]};
  }

  // Releases the nodes that removals and clearing kept for walks that have ended.
  void reclaim() {
    for (Node* n : retired_) release(n);
    retired_.clear();
  }

  void leaveWalk() const {
    // The last walk has ended: nothing stands on a removed node any longer.
    if (--walks_ == 0 && !retired_.empty()) const_cast<IndexableSkipList*>(this)->reclaim();
  }

  void destroyLinked() {
    for (Node* n = head_[0]; n;) {
      Node* next = n->next()[0];
      release(n);
      n = next;
    }
  }

  Node* head_[kMaxLevels] = {};
  Node* tail_[kMaxLevels] = {};  // per level the last node, or null while the level is empty
  int height_ = 1;
  size_t length_ = 0;
  mutable size_t walks_ = 0;    // iterators alive
  std::vector<Node*> retired_;  // removed while a walk was under way
  std::vector<Node*> raised_;   // `appendAscending`'s nodes of one level, kept for its next call
  FreeBlock* free_[kMaxLevels] = {};
  std::vector<PageBlock> chunks_;
  size_t chunkBytes_ = 0;              // size of the newest chunk
  std::byte* chunkNext_ = nullptr;     // where its next node goes
  std::byte* chunkFaulted_ = nullptr;  // its pages are resident up to here
  size_t chunkLeft_ = 0;
  LevelRandom random_;
  Compare compare_;
};

}  // namespace vessa
