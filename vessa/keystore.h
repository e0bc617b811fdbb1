// The in-memory index of one open box: key -> the box's current frame for that key.
//
// It answers every read of a box, applies every change, counts the frames in the file that
// changes made obsolete (`deletedEntries`, the input of the compaction decision), keeps undo
// records of in-memory writes whose append has not completed yet, and queues the box's change
// events on its notifier (delivered later, see change_notifier.h).
//
// Every entry (`KeystoreEntry`) is the frame's place in the file; an in-memory box's entry
// also refers to its value, kept in the keystore's `ValueArena` (packed in the value encoding
// where that gives an equal value back, so that a record needs no heap block of its own). A
// lazy box's entry holds no value. Frames handed out (`get`, `frames`) are made from the
// entries, with the value read anew. An in-memory write takes the places the append gave its
// frames when its transaction commits; a compaction gives every entry its new place through
// `moveFrames`.
//
// Stored objects (values deriving from VessaObjectInternal) are associated with the keystore's
// box and key when inserted, and released when their entry is replaced by another object,
// deleted or cleared.
//
// Single-threaded, and every operation completes without waiting. Transactions rely on the
// backend completing the appends of a box in the order they were issued: commit and cancel
// always act on the oldest open transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ranges>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vessa/change_notifier.h"
#include "vessa/frame.h"
#include "vessa/key.h"
#include "vessa/skip_list.h"
#include "vessa/value.h"
#include "vessa/value_arena.h"

namespace vessa {

class VessaObjectInternal;
using FramePtr = std::shared_ptr<Frame>;

// What the keystore holds for one key: the frame's place in the file and, in an in-memory
// box, its value in the keystore's arena; so that a lazy box costs little more memory than
// its keys, and an in-memory box little more than its keys and values' bytes.
struct KeystoreEntry {
  ValueArena::Ref value = 0;  // 0 for a place only (lazy box)
  int64_t offset = -1;        // where the frame starts in the file (-1: not yet written)
  uint32_t length = 0;        // and its encoded size (0 while unknown)
};

using KeystoreIndex = IndexableSkipList<Key, KeystoreEntry>;

// Undo record of one batch of an in-memory box.
struct KeyTransaction {
  std::vector<Key> added;  // keys of the non-deletion frames
  // key -> entry the batch replaced; its value stays kept until the transaction ends
  std::unordered_map<Key, KeystoreEntry, KeyHash> deleted;
  std::vector<Key> deletedOrder;  // keys as first recorded in `deleted`, so undo is ordered
  std::vector<FramePtr> frames;   // the batch, which the append gives lengths and offsets
  // Per non-deletion frame, in order: the node it went to and its value there.
  std::vector<std::pair<KeystoreIndex::Node*, ValueArena::Ref>> placed;
};

class Keystore {
 public:
  using Store = KeystoreIndex;

  // `box` is the owning box's identity, handed to stored objects on association.
  explicit Keystore(void* box = nullptr);
  Keystore(const Keystore&) = delete;
  Keystore& operator=(const Keystore&) = delete;

  void* box() const { return box_; }
  size_t length() const { return store_.length(); }

  // A frame made from the entry for `key` (with its value read anew, or a lazy frame for a
  // place), or null.
  FramePtr get(const Key& key) const;
  // The value under `key` (null when absent or a place).
  Value value(const Key& key) const;
  bool containsKey(const Key& key) const { return store_.getNode(key) != nullptr; }

  // Live views in key order (valid while the keystore lives).
  Store::KeyIterable getKeys() const { return store_.keys(); }
  // The values (null for places), each read anew as the view is walked.
  auto getValues() const {
    return store_.values() |
           std::views::transform([this](const KeystoreEntry& e) { return valueOf(e); });
  }
  // The frames (lazy frames for places).
  auto frames() const {
    return store_.nodes() |
           std::views::transform([this](const Store::Node& n) { return frameOf(n.key, n.value); });
  }
  // A snapshot of the frames in key order.
  std::vector<FramePtr> frameList() const;
  // Hands the places of every entry, as lazy frames in key order, to `move` (a compaction,
  // which gives them new offsets and lengths), then takes the new places back, also when
  // `move` fails.
  void moveFrames(const std::function<void(const std::vector<FramePtr>&)>& move);

  int64_t deletedEntries() const { return deletedEntries_; }
  void resetDeletedEntries() { deletedEntries_ = 0; }

