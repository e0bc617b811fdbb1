// One outgoing relay message as the message engine hands it to the network side. The relay
// state fills in its own ids (`relayUserId`, `relayChanId`) before each send; until then they
// read as "not set", and reading one then throws, so a message is never sent with an id
// that no relay gave.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vessa/value.h"

class MsgDataOutCache;
struct OutMsgData;

class RelayMsgDataError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class RelayMsgData {
 public:
  RelayMsgData(int64_t channelDbid, vessa::Bytes encData, int64_t msgOptions = 0,
               int64_t toRelayUserId = -1, int64_t senderCounter = 0, std::string senderUuid = {});

  // A stored outbound copy, to the whole channel.
  static RelayMsgData fromMsgDataCache(const MsgDataOutCache& cache);
  // An encrypted outbound message of the engine, to its recipient with its options.
  // Throws RelayMsgDataError when the message holds no encrypted bytes.
  static RelayMsgData fromOutMsgData(const OutMsgData& msg);

  int64_t channelDbid;
  vessa::Bytes encData;
  int64_t msgOptions;     // index of the message options: 0 none, 1 noNotify
  int64_t toRelayUserId;  // below 0: every member of the channel
  int64_t senderCounter;
  std::string senderUuid;

  // Throw RelayMsgDataError "RelayMsgData: relayUserId is not set" (or relayChanId).
  int64_t relayUserId() const;
  int64_t relayChanId() const;
  // Throw RelayMsgDataError "RelayMsgData: relayUserId cannot be negative" (or relayChanId).
  void setRelayUserId(int64_t id);
  void setRelayChanId(int64_t id);

  // "[RMD]  channelDbid: <n>, relayChanId: <n>, relayUserId: <n>, msgOptions: <n>,
  // toRelayUserId: <n>, encData length: <n>": ids and lengths only.
  std::string toString() const;

 private:
  int64_t relayUserId_ = -1;
  int64_t relayChanId_ = -1;
};
