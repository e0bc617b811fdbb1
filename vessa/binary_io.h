// Byte writer and bounded reader of the frame format. All numbers are little-endian;
// integers are stored as 8-byte doubles (exact up to 2^53).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessa/frame.h"
#include "vessa/key.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

namespace vessa {

class VessaListBase;

// Value type ids of the frame format.
enum TypeId : int {
  kTypeNull = 0,
  kTypeInt = 1,
  kTypeReal = 2,
  kTypeBool = 3,
  kTypeText = 4,
  kTypeBytes = 5,
  kTypeIntList = 6,
  kTypeRealList = 7,
  kTypeBoolList = 8,
  kTypeTextList = 9,
  kTypeList = 10,
  kTypeMap = 11,
  kTypeVessaList = 12,
  kTypeIntSet = 13,
  kTypeRealSet = 14,
  kTypeTextSet = 15,
  kTypeDateTimeWithoutTZ = 16,
  kTypeBigInt = 17,
  kTypeDateTime = 18,
  kTypeSet = 19,
  kTypeDuration = 20,
  kTypeEscape = 21,
};

// Where the value of a plain (unsealed) frame of `frameLength` bytes under `key` lies in the
// frame's bytes: (offset, size). A frame is its length, the key (a type byte, then a 32-bit
// integer or a byte count and the text), the value and the CRC.
inline std::pair<size_t, size_t> plainFrameValueAt(const Key& key, size_t frameLength) {
  const size_t at = 4 + (key.isInt() ? 5 : 2 + key.asText().size());
  return {at, frameLength - 4 - at};
}

// 2^53: integers at or above it lose precision as doubles.
inline constexpr int64_t kMaxSafeInt = 9'007'199'254'740'992LL;

// What adapters write with.
class BinaryWriter {
 public:
  virtual ~BinaryWriter() = default;
  virtual void writeByte(int64_t n) = 0;
  virtual void writeWord(int64_t n) = 0;
  virtual void writeInt32(int64_t n) = 0;
  virtual void writeUint32(int64_t n) = 0;
  virtual void writeInt(int64_t n) = 0;
  virtual void writeDouble(double x) = 0;
  virtual void writeBool(bool b) = 0;
  virtual void writeString(std::string_view s, bool writeByteCount = true) = 0;
  virtual void writeByteList(std::span<const uint8_t> bytes, bool writeLength = true) = 0;
  virtual void writeIntList(std::span<const int64_t> list, bool writeLength = true) = 0;
  virtual void writeDoubleList(std::span<const double> list, bool writeLength = true) = 0;
  virtual void writeBoolList(const std::vector<bool>& list, bool writeLength = true) = 0;
  virtual void writeStringList(std::span<const std::string> list, bool writeLength = true) = 0;
  virtual void writeList(std::span<const Value> list, bool writeLength = true) = 0;
  virtual void writeMap(const Map& map, bool writeLength = true) = 0;
  virtual void writeKey(const Key& key) = 0;
  virtual void write(const Value& value, bool withTypeId = true) = 0;
};

// What adapters read with. Every read first checks the bytes left before the limit and
// throws RangeError "Not enough bytes available." when they are too few.
class BinaryReader {
 public:
  virtual ~BinaryReader() = default;
  virtual size_t availableBytes() const = 0;
  virtual size_t usedBytes() const = 0;
  virtual void skip(size_t bytes) = 0;
  virtual uint8_t readByte() = 0;
  virtual uint16_t readWord() = 0;
  virtual int32_t readInt32() = 0;
  virtual uint32_t readUint32() = 0;
  virtual int64_t readInt() = 0;
  virtual double readDouble() = 0;
  virtual bool readBool() = 0;
  virtual std::string readString(std::optional<size_t> byteCount = std::nullopt) = 0;
  virtual Bytes readByteList(std::optional<size_t> length = std::nullopt) = 0;
  virtual IntList readIntList(std::optional<size_t> length = std::nullopt) = 0;
  virtual RealList readDoubleList(std::optional<size_t> length = std::nullopt) = 0;
  virtual BoolList readBoolList(std::optional<size_t> length = std::nullopt) = 0;
  virtual TextList readStringList(std::optional<size_t> length = std::nullopt) = 0;
  virtual List readList(std::optional<size_t> length = std::nullopt) = 0;
  virtual Map readMap(std::optional<size_t> length = std::nullopt) = 0;
  virtual Key readKey() = 0;
  virtual Value read() = 0;
};

class BinaryWriterImpl : public BinaryWriter {
 public:
  static constexpr size_t kInitialBufferSize = 4096;

  explicit BinaryWriterImpl(const TypeRegistry& registry);

  void writeByte(int64_t n) override;
  void writeWord(int64_t n) override;
  void writeInt32(int64_t n) override;
  void writeUint32(int64_t n) override;
  void writeInt(int64_t n) override;
  void writeDouble(double x) override;
  void writeBool(bool b) override;
  void writeString(std::string_view s, bool writeByteCount = true) override;
  void writeByteList(std::span<const uint8_t> bytes, bool writeLength = true) override;
  void writeIntList(std::span<const int64_t> list, bool writeLength = true) override;
  void writeDoubleList(std::span<const double> list, bool writeLength = true) override;
  void writeBoolList(const std::vector<bool>& list, bool writeLength = true) override;
  void writeStringList(std::span<const std::string> list, bool writeLength = true) override;
  void writeList(std::span<const Value> list, bool writeLength = true) override;
  void writeMap(const Map& map, bool writeLength = true) override;
  void writeVessaList(const VessaListBase& list, bool writeLength = true);
  void writeKey(const Key& key) override;
  void write(const Value& value, bool withTypeId = true) override;

