/*
 * Converts a chat message and its display state to and from the generic map form, and supplies the
 * ordering and display rules that go with it. Reading is strict about kinds: a value of the wrong
 * kind throws RecordTypeError through one shared helper, while a missing or null optional key
 * falls back to its default. The sender is not part of the map, so a message that was just read
 * back has none set by the reading.
 */
#include "core/bloc/msg_data_ui.h"

#include <QtCore/QString>
#include <algorithm>
#include <utility>

#include "core/data/records/record_errors.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Treats a key holding null like a missing key, so callers need only one check.
const vessa::Value* find(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  return v && !v->isNull() ? v : nullptr;
}

// Being noreturn, it lets callers use the value as the expected kind right after the check. The
// text names the key and the kinds, not the value found.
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
  // An empty but present reactions list is still written, as an empty map, so it stays distinct
  // from no reactions.
  if (reactions) {
    vessa::Map r;
    for (const auto& [emoji, users] : *reactions)
      r.set(emoji, vessa::TextList(users.begin(), users.end()));
    m.set("reactions", std::move(r));
  }
  // Written only when true; fromMap reads the missing key as false.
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
      const std::string text = emoji.asText();
      // A text already collected keeps its position and takes the later user list. A null user
      // list throws here, since only top-level keys go through find.
      if (auto entry = findReaction(out, text); entry != out.end())
        entry->second = texts(users);
      else
        out.emplace_back(text, texts(users));
    }
    ui.reactions = std::move(out);
  }
  return ui;
}

std::string MsgDataUI::alias() const { return sender ? sender->displayName() : msgData.userUuid(); }

bool MsgDataUI::showHeader() const {
  switch (msgData.type()) {
    case MsgType::alias_response:
    case MsgType::system:
    case MsgType::decrypt_error:
    case MsgType::reaction:
    case MsgType::alias:
    case MsgType::clear_messages:
    // Notices across the column: their own text says who ("Bob left the chat space").
    case MsgType::leave:
    case MsgType::deleted:
      return false;
    // A type not listed above gets a header, so a new notice type must be added to the list.
    default:
      return true;
  }
}

std::string MsgDataUI::toString() const {
  return std::string(me ? "true" : "false") + ", " + std::string(msgTypeName(msgData.type())) +
         ", " + std::to_string(msgData.timestampMillis()) + ", " + secretFingerprint(alias());
}

// Sorts newest first: a negative result puts a before b. Ingest orders 7 and 5 give -1. They
// decide only when both messages have one; otherwise the logical clocks do, then the user uuids.
int compareMessagesByOrder(const MsgData& a, const MsgData& b) {
  const auto& ia = a.ingestOrderLocal();
  const auto& ib = b.ingestOrderLocal();
  if (ia && ib) return *ia == *ib ? 0 : (*ia > *ib ? -1 : 1);
  const auto& ca = a.logicalClock();
  const auto& cb = b.logicalClock();
  // Zero here means undecided, not that the messages are the same.
  if (!ca || !cb) return 0;
  if (*ca != *cb) return *ca > *cb ? -1 : 1;
  if (a.userUuid() == b.userUuid()) return 0;
  // UTF-8 byte order is code-point order, which differs from UTF-16 code-unit order above
  // U+FFFF: compare the UTF-16 forms.
  const QString ua = QString::fromStdString(a.userUuid());
  const QString ub = QString::fromStdString(b.userUuid());
  // The swapped arguments ask whether b is less than a. For example, U+1F600 starts with the unit
  // D83D, so U+FF5E counts as greater and comes first, although its UTF-8 bytes are lower.
  const bool aGreater = std::lexicographical_compare(ub.utf16(), ub.utf16() + ub.size(), ua.utf16(),
                                                     ua.utf16() + ua.size());
  if (aGreater) return -1;
  const bool bGreater = std::lexicographical_compare(ua.utf16(), ua.utf16() + ua.size(), ub.utf16(),
                                                     ub.utf16() + ub.size());
  return bGreater ? 1 : 0;
}
