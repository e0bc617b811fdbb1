/*
 * Both reads look the key up once; a wrong kind throws for integers but counts as absent for text.
 */
#include "core/zaq/zaq_params.h"

#include "core/zaq/zaq_errors.h"

int64_t ZaqParams::intOr(const vessa::Map& params, const std::string& key, int64_t def) {
  const vessa::Value* v = params.find(vessa::Value(key));
  if (!v || v->isNull()) return def;
  if (!v->isInt()) throw ZaqArgumentError("Cipher parameter " + key + " must be an integer");
  return v->asInt();
}

const std::string* ZaqParams::text(const vessa::Map& params, const std::string& key) {
  const vessa::Value* v = params.find(vessa::Value(key));
  // No copy: the pointer lasts only while the map's entry does.
  return v && v->isText() ? &v->asText() : nullptr;
}
