/*
 * Applies puts and deletes to an ordered index whose entries pair a file place with a reference
 * into a value arena, and keeps enough to undo a batch whose append fails. `apply` hands back the
 * replaced entry with its value still kept, and its caller then releases that value or records it
 * for undo. `beginTransaction` queues such records, and `commitTransaction` or `cancelTransaction`
 * ends the oldest one. A value may be released only when no record can restore it any more, so
 * every path that drops an entry has to settle its reference exactly once.
 */
#include "vessa/keystore.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "vessa/vessa_object_internal.h"

namespace vessa {

namespace {

// The transaction of `rest` (oldest first) that changes `key` again, or null.
KeyTransaction* firstTouching(std::deque<KeyTransaction>& rest, const Key& key) {
  // The scan starts at the oldest, so it finds the next record to be settled for this key. Both
  // containers matter: a put of a new key is only in `added`, a deletion only in `deleted`.
  for (auto& t : rest) {
    if (t.deleted.count(key) || std::find(t.added.begin(), t.added.end(), key) != t.added.end())
      return &t;
  }
  return nullptr;
}

}  // namespace

Keystore::Keystore(void* box) : box_(box) {}

FramePtr Keystore::frameOf(const Key& key, const KeystoreEntry& entry) const {
  std::optional<int64_t> length;
  if (entry.length > 0) length = entry.length;
  if (entry.value == 0) return std::make_shared<Frame>(Frame::lazyFrame(key, length, entry.offset));
  auto frame = std::make_shared<Frame>(key, valueOf(entry));
  frame->length = length;
  frame->offset = entry.offset;
  return frame;
}

KeystoreEntry Keystore::placeOf(const Frame& frame) {
  // Frames are refused before they reach 4 GiB, so every length fits.
  return {0, frame.offset, static_cast<uint32_t>(frame.length.value_or(0))};
}

FramePtr Keystore::get(const Key& key) const {
  const KeystoreEntry* e = store_.get(key);
  return e ? frameOf(key, *e) : nullptr;
}

Value Keystore::value(const Key& key) const {
  const KeystoreEntry* e = store_.get(key);
  return e ? valueOf(*e) : Value();
}

std::vector<FramePtr> Keystore::frameList() const {
  std::vector<FramePtr> list;
  list.reserve(store_.length());
  for (FramePtr f : frames()) list.push_back(std::move(f));
  return list;
}

void Keystore::moveFrames(const std::function<void(const std::vector<FramePtr>&)>& move) {
  std::vector<FramePtr> list;
  list.reserve(store_.length());
  for (const auto& n : store_.nodes()) {
    std::optional<int64_t> length;
    if (n.value.length > 0) length = n.value.length;
    list.push_back(std::make_shared<Frame>(Frame::lazyFrame(n.key, length, n.value.offset)));
  }
  // Entries and frames are matched by walking both in key order. Only offset and length are
  // written, so each entry keeps its value reference. After a failed move, a frame that was not
  // reached hands back the place it came with.
  auto takePlaces = [&] {
    size_t i = 0;
    store_.forEach([&](const Key& key, KeystoreEntry& entry) {
      if (i >= list.size() || list[i]->key != key) return;
      KeystoreEntry place = placeOf(*list[i]);
      entry.offset = place.offset;
      entry.length = place.length;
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

Keystore::Applied Keystore::apply(const Frame& frame, bool lazy, bool notify,
                                  std::span<const uint8_t> encoded) {
  Applied applied;
  VessaObjectInternal* object = nullptr;
  if (frame.deleted) {
    applied.previous = store_.remove(frame.key);
  } else {
    object = VessaObjectInternal::of(frame.value);
    if (object) object->associateWith(box_, frame.key);
    applied.stored = placeOf(frame);
    if (!lazy) applied.stored.value = values_.keep(frame.value, encoded);
    std::tie(applied.node, applied.previous) = store_.emplace(frame.key, applied.stored);
  }
  if (applied.previous) dropReplaced(*applied.previous, object);
  // The previous value is read while its reference is still kept; callers release it only after
  // this returns. Deleting an absent key leaves no previous entry and stores nothing, so it raises
  // no event.
  if (notify && (applied.previous || !frame.deleted) && notifier_.listening())
    notifier_.notify(frame, applied.previous ? valueOf(*applied.previous) : Value());
  return applied;
}

void Keystore::dropReplaced(const KeystoreEntry& previous, const VessaObjectInternal* kept) {
  ++deletedEntries_;
  const Value* old = values_.held(previous.value);
  VessaObjectInternal* oldObject = old ? VessaObjectInternal::of(*old) : nullptr;
  // Storing an object again under its own key replaces an entry that holds the same object;
  // disposing of it here would release the object just stored.
  if (oldObject && oldObject != kept) oldObject->dispose();
}

FramePtr Keystore::insertFrame(const Frame& frame, bool lazy, bool notify) {
  Applied applied = apply(frame, lazy, notify);
  if (!applied.previous) return nullptr;
  FramePtr previous = frameOf(frame.key, *applied.previous);
  values_.release(applied.previous->value);
  return previous;
}

FramePtr Keystore::insert(FramePtr frame, bool lazy, bool notify) {
  return insertFrame(*frame, lazy, notify);
}

FramePtr Keystore::insert(Frame frame, bool lazy, bool notify) {
  return insertFrame(frame, lazy, notify);
}

void Keystore::load(const Frame& frame, bool lazy, std::span<const uint8_t> encoded) {
  Applied applied = apply(frame, lazy, false, encoded);
  if (applied.previous) values_.release(applied.previous->value);
}

void Keystore::loadPlaceAmong(const FramePlace& place) {
  std::optional<KeystoreEntry> previous;
  if (place.deleted) {
    previous = store_.remove(place.key);
  } else {
    // The place is written into the node rather than copied in as a whole entry just made,
    // which would stall the processor on every key.
    auto [node, replaced] = store_.emplace(place.key, KeystoreEntry{});
    node->value.offset = place.offset;
    node->value.length = place.length;
    if (!replaced) return;
    previous = replaced;
  }
  if (!previous) return;
  dropReplaced(*previous, nullptr);
  values_.release(previous->value);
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
    // An earlier frame of the batch overrides what the index says. Take object o stored under key
    // 1 and the batch delete 1, put o under 2: the deletion sets `claimed[o]` to none, so the put
    // passes. With o put under both 1 and 2 and no release between, the second put finds it
    // claimed by 1 and throws.
    if (auto h = holder.find(f->key); h != holder.end()) {
      previous = h->second;
    } else if (const KeystoreEntry* current = store_.get(f->key)) {
      const Value* held = values_.held(current->value);
      previous = held ? VessaObjectInternal::of(*held) : nullptr;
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

void Keystore::recordDeleted(KeyTransaction& t, const Key& key, const KeystoreEntry& entry) {
  // The entry exists already when a cancel passes an older one on. Say key k holds A, batch 1
  // writes B and batch 2 writes C: batch 2 has recorded B. Cancelling batch 1 releases B and puts
  // A in its place, so a later failure of batch 2 restores A.
  auto [at, added] = t.deleted.try_emplace(key, entry);
  if (added) {
    t.deletedOrder.push_back(key);
    return;
  }
  values_.release(at->second.value);
  at->second = entry;
}

bool Keystore::beginTransaction(const std::vector<FramePtr>& frames,
                                std::span<const std::span<const uint8_t>> encoded) {
  checkBatch(frames);
  KeyTransaction t;
  t.added.reserve(frames.size());
  t.placed.reserve(frames.size());
  // Only the state before the batch is worth restoring, should a key occur twice; keys in
  // ascending order (the usual batch) cannot repeat, and need no set to tell.
  bool ascending = true;
  for (size_t i = 1; i < frames.size() && ascending; ++i)
    ascending = frames[i - 1]->key < frames[i]->key;
  std::unordered_set<Key, KeyHash> seen;
  // Nodes stay where they are while the transaction is open, so that its commit can find
  // them again.
  store_.pin();
  for (size_t i = 0; i < frames.size(); ++i) {
    const FramePtr& f = frames[i];
    Applied applied =
        apply(*f, false, true, i < encoded.size() ? encoded[i] : std::span<const uint8_t>());
    if (!f->deleted) {
      t.added.push_back(f->key);
      t.placed.emplace_back(applied.node, applied.stored.value);
    }
    // The key is marked even when nothing was replaced. If a new key is put twice, the second put
    // then finds the first one's entry with `first` false, so that value is released and a cancel
    // removes the key instead of restoring it.
    bool first = ascending || seen.insert(f->key).second;
    if (!applied.previous) continue;
    if (first) {
      recordDeleted(t, f->key, *applied.previous);
    } else {
      values_.release(applied.previous->value);  // the batch's own, never restored
    }
  }
  // An empty batch, or one that only deletes absent keys, ends here. The pin is undone at once,
  // since no record is queued whose commit or cancel would do it.
  if (t.added.empty() && t.deleted.empty()) {
    store_.unpin();
    return false;
  }
  // The frames are shared, not copied, so the offsets and lengths the append sets on them are
  // visible at commit.
  t.frames = frames;
  transactions_.push_back(std::move(t));
  return true;
}

void Keystore::commitTransaction() {
  if (transactions_.empty()) return;
  KeyTransaction t = std::move(transactions_.front());
  transactions_.pop_front();
  size_t i = 0;
  for (const FramePtr& f : t.frames) {
    if (f->deleted) continue;
    // `placed` has no slot for deletions, so its index moves only here: for put a, delete b, put
    // c, the frames at 0 and 2 use slots 0 and 1.
    auto [node, ref] = t.placed[i++];
    // The entry is this frame's still when it holds the value the frame put there. A newer
    // transaction may have moved it to another node, or replaced it and kept it to restore.
    KeystoreEntry* entry = nullptr;
    if (!node->removed && node->value.value == ref) {
      entry = &node->value;
    } else if (KeystoreEntry* now = store_.get(f->key); now && now->value == ref) {
      entry = now;
    } else {
      for (auto& newer : transactions_) {
        auto kept = newer.deleted.find(f->key);
        if (kept != newer.deleted.end() && kept->second.value == ref) entry = &kept->second;
      }
    }
    // The value can be gone altogether, for instance when the batch wrote the key twice or the box
    // was cleared meanwhile. There is then no place to update.
    if (!entry) continue;
    KeystoreEntry place = placeOf(*f);
    entry->offset = place.offset;
    entry->length = place.length;
  }
  for (const auto& [key, replaced] : t.deleted) values_.release(replaced.value);
  store_.unpin();
  tidyValues();
}

void Keystore::cancelTransaction() {
  if (transactions_.empty()) return;
  KeyTransaction cancelled = std::move(transactions_.front());
  transactions_.pop_front();

  std::unordered_set<Key, KeyHash> restored;
  for (const auto& key : cancelled.deletedOrder) {
    auto it = cancelled.deleted.find(key);
    // An earlier cancel may have erased a key from `deleted` while `deletedOrder` still names it,
    // and recording it again after that lists it twice. Both cases are passed over.
    if (it == cancelled.deleted.end() || !restored.insert(key).second) continue;
    const KeystoreEntry& entry = it->second;
    if (KeyTransaction* newer = firstTouching(transactions_, key)) {
      // That newer transaction now restores this entry should it fail too.
      recordDeleted(*newer, key, entry);
    } else {
      if (auto undone = store_.insert(key, entry)) values_.release(undone->value);
      if (notifier_.listening()) notifier_.notify(Frame(key, valueOf(entry)));
    }
  }
  for (const auto& key : cancelled.added) {
    // Keys in `deleted` were settled by the loop above; the rest were new with this batch. If this
    // batch added key 5, a newer one overwrote it and this one fails, the newer record drops this
    // batch's value. Should the newer batch fail too, key 5 is removed.
    bool replacedExisting = cancelled.deleted.count(key) != 0;
    if (KeyTransaction* newer = firstTouching(transactions_, key)) {
      if (!replacedExisting) {
        // The newer transaction would have restored this batch's value: now it removes the key.
        if (auto it = newer->deleted.find(key); it != newer->deleted.end()) {
          values_.release(it->second.value);
          newer->deleted.erase(it);
        }
      }
      continue;
    }
    if (replacedExisting) continue;
    if (auto removed = store_.remove(key)) {
      if (notifier_.listening()) notifier_.notify(Frame::deletion(key), valueOf(*removed));
      values_.release(removed->value);
    }
  }
  store_.unpin();
  tidyValues();
}

int64_t Keystore::clear() {
  const bool listening = notifier_.listening();
  std::vector<std::pair<Key, Value>> removed;
  int64_t count = 0;
  for (const auto& n : store_.nodes()) {
    ++count;
    const Value* held = values_.held(n.value.value);
    if (auto* object = held ? VessaObjectInternal::of(*held) : nullptr) object->dispose();
    if (listening) removed.emplace_back(n.key, valueOf(n.value));
    values_.release(n.value.value);
  }
  store_.clear();
  for (auto& [key, value] : removed) notifier_.notify(Frame::deletion(key), value);
  deletedEntries_ = 0;
  // Undo records and walks under way may still refer into the arena, so it is reset only when
  // there are none.
  if (transactions_.empty() && !store_.walking()) values_.reset();
  return count;
}

void Keystore::tidyValues() {
  if (!transactions_.empty() || store_.walking() || !values_.wantsCompaction()) return;
  values_.compact([this](auto&& move) {
    store_.forEach([&](const Key&, KeystoreEntry& entry) { move(entry.value); });
  });
}

}  // namespace vessa
