// The lazy box: memory holds only the keys with each value's frame length and file position;
// every `get` reads and decodes the value from the file, so two reads of one key give two
// distinct objects. Memory changes only after the file write succeeded.
#pragma once

#include <memory>

#include "vessa/box.h"
#include "vessa/box_base.h"

namespace vessa {

class LazyBoxImpl : public BoxBaseImpl {
 public:
  LazyBoxImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
              std::unique_ptr<StorageBackend> backend, ElementType elementType);

  // Reads the value under `key` from the file; null when the key is absent (no file access).
  // A stored object read is associated with this box and the key.
  Value get(const Key& key);

  void deleteAll(const std::vector<Key>& keys) override;

  Value loadValue(const Key& key) override { return get(key); }

 protected:
  // Refuses a batch whose stored objects belong elsewhere before anything is written.
  void putFrames(const std::vector<FramePtr>& frames) override;

 private:
  void checkAssociations(const std::vector<FramePtr>& frames);
  void apply(const std::vector<FramePtr>& frames);
};

// A lazy box of element type E: `Value` for any value, or a record type (an Object).
template <typename E>
class LazyBox final : public LazyBoxImpl {
 public:
  using Element = BoxElement<E>;
  using LazyBoxImpl::LazyBoxImpl;

  Element get(const Key& key) { return boxElementOf<E>(LazyBoxImpl::get(key), name()); }
  void put(const Key& key, Element value) { LazyBoxImpl::put(key, Value(std::move(value))); }
  using LazyBoxImpl::putAll;
};

}  // namespace vessa