  // Writes one whole frame and returns its length.
  int64_t writeFrame(const Frame& frame);

  // The bytes written so far (a view into the buffer, valid until the next write).
  std::span<const uint8_t> toBytes() const { return {buffer_.data(), offset_}; }
  // Hands the written bytes over and leaves the writer empty.
  std::vector<uint8_t> takeBytes();
  // Forgets what was written and writes on into `buffer`'s room (a buffer kept from before).
  void reuse(std::vector<uint8_t> buffer) {
    buffer.clear();
    buffer_.swap(buffer);
    offset_ = 0;
    depth_ = 0;
  }
  // Forgets what was written and keeps the buffer's room, for a writer used again.
  void clear() {
    buffer_.clear();
    offset_ = 0;
    depth_ = 0;
  }
  size_t capacity() const { return buffer_.capacity(); }
  size_t size() const { return offset_; }

 protected:
  const TypeRegistry& registry() const { return registry_; }
  void writeTypeId(int typeId);
  // Writes a value that no built-in kind matches, through its adapter.
  virtual void writeWithAdapter(const Value& value, bool withTypeId);

 private:
  void ensure(size_t n);
  void put(const void* p, size_t n);

  const TypeRegistry& registry_;
  std::vector<uint8_t> buffer_;
  size_t offset_ = 0;
  int depth_ = 0;  // nesting of typed values, counted as the reader counts it
};

// The writer of the store inspector: adapter values are framed with their stored id, an
// enumeration mark and their byte length.
class RawObjectWriter : public BinaryWriterImpl {
 public:
  using BinaryWriterImpl::BinaryWriterImpl;

 protected:
  void writeWithAdapter(const Value& value, bool withTypeId) override;
};

class BinaryReaderImpl final : public BinaryReader {
 public:
  // Values nested deeper than this are refused, so that hostile input cannot exhaust the stack.
  static constexpr int kMaxDepth = 512;

  BinaryReaderImpl(std::span<const uint8_t> buffer, const TypeRegistry& registry);

  size_t availableBytes() const override { return limit_ - offset_; }
  size_t usedBytes() const override { return offset_; }
  void skip(size_t bytes) override;
  uint8_t readByte() override;
  uint16_t readWord() override;
  int32_t readInt32() override;
  uint32_t readUint32() override;
  int64_t readInt() override;
  double readDouble() override;
  bool readBool() override;
  std::string readString(std::optional<size_t> byteCount = std::nullopt) override;
  Bytes readByteList(std::optional<size_t> length = std::nullopt) override;
  IntList readIntList(std::optional<size_t> length = std::nullopt) override;
  RealList readDoubleList(std::optional<size_t> length = std::nullopt) override;
  BoolList readBoolList(std::optional<size_t> length = std::nullopt) override;
  TextList readStringList(std::optional<size_t> length = std::nullopt) override;
  List readList(std::optional<size_t> length = std::nullopt) override;
  Map readMap(std::optional<size_t> length = std::nullopt) override;
  ObjectPtr readVessaList(std::optional<size_t> length = std::nullopt);
  Key readKey() override;
  Value read() override;

  // One frame at the read offset, or none where the valid data ends (too short, too small,
  // cut, or failing its CRC). A frame that passes its CRC but cannot be decoded throws.
  std::optional<Frame> readFrame(bool lazy = false, int64_t frameOffset = 0);
  // The same frame's key and place only, into `place` (its value is not decoded), checked as
  // `readFrame` checks it; false where the valid data ends.
  bool readFramePlace(FramePlace& place, int64_t frameOffset = 0);

 private:
  // Checks the frame at the read offset (length, bytes present, CRC) and narrows the reader to
  // its key and value; answers its length, or 0 where the valid data ends (a plain number, not
  // an optional: read back from memory at once, an optional's parts stall the processor).
  uint32_t enterFrame();
  // Moves past the frame entered, restoring the limit it had.
  void leaveFrame(size_t savedLimit) {
    offset_ = limit_ + 4;
    limit_ = savedLimit;
  }
  void require(size_t n) const {
    if (limit_ - offset_ < n) [[unlikely]]
      notEnoughBytes();
  }
  [[noreturn]] static void notEnoughBytes();
  // The decoder's own reads, inline: the next byte, 32-bit number or double.
  template <typename T>
  T next() {
    require(sizeof(T));
    T t;
    std::memcpy(&t, buffer_.data() + offset_, sizeof(T));
    offset_ += sizeof(T);
    return t;
  }
  size_t readLength(std::optional<size_t> length);
  // Decode straight into their destination, so that a record's values are not moved through
  // temporaries on the way into its map or frame.
  void readInto(Value& out);
  // The next `byteCount` bytes as valid UTF-8 text.
  std::string_view readText(size_t byteCount);
  void readMapInto(Map& m, size_t length);

  std::span<const uint8_t> buffer_;
  const TypeRegistry& registry_;
  size_t limit_;
  size_t offset_ = 0;
  int depth_ = 0;
};

}  // namespace vessa
