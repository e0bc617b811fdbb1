/*
 * Holds what both kinds of box share: open checks, puts, clearing, compaction, closing and the
 * timing of events. Puts end in putFrames and single deletions in deleteAll, which the derived
 * kinds supply, while key lookups and the length come straight from the keystore. An operation
 * that may queue events holds an EventDelivery while it runs. The box counts as open from
 * construction, but its entries arrive only with initialize.
 */
#include "vessa/box_base.h"

#include "vessa/errors.h"
#include "vessa/vessa_impl.h"

namespace vessa {

// An empty strategy is replaced by the default one. The keystore gets the box as a void pointer
// made from BoxBaseImpl*, so it may only be cast back to that type; with several bases, another
// base's address can differ.
BoxBaseImpl::BoxBaseImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
                         std::unique_ptr<StorageBackend> backend, bool lazy,
                         ElementType elementType)
    : root_(root),
      name_(std::move(name)),
      compactionStrategy_(strategy ? std::move(strategy)
                                   : CompactionStrategy(defaultCompactionStrategy)),
      backend_(std::move(backend)),
      keystore_(static_cast<void*>(static_cast<BoxBaseImpl*>(this))),
      lazy_(lazy),
      elementType_(std::move(elementType)) {}

BoxBaseImpl::~BoxBaseImpl() = default;

BoxBaseImpl::EventDelivery::~EventDelivery() {
  // When deleteAll calls writeFrames the depth goes 1, 2, 1, 0, so the events go out once, at 0.
  if (--box_.operationDepth_ == 0) box_.keystore_.notifier().deliver();
}

void BoxBaseImpl::checkOpen() const {
  if (!isOpen_) throw VessaError("Box has already been closed.");
}

BoxBase::KeyIterable BoxBaseImpl::keys() const {
  checkOpen();
  return keystore_.getKeys();
}

int64_t BoxBaseImpl::length() const {
  checkOpen();
  return static_cast<int64_t>(keystore_.length());
}

bool BoxBaseImpl::containsKey(const Key& key) const {
  checkOpen();
  return keystore_.containsKey(key);
}

void BoxBaseImpl::put(const Key& key, Value value) {
  putFrames({std::make_shared<Frame>(key, std::move(value))});
}

namespace {

// The frames of one batch, made in one block that they share (one allocation for the batch
// instead of one per entry). `set(i, frame)` gives the i-th frame its key and value.
template <typename Set>
std::vector<FramePtr> boxBatchFrames(size_t count, Set&& set) {
  std::vector<FramePtr> frames;
  if (count == 0) return frames;
  std::shared_ptr<Frame[]> block = std::make_shared<Frame[]>(count);
  frames.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    set(i, block[i]);
    // Each pointer refers to one element but shares ownership of the whole block, so a single
    // frame still held keeps the batch's memory alive.
    frames.emplace_back(block, &block[i]);
  }
  return frames;
}

}  // namespace

void BoxBaseImpl::putAll(const Entries& entries) {
  putFrames(boxBatchFrames(entries.size(), [&](size_t i, Frame& frame) {
    frame.key = entries[i].first;
    frame.value = entries[i].second;
  }));
}

void BoxBaseImpl::putAll(Entries&& entries) {
  putFrames(boxBatchFrames(entries.size(), [&](size_t i, Frame& frame) {
    frame.key = std::move(entries[i].first);
    frame.value = std::move(entries[i].second);
  }));
}

void BoxBaseImpl::deleteKey(const Key& key) { deleteAll({key}); }

int64_t BoxBaseImpl::clear() {
  EventDelivery delivery(*this);
  checkOpen();
  // The file goes first: if this throws, the keystore still has its entries.
  backend_->clear();
  return keystore_.clear();
}

void BoxBaseImpl::compact() {
  checkOpen();
  if (!backend_->compactionSupported() || keystore_.deletedEntries() <= 0) return;
  keystore_.moveFrames([this](const std::vector<FramePtr>& frames) { backend_->compact(frames); });
  // Reached only when the rewrite did not throw; otherwise the count stays and a later compaction
  // can try again.
  keystore_.resetDeletedEntries();
}

void BoxBaseImpl::performCompactionIfNeeded() {
  if (compactionStrategy_(static_cast<int64_t>(keystore_.length()), keystore_.deletedEntries()))
    compact();
}

void BoxBaseImpl::detach() {
  // Cleared before the other steps, so code they call back into finds the box closed and a nested
  // close returns at once.
  isOpen_ = false;
  keystore_.close();
  root_.unregisterBox(name_);
#ifdef VESSA_DEV_BUILD
  // Also on deletion: a deleted box must not stay listed by the inspector.
  VessaConnect::unregisterBox(*this);
#endif
}

void BoxBaseImpl::close() {
  if (!isOpen_) return;
  detach();
  backend_->close();
}

void BoxBaseImpl::deleteFromDisk() {
  // A box closed earlier skips detaching, but its files are still deleted.
  if (isOpen_) detach();
  backend_->deleteFromDisk();
}

ChangeNotifier::Subscription BoxBaseImpl::watch(ChangeNotifier::Listener onEvent,
                                                ChangeNotifier::DoneListener onDone) {
  checkOpen();
  return keystore_.watch(std::move(onEvent), std::move(onDone));
}

void BoxBaseImpl::unwatch(ChangeNotifier::Subscription subscription) {
  keystore_.notifier().unwatch(subscription);
}

void BoxBaseImpl::initialize() { backend_->initialize(root_, keystore_, lazy_); }

const TypeRegistry& BoxBaseImpl::typeRegistry() const { return root_; }

std::vector<InspectorFrame> BoxBaseImpl::getFrames() {
  std::vector<InspectorFrame> frames;
  for (const FramePtr& f : keystore_.frames()) frames.push_back(InspectorFrame::fromFrame(*f));
  return frames;
}

}  // namespace vessa
