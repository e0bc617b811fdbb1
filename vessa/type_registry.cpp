/*
 * Chooses the adapter that writes a value or decodes a stored id, and supplies the adapters for
 * date-times, big integers and durations. Registration turns the declared id into a stored id and
 * appends the adapter to a list; a map from stored id to list index serves reading. Writing
 * searches the list by type instead, so registration order decides between adapters that both
 * accept a value. The built-in adapters check ranges on both sides.
 */
#include "vessa/type_registry.h"

#include <cmath>
#include <cstdint>

#include "vessa/binary_io.h"
#include "vessa/errors.h"
#include "vessa/logger.h"
#include "vessa/object_list.h"

namespace vessa {

std::string TypeAdapter::name() const { return demangledName(typeid(*this)); }

// A null object pointer answers the type of nullptr, since there is no object to ask for its
// dynamic type. Built-in kinds share typeid(Value), which is also the exact type of an adapter
// registered as dynamic.
std::type_index exactTypeOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Object:
      if (const auto& o = value.asObject()) return typeid(*o);
      return typeid(std::nullptr_t);
    case Value::Kind::DateTime:
      return typeid(DateTime);
    case Value::Kind::DateTimeWithoutTZ:
      return typeid(DateTimeWithoutTZ);
    case Value::Kind::Duration:
      return typeid(Duration);
    case Value::Kind::BigInt:
      return typeid(BigInt);
    default:
      return typeid(Value);  // built-in kinds never reach the adapters
  }
}

ObjectPtr TypeRegistry::makeVessaList(std::string boxName, std::vector<Key> keys) const {
  return std::make_shared<UnboundVessaList>(std::move(boxName), std::move(keys));
}

// Shifts declared ids around the two internal ranges. Record ids 0 and 223 become 32 and 255, the
// last one-byte id; 224 becomes 320, just past the internal block 256..319. An internal 32 becomes
// 256, where that block begins.
int TypeRegistryImpl::calculateTypeId(int typeId, bool internal) {
  if (internal) return typeId < 32 ? typeId : typeId + 224;
  if (typeId < 0 || typeId > maxExtendedExternalTypeId)
    throw VessaError("TypeId " + std::to_string(typeId) +
                     " not allowed. Type ids must be in the range 0 <= typeId <= " +
                     std::to_string(maxExtendedExternalTypeId) + ".");
  return typeId <= maxTypeId - 32 ? typeId + 32 : typeId + 96;
}

void TypeRegistryImpl::registerAdapterFor(ValueType type,
                                          std::shared_ptr<const TypeAdapter> adapter,
                                          bool internal) {
  if (type.universal)
    Logger::log(
        "WARNING: You are trying to register a TypeAdapter for the dynamic type. Every value "
        "would then be written with that adapter. Name the record type explicitly, for example "
        "registerAdapter<ChannelData>(adapter).");
  int storedId = calculateTypeId(adapter->typeId(), internal);
  if (!internal) {
    if (byStoredId_.count(storedId))
      throw VessaError("There is already a TypeAdapter for typeId " +
                       std::to_string(adapter->typeId()) + ".");
    // Both adapters stay registered: the older one wins when writing because it is found first,
    // while the new one can still be found by its stored id.
    if (const ResolvedAdapter* existing = findAdapterForType(type.exact);
        existing && existing->adapter->typeId() != adapter->typeId()) {
      std::string neu = adapter->name() + " (typeId " + std::to_string(adapter->typeId()) + ")";
      std::string old = existing->adapter->name() + " (typeId " +
                        std::to_string(existing->adapter->typeId()) + ")";
      Logger::log("WARNING: You are trying to register " + neu + " for type " + type.name +
                  " but there is already a TypeAdapter for this type: " + old + ". Note that " +
                  neu + " will have no effect as " + old +
                  " takes precedence. If you want to override the existing adapter, set "
                  "override: true.");
    }
  }
  ResolvedAdapter resolved{std::move(adapter), storedId, std::move(type)};
  // A record adapter with a taken id has already thrown, so an id found here belongs to an
  // internal registration. Reusing the index keeps its place in the search order.
  if (auto it = byStoredId_.find(storedId); it != byStoredId_.end()) {
    adapters_[it->second] = std::move(resolved);  // built-in re-registration: in place
  } else {
    byStoredId_.emplace(storedId, adapters_.size());
    adapters_.push_back(std::move(resolved));
  }
}

// An exact match wins even over an earlier adapter that accepts the value as a derived type. A
// DateTimeWithoutTZ passes the test of the DateTime adapter, yet the search goes on and finds its
// own adapter. The pointer answered leads into adapters_, so a later registration can invalidate
// it.
const ResolvedAdapter* TypeRegistryImpl::findAdapterForValue(const Value& value) const {
  std::type_index exact = exactTypeOf(value);
  const ResolvedAdapter* derived = nullptr;
  for (const auto& r : adapters_) {
    if (r.type.exact == exact) return &r;
    if (!derived && r.type.isInstance(value)) derived = &r;
  }
  return derived;
}

// Expects the stored id, as returned by calculateTypeId, not the one the adapter declares.
const ResolvedAdapter* TypeRegistryImpl::findAdapterForTypeId(int typeId) const {
  auto it = byStoredId_.find(typeId);
  return it == byStoredId_.end() ? nullptr : &adapters_[it->second];
}

const ResolvedAdapter* TypeRegistryImpl::findAdapterForType(std::type_index type) const {
  for (const auto& r : adapters_)
    if (r.type.exact == type) return &r;
  return nullptr;
}

