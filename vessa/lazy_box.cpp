#include "vessa/lazy_box.h"

#include <unordered_map>

#include "vessa/vessa_object_internal.h"

namespace vessa {

LazyBoxImpl::LazyBoxImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
                         std::unique_ptr<StorageBackend> backend, ElementType elementType)
    : BoxBaseImpl(root, std::move(name), std::move(strategy), std::move(backend), true,
                  std::move(elementType)) {}

Value LazyBoxImpl::get(const Key& key) {
  checkOpen();
  FramePtr frame = keystore_.get(key);
  if (!frame) return Value();
  Value value = backend_->readValue(*frame);
  if (auto* object = VessaObjectInternal::of(value))
    object->associateWith(static_cast<BoxBaseImpl*>(this), key);
  return value;
}

void LazyBoxImpl::checkAssociations(const std::vector<FramePtr>& frames) {
  // A lazy keystore holds no values, so a write releases no object: an object may only be
  // new to the box, or stored again under its own key, once per batch key.
  std::unordered_map<const Object*, Key> claimed;
  for (const FramePtr& f : frames) {
    auto* object = VessaObjectInternal::of(f->value);
    if (!object) continue;
    if (auto c = claimed.find(object); c != claimed.end()) {
      if (c->second != f->key) throw twoKeysError(c->second, f->key);
      continue;
    }
    object->checkAssociation(static_cast<BoxBaseImpl*>(this), f->key);
    claimed.emplace(object, f->key);
  }
}

void LazyBoxImpl::apply(const std::vector<FramePtr>& frames) {
  backend_->writeFrames(frames);  // on failure memory stays untouched
  for (const FramePtr& f : frames) keystore_.insert(f, /*lazy=*/true);
  performCompactionIfNeeded();
}

void LazyBoxImpl::putFrames(const std::vector<FramePtr>& frames) {
  EventDelivery delivery(*this);
  checkOpen();
  if (frames.empty()) return;
  checkAssociations(frames);
  apply(frames);
}

void LazyBoxImpl::deleteAll(const std::vector<Key>& keys) {
  EventDelivery delivery(*this);
  checkOpen();
  std::vector<FramePtr> frames;
  for (const Key& key : keys)
    if (keystore_.containsKey(key)) frames.push_back(std::make_shared<Frame>(Frame::deletion(key)));
  if (frames.empty()) return;
  apply(frames);
}

}  // namespace vessa
