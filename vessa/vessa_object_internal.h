// What the engine needs of a stored object: the keystore associates an object with its box
// and key when it becomes a box value, and releases it when its entry is replaced, deleted or
// cleared. The stored-object base class implements this interface.
#pragma once

#include "vessa/errors.h"
#include "vessa/key.h"
#include "vessa/value.h"

namespace vessa {

class VessaObjectInternal : public Object {
 public:
  // Throws the association VessaError (see below) when the object could not be stored in
  // `box` under `key`; changes nothing. `box` is the box's identity as given to its keystore.
  virtual void checkAssociation(void* box, const Key& key) const = 0;
  // Associates the object with `box` and `key`; throws as `checkAssociation` does and then
  // changes nothing. Storing it again under the same key of the same box changes nothing.
  virtual void associateWith(void* box, const Key& key) = 0;
  // Release: the object loses its box and key.
  virtual void dispose() = 0;

  // The stored object held by `value`, or null.
  static VessaObjectInternal* of(const Value& value) {
    return value.isObject() ? dynamic_cast<VessaObjectInternal*>(value.asObject().get()) : nullptr;
  }
};

// The association errors: the object already belongs to another box, or to another key of
// the same box.
VessaError twoBoxesError();
VessaError twoKeysError(const Key& current, const Key& requested);

}  // namespace vessa
