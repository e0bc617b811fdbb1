/*
 * Builds string-keyed maps from data records as snapshots for the UI. An absent optional keeps its
 * key and gets an empty value, so a reader finds the same keys every time. The channel map nests
 * the person maps made here and takes the pool's map ready-made from its caller. The records are
 * only read and no state is kept, so the functions can be called in any order.
 */
#include "core/proc/actions/ui_snapshot_maps.h"

#include <stdexcept>

#include "core/data/records/channel_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/zaq_data.h"

namespace {

vessa::Value optText(const std::optional<std::string>& text) {
  return text ? vessa::Value(*text) : vessa::Value();
}

// Microseconds to milliseconds, so 1500999 gives 1500. The UTC flag is not carried along.
int64_t millis(const vessa::DateTime& t) { return t.micros / 1000; }

void put(vessa::Map& map, const char* key, vessa::Value value) {
  map.set(vessa::Value(key), std::move(value));
}

}  // namespace

vessa::Map UISnapshotMaps::somebodyStateUI(const SomebodyData& person) {
  vessa::Map map;
  put(map, "uuid", person.uuid);
  put(map, "alias", optText(person.alias));
  put(map, "alias2", optText(person.alias2));
  // Always empty in this snapshot; the key stays so that the map keeps its shape.
  put(map, "avatar", vessa::Value());
  return map;
}

vessa::Map UISnapshotMaps::channelStateUI(const ChannelData& channel, int64_t totalMsgCount,
                                          std::optional<vessa::Map> relayPoolUI) {
  // The own member is dereferenced further down, so a channel without one is refused before
  // anything is built. The other members are treated more mildly: a null entry is skipped.
  if (!channel.me)
    throw std::invalid_argument("channel " + std::to_string(channel.dbid) + " has no own member");
  vessa::Map others;
  for (const auto& person : channel.others)
    if (person) others.set(vessa::Value(person->uuid), somebodyStateUI(*person));
  vessa::Map map;
  put(map, "dbid", channel.dbid);
  put(map, "uuid", channel.uuid);
  put(map, "name", channel.name);
  put(map, "alias", optText(channel.alias));
  put(map, "me", somebodyStateUI(*channel.me));
  // Set even when there are no other members, then as an empty map.
  put(map, "othersMap", std::move(others));
  put(map, "newMsgCount", channel.newMsgCount);
  put(map, "totalMsgCount", totalMsgCount);
  put(map, "relayPoolID", channel.relayPoolDbid);
  // The two flags have similar names: notifyAllowed comes from notifyEnable, and notifyEnabled
  // from notifyEnabledUser.
  put(map, "notifyAllowed", channel.notifyEnable);
  put(map, "notifyEnabled", channel.notifyEnabledUser);
  put(map, "notifyAlias", optText(channel.notifyAlias));
  put(map, "shareEnabled", channel.shareEnabled);
  put(map, "isAdmin", channel.isAdmin);
  // Dates travel as whole milliseconds, here and in lastSeenDate.
  put(map, "creationDate", millis(channel.timestamp));
  put(map, "lastSeenDate",
      channel.lastSeenDate ? vessa::Value(millis(*channel.lastSeenDate)) : vessa::Value());
  put(map, "tags", optText(channel.tags));
  put(map, "isReadOnly", channel.isReadOnly);
  put(map, "zaq", channel.zaq ? vessa::Value(channel.zaq->toMap()) : vessa::Value());
  put(map, "media", channel.media ? vessa::Value(channel.media->toMap()) : vessa::Value());
  put(map, "msgLifecycleDays",
      channel.msgLifecycleDays ? vessa::Value(*channel.msgLifecycleDays) : vessa::Value());
  // The pool map is this function's own copy, so it can be moved out; without one the key holds an
  // empty value.
  put(map, "relayPoolUI", relayPoolUI ? vessa::Value(std::move(*relayPoolUI)) : vessa::Value());
  return map;
}

// Reordering the status enumerators, or inserting one before the end, changes the numbers sent
// here, so the reader's list has to change with them.
vessa::Map UISnapshotMaps::relayStateUI(const RelayData& relay, RelayConnectionStatus status,
                                        const std::string& lastError) {
  vessa::Map map;
  put(map, "relayData", relay.toMap());
  // The status travels as its position in the status list.
  put(map, "connState", static_cast<int64_t>(status));
  put(map, "lastError", lastError);
  return map;
}

vessa::Map UISnapshotMaps::relayPoolUI(const RelayPoolData& pool, bool isConnected) {
  vessa::Map map;
  put(map, "relayPoolData", pool.toMap());
  put(map, "isConnected", isConnected);
  return map;
}