// Both containers are cleared together, since the map holds indices into the list. The built-in
// adapters are dropped too and have to be registered again.
void TypeRegistryImpl::resetAdapters() {
  adapters_.clear();
  byStoredId_.clear();
}

const ResolvedAdapter* NullTypeRegistry::findAdapterForTypeId(int) const {
  throw UnimplementedError("NullTypeRegistry never decodes values");
}

namespace {

// Integer division truncates toward zero, so a negative quotient with a remainder is lowered by
// one: -1500 / 1000 gives -1 and becomes -2, while -2000 / 1000 stays -2.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The limit also keeps the later multiplication by 1000 within int64_t: 8.64e15 ms is 8.64e18 us,
// below the maximum of about 9.22e18.
int64_t checkedDateMillis(int64_t millis) {
  if (millis > kMaxDateMillis || millis < -kMaxDateMillis)
    throw RangeError("DateTime is outside valid range: " + std::to_string(millis));
  return millis;
}

// The writing side refuses what `read` would refuse, before anything reaches the file.
int64_t storableDateMillis(int64_t micros) {
  int64_t millis = floorDiv(micros, 1000);
  if (millis > kMaxDateMillis || millis < -kMaxDateMillis)
    throw RangeError("Cannot store a DateTime outside +-" + std::to_string(kMaxDateMillis) +
                     " ms from the epoch: " + std::to_string(millis) + " ms.");
  return millis;
}

constexpr int64_t kMaxDurationMillis = INT64_MAX / 1000;
constexpr int64_t kMinDurationMillis = INT64_MIN / 1000;

// Whole milliseconds of a duration as the reader gets them back: truncated toward zero, then
// rounded through the stored double.
int64_t storableDurationMillis(int64_t micros) {
  int64_t millis = micros / 1000;
  // Above 2^53 a double cannot hold every integer. The limit 9223372036854775 itself rounds to
  // 9223372036854776, which would overflow when multiplied by 1000, so the rounded number is the
  // one tested.
  auto readBack = static_cast<int64_t>(static_cast<double>(millis));
  if (readBack > kMaxDurationMillis || readBack < kMinDurationMillis)
    throw RangeError("Cannot store a Duration of " + std::to_string(millis) +
                     " ms: stored as a double it reads back as " + std::to_string(readBack) +
                     " ms, past the range of microseconds.");
  return millis;
}

// The write side throws for a DateTimeWithoutTZ, because as<DateTime> needs that very alternative;
// the exact-type search keeps such values away while their own adapter is registered.
class DateTimeWithTimezoneAdapter : public TypeAdapter {
 public:
  int typeId() const override { return kTypeDateTime; }
  Value read(BinaryReader& r) const override {
    int64_t millis = checkedDateMillis(r.readInt());
    bool utc = r.readByte() != 0;
    return DateTime{millis * 1000, utc};
  }
  void write(BinaryWriter& w, const Value& v) const override {
    const auto& d = v.as<DateTime>();
    w.writeInt(storableDateMillis(d.micros));
    w.writeBool(d.utc);
  }
};

class DateTimeAdapter : public TypeAdapter {
 public:
  int typeId() const override { return kTypeDateTimeWithoutTZ; }
  Value read(BinaryReader& r) const override {
    return DateTimeWithoutTZ{checkedDateMillis(r.readInt()) * 1000};
  }
  void write(BinaryWriter& w, const Value& v) const override {
    w.writeInt(storableDateMillis(v.as<DateTimeWithoutTZ>().micros));
  }
};

class BigIntAdapter : public TypeAdapter {
 public:
  int typeId() const override { return kTypeBigInt; }
  Value read(BinaryReader& r) const override {
    // -123 is stored as the length 4 and its four characters; parse then throws on anything but an
    // optional sign and digits.
    size_t n = r.readByte();
    return BigInt::parse(r.readString(n));
  }
  void write(BinaryWriter& w, const Value& v) const override {
    const std::string& text = v.as<BigInt>().toString();
    // One length byte: a longer number cannot be stored, so it is refused instead of cut.
    if (text.size() > 255)
      throw VessaError("BigInt too large to store: its decimal text has " +
                       std::to_string(text.size()) + " characters (at most 255).");
    w.writeByte(static_cast<int64_t>(text.size()));
    w.writeString(text, false);
  }
};

class DurationAdapter : public TypeAdapter {
 public:
  int typeId() const override { return kTypeDuration; }
  Value read(BinaryReader& r) const override {
    int64_t millis = r.readInt();
    // Checked before multiplying, since signed overflow is undefined.
    if (millis > kMaxDurationMillis || millis < kMinDurationMillis)
      throw RangeError("Duration is outside valid range: " + std::to_string(millis));
    return Duration{millis * 1000};
  }
  void write(BinaryWriter& w, const Value& v) const override {
    w.writeInt(storableDurationMillis(v.as<Duration>().micros));
  }
};

}  // namespace

// Registered as internal, these skip the duplicate checks, so calling this again on one registry
// replaces them in place.
void registerDefaultAdapters(TypeRegistryImpl& registry) {
  registry.registerAdapter<DateTime>(std::make_shared<DateTimeWithTimezoneAdapter>(), true);
  registry.registerAdapter<DateTimeWithoutTZ>(std::make_shared<DateTimeAdapter>(), true);
  registry.registerAdapter<BigInt>(std::make_shared<BigIntAdapter>(), true);
  registry.registerAdapter<Duration>(std::make_shared<DurationAdapter>(), true);
}

}  // namespace vessa
