// Type adapters and the registry that maps declared ids to stored ids.
//
// Stored ids 0..31 and 256..319 belong to the store itself; a record adapter declaring t is
// stored as t + 32 (t <= 223, one type byte) or t + 96 (224 <= t <= 65439, escaped).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "vessa/key.h"
#include "vessa/value.h"

namespace vessa {

class BinaryReader;
class BinaryWriter;

// Reads and writes the bytes of one value type. `read` must consume exactly what `write`
// produced: the stored form has no length prefix.
class TypeAdapter {
 public:
  virtual ~TypeAdapter() = default;
  virtual int typeId() const = 0;
  virtual Value read(BinaryReader& reader) const = 0;
  virtual void write(BinaryWriter& writer, const Value& value) const = 0;
  // The adapter's name in registry warnings.
  virtual std::string name() const;
};

// The value type an adapter is registered for: the exact type, and whether a value belongs
// to it (the type itself or a type derived from it).
struct ValueType {
  std::string name;
  std::type_index exact = typeid(void);
  bool universal = false;
  std::function<bool(const Value&)> isInstance;
};

// The exact type of a value: the dynamic type of a held object, else the held alternative.
std::type_index exactTypeOf(const Value& value);

template <typename T>
ValueType valueTypeOf() {
  ValueType t;
  t.exact = typeid(T);
  if constexpr (std::is_same_v<T, Value>) {
    t.name = "dynamic";
    t.universal = true;
    t.isInstance = [](const Value&) { return true; };
  } else if constexpr (std::is_base_of_v<Object, T>) {
    if constexpr (requires { T::kTypeName; })
      t.name = T::kTypeName;
    else
      t.name = demangledName(typeid(T));
    t.isInstance = [](const Value& v) {
      return v.isObject() && dynamic_cast<const T*>(v.asObject().get()) != nullptr;
    };
  } else if constexpr (std::is_same_v<T, DateTime>) {
    // A date-time without zone is a kind of date-time.
    t.name = "DateTime";
    t.isInstance = [](const Value& v) { return v.is<DateTime>() || v.is<DateTimeWithoutTZ>(); };
  } else {
    static_assert(std::is_same_v<T, DateTimeWithoutTZ> || std::is_same_v<T, Duration> ||
                      std::is_same_v<T, BigInt>,
                  "adapters are registered for objects or the built-in value types");
    t.name = std::is_same_v<T, DateTimeWithoutTZ> ? "DateTimeWithoutTZ"
             : std::is_same_v<T, Duration>        ? "Duration"
                                                  : "BigInt";
    t.isInstance = [](const Value& v) { return v.is<T>(); };
  }
  return t;
}

struct ResolvedAdapter {
  std::shared_ptr<const TypeAdapter> adapter;
  int typeId = 0;  // the stored id
  ValueType type;
};

class TypeRegistry {
 public:
  virtual ~TypeRegistry() = default;
  virtual const ResolvedAdapter* findAdapterForValue(const Value& value) const = 0;
  virtual const ResolvedAdapter* findAdapterForTypeId(int typeId) const = 0;
  // Builds an object list read from a frame. A store root binds it to its boxes.
  virtual ObjectPtr makeVessaList(std::string boxName, std::vector<Key> keys) const;
};

class TypeRegistryImpl : public TypeRegistry {
 public:
  static constexpr int maxTypeId = 255;
  static constexpr int maxExtendedTypeId = 65535;
  static constexpr int maxExtendedExternalTypeId = maxExtendedTypeId - 96;

  template <typename T>
  void registerAdapter(std::shared_ptr<const TypeAdapter> adapter, bool internal = false) {
    registerAdapterFor(valueTypeOf<T>(), std::move(adapter), internal);
  }
  void registerAdapterFor(ValueType type, std::shared_ptr<const TypeAdapter> adapter,
                          bool internal);

  const ResolvedAdapter* findAdapterForValue(const Value& value) const override;
  const ResolvedAdapter* findAdapterForTypeId(int typeId) const override;
  const ResolvedAdapter* findAdapterForType(std::type_index type) const;
  template <typename T>
  const ResolvedAdapter* findAdapterForType() const {
    return findAdapterForType(typeid(T));
  }

  static int calculateTypeId(int typeId, bool internal);
  static bool isInternalTypeId(int typeId) {
    return typeId < 32 || (typeId >= 256 && typeId < 320);
  }

 protected:
  void resetAdapters();

 private:
  std::vector<ResolvedAdapter> adapters_;          // registration order
  std::unordered_map<int, size_t> byStoredId_;     // stored id -> index in adapters_
};

// The registry of the key scanner of lazy boxes, which never decodes values.
class NullTypeRegistry : public TypeRegistry {
 public:
  const ResolvedAdapter* findAdapterForValue(const Value&) const override { return nullptr; }
  const ResolvedAdapter* findAdapterForTypeId(int typeId) const override;
};

// Registers the four built-in adapters (date-time with UTC flag, date-time without zone,
// big integer, duration), in that order.
void registerDefaultAdapters(TypeRegistryImpl& registry);

// Largest magnitude of a date in milliseconds (100,000,000 days).
inline constexpr int64_t kMaxDateMillis = 8'640'000'000'000'000LL;

}  // namespace vessa
