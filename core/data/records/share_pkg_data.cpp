/*
 * Turns a share package into a map and JSON bytes, and back. Reading runs from fromBytes through
 * fromMap to each record's own fromMap, with small helpers that check the kind of an entry before
 * it is used. The two entry points fail differently: fromMap logs and throws again, while
 * fromBytes catches that and returns a null pointer, so its callers must test the result. The live
 * states are left out of the map, so they are empty after reading, but copyWith carries them over.
 */
#include "core/data/records/share_pkg_data.h"

#include <exception>

#include "core/crypto/enc_dec_json.h"
#include "core/data/beta1_data_gen.h"
#include "core/data/records/record_errors.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Checks only that the key exists: an entry holding null passes, and the caller must check its
// kind. The result refers to the entry found in the map, so the map must outlive it.
const vessa::Value& requiredEntry(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v)
    throw RecordTypeError(std::string("SharePkgData: required key \"") + key + "\" is missing");
  return *v;
}

// A null entry is refused like any other non-list, while an empty list is accepted and simply
// yields no records.
const vessa::List& listEntry(const vessa::Map& map, const char* key) {
  const vessa::Value& v = requiredEntry(map, key);
  if (!v.isList())
    throw RecordTypeError(std::string("SharePkgData: key \"") + key + "\" is a " + v.typeName() +
                          ", not a list");
  return v.asList();
}

// An element of one of the package's lists, which must be a map; its "name" for the log.
const vessa::Map& elementMap(const vessa::Value& element, const char* list) {
  if (!element.isMap())
    throw RecordTypeError(std::string("SharePkgData: an element of \"") + list + "\" is a " +
                          element.typeName() + ", not a map");
  return element.asMap();
}

// Gives the text "null" for a missing or non-text name instead of throwing, because the result is
// used for log lines only.
std::string nameOf(const vessa::Map& element) {
  const vessa::Value* name = element.find(vessa::Value("name"));
  return name && name->isText() ? name->asText() : "null";
}

// Keeps the order of the records. Each pointer is dereferenced, so the list must not hold a null
// one.
template <typename R>
vessa::List mapsOf(const std::vector<std::shared_ptr<R>>& records) {
  vessa::List out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(vessa::Value(r->toMap()));
  return out;
}

}  // namespace

vessa::Map SharePkgData::toMap() const {
  vessa::Map map;
  // A package without a pool is written with a null here, which fromMap refuses because it wants a
  // map. Set the pool before sending a package.
  map.set("relayPool", relayPool ? vessa::Value(relayPool->toMap()) : vessa::Value());
  map.set("relays", mapsOf(relays));
  map.set("channels", mapsOf(channels));
  map.set("orchestrators", mapsOf(orchestrators));
  return map;
}

