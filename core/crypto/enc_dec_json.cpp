/*
 * Applies one depth limit to writing and reading JSON, whichever entry point is used.
 */
#include "core/crypto/enc_dec_json.h"

std::string EncDecJson::toJsonText(const vessa::Map& map) {
  return JsonValue::toText(map, kMaxDepth);
}

vessa::Bytes EncDecJson::toJsonBytes(const vessa::Map& map) {
  std::string text = toJsonText(map);
  return vessa::Bytes(text.begin(), text.end());
}

vessa::Map EncDecJson::parseObject(std::string_view text) {
  return JsonValue::parseObject(text, kMaxDepth);
}

vessa::Map EncDecJson::parseObject(const vessa::Bytes& bytes) {
  // The view copies nothing, so the bytes must stay alive and unchanged until parsing returns.
  return parseObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

QCoro::Task<vessa::Bytes> EncDecJson::encrypt(vessa::Map map) const { co_return toJsonBytes(map); }

QCoro::Task<vessa::Map> EncDecJson::decrypt(vessa::Bytes bytes) const {
  co_return parseObject(bytes);
}
