// Feeds arbitrary bytes to frame reading and value decoding. Bad bytes must end in "none" or
// one of the engine's errors; a frame that decodes must encode and decode back to itself.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "vessa/binary_io.h"
#include "vessa/errors.h"
#include "vessa/logger.h"

namespace {

// A registered object type, so that input can reach decoding through a custom adapter. Equality
// goes by content because a decoded copy is a different object.
struct Point : vessa::Object {
  static constexpr const char* kTypeName = "Point";
  int64_t x = 0;
  bool equals(const vessa::Object& o) const override {
    auto p = dynamic_cast<const Point*>(&o);
    return p && p->x == x;
  }
};

// read and write must handle the same single integer, or the round trip of a Point would trap.
struct PointAdapter : vessa::TypeAdapter {
  int typeId() const override { return 3; }
  vessa::Value read(vessa::BinaryReader& r) const override {
    auto p = std::make_shared<Point>();
    p->x = r.readInt();
    return p;
  }
  void write(vessa::BinaryWriter& w, const vessa::Value& v) const override {
    w.writeInt(v.object<Point>()->x);
  }
};

// Built on the first call and kept for the whole process, since every reader and writer here
// refers to it. The same step silences the logger.
const vessa::TypeRegistryImpl& registry() {
  static vessa::TypeRegistryImpl* r = [] {
    auto* reg = new vessa::TypeRegistryImpl();
    vessa::registerDefaultAdapters(*reg);
    reg->registerAdapter<Point>(std::make_shared<PointAdapter>());
    vessa::Logger::setSink([](const std::string&) {});
    return reg;
  }();
  return *r;
}

// An exception outside these three families, such as std::bad_alloc, counts as a finding.
bool isEngineError(const std::exception& e) {
  return dynamic_cast<const vessa::VessaError*>(&e) || dynamic_cast<const vessa::RangeError*>(&e) ||
         dynamic_cast<const vessa::FormatError*>(&e);
}

void checkRoundTrip(const vessa::Frame& frame) {
  vessa::BinaryWriterImpl w(registry());
  w.writeFrame(frame);
  vessa::BinaryReaderImpl r(w.toBytes(), registry());
  auto again = r.readFrame(false, frame.offset);
  if (!again || !(again->key == frame.key) || !(again->value == frame.value) ||
      again->deleted != frame.deleted)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  // Each pass starts a fresh reader at offset 0; only eagerly read frames go through the round
  // trip.
  for (bool lazy : {false, true}) {
    vessa::BinaryReaderImpl reader(bytes, registry());
    try {
      int64_t offset = 0;
      while (auto frame = reader.readFrame(lazy, offset)) {
        // A positive length guarantees that the loop advances. Frames of 10 and 6 bytes must
        // report offsets 0 and 10, leaving offset at 16.
        if (*frame->length <= 0 || frame->offset != offset) __builtin_trap();
        offset += *frame->length;
        if (!lazy) checkRoundTrip(*frame);
      }
    } catch (const std::exception& e) {
      if (!isEngineError(e)) __builtin_trap();
    }
  }
  // The same bytes as a bare value.
  vessa::BinaryReaderImpl reader(bytes, registry());
  // The decoded value is dropped; only the way decoding ends matters.
  try {
    reader.read();
  } catch (const std::exception& e) {
    if (!isEngineError(e)) __builtin_trap();
  }
  return 0;
}
