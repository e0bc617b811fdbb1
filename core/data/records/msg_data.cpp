/*
 * Builds chat messages and converts them to and from maps. `fromMap` checks the required keys
 * first, then reads the optional ones and hands everything to the constructor. `toMap` writes the
 * message itself, and `toIpcMap` adds the local ordering values, which `fromMap` also accepts. The
 * functions that change a message work on a copy and leave the original as it was.
 */
#include "core/data/records/msg_data.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <chrono>
#include <stdexcept>

#include "core/data/records/record_errors.h"
#include "core/utilz/value_cast.h"
#include "vessa/type_registry.h"

namespace {

// Rounds down, where C++ division rounds toward zero. For times before the epoch this keeps the
// remainder positive: -1500 microseconds give -2 milliseconds and a rest of 500.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Treats a null value like a missing key, so callers need a single check for both.
const vessa::Value* present(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  return v && !v->isNull() ? v : nullptr;
}

std::string trimmed(const std::string& s) {
  return QString::fromStdString(s).trimmed().toStdString();
}

[[noreturn]] void missingOrInvalid(const char* key) {
  throw RecordFormatError(std::string("MsgData.fromMap: missing or invalid ") + key);
}

// An optional key: none when missing or null, a type error when of another kind.
template <typename T>
std::optional<T> optionalKey(const vessa::Map& map, const char* key) {
  const vessa::Value* v = present(map, key);
  if (!v) return std::nullopt;
  try {
    return valueAs<T>(*v, NumberRule::exact);
  } catch (const ValueCastError& e) {
    // Rethrown with the key's name, so that a failed read tells which entry was wrong.
    throw RecordTypeError(std::string("MsgData.fromMap: invalid ") + key + ": " + e.what());
  }
}

template <typename T>
vessa::Value orNull(const std::optional<T>& v) {
  return v ? vessa::Value(*v) : vessa::Value();
}

std::string textOrNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

// The default text form of a date-time: local, milliseconds, and microseconds when any.
std::string dateTimeText(const vessa::DateTime& t) {
  int64_t ms = floorDiv(t.micros, 1000);
  QDateTime d = QDateTime::fromMSecsSinceEpoch(ms, t.utc ? Qt::UTC : Qt::LocalTime);
  std::string text = d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
  int64_t micros = t.micros - ms * 1000;
  // Padding keeps the digits in place: 1234007 microseconds are 1234 milliseconds and a rest of 7,
  // so "007" follows the ".234".
  if (micros != 0) text += QString::number(micros).rightJustified(3, '0').toStdString();
  if (t.utc) text += "Z";
  return text;
}

}  // namespace

MsgData::MsgData(std::string content, MsgType type, std::string userUuid, MsgDataOptions options)
    : userUuid_(std::move(userUuid)),
      content_(std::move(content)),
      type_(type),
      timestamp_(options.timestamp.value_or(vessa::DateTime{nowMicros(), false})),
      o_(std::move(options)) {
  // From here on the time lives in `timestamp_` alone; clearing the option leaves no second copy
  // that could disagree with it.
  o_.timestamp.reset();
}

int64_t MsgData::timestampMillis() const { return floorDiv(timestamp_.micros, 1000); }

// The map holds whole milliseconds, so a round trip drops the microseconds: 1234007 comes back as
// 1234000. Most absent optional values are written as null, but `sc` and `lc` are left out
// entirely.
vessa::Map MsgData::toMap() const {
  vessa::Map m;
  m.set("userUuid", userUuid_);
  m.set("content", content_);
  m.set("content2", orNull(o_.content2));
  m.set("timestamp", timestampMillis());
  m.set("type", std::string(msgTypeName(type_)));
  m.set("reactionKey", orNull(o_.reactionKey));
  if (o_.attachmentData) {
    // Raw bytes are carried as Base64 text, which `fromMap` decodes again.
    QByteArray raw(reinterpret_cast<const char*>(o_.attachmentData->data()),
                   static_cast<qsizetype>(o_.attachmentData->size()));
    m.set("attachmentData", raw.toBase64().toStdString());
  } else {
    m.set("attachmentData", vessa::Value());
  }
  m.set("piggybackUuid", orNull(o_.piggybackUuid));
  if (o_.senderCounter) m.set("sc", *o_.senderCounter);
  if (o_.logicalClock) m.set("lc", *o_.logicalClock);
  return m;
}

vessa::Map MsgData::toIpcMap() const {
  vessa::Map m = toMap();
  if (o_.ingestOrderLocal) m.set("ingestOrderLocal", *o_.ingestOrderLocal);
  if (o_.relaySequence) m.set("relaySequence", *o_.relaySequence);
  if (o_.relayDbid) m.set("relayDbid", *o_.relayDbid);
  return m;
}

