#include "vessa/box.h"

#include <span>
#include <vector>

namespace vessa {

BoxImpl::BoxImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
                 std::unique_ptr<StorageBackend> backend, ElementType elementType)
    : BoxBaseImpl(root, std::move(name), std::move(strategy), std::move(backend), false,
                  std::move(elementType)) {}

Value BoxImpl::get(const Key& key) const {
  checkOpen();
  return keystore_.value(key);
}

void BoxImpl::deleteAll(const std::vector<Key>& keys) {
  EventDelivery delivery(*this);
  checkOpen();
  std::vector<FramePtr> frames;
  for (const Key& key : keys)
    if (keystore_.containsKey(key)) frames.push_back(std::make_shared<Frame>(Frame::deletion(key)));
  writeFrames(frames);
}

void BoxImpl::writeFrames(const std::vector<FramePtr>& frames) {
  EventDelivery delivery(*this);
  checkOpen();
  // Encoded before memory changes: a value that could not be read back is refused with no
  // event and nothing to take back.
  StorageBackend::EncodedBatch batch = backend_->encodeFrames(frames);
  // The memory keeps the values as the file does, without encoding them again.
  std::vector<std::span<const uint8_t>> encoded;
  encoded.reserve(batch.values.size());
  for (const auto& [at, size] : batch.values) encoded.emplace_back(batch.bytes.data() + at, size);
  if (!keystore_.beginTransaction(frames, encoded)) return;
  try {
    backend_->writeEncoded(frames, std::move(batch));
  } catch (...) {
    keystore_.cancelTransaction();
    throw;
  }
  keystore_.commitTransaction();
  performCompactionIfNeeded();
}

}  // namespace vessa
