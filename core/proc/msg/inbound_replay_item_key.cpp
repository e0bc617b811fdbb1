/*
 * Writes a replay key as text and hashes both its parts; the shifts make the order of the two
 * parts count.
 */
#include "core/proc/msg/inbound_replay_item_key.h"

QString InboundReplayItemKey::toText() const {
  return QStringLiteral("(%1,%2)").arg(relayDbid).arg(relaySequence);
}

std::size_t std::hash<InboundReplayItemKey>::operator()(
    const InboundReplayItemKey& key) const noexcept {
  const std::size_t a = std::hash<int64_t>{}(key.relayDbid);
  const std::size_t b = std::hash<int64_t>{}(key.relaySequence);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}
