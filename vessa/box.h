// The in-memory box: every value is decoded at open and kept in memory, so reads never touch
// the file. A write shows in memory (and in events) at once and is taken back, with
// compensating events, when its file write fails.
#pragma once

#include <memory>
#include <ranges>
#include <type_traits>

#include "vessa/box_base.h"
#include "vessa/errors.h"

namespace vessa {

class BoxImpl : public BoxBaseImpl {
 public:
  BoxImpl(VessaImpl& root, std::string name, CompactionStrategy strategy,
          std::unique_ptr<StorageBackend> backend, ElementType elementType);

  // The value under `key`, or null when absent.
  Value get(const Key& key) const;
  // The values in key order, read from memory as the view is walked.
  auto values() const {
    checkOpen();
    return keystore_.getValues();
  }

  void deleteAll(const std::vector<Key>& keys) override;

  Value loadValue(const Key& key) override { return get(key); }

 protected:
  void putFrames(const std::vector<FramePtr>& frames) override { writeFrames(frames); }
  // Applies the batch to memory, appends it, and commits or (on failure) takes it back.
  void writeFrames(const std::vector<FramePtr>& frames);
};

// The element of a box of E as callers see it: a value for dynamic boxes, else the record.
template <typename E>
using BoxElement = std::conditional_t<std::is_same_v<E, Value>, Value, std::shared_ptr<E>>;

// A value read back as element type E. Throws VessaError when the box holds something else.
template <typename E>
BoxElement<E> boxElementOf(const Value& value, const std::string& boxName) {
  if constexpr (std::is_same_v<E, Value>) {
    return value;
  } else {
    if (value.isNull()) return nullptr;
    if (auto typed = value.template object<E>()) return typed;
    throw VessaError("The box \"" + boxName + "\" holds a " + value.typeName() + " where a " +
                     valueTypeOf<E>().name + " was expected.");
  }
}

// An in-memory box of element type E: `Value` for any value, or a record type (an Object).
template <typename E>
class Box final : public BoxImpl {
 public:
  using Element = BoxElement<E>;
  using BoxImpl::BoxImpl;

  Element get(const Key& key) const { return boxElementOf<E>(BoxImpl::get(key), name()); }
  auto values() const {
    return BoxImpl::values() |
           std::views::transform([this](const Value& v) { return boxElementOf<E>(v, name()); });
  }
  void put(const Key& key, Element value) { BoxImpl::put(key, Value(std::move(value))); }
  using BoxImpl::putAll;
};

}  // namespace vessa
