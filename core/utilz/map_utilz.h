// Lookups in the map forms that cross between the workers.
#pragma once

#include <string>

#include "core/utilz/value_cast.h"
#include "vessa/value.h"

class MapUtilz {
 public:
  // The value under `key` taken as a V, else `def`. Never throws: a missing key, a null
  // value or a value of another kind gives the default and a fatal-level "[FTL] " line.
  template <typename V>
  static V getValOrDef(const vessa::Map& map, const vessa::Value& key, V def) {
    const vessa::Value* v = map.find(key);
    if (!v || v->isNull()) {
      logKeyNotFound(key);
      return def;
    }
    try {
      return valueAs<V>(*v);
    } catch (const std::exception& e) {
      logCastFailed(key, e.what());
    } catch (...) {
      logCastFailed(key, "");
    }
    return def;
  }

 private:
  static void logKeyNotFound(const vessa::Value& key);
  static void logCastFailed(const vessa::Value& key, const std::string& error);
};
