/*
 * Turns the worker's start parameters into a map and back, through a typed lookup that stops at
 * the first key that is missing or of the wrong kind.
 */
#include "core/proc/cmd/create_iso_params_cmd.h"

#include "core/data/records/record_errors.h"

namespace {

// The result refers into `map`, so it has to be copied before the map goes away, as fromMap does
// by assigning it to a field.
template <typename T>
const T& required(const vessa::Map& map, const char* key, const char* kind) {
  const vessa::Value* v = map.find(vessa::Value(key));
  const T* typed = v ? v->getIf<T>() : nullptr;
  if (!typed)
    throw RecordTypeError(std::string("CreateIsoParamsCmd: key \"") + key + "\": expected " +
                          kind + ", found " + (v ? v->typeName() : "nothing"));
  return *typed;
}

}  // namespace

vessa::Map CreateIsoParamsCmd::toMap() const {
  return {{"appDataDir", appDataDir},
          {"isReCreate", isReCreate},
          {"nativeConverter", nativeConverter}};
}

CreateIsoParamsCmd CreateIsoParamsCmd::fromMap(const vessa::Map& map, IsoPort* sendPort) {
  CreateIsoParamsCmd p;
  p.sendPort = sendPort;
  p.appDataDir = required<std::string>(map, "appDataDir", "String");
  p.isReCreate = required<bool>(map, "isReCreate", "bool");
  p.nativeConverter = required<std::string>(map, "nativeConverter", "String");
  return p;
}
