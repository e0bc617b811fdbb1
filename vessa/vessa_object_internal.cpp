/*
 * Builds the two errors for storing an object that already belongs elsewhere; they are returned,
 * so the caller does the throwing.
 */
#include "vessa/vessa_object_internal.h"

namespace vessa {

VessaError twoBoxesError() {
  return VessaError("The same instance of a VessaObject cannot be stored in two different boxes.");
}

VessaError twoKeysError(const Key& current, const Key& requested) {
  return VessaError(
      "The same instance of a VessaObject cannot be stored with two different keys (\"" +
      current.toString() + "\" and \"" + requested.toString() + "\").");
}

}  // namespace vessa
