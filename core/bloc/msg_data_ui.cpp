#include "core/bloc/msg_data_ui.h"

#include <utility>

#include "core/data/records/record_errors.h"

namespace {

const vessa::Value* find(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  return v && !v->isNull() ? v : nullptr;
}

[[noreturn]] void wrongKind(const char* key, const char* expected, const vessa::Value& found) {
  throw RecordTypeError(std::string("MsgDataUI: key \"") + key + "\": expected " + expected +
                        ", found " + found.typeName());
}

bool flag(const vessa::Map& map, const char* key) {
  const vessa::Value* v = find(map, key);
  if (!v) return false;
  if (!v->isBool()) wrongKind(key, "bool", *v);
  return v->asBool();
}

// A list of texts, typed or generic.
std::vector<std::string> texts(const vessa::Value& v) {
  if (const auto* typed = v.getIf<vessa::TextList>()) return {typed->begin(), typed->end()};
  const auto* list = v.getIf<vessa::List>();
  if (!list) wrongKind("reactions", "List<String>", v);
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    if (!e.isText()) wrongKind("reactions", "String", e);
    out.push_back(e.asText());
  }
  return out;
}

}  // namespace

MsgDataUI::MsgDataUI(MsgData msgData, bool me, bool sendFailed,
                     std::optional<Reactions> reactions)
    : msgData(std::move(msgData)),
      me(me),
      sendFailed(sendFailed),
      reactions(std::move(reactions)) {}

vessa::Map MsgDataUI::toMap() const {
  vessa::Map m{{"me", me}, {"msgData", msgData.toIpcMap()}};
  if (reactions) {
    vessa::Map r;
    for (const auto& [emoji, users] : *reactions)
      r.set(emoji, vessa::TextList(users.begin(), users.end()));
    m.set("reactions", std::move(r));
  }
  if (sendFailed) m.set("sendFailed", true);
  return m;
}

MsgDataUI MsgDataUI::fromMap(const vessa::Map& map) {
  const vessa::Value* data = find(map, "msgData");
  if (!data) throw RecordTypeError("MsgDataUI: key \"msgData\": required map missing");
  if (!data->isMap()) wrongKind("msgData", "Map<String, dynamic>", *data);
  MsgDataUI ui(MsgData::fromMap(data->asMap()), flag(map, "me"), flag(map, "sendFailed"));
  if (const vessa::Value* r = find(map, "reactions")) {
    if (!r->isMap()) wrongKind("reactions", "Map<String, List<String>>", *r);
    Reactions out;
    for (const auto& [emoji, users] : r->asMap()) {
      if (!emoji.isText()) wrongKind("reactions", "String key", emoji);
      out[emoji.asText()] = texts(users);
    }
    ui.reactions = std::move(out);
  }
  return ui;
}

std::string MsgDataUI::toString() const {
  return std::string(me ? "true" : "false") + ", " + std::string(msgTypeName(msgData.type())) +
         ", " + std::to_string(msgData.timestampMillis());
}
