// One outgoing message for the message engine, and how its processing ended.
//
// Producers set the channel, the plain message, the recipient and the options (and a
// completer when they wait for the outcome); the engine fills the rest as it encrypts, and
// a message that already holds encrypted bytes (a released draft) is sent with them as they
// stand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/data/records/msg_data.h"
#include "core/proc/msg/processing_states.h"
#include "vessa/value.h"

enum class MsgOptions { none, noNotify };

struct OutMsgProcessResult {
  bool success = false;  // sent, or safely queued for a later send
  std::optional<std::string> reason;
  bool queued = false;  // waits in the durable outgoing queue
  std::optional<DeferredOutboundReleaseResultSignal> releaseSignal;
};

struct OutMsgData {
  OutMsgData(int64_t channelDbid, MsgData msgData, int64_t toRelayUserId = -1,
             MsgOptions msgOptions = MsgOptions::none)
      : channelDbid(channelDbid),
        msgData(std::move(msgData)),
        toRelayUserId(toRelayUserId),
        msgOptions(msgOptions) {}

  int64_t channelDbid;
  MsgData msgData;
  int64_t toRelayUserId;  // -1: every member
  MsgOptions msgOptions;

  std::optional<vessa::Bytes> encData;
  int64_t senderCounter = 0;
  std::string senderUuid;
  bool storedLocally = false;
  // Called exactly once with the outcome, then cleared (`complete`).
  std::function<void(const OutMsgProcessResult&)> completer;

  bool isPersistent() const { return isOrdinaryMsgType(msgData.type()); }
  // A persistent message, or a reaction: its sender was told it was queued, so one that cannot
  // go out now waits in the durable outgoing queue; other control messages fail for good.
  bool waitsForRoute() const { return isPersistent() || msgData.type() == MsgType::reaction; }
  int64_t timestampMs() const { return msgData.timestampMillis(); }
  void complete(const OutMsgProcessResult& result) {
    if (auto done = std::exchange(completer, nullptr)) done(result);
  }
};