// Reads the pool, the relays, the orchestrators and then the channels. The first error ends the
// whole read, so a caller gets either a complete package or an exception, not a half-filled one.
std::shared_ptr<SharePkgData> SharePkgData::fromMap(const vessa::Map& map) {
  try {
    auto pkg = std::make_shared<SharePkgData>();
    const vessa::Value& pool = requiredEntry(map, "relayPool");
    if (!pool.isMap())
      throw RecordTypeError("SharePkgData: key \"relayPool\" is a " + pool.typeName() +
                            ", not a map");
    pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::fromMap(pool.asMap()));
    Qlog::log().info("SharePkgData.fromMap() relayPool: " + pkg->relayPool->toString());

    for (const vessa::Value& element : listEntry(map, "relays")) {
      const vessa::Map& relay = elementMap(element, "relays");
      Qlog::log().info("SharePkgData.fromMap() relay: " + nameOf(relay));
      pkg->relays.push_back(std::make_shared<RelayData>(RelayData::fromMap(relay)));
    }

    // Missing and null both mean no orchestrators. Any other value that is not a list is an error,
    // so listEntry, which refuses missing and null too, does not fit here.
    const vessa::Value* orchestrators = map.find(vessa::Value("orchestrators"));
    if (orchestrators && !orchestrators->isNull()) {
      if (!orchestrators->isList())
        throw RecordTypeError("SharePkgData: key \"orchestrators\" is a " +
                              orchestrators->typeName() + ", not a list");
      for (const vessa::Value& element : orchestrators->asList()) {
        const vessa::Map& orch = elementMap(element, "orchestrators");
        Qlog::log().info("SharePkgData.fromMap() orchestrator: " + nameOf(orch));
        pkg->orchestrators.push_back(
            std::make_shared<OrchestratorData>(OrchestratorData::fromMap(orch)));
      }
    }

    for (const vessa::Value& element : listEntry(map, "channels")) {
      const vessa::Map& channel = elementMap(element, "channels");
      // Unlike relay and orchestrator names, the channel name goes to the log only as a
      // fingerprint. Keep it that way when changing the log text.
      Qlog::log().info("SharePkgData.fromMap() channel: " + secretFingerprint(nameOf(channel)));
      pkg->channels.push_back(ChannelData::fromMap(channel));
    }
    return pkg;
  } catch (const std::exception& e) {
    // C++ exceptions carry no stack trace; the error text says where it failed.
    Qlog::log().error(std::string("SharePkgData.fromMap() failed to parse: ") + e.what() + "\n");
    // A bare throw passes on the original exception with its type intact. When the call came from
    // fromBytes, the same failure is logged there a second time.
    throw;
  }
}

vessa::Bytes SharePkgData::toBytes() const { return EncDecJson::toJsonBytes(toMap()); }

std::shared_ptr<SharePkgData> SharePkgData::fromBytes(const vessa::Bytes& bytes) {
  try {
    vessa::Map map = EncDecJson::parseObject(bytes);
    std::string keys = "[";
    for (const auto& [key, value] : map) {
      // The text starts as "[", one character long, so the comma is skipped for the first key:
      // keys a and b give "[a, b", and the log line adds the closing bracket. Only the keys are
      // logged, not the values.
      if (keys.size() > 1) keys += ", ";
      keys += key.isText() ? key.asText() : key.toString();
    }
    Qlog::log().info("SharePkgData.fromBytes() decrypted map keys: " + keys + "]");
    auto pkg = fromMap(map);
    Qlog::log().info("SharePkgData.fromBytes() created SharePkgData: " + pkg->toString());
    return pkg;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("SharePkgData.fromBytes() failed to decrypt/parse: ") + e.what());
    return nullptr;
  }
}

// An unset change keeps the current field, but a change that holds a null pointer counts as given.
// Passing a null relayPoolState therefore clears the state, while leaving it out keeps it.
// Channels and orchestrators cannot be replaced through Changes.
std::shared_ptr<SharePkgData> SharePkgData::copyWith(const Changes& changes) const {
  auto copy = std::make_shared<SharePkgData>();
  copy->relayPool = changes.relayPool.value_or(relayPool);
  copy->relays = changes.relays.value_or(relays);
  copy->channels = channels;
  copy->orchestrators = orchestrators;
  copy->relayPoolState = changes.relayPoolState.value_or(relayPoolState);
  copy->relayStates = changes.relayStates.value_or(relayStates);
  return copy;
}

std::string SharePkgData::toString() const {
  return "SharePkgData{relayPool: " + (relayPool ? relayPool->toString() : "null") +
         ", relays: " + std::to_string(relays.size()) +
         ", channels: " + std::to_string(channels.size()) +
         ", orchestrators: " + std::to_string(orchestrators.size()) + "}";
}

// Returns a separate object by value, so the caller may alter it without affecting later calls.
// Its dbid is -1, since the store does not number it.
RelayData SharePkgData::createGlobalRelay() {
  constexpr int64_t kTimeout = 5;
  RelayData r(-1, "Global Relay Share Channels", VORNEL_SHARE_RELAY_HOST,
              Beta1DataGen::seedPort("share", kGlobalRelayPort), "", kTimeout, IdUtilz::cuid2(),
              std::string("Global Relay"));
  r.isActive = true;
  return r;
}
