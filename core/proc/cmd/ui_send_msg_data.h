// One decoded message pushed to the chat view: the channel and the `MsgDataUI` map form.
#pragma once

#include <cstdint>
#include <string>

#include "core/bloc/msg_data_ui.h"
#include "vessa/value.h"

class UISendMsgData {
 public:
  UISendMsgData() = default;
  UISendMsgData(int64_t channelDbid, vessa::Map msgMap);

  // Rebuilds the display message on every call (MsgDataUI::fromMap's errors pass through).
  MsgDataUI msg() const;

  // {"channelDbid": int, "msgMap": map}; both required.
  vessa::Map toMap() const;
  static UISendMsgData fromMap(const vessa::Map& map);
  // "UISendMsgData{channelDbid: <n>, msg: <kind, time stamp, text length>}".
  std::string toString() const;

  int64_t channelDbid = 0;
  vessa::Map msgMap;
};
