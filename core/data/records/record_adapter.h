// Base classes of the record adapters and of the stored enumerations.
//
// A record adapter is named after its record with `Adapter` appended and implements two
// functions: `fromFields` builds the record from the fields read (see RecordFields) and
// `toFields` lists every field of the record in ascending index order. The base reads and
// writes the body around them and checks that the field count stays the record's constant.
//
// An enumeration is stored as one byte, the value's position in its declared order; a byte
// that names no value reads as the first value. Inside records an enumeration value is a
// `RecordEnum<E>` object, so that the engine finds its adapter; `valueAs<E>` / `toValue(e)`
// convert between the two.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/data/records/record_fields.h"
#include "core/exceptionz/qex_wtf_exception.h"
#include "vessa/type_registry.h"

class RecordAdapterBase : public vessa::TypeAdapter {
 public:
  explicit RecordAdapterBase(int64_t typeId) : typeId_(typeId) {}
  int typeId() const final { return static_cast<int>(typeId_); }
  // Two adapters are equal when they are the same object or of the same adapter class.
  bool equals(const vessa::TypeAdapter& other) const {
    return this == &other || typeid(*this) == typeid(other);
  }
  size_t hash() const { return std::hash<int64_t>()(typeId_); }

 private:
  int64_t typeId_;
};

template <typename T>
class RecordAdapter : public RecordAdapterBase {
 public:
  RecordAdapter(int64_t typeId, int fieldCount)
      : RecordAdapterBase(typeId), fieldCount_(fieldCount) {}

  vessa::Value read(vessa::BinaryReader& reader) const final {
    RecordFields fields = RecordFields::read(reader, recordName());
    return vessa::Value(vessa::ObjectPtr(fromFields(fields)));
  }

  void write(vessa::BinaryWriter& writer, const vessa::Value& value) const final {
    auto record = value.object<T>();
    if (!record) throw RecordTypeError(name() + ": cannot write a " + value.typeName());
    std::vector<RecordField> fields = toFields(*record);
    if (static_cast<int>(fields.size()) != fieldCount_)
      throw QexWtfException(name() + " writes " + std::to_string(fields.size()) +
                            " fields instead of " + std::to_string(fieldCount_));
    RecordFields::write(writer, fields);
  }

  int fieldCount() const { return fieldCount_; }

 protected:
  virtual std::shared_ptr<T> fromFields(const RecordFields& fields) const = 0;
  virtual std::vector<RecordField> toFields(const T& record) const = 0;

  static std::string recordName() { return vessa::valueTypeOf<T>().name; }

 private:
  int fieldCount_;
};

template <typename E>
class RecordEnum : public vessa::Object {
 public:
  static_assert(std::is_enum_v<E>);
  explicit RecordEnum(E value) : value_(value) {}

  E value() const { return value_; }
  int index() const { return static_cast<int>(value_); }

  bool isEnum() const override { return true; }
  bool equals(const vessa::Object& other) const override {
    auto o = dynamic_cast<const RecordEnum*>(&other);
    return o && o->value_ == value_;
  }
  size_t hash() const override { return std::hash<int>()(index()); }
  std::string typeName() const override { return vessa::demangledName(typeid(E)); }
  std::string toString() const override { return typeName() + "." + std::to_string(index()); }

 private:
  E value_;
};

template <typename E>
class RecordEnumAdapter : public RecordAdapterBase {
 public:
  RecordEnumAdapter(int64_t typeId, int valueCount)
      : RecordAdapterBase(typeId), valueCount_(valueCount) {}

  vessa::Value read(vessa::BinaryReader& reader) const final {
    int index = reader.readByte();
    if (index >= valueCount_) index = 0;
    return vessa::Value(vessa::ObjectPtr(std::make_shared<RecordEnum<E>>(static_cast<E>(index))));
  }

  void write(vessa::BinaryWriter& writer, const vessa::Value& value) const final {
    auto e = value.object<RecordEnum<E>>();
    if (!e) throw RecordTypeError(name() + ": cannot write a " + value.typeName());
    if (e->index() < 0 || e->index() >= valueCount_)
      throw RecordTypeError(name() + ": value outside the enumeration");
    writer.writeByte(e->index());
  }

 private:
  int valueCount_;
};

// Enumeration fields of records: a RecordEnum<E> object in the stored form.
template <typename E>
struct ValueCast<E, std::enable_if_t<std::is_enum_v<E>>> {
  static E from(const vessa::Value& v, NumberRule) {
    if (auto e = v.object<RecordEnum<E>>()) return e->value();
    throw ValueCastError(vessa::demangledName(typeid(E)), v);
  }
  static vessa::Value to(E x) { return vessa::ObjectPtr(std::make_shared<RecordEnum<E>>(x)); }
};
