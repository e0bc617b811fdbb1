/*
 * Builds outgoing relay messages from a stored copy or an engine message, and guards the two ids a
 * relay assigns. Both factories go through the one constructor, which leaves those ids at -1. The
 * setters refuse negative values and the getters throw until a setter has run, so each id must be
 * set before it is read.
 */
#include "core/proc/seams/relay_msg_data.h"

#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/engine/out_msg_data.h"

RelayMsgData::RelayMsgData(int64_t channelDbid, vessa::Bytes encData, int64_t msgOptions,
                           int64_t toRelayUserId, int64_t senderCounter, std::string senderUuid)
    : channelDbid(channelDbid),
      encData(std::move(encData)),
      msgOptions(msgOptions),
      toRelayUserId(toRelayUserId),
      senderCounter(senderCounter),
      senderUuid(std::move(senderUuid)) {}

RelayMsgData RelayMsgData::fromMsgDataCache(const MsgDataOutCache& cache) {
  return RelayMsgData(cache.channelDbid, cache.data, cache.msgOptions, -1, cache.senderCounter,
                      cache.senderUuid);
}

RelayMsgData RelayMsgData::fromOutMsgData(const OutMsgData& msg) {
  // A message that was never enciphered must not reach a relay as an empty body.
  if (!msg.encData) throw RelayMsgDataError("RelayMsgData: the message is not encrypted");
  // The dereference relies on the check above; the options enum travels as its integer index.
  return RelayMsgData(msg.channelDbid, *msg.encData, static_cast<int64_t>(msg.msgOptions),
                      msg.toRelayUserId, msg.senderCounter, msg.senderUuid);
}

int64_t RelayMsgData::relayUserId() const {
  // Zero counts as a set id; only a value below 0, such as the initial -1, means unset.
  if (relayUserId_ < 0) throw RelayMsgDataError("RelayMsgData: relayUserId is not set");
  return relayUserId_;
}

int64_t RelayMsgData::relayChanId() const {
  if (relayChanId_ < 0) throw RelayMsgDataError("RelayMsgData: relayChanId is not set");
  return relayChanId_;
}

void RelayMsgData::setRelayUserId(int64_t id) {
  if (id < 0) throw RelayMsgDataError("RelayMsgData: relayUserId cannot be negative");
  relayUserId_ = id;
}

void RelayMsgData::setRelayChanId(int64_t id) {
  if (id < 0) throw RelayMsgDataError("RelayMsgData: relayChanId cannot be negative");
  relayChanId_ = id;
}

std::string RelayMsgData::toString() const {
  // Reads the id fields directly, because the getters would throw; an unset id prints as -1.
  return "[RMD]  channelDbid: " + std::to_string(channelDbid) +
         ", relayChanId: " + std::to_string(relayChanId_) +
         ", relayUserId: " + std::to_string(relayUserId_) +
         ", msgOptions: " + std::to_string(msgOptions) +
         ", toRelayUserId: " + std::to_string(toRelayUserId) +
         ", encData length: " + std::to_string(encData.size());
}
