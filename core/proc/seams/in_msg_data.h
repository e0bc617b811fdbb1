// One inbound relay message as a relay state hands it to the message engine: the local channel
// it was mapped to, the relay's ids and sequence, and the encrypted bytes as they arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vessa/value.h"

struct ChannelState;
struct ChannelData;
class RatchetWalkBudget;

struct InMsgData {
  // The channel record the message came for, none when it came without a channel state.
  std::shared_ptr<ChannelData> channelRecord() const;

  std::shared_ptr<ChannelState> channelState;
  int64_t relayChanId = -1;
  int64_t fromRelayUserId = -1;
  int64_t options = 0;
  vessa::Bytes data;
  int64_t relayDbid = -1;
  std::string relayName;
  // The relay's sequence, or a local stand-in for a message that came without one (never
  // acknowledged, never a stored key; see core/relay/README.md).
  int64_t relaySequence = 0;
  bool relaySequenceIsLocal = false;
  int64_t senderCounter = 0;
  std::string senderUuid;
  bool isCacheReplay = false;  // part of the relay's replay of retained messages
  int retryCount = 0;
  // Which of its relay's streams delivered it (set by the engine when queued): a relay that
  // starts its numbering over does so between two streams, so the messages of earlier streams
  // keep their old numbers.
  uint64_t relayStream = 0;
  // The chain steps this message may still cost, made at its first step and shared by its
  // walk, its resync and every retry (the copies of a retry share it).
  std::shared_ptr<RatchetWalkBudget> walkBudget;
};
