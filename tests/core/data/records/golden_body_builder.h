// Expected stored bytes built by hand from the stored-form rules, so that adapter tests
// compare against the format and not against the code's own output: the stored type id is
// the record type id + 32, a body is a field count byte and (index byte, value) pairs, a value
// is a type byte and its payload; integers are little-endian doubles, lengths little-endian
// u32.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vessa/binary_io.h"
#include "vessa/type_registry.h"

namespace golden {

class Body {
 public:
  Body& byte(int b) {
    out.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  Body& u32(uint32_t n) {
    for (int i = 0; i < 4; ++i) byte(static_cast<int>((n >> (8 * i)) & 0xff));
    return *this;
  }
  Body& f64(double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);  // the build machines are little-endian
    out.insert(out.end(), b, b + 8);
    return *this;
  }
  Body& record(int typeId, int fieldCount) { return byte(typeId + 32).byte(fieldCount); }
  Body& field(int index) { return byte(index); }
  Body& null() { return byte(0); }
  Body& integer(int64_t n) { return byte(1).f64(static_cast<double>(n)); }
  Body& real(double d) { return byte(2).f64(d); }
  Body& boolean(bool b) { return byte(3).byte(b ? 1 : 0); }
  Body& text(const std::string& s) {
    byte(4).u32(static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  Body& bytes(const std::vector<uint8_t>& b) {
    byte(5).u32(static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }
  Body& textList(const std::vector<std::string>& list) {
    byte(9).u32(static_cast<uint32_t>(list.size()));
    for (const auto& s : list) {
      u32(static_cast<uint32_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    return *this;
  }
  Body& list(uint32_t count) { return byte(10).u32(count); }
  Body& map(uint32_t count) { return byte(11).u32(count); }

  // One field: its index, then its value.
  Body& fieldNull(int i) { return field(i).null(); }
  Body& fieldInt(int i, int64_t n) { return field(i).integer(n); }
  Body& fieldReal(int i, double d) { return field(i).real(d); }
  Body& fieldBool(int i, bool b) { return field(i).boolean(b); }
  Body& fieldText(int i, const std::string& s) { return field(i).text(s); }
  Body& fieldBytes(int i, const std::vector<uint8_t>& b) { return field(i).bytes(b); }
  Body& fieldTextList(int i, const std::vector<std::string>& l) { return field(i).textList(l); }

  std::vector<uint8_t> out;
};

inline std::vector<uint8_t> write(const vessa::TypeRegistry& registry, const vessa::Value& v) {
  vessa::BinaryWriterImpl w(registry);
  w.write(v);
  return {w.toBytes().begin(), w.toBytes().end()};
}

inline vessa::Value read(const vessa::TypeRegistry& registry, const std::vector<uint8_t>& bytes) {
  vessa::BinaryReaderImpl r(bytes, registry);
  return r.read();
}

template <typename T>
std::shared_ptr<T> readRecord(const vessa::TypeRegistry& registry,
                              const std::vector<uint8_t>& bytes) {
  auto record = read(registry, bytes).object<T>();
  if (!record) throw std::runtime_error("the bytes did not read as the expected record");
  return record;
}

}  // namespace golden
