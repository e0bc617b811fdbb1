// An open box: a named, persistent map from keys to values held in one append-only frame file.
//
// Two kinds share this base: an in-memory box (box.h) keeps every value decoded in memory, a
// lazy box (lazy_box.h) keeps only keys with each value's place in the file. Boxes are made
// only by the store root (vessa_impl.h).
//
// Guarantees:
// - Keys iterate in key order: every integer key before every text key, integers ascending,
//   texts by UTF-16 code units.
// - Change events reach listeners after the operation that caused them has returned (or
//   failed), each listener seeing every event in the order it was emitted. A listener that
//   changes the box again gets those events after the current ones.
// - `putAll` and `deleteAll` write one batch of frames with one file write.
// - An in-memory box shows a write before it is in the file and takes it back, with
//   compensating events, when the file write fails; a lazy box changes memory only after the
//   file write succeeded.
// Not guaranteed: use from more than one thread, or from two processes (the lock refuses the
// second opener); durability against power loss (appends are not synced).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "vessa/change_notifier.h"
#include "vessa/compaction.h"
#include "vessa/inspector.h"
#include "vessa/key.h"
#include "vessa/keystore.h"
#include "vessa/storage_backend.h"
#include "vessa/value.h"

namespace vessa {

class VessaImpl;

// What every open box offers. Operations other than `name`, `isOpen`, `lazy`, `close` and
// `deleteFromDisk` fail on a closed box with VessaError "Box has already been closed.".
class BoxBase {
 public:
  using KeyIterable = Keystore::Store::KeyIterable;
  using Entries = std::vector<std::pair<Key, Value>>;

  virtual ~BoxBase() = default;

  virtual const std::string& name() const = 0;
  virtual bool isOpen() const = 0;
  virtual bool lazy() const = 0;
  // Name of the element type the box was opened with ("dynamic" for any value).
  virtual const std::string& elementTypeName() const = 0;

  // The keys in key order: a live view that reflects changes made while it is walked.
  virtual KeyIterable keys() const = 0;
  virtual int64_t length() const = 0;
  virtual bool isEmpty() const = 0;
  virtual bool isNotEmpty() const = 0;
  virtual bool containsKey(const Key& key) const = 0;

  virtual void put(const Key& key, Value value) = 0;
  // One frame per entry, in order, written as one batch.
  virtual void putAll(const Entries& entries) = 0;
  // The same, taking the keys and values over instead of copying them (the entries are left
  // moved from, also when the batch is refused).
  virtual void putAll(Entries&& entries) = 0;
  virtual void deleteKey(const Key& key) = 0;
  // Keys that are not present are skipped.
  virtual void deleteAll(const std::vector<Key>& keys) = 0;
  // Removes every entry; answers how many there were.
  virtual int64_t clear() = 0;
  // Rewrites the file with the live frames only (when any frame is obsolete).
  virtual void compact() = 0;
  // Idempotent. Releases the file lock; the box object is never reopened.
  virtual void close() = 0;
  // Closes the box when open and deletes its files.
  virtual void deleteFromDisk() = 0;

  // Every change of the box; `onDone` runs when the box closes.
  virtual ChangeNotifier::Subscription watch(ChangeNotifier::Listener onEvent,
                                             ChangeNotifier::DoneListener onDone = {}) = 0;
  virtual void unwatch(ChangeNotifier::Subscription subscription) = 0;
};

class BoxBaseImpl : public BoxBase,
                    public InspectableBox,
                    public std::enable_shared_from_this<BoxBaseImpl> {
 public:
  // The element type a box is opened with: its exact type and its name in messages.
  struct ElementType {
    std::type_index type = typeid(Value);
    std::string name = "dynamic";
  };

  BoxBaseImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
              std::unique_ptr<StorageBackend> backend, bool lazy, ElementType elementType);
  ~BoxBaseImpl() override;
  BoxBaseImpl(const BoxBaseImpl&) = delete;
  BoxBaseImpl& operator=(const BoxBaseImpl&) = delete;

  const std::string& name() const override { return name_; }
  bool isOpen() const override { return isOpen_; }
  bool lazy() const override { return lazy_; }
  const std::string& elementTypeName() const override { return elementType_.name; }
  std::type_index elementType() const { return elementType_.type; }
  // The cipher the box's frames are sealed with, or null for a plain box.
  const FrameCipher* frameCipher() const { return backend_->frameCipher(); }

  void checkOpen() const;

  KeyIterable keys() const override;
  int64_t length() const override;
  bool isEmpty() const override { return length() == 0; }
  bool isNotEmpty() const override { return length() != 0; }
  bool containsKey(const Key& key) const override;

  void put(const Key& key, Value value) override;
  void putAll(const Entries& entries) override;
  void putAll(Entries&& entries) override;
  void deleteKey(const Key& key) override;
  int64_t clear() override;
  void compact() override;
  void close() override;
  void deleteFromDisk() override;
  ChangeNotifier::Subscription watch(ChangeNotifier::Listener onEvent,
                                     ChangeNotifier::DoneListener onDone = {}) override;
  void unwatch(ChangeNotifier::Subscription subscription) override;

  // Loads the file into the keystore (without events). Called once by the store root.
  void initialize();
  // Asks the compaction strategy and compacts when it says so. Called after writes.
  void performCompactionIfNeeded();

  // Obsolete frames in the file (the compaction strategy's second input).
  int64_t deletedEntries() const { return keystore_.deletedEntries(); }

  // Store inspector.
  const TypeRegistry& typeRegistry() const override;
  std::vector<InspectorFrame> getFrames() override;

 protected:
  // Hands the events queued during an operation to the listeners when the outermost
  // operation ends, whether it returned or threw.
  class EventDelivery {
   public:
    explicit EventDelivery(BoxBaseImpl& box) : box_(box) { ++box_.operationDepth_; }
    ~EventDelivery();
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

   private:
    BoxBaseImpl& box_;
  };

  // Writes one frame per entry (the kind decides how memory follows the file).
  virtual void putFrames(const std::vector<FramePtr>& frames) = 0;
  // Ends the open state: no more events, out of the registry and the inspector.
  void detach();

  VessaImpl& root_;
  std::string name_;
  CompactionStrategy compactionStrategy_;
  std::unique_ptr<StorageBackend> backend_;
  Keystore keystore_;
  bool isOpen_ = true;
  bool lazy_;
  ElementType elementType_;
  int operationDepth_ = 0;
};

}  // namespace vessa
