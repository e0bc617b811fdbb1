/*
 * Writes the fatal lines for lookups that fell back to their default; an empty error text is
 * logged as a missing key.
 */
#include "core/utilz/map_utilz.h"

#include "core/utilz/qlog.h"

void MapUtilz::logKeyNotFound(const vessa::Value& key) {
  Qlog::log().fatal("[FTL] getValOrDef: using default, but Key not found: " + key.toString());
}

void MapUtilz::logCastFailed(const vessa::Value& key, const std::string& error) {
  if (error.empty()) {
    logKeyNotFound(key);
    return;
  }
  Qlog::log().fatal("[FTL] getValOrDef: using default  key: " + key.toString() +
                    "  Exception: " + error);
}
