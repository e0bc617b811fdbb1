// One outgoing message as the UI worker hands it over: the channel and the message's map form.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/records/msg_data.h"
#include "vessa/value.h"

class SendMsgData {
 public:
  SendMsgData() = default;
  SendMsgData(int64_t channelDbid, vessa::Map msgMap);

  // Rebuilds the message on every call (MsgData::fromMap's errors pass through).
  MsgData msgData() const;

  // {"channelDbid": int, "msgMap": map}; both required.
  vessa::Map toMap() const;
  static SendMsgData fromMap(const vessa::Map& map);
  // "SendMsgData{channelDbid: <n>, msg: <kind, time stamp, text length>}"; the text stays out.
  std::string toString() const;

  int64_t channelDbid = 0;
  vessa::Map msgMap;
};

// The message's kind, time stamp and text length, for log lines that must not carry its text.
std::string msgMapLogSummary(const vessa::Map& msgMap);
