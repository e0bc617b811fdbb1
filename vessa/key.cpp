/*
 * Holds the parts of Key that need the heap, checks or ordering. A heap key is one word: a pointer
 * to an int64_t tagged with kWideInt, or an untagged pointer to a std::string.
 */
#include "vessa/key.h"

#include "vessa/errors.h"

namespace vessa {

uintptr_t Key::wideInt(int64_t i) { return reinterpret_cast<uintptr_t>(new int64_t(i)) | kWideInt; }

// Makes a new block, so that each key frees its own; sharing one would free it twice.
uintptr_t Key::copyBlock(uintptr_t bits) {
  if (bits & kWideInt) return wideInt(*reinterpret_cast<const int64_t*>(bits & ~kTagBits));
  return reinterpret_cast<uintptr_t>(new std::string(*reinterpret_cast<const std::string*>(bits)));
}

void Key::freeBlock(uintptr_t bits) {
  // The tag picks the type to delete and must be masked off first to recover the allocated
  // address.
  if (bits & kWideInt)
    delete reinterpret_cast<int64_t*>(bits & ~kTagBits);
  else
    delete reinterpret_cast<std::string*>(bits);
}

// Checks only the type: -1 becomes a key here, and checkStorable refuses it.
Key Key::fromValue(const Value& v) {
  if (v.isInt()) return Key(v.asInt());
  if (v.isText()) return Key(v.asText());
  throw VessaError("Illegal key type: " + v.typeName() + ". Keys must be integers or strings.");
}

void Key::checkStorable() const {
  if (isInt()) {
    if (asInt() < 0 || asInt() > kMaxIntKey)
      throw VessaError("Integer keys need to be in the range 0 - 0xFFFFFFFF (key: " +
                       std::to_string(asInt()) + ").");
  } else if (asText().size() > kMaxTextKeyBytes) {
    // The limit counts bytes, not characters: 128 two-byte letters make 256 and are refused.
    throw VessaError("String keys need to be at most 255 bytes of UTF-8 (key has " +
                     std::to_string(asText().size()) + ").");
  }
}

// Integers sort before all texts, so 7 comes before "1".
std::strong_ordering operator<=>(const Key& a, const Key& b) {
  if (a.isInt() != b.isInt()) return a.isInt() ? std::strong_ordering::less
                                               : std::strong_ordering::greater;
  if (a.isInt()) return a.asInt() <=> b.asInt();
  int c = compareUtf16(a.asText(), b.asText());
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace vessa
