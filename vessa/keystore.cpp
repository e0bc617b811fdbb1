#include "vessa/keystore.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "vessa/vessa_object_internal.h"

namespace vessa {

namespace {

// The transaction of `rest` (oldest first) that changes `key` again, or null.
KeyTransaction* firstTouching(std::deque<KeyTransaction>& rest, const Key& key) {
  for (auto& t : rest) {
    if (t.deleted.count(key) || std::find(t.added.begin(), t.added.end(), key) != t.added.end())
      return &t;
  }
  return nullptr;
}

}  // namespace

Keystore::Keystore(void* box) : box_(box) {}

FramePtr Keystore::frameOf(const Key& key, const KeystoreEntry& entry) {
  if (entry.frame) return entry.frame;
  std::optional<int64_t> length;
  if (entry.length > 0) length = entry.length;
  return std::make_shared<Frame>(Frame::lazyFrame(key, length, entry.offset));
}

const Value& Keystore::valueOf(const KeystoreEntry& entry) {
  static const Value none;
  return entry.frame ? entry.frame->value : none;
}

KeystoreEntry Keystore::placeOf(const Frame& frame) {
  // Frames are refused before they reach 4 GiB, so every length fits.
  return {nullptr, frame.offset, static_cast<uint32_t>(frame.length.value_or(0))};
}

FramePtr Keystore::get(const Key& key) const {
  const KeystoreEntry* e = store_.get(key);
  return e ? frameOf(key, *e) : nullptr;
}

std::vector<FramePtr> Keystore::frameList() const {
  std::vector<FramePtr> list;
  list.reserve(store_.length());
  for (FramePtr f : frames()) list.push_back(std::move(f));
  return list;
}

void Keystore::moveFrames(const std::function<void(const std::vector<FramePtr>&)>& move) {
  std::vector<FramePtr> list = frameList();
  auto takePlaces = [&] {
    size_t i = 0;
    store_.forEach([&](const Key& key, KeystoreEntry& entry) {
      if (i >= list.size() || list[i]->key != key) return;
      if (!entry.frame) entry = placeOf(*list[i]);
      ++i;
    });
  };
  try {
    move(list);
  } catch (...) {
    takePlaces();
    throw;
  }
  takePlaces();
}

FramePtr Keystore::insert(FramePtr frame, bool lazy, bool notify) {
  return insertEntry(*frame, lazy ? placeOf(*frame) : KeystoreEntry{frame}, notify);
}

FramePtr Keystore::insert(Frame frame, bool lazy, bool notify) {
  // A place needs no shared frame.
  if (lazy) return insertEntry(frame, placeOf(frame), notify);
  auto shared = std::make_shared<Frame>(std::move(frame));
  return insertEntry(*shared, KeystoreEntry{shared}, notify);
}

FramePtr Keystore::insertEntry(const Frame& frame, KeystoreEntry stored, bool notify) {
  FramePtr previous;
  VessaObjectInternal* object = nullptr;
  if (frame.deleted) {
    if (auto removed = store_.remove(frame.key)) previous = frameOf(frame.key, *removed);
  } else {
    object = VessaObjectInternal::of(frame.value);
    if (object) object->associateWith(box_, frame.key);
    if (auto replaced = store_.insert(frame.key, std::move(stored)))
      previous = frameOf(frame.key, *replaced);
  }
  if (previous) {
    ++deletedEntries_;
    VessaObjectInternal* old = VessaObjectInternal::of(previous->value);
    if (old && old != object) old->dispose();
  }
  if (notify && (previous || !frame.deleted))
    notifier_.notify(frame, previous ? previous->value : Value());
  return previous;
}

void Keystore::checkBatch(const std::vector<FramePtr>& frames) const {
  bool objects = false;
  for (const auto& f : frames) {
    f->key.checkStorable();
    objects = objects || (!f->deleted && VessaObjectInternal::of(f->value));
  }
  // Without a stored object in the batch, no association can fail.
  if (!objects) return;
  // Replays the batch's effect on stored objects without touching them: which key each
  // object would hold (none once the batch released it), and which object each key holds.
  std::unordered_map<const Object*, std::optional<Key>> claimed;
  std::unordered_map<Key, const Object*, KeyHash> holder;
  for (const auto& f : frames) {
    const Object* previous = nullptr;
    if (auto h = holder.find(f->key); h != holder.end()) {
      previous = h->second;
    } else if (FramePtr current = get(f->key)) {
      previous = VessaObjectInternal::of(current->value);
    }
    VessaObjectInternal* object = f->deleted ? nullptr : VessaObjectInternal::of(f->value);
    if (object) {
      if (auto c = claimed.find(object); c != claimed.end()) {
        if (c->second && *c->second != f->key) throw twoKeysError(*c->second, f->key);
      } else {
        object->checkAssociation(box_, f->key);
      }
      claimed[object] = f->key;
    }
    if (previous && previous != object) claimed[previous] = std::nullopt;
    holder[f->key] = object;
  }
}

bool Keystore::beginTransaction(const std::vector<FramePtr>& frames) {
  checkBatch(frames);
  KeyTransaction t;
  // Only the state before the batch is worth restoring, should a key occur twice; keys in
  // ascending order (the usual batch) cannot repeat, and need no set to tell.
  bool ascending = true;
  for (size_t i = 1; i < frames.size() && ascending; ++i)
    ascending = frames[i - 1]->key < frames[i]->key;
  std::unordered_set<Key, KeyHash> seen;
  for (const auto& f : frames) {
    if (!f->deleted) t.added.push_back(f->key);
    FramePtr previous = insert(f);
    bool first = ascending || seen.insert(f->key).second;
    if (previous && first) t.recordDeleted(f->key, std::move(previous));
  }
  if (t.added.empty() && t.deleted.empty()) return false;
  transactions_.push_back(std::move(t));
  return true;
}

void Keystore::commitTransaction() {
  if (!transactions_.empty()) transactions_.pop_front();
}

void Keystore::cancelTransaction() {
  if (transactions_.empty()) return;
  KeyTransaction cancelled = std::move(transactions_.front());
  transactions_.pop_front();

  std::unordered_set<Key, KeyHash> restored;
  for (const auto& key : cancelled.deletedOrder) {
    auto it = cancelled.deleted.find(key);
    if (it == cancelled.deleted.end() || !restored.insert(key).second) continue;
    const FramePtr& frame = it->second;
    if (KeyTransaction* newer = firstTouching(transactions_, key)) {
      // That newer transaction now restores this frame should it fail too.
      newer->recordDeleted(key, frame);
    } else {
      store_.insert(key, KeystoreEntry{frame});
      notifier_.notify(*frame);
    }
  }
  for (const auto& key : cancelled.added) {
    bool replacedExisting = cancelled.deleted.count(key) != 0;
    if (KeyTransaction* newer = firstTouching(transactions_, key)) {
      if (!replacedExisting) newer->deleted.erase(key);
      continue;
    }
    if (replacedExisting) continue;
    if (auto removed = store_.remove(key))
      notifier_.notify(Frame::deletion(key), valueOf(*removed));
  }
}

int64_t Keystore::clear() {
  std::vector<FramePtr> frames = frameList();
  store_.clear();
  for (const auto& f : frames) {
    if (auto* object = VessaObjectInternal::of(f->value)) object->dispose();
    notifier_.notify(Frame::deletion(f->key), f->value);
  }
  deletedEntries_ = 0;
  return static_cast<int64_t>(frames.size());
}

}  // namespace vessa
