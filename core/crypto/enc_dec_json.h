// The plain JSON codec: a map becomes the UTF-8 bytes of its compact JSON text and back. It has
// no cipher and no key; share packages travel in this form, and the message crypto facade uses
// the same text for the plaintext it hands to the cipher chain. What JSON can carry is listed
// in core/utilz/json_value.h.
#pragma once

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>

#include "core/utilz/json_value.h"
#include "vessa/value.h"

class EncDecJson {
 public:
  // Objects and arrays nested deeper than this are refused when reading: decrypted messages
  // come from peers, and the reader must not run out of stack on them.
  static constexpr int kMaxDepth = 256;

  QCoro::Task<vessa::Bytes> encrypt(vessa::Map map) const;
  QCoro::Task<vessa::Map> decrypt(vessa::Bytes bytes) const;

  // The synchronous forms of the two, for callers that are not coroutines.
  static std::string toJsonText(const vessa::Map& map);
  static vessa::Bytes toJsonBytes(const vessa::Map& map);
  // Strict UTF-8, then JSON, then an object at the top.
  static vessa::Map parseObject(std::string_view text);
  static vessa::Map parseObject(const vessa::Bytes& bytes);
};
