// The in-memory index of one open box: key -> the box's current frame for that key.
//
// It answers every read of a box, applies every change, counts the frames in the file that
// changes made obsolete (`deletedEntries`, the input of the compaction decision), keeps undo
// records of in-memory writes whose append has not completed yet, and queues the box's change
// events on its notifier (delivered later, see change_notifier.h).
//
// Frames are shared objects: the frame an in-memory box's keystore holds is the very object
// that the backend gives a length and offset when it appends or compacts it. A lazy box's
// keystore holds only each frame's place in the file (`KeystoreEntry`), and hands out lazy
// frames made from it; a compaction gives it the new places through `moveFrames`.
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
#include <unordered_map>
#include <vector>

#include "vessa/change_notifier.h"
#include "vessa/frame.h"
#include "vessa/key.h"
#include "vessa/skip_list.h"
#include "vessa/value.h"

namespace vessa {

using FramePtr = std::shared_ptr<Frame>;

// Undo record of one batch of an in-memory box.
struct KeyTransaction {
  std::vector<Key> added;                              // keys of the non-deletion frames
  std::unordered_map<Key, FramePtr, KeyHash> deleted;  // key -> frame the batch replaced
  std::vector<Key> deletedOrder;  // keys as first recorded in `deleted`, so undo is ordered

  void recordDeleted(const Key& key, FramePtr frame) {
    if (deleted.insert_or_assign(key, std::move(frame)).second) deletedOrder.push_back(key);
  }
};

// What the keystore holds for one key: the frame (in-memory box), or only the frame's place
// in the file (lazy box), so that a lazy box costs little more memory than its keys.
struct KeystoreEntry {
  FramePtr frame;       // null for a place
  int64_t offset = -1;  // a place: where the frame starts in the file
  uint32_t length = 0;  // and its encoded size (0 while unknown)
};

class Keystore {
 public:
  using Store = IndexableSkipList<Key, KeystoreEntry>;

  // `box` is the owning box's identity, handed to stored objects on association.
  explicit Keystore(void* box = nullptr);
  Keystore(const Keystore&) = delete;
  Keystore& operator=(const Keystore&) = delete;

  void* box() const { return box_; }
  size_t length() const { return store_.length(); }

  // The keystore's frame for `key` (shared, not a copy; a new lazy frame for a place), or null.
  FramePtr get(const Key& key) const;
  bool containsKey(const Key& key) const { return store_.getNode(key) != nullptr; }

  // Live views in key order (valid while the keystore lives).
  Store::KeyIterable getKeys() const { return store_.keys(); }
  // The values (null for places).
  auto getValues() const { return store_.values() | std::views::transform(&Keystore::valueOf); }
  // The frames (lazy frames for places).
  auto frames() const {
    return store_.nodes() |
           std::views::transform([](const Store::Node& n) { return frameOf(n.key, n.value); });
  }
  // A snapshot of the frames in key order.
  std::vector<FramePtr> frameList() const;
  // Hands the frame list to `move` (a compaction, which gives the frames new offsets and
  // lengths), then takes the new places of lazy entries back, also when `move` fails.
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

  // Applies a batch with events and queues its undo record. The whole batch is checked first
  // (storable keys, stored-object associations as the batch would apply them); when a check
  // fails the VessaError passes on and nothing has changed. Answers false (nothing queued)
  // when the batch changed nothing.
  bool beginTransaction(const std::vector<FramePtr>& frames);
  // The oldest transaction's append completed: forget its undo record.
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
  static FramePtr frameOf(const Key& key, const KeystoreEntry& entry);
  static const Value& valueOf(const KeystoreEntry& entry);
  static KeystoreEntry placeOf(const Frame& frame);
  FramePtr insertEntry(const Frame& frame, KeystoreEntry stored, bool notify);
  void checkBatch(const std::vector<FramePtr>& frames) const;

  void* box_;
  ChangeNotifier notifier_;
  Store store_;
  std::deque<KeyTransaction> transactions_;
  int64_t deletedEntries_ = 0;
};

}  // namespace vessa