MsgData MsgData::fromMap(const vessa::Map& map) {
  const vessa::Value* userUuid = present(map, "userUuid");
  // The fallback key is used when `userUuid` is missing or null. A `userUuid` of another kind, or
  // a blank one, is an error and does not fall back.
  if (!userUuid) userUuid = present(map, "userId");
  const vessa::Value* content = present(map, "content");
  const vessa::Value* timestamp = present(map, "timestamp");
  const vessa::Value* type = present(map, "type");

  // Callers see different exception types: `RecordFormatError` for a bad required key,
  // `RecordTypeError` for an optional key of the wrong kind, `std::out_of_range` for the time and
  // `std::invalid_argument` for an unknown type. With several faults, the first check in this
  // order decides.
  if (!userUuid || !userUuid->isText()) missingOrInvalid("userUuid");
  if (!content || !content->isText()) missingOrInvalid("content");
  if (!timestamp || !timestamp->isInt()) missingOrInvalid("timestamp");
  if (!type || !type->isText()) missingOrInvalid("type");

  if (trimmed(userUuid->asText()).empty())
    throw RecordFormatError("MsgData.fromMap: empty userUuid");
  // The type is matched by its trimmed name, so " dummy " is refused by the check below as well.
  std::string typeName = trimmed(type->asText());
  if (typeName.empty()) throw RecordFormatError("MsgData.fromMap: empty type");
  if (typeName == "dummy")
    throw RecordFormatError("MsgData.fromMap: placeholder type is not valid payload data");

  MsgDataOptions o;
  o.content2 = optionalKey<std::string>(map, "content2");
  int64_t ms = timestamp->asInt();
  // The range is checked before the multiplication by 1000 that turns milliseconds into
  // microseconds.
  if (ms > vessa::kMaxDateMillis || ms < -vessa::kMaxDateMillis)
    throw std::out_of_range("MsgData.fromMap: timestamp out of range");
  // The map does not carry the UTC flag, so a message read back is marked as local time; the
  // instant is the same.
  o.timestamp = vessa::DateTime{ms * 1000, false};
  std::optional<MsgType> kind = msgTypeByName(typeName);
  if (!kind) throw std::invalid_argument("MsgData.fromMap: unknown type");

  o.reactionKey = optionalKey<int64_t>(map, "reactionKey");
  if (auto encoded = optionalKey<std::string>(map, "attachmentData")) {
    // Strict decoding is needed because Qt by default skips characters that are not Base64 and
    // would return altered bytes instead of an error.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*encoded),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw RecordFormatError("MsgData.fromMap: invalid attachmentData");
    o.attachmentData = vessa::Bytes(decoded.decoded.begin(), decoded.decoded.end());
  }
  o.piggybackUuid = optionalKey<std::string>(map, "piggybackUuid");
  o.senderCounter = optionalKey<int64_t>(map, "sc");
  o.logicalClock = optionalKey<int64_t>(map, "lc");
  o.ingestOrderLocal = optionalKey<int64_t>(map, "ingestOrderLocal");
  o.relaySequence = optionalKey<int64_t>(map, "relaySequence");
  o.relayDbid = optionalKey<int64_t>(map, "relayDbid");
  // The stored user id keeps its surrounding white space; only the checks trim it.
  return MsgData(content->asText(), *kind, userUuid->asText(), std::move(o));
}

// Drops the bytes from messages of type `attachment`; any other type keeps its `attachmentData`.
MsgData MsgData::toStorage() const {
  if (type_ != MsgType::attachment || !o_.attachmentData) return *this;
  MsgData copy = *this;
  copy.o_.attachmentData.reset();
  return copy;
}

MsgData MsgData::withOrderingMetadata(int64_t ingestOrderLocal,
                                      std::optional<int64_t> relaySequence,
                                      std::optional<int64_t> relayDbid) const {
  MsgData copy = *this;
  copy.o_.ingestOrderLocal = ingestOrderLocal;
  // An absent argument keeps the value already there, so this call cannot clear the relay fields.
  // The local ingest order is replaced on every call.
  if (relaySequence) copy.o_.relaySequence = relaySequence;
  if (relayDbid) copy.o_.relayDbid = relayDbid;
  return copy;
}

// Values are printed without labels, so position tells them apart. `piggybackUuid` comes before
// `reactionKey` here, the reverse of their order in `toMap`.
std::string MsgData::toString() const {
  std::string s = userUuid_;
  s += ", " + dateTimeText(timestamp_);
  s += ", " + msgTypeToString(type_);
  s += ", " + content_;
  s += ", " + textOrNull(o_.content2);
  s += ", " + textOrNull(o_.piggybackUuid);
  s += ", " + (o_.reactionKey ? std::to_string(*o_.reactionKey) : std::string("null"));
  s += ", " +
       (o_.attachmentData ? vessa::Value(*o_.attachmentData).toString() : std::string("null"));
  return s;
}
