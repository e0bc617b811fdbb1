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

FramePtr Keystore::get(const Key& key) const {
  const FramePtr* f = store_.get(key);
  return f ? *f : nullptr;
}

std::vector<FramePtr> Keystore::frameList() const {
  auto view = store_.values();
  return {view.begin(), view.end()};
}

FramePtr Keystore::insert(FramePtr frame, bool lazy, bool notify) {
  FramePtr previous;
  VessaObjectInternal* object = nullptr;
  if (frame->deleted) {
    if (auto removed = store_.remove(frame->key)) previous = std::move(*removed);
  } else {
    object = VessaObjectInternal::of(frame->value);
    if (object) object->associateWith(box_, frame->key);
    FramePtr stored = lazy ? std::make_shared<Frame>(frame->toLazy()) : frame;
    if (auto replaced = store_.insert(frame->key, std::move(stored)))
      previous = std::move(*replaced);
  }
  if (previous) {
    ++deletedEntries_;
    VessaObjectInternal* old = VessaObjectInternal::of(previous->value);
    if (old && old != object) old->dispose();
  }
  if (notify && (previous || !frame->deleted))
    notifier_.notify(*frame, previous ? previous->value : Value());
  return previous;
}

void Keystore::checkBatch(const std::vector<FramePtr>& frames) const {
  // Replays the batch's effect on stored objects without touching them: which key each
  // object would hold (none once the batch released it), and which object each key holds.
  std::unordered_map<const Object*, std::optional<Key>> claimed;
  std::unordered_map<Key, const Object*, KeyHash> holder;
  for (const auto& f : frames) {
    f->key.checkStorable();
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
  std::unordered_set<Key, KeyHash> seen;
  for (const auto& f : frames) {
    if (!f->deleted) t.added.push_back(f->key);
    FramePtr previous = insert(f);
    // Only the state before the batch is worth restoring, should a key occur twice.
    bool first = seen.insert(f->key).second;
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
      store_.insert(key, frame);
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
      notifier_.notify(Frame::deletion(key), (*removed)->value);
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
