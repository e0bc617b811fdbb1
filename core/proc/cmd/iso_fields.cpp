/*
 * Converts message fields between their C++ types and the generic values held in maps, and renders
 * them as text. Each type has three specialisations: `to` writes the value, `from` reads it back,
 * and `text` prints it, often shortened to a count. Simple types share one macro, while enums
 * travel as integers and nested records as maps. Errors thrown by `from` reach getField, which
 * adds the class and key to them. The last function picks the log form of string fields by their
 * name.
 */
#include "core/proc/cmd/iso_fields.h"

#include <QtCore/QDateTime>
#include <stdexcept>

#include "core/utilz/log_text.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/utilz/value_cast.h"

namespace {

// Reads an enum stored as an integer. `fromIndex` decides which positions exist, and an empty
// result becomes an exception that names the enum.
template <typename E>
E enumFrom(const vessa::Value& v, std::optional<E> (*fromIndex)(int64_t), const char* name) {
  const int64_t i = valueAs<int64_t>(v);
  if (auto e = fromIndex(i)) return *e;
  throw std::invalid_argument(std::string("expected the position of a ") + name +
                              ", found an integer outside the list");
}

// Adapts a lookup that takes int to the int64_t signature enumFrom expects.
std::optional<RelayConnectionStatus> statusFromIndex(int64_t i) {
  // The range is checked before narrowing: with a 32-bit int, 4294967297 would otherwise become 1
  // and could pass as a real position. The bound only makes the cast exact; the lookup still
  // decides whether the position exists.
  if (i < 0 || i > 1000) return std::nullopt;
  return relayConnectionStatusFromIndex(static_cast<int>(i));
}

}  // namespace

// Plain kinds go through the shared typed views.
#define VORNEL_ISO_PLAIN_FIELD(T, TEXT)                                             \
  template <>                                                                       \
  vessa::Value IsoField<T>::to(const T& v) {                                        \
    return toValue(v);                                                              \
  }                                                                                 \
  template <>                                                                       \
  T IsoField<T>::from(const vessa::Value& v) {                                      \
    return valueAs<T>(v);                                                           \
  }                                                                                 \
  template <>                                                                       \
  std::string IsoField<T>::text(const T& v) {                                       \
    return TEXT;                                                                    \
  }

// The second argument is an expression over `v` that gives the text. Bytes and lists print only
// their size, so a list of three strings prints 3, while a map prints its contents.
VORNEL_ISO_PLAIN_FIELD(int64_t, std::to_string(v))
VORNEL_ISO_PLAIN_FIELD(bool, boolText(v))
VORNEL_ISO_PLAIN_FIELD(std::string, v)
VORNEL_ISO_PLAIN_FIELD(vessa::Bytes, std::to_string(v.size()))
VORNEL_ISO_PLAIN_FIELD(std::vector<int64_t>, std::to_string(v.size()))
VORNEL_ISO_PLAIN_FIELD(std::vector<std::string>, std::to_string(v.size()))
VORNEL_ISO_PLAIN_FIELD(vessa::Map, vessa::Value(v).toString())
#undef VORNEL_ISO_PLAIN_FIELD

template <>
vessa::Value IsoField<vessa::DateTime>::to(const vessa::DateTime& v) {
  return v;
}
template <>
vessa::DateTime IsoField<vessa::DateTime>::from(const vessa::Value& v) {
  return valueAs<vessa::DateTime>(v);
}
template <>
std::string IsoField<vessa::DateTime>::text(const vessa::DateTime& v) {
  // Integer division drops the part below a millisecond, so 1500 microseconds prints as 1 ms. Only
  // the text loses it; `to` passes the full value on. The utc flag chooses the zone the time is
  // shown in.
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(v.micros / 1000, v.utc ? Qt::UTC
                                                                             : Qt::LocalTime);
  return t.toString(Qt::ISODateWithMs).toStdString();
}

template <>
vessa::Value IsoField<std::vector<vessa::Map>>::to(const std::vector<vessa::Map>& v) {
  vessa::List out;
  // Each map becomes one list item, in the same order, and an empty vector gives an empty list
  // rather than null.
  out.reserve(v.size());
  for (const auto& m : v) out.emplace_back(m);
  return out;
}
template <>
std::vector<vessa::Map> IsoField<std::vector<vessa::Map>>::from(const vessa::Value& v) {
  std::vector<vessa::Map> out;
  // Items are converted one by one, so an exception from any of them abandons the whole list.
  for (const auto& e : valueAs<vessa::List>(v)) out.push_back(valueAs<vessa::Map>(e));
  return out;
}
template <>
std::string IsoField<std::vector<vessa::Map>>::text(const std::vector<vessa::Map>& v) {
  return std::to_string(v.size());
}

template <>
vessa::Value IsoField<vessa::IntSet>::to(const vessa::IntSet& v) {
  return v;
}
template <>
vessa::IntSet IsoField<vessa::IntSet>::from(const vessa::Value& v) {
  // A value written by `to` is already a set and is returned at once. The fallback below merges
  // repeats: the list 3, 3, 5 becomes the set of 3 and 5.
  if (const auto* set = v.getIf<vessa::IntSet>()) return *set;
  vessa::IntSet out;  // a list of integers is taken as the set of its items
  for (int64_t i : valueAs<std::vector<int64_t>>(v)) out.insert(i);
  return out;
}
template <>
std::string IsoField<vessa::IntSet>::text(const vessa::IntSet& v) {
  return std::to_string(v.size());
}