  // Applies one frame: a deletion removes its key, any other frame is stored (as its lazy copy
  // when `lazy`). A stored object in the value is associated first; when that fails the
  // VessaError passes on and nothing changes. A replaced or removed frame counts as deleted
  // entry and its stored object (unless it is the one being stored) is released. With
  // `notify`, an event is queued, except for a deletion that found nothing. Answers the
  // previous frame.
  FramePtr insert(FramePtr frame, bool lazy = false, bool notify = true);
  FramePtr insert(Frame frame, bool lazy = false, bool notify = true);
  // As `insert` without events and without answering the previous frame: the loader's way.
  // `encoded`, when not empty, is the value's encoding as the file holds it.
  void load(const Frame& frame, bool lazy, std::span<const uint8_t> encoded = {});
  // As `load` of a lazy frame, from what a key scan learnt of it. A key above every key so far,
  // the usual case of a file written in key order, is appended here, inline in the scan's loop.
  void loadPlace(const FramePlace& place) {
    if (!place.deleted) {
      if (Store::Node* node = store_.appendIfLast(place.key)) {
        node->value.offset = place.offset;
        node->value.length = place.length;
        return;
      }
    }
    loadPlaceAmong(place);
  }
  // As `loadPlace` of `count` places in a row that are not deletions and whose keys ascend from
  // above every key so far: `keyAt(i)` gives the i-th key, `placeAt(i)` its offset and length.
  template <typename KeyAt, typename PlaceAt>
  void loadAscendingPlaces(size_t count, KeyAt&& keyAt, PlaceAt&& placeAt) {
    store_.appendAscending(count, keyAt, [&](size_t i, KeystoreEntry& entry) {
      std::tie(entry.offset, entry.length) = placeAt(i);
    });
  }
  // Whether `key` lies above every key so far.
  bool isAboveLast(const Key& key) const { return store_.isAboveLast(key); }
  // The loader expects about `keys` more keys: the index takes room for them at once.
  void reserve(size_t keys) { store_.reserve(keys); }
  // The loader is done: memory taken ahead for values that did not come is given back.
  void finishLoading() {
    values_.trim();
    store_.trim();
  }

  // Applies a batch with events and queues its undo record. The whole batch is checked first
  // (storable keys, stored-object associations as the batch would apply them); when a check
  // fails the VessaError passes on and nothing has changed. Answers false (nothing queued)
  // when the batch changed nothing.
  // `encoded` holds, per frame, its value's encoding where the caller has it at hand (as the
  // file holds it), or is empty.
  bool beginTransaction(const std::vector<FramePtr>& frames,
                        std::span<const std::span<const uint8_t>> encoded = {});
  // The oldest transaction's append completed: its entries take the places the append gave
  // its frames, and its undo record is forgotten.
  void commitTransaction();
  // The oldest transaction's append failed: restore what it changed that no newer open
  // transaction changed again, with compensating events. Never fails.
  void cancelTransaction();
  size_t openTransactions() const { return transactions_.size(); }

  // Removes every entry, releasing stored objects and queuing one deletion event per entry
  // (in key order, with its value); resets `deletedEntries`; answers the number of entries.
  // Open transactions are left alone.
  int64_t clear();

  ChangeNotifier& notifier() { return notifier_; }
  ChangeNotifier::Subscription watch(ChangeNotifier::Listener onEvent,
                                     ChangeNotifier::DoneListener onDone = {}) {
    return notifier_.watch(std::move(onEvent), std::move(onDone));
  }
  // Closes the notifier (queued events are delivered first). The contents stay.
  void close() { notifier_.close(); }

 private:
  // `loadPlace` of a deletion or of a key at or below the last one.
  void loadPlaceAmong(const FramePlace& place);
  // What applying one frame did: the previous entry (its value still kept) and, for a stored
  // frame, the node and entry it went to.
  struct Applied {
    std::optional<KeystoreEntry> previous;
    Store::Node* node = nullptr;
    KeystoreEntry stored;
  };

  FramePtr frameOf(const Key& key, const KeystoreEntry& entry) const;
  Value valueOf(const KeystoreEntry& entry) const { return values_.value(entry.value); }
  static KeystoreEntry placeOf(const Frame& frame);
  Applied apply(const Frame& frame, bool lazy, bool notify, std::span<const uint8_t> encoded = {});
  FramePtr insertFrame(const Frame& frame, bool lazy, bool notify);
  // Counts a replaced or removed entry as deleted, and releases its stored object unless it is
  // `kept`.
  void dropReplaced(const KeystoreEntry& previous, const VessaObjectInternal* kept);
  void checkBatch(const std::vector<FramePtr>& frames) const;
  // Records the entry a transaction replaced; an entry it recorded before is let go.
  void recordDeleted(KeyTransaction& t, const Key& key, const KeystoreEntry& entry);
  // Compacts the arena when it has grown mostly stale and nothing refers into it besides the
  // entries (no transaction open, no walk under way).
  void tidyValues();

  void* box_;
  ChangeNotifier notifier_;
  ValueArena values_;  // before `store_`, whose entries refer into it
  Store store_;
  std::deque<KeyTransaction> transactions_;
  int64_t deletedEntries_ = 0;
};

}  // namespace vessa
