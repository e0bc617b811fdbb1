/*
 * Carries a display message across the port in the same two-key shape as SendMsgData, whose
 * fromMap() does the reading here, so errors about a missing key name that class.
 */
#include "core/proc/cmd/ui_send_msg_data.h"

#include <utility>

#include "core/data/records/record_errors.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/utilz/value_cast.h"

UISendMsgData::UISendMsgData(int64_t channelDbid, vessa::Map msgMap)
    : channelDbid(channelDbid), msgMap(std::move(msgMap)) {}

MsgDataUI UISendMsgData::msg() const { return MsgDataUI::fromMap(msgMap); }

vessa::Map UISendMsgData::toMap() const {
  return {{"channelDbid", channelDbid}, {"msgMap", msgMap}};
}

UISendMsgData UISendMsgData::fromMap(const vessa::Map& map) {
  // The same two keys as SendMsgData, read the same way.
  SendMsgData d = SendMsgData::fromMap(map);
  return UISendMsgData(d.channelDbid, std::move(d.msgMap));
}

std::string UISendMsgData::toString() const {
  // The loggable fields sit one level down, under "msgData"; without a map there, the summary is
  // "null".
  const vessa::Value* data = msgMap.find(vessa::Value("msgData"));
  return "UISendMsgData{channelDbid: " + std::to_string(channelDbid) + ", msg: " +
         (data && data->isMap() ? msgMapLogSummary(data->asMap()) : std::string("null")) + "}";
}