template <>
vessa::Value IsoField<iso::IntBoolMap>::to(const iso::IntBoolMap& v) {
  vessa::Map out;
  // Keys go in as integers, not as strings, and `from` reads them back as int64_t.
  for (const auto& [k, b] : v) out.set(k, b);
  return out;
}
template <>
iso::IntBoolMap IsoField<iso::IntBoolMap>::from(const vessa::Value& v) {
  iso::IntBoolMap out;
  // Both key and value are converted, so a bad one of either kind stops the read.
  for (const auto& [k, b] : valueAs<vessa::Map>(v)) out[valueAs<int64_t>(k)] = valueAs<bool>(b);
  return out;
}
template <>
std::string IsoField<iso::IntBoolMap>::text(const iso::IntBoolMap& v) {
  std::string out = "{";
  for (const auto& [k, b] : v) {
    // The text starts as "{", one character long, so a longer text means an entry is already there
    // and needs a separator. An empty map prints as "{}".
    if (out.size() > 1) out += ", ";
    out += std::to_string(k) + ": " + boolText(b);
  }
  return out + "}";
}

template <>
vessa::Value IsoField<RelayConnectionStatus>::to(const RelayConnectionStatus& v) {
  // The number stored is the enumerator's value, and reading takes it as a position. Reordering
  // the enumerators would therefore change the meaning of maps already written.
  return static_cast<int64_t>(v);
}
template <>
RelayConnectionStatus IsoField<RelayConnectionStatus>::from(const vessa::Value& v) {
  return enumFrom<RelayConnectionStatus>(v, statusFromIndex, "RelayConnectionStatus");
}
template <>
std::string IsoField<RelayConnectionStatus>::text(const RelayConnectionStatus& v) {
  return "RelayConnectionStatus." + relayConnectionStatusName(v).toStdString();
}

template <>
vessa::Value IsoField<SharePkgResult>::to(const SharePkgResult& v) {
  return static_cast<int64_t>(v);
}
template <>
SharePkgResult IsoField<SharePkgResult>::from(const vessa::Value& v) {
  // This lookup takes int64_t itself, so it needs no narrowing wrapper like the one for
  // RelayConnectionStatus.
  return enumFrom<SharePkgResult>(v, sharePkgResultFromIndex, "SharePkgResult");
}
template <>
std::string IsoField<SharePkgResult>::text(const SharePkgResult& v) {
  return std::string(sharePkgResultText(v));
}

template <>
vessa::Value IsoField<iso::PoolObj>::to(const iso::PoolObj& v) {
  // A null pointer is written as a null value instead of being dereferenced.
  return v ? vessa::Value(v->toMap()) : vessa::Value();
}
template <>
iso::PoolObj IsoField<iso::PoolObj>::from(const vessa::Value& v) {
  // Makes a new object on every read, so a round trip gives an equal record but not the same
  // pointer. getField handles null before calling this, so a map is expected here.
  return std::make_shared<RelayPoolData>(RelayPoolData::fromMap(valueAs<vessa::Map>(v)));
}
template <>
std::string IsoField<iso::PoolObj>::text(const iso::PoolObj& v) {
  return v ? v->toString() : "null";
}

template <>
vessa::Value IsoField<SendMsgData>::to(const SendMsgData& v) {
  // The record is stored as a nested map inside the message's map, and `from` rebuilds it from
  // that map.
  return v.toMap();
}
template <>
SendMsgData IsoField<SendMsgData>::from(const vessa::Value& v) {
  return SendMsgData::fromMap(valueAs<vessa::Map>(v));
}
template <>
std::string IsoField<SendMsgData>::text(const SendMsgData& v) {
  return v.toString();
}

template <>
vessa::Value IsoField<UISendMsgData>::to(const UISendMsgData& v) {
  return v.toMap();
}
template <>
UISendMsgData IsoField<UISendMsgData>::from(const vessa::Value& v) {
  return UISendMsgData::fromMap(valueAs<vessa::Map>(v));
}
template <>
std::string IsoField<UISendMsgData>::text(const UISendMsgData& v) {
  return v.toString();
}

// Chooses what a log line shows for a string field. The match is on the exact field name, which
// textField takes from the table, so renaming one of these fields means changing it here as well.
std::string isoTextFieldForLog(std::string_view field, const std::string& value) {
  // An empty id stays empty in the log, so an unset one can be told from one that has a
  // fingerprint.
  if (field == "transferId") return value.empty() ? "" : secretFingerprint(value);
  // The size counts bytes, not characters: "é" in UTF-8 prints as 2 bytes.
  if (field == "text") return std::to_string(value.size()) + " bytes";
  // Any other string is logged whole, so a new field whose content must stay out of the log needs
  // its own branch above.
  return value;
}
