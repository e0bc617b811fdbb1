/*
 * Carries an outgoing message across the port as a two-key map and back. toMap() and fromMap()
 * must agree on the key names, and the message stays in map form until msgData() is called.
 */
#include "core/proc/cmd/send_msg_data.h"

#include <utility>

#include "core/data/records/record_errors.h"
#include "core/utilz/value_cast.h"

namespace {

// A missing key and a null value fail alike, and the error names the owner and key only. The
// returned reference points into `map`, so it must not outlive it.
const vessa::Value& required(const vessa::Map& map, const char* owner, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v || v->isNull())
    throw RecordTypeError(std::string(owner) + ": key \"" + key + "\": required value missing");
  return *v;
}

}  // namespace

SendMsgData::SendMsgData(int64_t channelDbid, vessa::Map msgMap)
    : channelDbid(channelDbid), msgMap(std::move(msgMap)) {}

MsgData SendMsgData::msgData() const { return MsgData::fromMap(msgMap); }

vessa::Map SendMsgData::toMap() const {
  return {{"channelDbid", channelDbid}, {"msgMap", msgMap}};
}

SendMsgData SendMsgData::fromMap(const vessa::Map& map) {
  return SendMsgData(valueAs<int64_t>(required(map, "SendMsgData", "channelDbid")),
                     valueAs<vessa::Map>(required(map, "SendMsgData", "msgMap")));
}

std::string SendMsgData::toString() const {
  return "SendMsgData{channelDbid: " + std::to_string(channelDbid) +
         ", msg: " + msgMapLogSummary(msgMap) + "}";
}

std::string msgMapLogSummary(const vessa::Map& msgMap) {
  auto text = [&](const char* key) -> std::string {
    const vessa::Value* v = msgMap.find(vessa::Value(key));
    if (!v) return "null";
    // Only the size of a text content is printed: type 1, timestamp 1000 and content "hello" give
    // "{type: 1, timestamp: 1000, content: 5 bytes}".
    if (v->isText()) return key == std::string("content") ? std::to_string(v->asText().size())
                                                          : v->asText();
    return v->isInt() ? std::to_string(v->asInt()) : v->typeName();
  };
  return "{type: " + text("type") + ", timestamp: " + text("timestamp") +
         ", content: " + text("content") + " bytes}";
}
