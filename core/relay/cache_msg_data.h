// What a relay client knows of the relay's replay of retained messages: the replay that runs
// on the current stream (announced in its response headers) and the one acknowledgement that
// waits until the message engine has stored what the replay delivered. Kept for the client's
// whole life: the pending acknowledgement outlives streams, closes and disconnects.
//
// Sequences are the relay's unsigned 64-bit numbers held signed, so that -1 means none.
#pragma once

#include <cstdint>

struct CacheMsgData {
  int64_t totalCount = 0;  // "total-count" of the running replay; 0: no replay runs
  int64_t receivedCount = 0;
  int64_t replayRelayId = -1;  // "relay-id" of the running replay
  int64_t lastSeq = -1;        // "last-seq" of the running replay
  int64_t pendingAckRelayId = -1;
  int64_t pendingAckSeq = -1;

  void clearReplayTracking() {
    totalCount = 0;
    receivedCount = 0;
    replayRelayId = -1;
    lastSeq = -1;
  }
  void clearPendingAck() {
    pendingAckRelayId = -1;
    pendingAckSeq = -1;
  }
  bool hasSendablePendingAck() const { return pendingAckRelayId > 0 && pendingAckSeq > 0; }
};
