#include "vessa/key.h"

#include "vessa/errors.h"

namespace vessa {

std::string* Key::copyText(const std::string& text) { return new std::string(text); }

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
    throw VessaError("String keys need to be at most 255 bytes of UTF-8 (key has " +
                     std::to_string(asText().size()) + ").");
  }
}

std::strong_ordering operator<=>(const Key& a, const Key& b) {
  if (a.isInt() != b.isInt()) return a.isInt() ? std::strong_ordering::less
                                               : std::strong_ordering::greater;
  if (a.isInt()) return a.asInt() <=> b.asInt();
  int c = compareUtf16(a.asText(), b.asText());
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace vessa
