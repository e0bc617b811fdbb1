/*
 * Encodes values into checksummed binary frames and decodes them again. Written bytes end in
 * `put`, which appends to one growing buffer; `write` puts a type id before a value and recurses
 * into containers, and `writeFrame` adds length, key and CRC around it. The reader mirrors this
 * over a span it does not own: `enterFrame` verifies a frame and narrows `limit_` to its key and
 * value, `readInto` dispatches on the type id, and `leaveFrame` steps past the frame. Types
 * without a built-in layout go to adapters from the registry. Layouts, ids and nesting rules of
 * both sides must change together.
 */
#include "vessa/binary_io.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "vessa/crc32.h"
#include "vessa/errors.h"
#include "vessa/logger.h"
#include "vessa/object_list.h"

namespace vessa {

// `put` and `next` copy numbers just as they lie in memory, so the host's byte order becomes the
// stored one.
static_assert(std::endian::native == std::endian::little,
              "the frame format is little-endian; a big-endian host needs byte swaps here");

namespace {

constexpr const char* kNotEnoughBytes = "Not enough bytes available.";

std::string unknownTypeMessage(const Value& value) {
  return "Cannot write, unknown type: " + value.typeName() +
         ". Did you forget to register an adapter?";
}

// Smallest power of two at or above x (x > 0), by the usual bit smearing.
uint64_t nextPowerOfTwo(uint64_t x) {
  // Starting one lower keeps an exact power unchanged: 4096 becomes 4095, whose low bits are all
  // ones already, and the final add restores it. For 8400 the smear turns 8399 into 16383, and the
  // result is 16384.
  x -= 1;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  x |= x >> 32;
  return x + 1;
}

void checkText(std::string_view s) {
  // Texts are read back strictly; writing malformed UTF-8 would make the box unreadable.
  if (!isValidUtf8(s)) throw VessaError("Cannot write a text that is not valid UTF-8.");
}

// Counts one level of nesting for as long as it lives, so the counter falls again on every way
// out, exceptions included. With a maximum of 512, the 512th level passes and the 513th throws.
class DepthGuard {
 public:
  DepthGuard(int& depth, int max, const char* refusal) : depth_(depth) {
    if (++depth_ > max) {
      // A constructor that throws gets no destructor call, so the count is taken back here.
      --depth_;
      throw VessaError(refusal);
    }
  }
  ~DepthGuard() { --depth_; }

 private:
  int& depth_;
};

// An object list stores its box name one byte per character, and the reader takes each byte
// back as one character: only names within U+0000..U+00FF survive that.
std::string latin1Of(const std::string& name) {
  checkText(name);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < name.size()) {
      // Joins the two UTF-8 bytes of U+0080..U+00FF into one: for C3 A9, 0x03 shifted by 6 gives
      // C0, which with 0x29 makes E9. `readVessaList` splits it again.
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<uint8_t>(name[i + 1]) & 0x3F));
      i += 2;
    } else {
      throw VessaError(
          "Cannot store an object list of box \"" + name +
          "\": its name has a character above U+00FF, and object lists store one byte per "
          "character.");
    }
  }
  return out;
}

// Whether the reader counts a value of this kind as one level of nesting: containers and
// every value decoded by an adapter.
bool nests(Value::Kind kind) {
  // Must agree with `readInto`, which counts a level for the type ids it handles after its
  // `DepthGuard`. IntList, TextSet and the like are read before that point and hold no nested
  // values, so they are left out.
  switch (kind) {
    case Value::Kind::List:
    case Value::Kind::Map:
    case Value::Kind::Set:
    case Value::Kind::Object:
    case Value::Kind::DateTime:
    case Value::Kind::DateTimeWithoutTZ:
    case Value::Kind::Duration:
    case Value::Kind::BigInt:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

// The buffer's size is what was written and its capacity what is room: growing it only
// reserves, so no byte is zero-filled before it is written.
BinaryWriterImpl::BinaryWriterImpl(const TypeRegistry& registry) : registry_(registry) {
  buffer_.reserve(kInitialBufferSize);
}

void BinaryWriterImpl::ensure(size_t n) {
  if (buffer_.capacity() - offset_ >= n) return;
  // Doubling the need before rounding keeps reallocations rare: with 4000 bytes in 4096 of room, a
  // 200-byte write reserves 16384, the power of two above 8400. A request for 0 bytes has returned
  // above, so `nextPowerOfTwo` does not get 0.
  buffer_.reserve(nextPowerOfTwo(2 * (offset_ + n)));
}

void BinaryWriterImpl::put(const void* p, size_t n) {
  ensure(n);
  const auto* bytes = static_cast<const uint8_t*>(p);
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  offset_ += n;
}

std::vector<uint8_t> BinaryWriterImpl::takeBytes() {
  std::vector<uint8_t> bytes;
  bytes.swap(buffer_);
  offset_ = 0;
  return bytes;
}

void BinaryWriterImpl::writeByte(int64_t n) {
  uint8_t b = static_cast<uint8_t>(n);
  put(&b, 1);
}

void BinaryWriterImpl::writeWord(int64_t n) {
  uint16_t w = static_cast<uint16_t>(n);
  put(&w, 2);
}

void BinaryWriterImpl::writeInt32(int64_t n) {
  int32_t i = static_cast<int32_t>(n);
  put(&i, 4);
}

void BinaryWriterImpl::writeUint32(int64_t n) {
  uint32_t u = static_cast<uint32_t>(n);
  put(&u, 4);
}

void BinaryWriterImpl::writeInt(int64_t n) {
  // The warning does not stop the write: 9007199254740993 is stored as 9007199254740992.
  if (n >= kMaxSafeInt)
    Logger::log(
        "WARNING: Writing integer values greater than 2^53 will result in precision loss. This "
        "is due to Vessa storing all numbers as 64 bit floats. Consider using a BigInt.");
  writeDouble(static_cast<double>(n));
}

void BinaryWriterImpl::writeDouble(double x) { put(&x, 8); }

void BinaryWriterImpl::writeBool(bool b) { writeByte(b ? 1 : 0); }

void BinaryWriterImpl::writeString(std::string_view s, bool writeByteCount) {
  checkText(s);
  if (writeByteCount) writeUint32(static_cast<int64_t>(s.size()));
  put(s.data(), s.size());
}

void BinaryWriterImpl::writeByteList(std::span<const uint8_t> bytes, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(bytes.size()));
  put(bytes.data(), bytes.size());
}

void BinaryWriterImpl::writeIntList(std::span<const int64_t> list, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(list.size()));
  ensure(list.size() * 8);
  for (int64_t i : list) writeDouble(static_cast<double>(i));
}

void BinaryWriterImpl::writeDoubleList(std::span<const double> list, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(list.size()));
  put(list.data(), list.size() * 8);
}

void BinaryWriterImpl::writeBoolList(const std::vector<bool>& list, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(list.size()));
  ensure(list.size());
  for (bool b : list) writeBool(b);
}

void BinaryWriterImpl::writeStringList(std::span<const std::string> list, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(list.size()));
  for (const auto& s : list) writeString(s);
}

void BinaryWriterImpl::writeList(std::span<const Value> list, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(list.size()));
  for (const auto& v : list) write(v);
}

void BinaryWriterImpl::writeMap(const Map& map, bool writeLength) {
  if (writeLength) writeUint32(static_cast<int64_t>(map.size()));
  for (const auto& [k, v] : map) {
    write(k);
    write(v);
  }
}

void BinaryWriterImpl::writeVessaList(const VessaListBase& list, bool writeLength) {
  // Name and keys are checked before anything of the list's body is written. The length limit
  // applies to the converted name, because one byte holds it: 200 letters U+00E9 are 400 bytes of
  // UTF-8 but fit as 200.
  std::string name = latin1Of(list.boxName());
  if (name.size() > 255)
    throw VessaError("Box name too long to store in an object list: " + list.boxName());
  std::vector<Key> keys = list.keysToStore();
  for (const auto& k : keys) k.checkStorable();
  if (writeLength) writeUint32(static_cast<int64_t>(keys.size()));
  writeByte(static_cast<int64_t>(name.size()));
  put(name.data(), name.size());
  for (const auto& k : keys) writeKey(k);
}

// An integer key takes 5 bytes, a 0 and 32 bits; a text key takes a 1, a length byte and the text,
// so "id" becomes 01 02 69 64. `plainFrameValueAt` computes the value's place from these sizes.
void BinaryWriterImpl::writeKey(const Key& key) {
  key.checkStorable();
  if (key.isInt()) {
    writeByte(0);
    writeUint32(key.asInt());
  } else {
    checkText(key.asText());
    writeByte(1);
    writeByte(static_cast<int64_t>(key.asText().size()));
    put(key.asText().data(), key.asText().size());
  }
}

void BinaryWriterImpl::writeTypeId(int typeId) {
  // Ids above `maxTypeId` take three bytes: the escape id, then 16 bits that `readInto` fetches on
  // seeing it.
  if (typeId > TypeRegistryImpl::maxTypeId) {
    writeByte(kTypeEscape);
    writeWord(typeId);
  } else {
    writeByte(typeId);
  }
}

void BinaryWriterImpl::write(const Value& value, bool withTypeId) {
  // Only typed values count, as only `read` counts on the reading side; deeper values are
  // refused here, since the reader would refuse the whole frame.
  std::optional<DepthGuard> guard;
  if (withTypeId && nests(value.kind()))
    guard.emplace(depth_, BinaryReaderImpl::kMaxDepth,
                  "Value nested too deeply to be stored: at most 512 levels of lists, maps, "
                  "sets and records can be read back.");
  // Without a type id only the body is written, and the reading side has to know which read method
  // matches it.
  auto typed = [&](int id) {
    if (withTypeId) writeTypeId(id);
  };
  switch (value.kind()) {
    case Value::Kind::Null:
      typed(kTypeNull);
      return;
    case Value::Kind::Int:
      typed(kTypeInt);
      writeInt(value.asInt());
      return;
    case Value::Kind::Real:
      typed(kTypeReal);
      writeDouble(value.asReal());
      return;
    case Value::Kind::Bool:
      typed(kTypeBool);
      writeBool(value.asBool());
      return;
    case Value::Kind::Text:
      typed(kTypeText);
      writeString(value.asText());
      return;
    case Value::Kind::Bytes:
      typed(kTypeBytes);
      writeByteList(value.as<Bytes>());
      return;
    case Value::Kind::IntList:
      typed(kTypeIntList);
      writeIntList(value.as<IntList>());
      return;
    case Value::Kind::RealList:
      typed(kTypeRealList);
      writeDoubleList(value.as<RealList>());
      return;
    case Value::Kind::BoolList:
      typed(kTypeBoolList);
      writeBoolList(value.as<BoolList>());
      return;
    case Value::Kind::TextList:
      typed(kTypeTextList);
      writeStringList(value.as<TextList>());
      return;
    case Value::Kind::List:
      typed(kTypeList);
      writeList(value.asList());
      return;
    case Value::Kind::IntSet:
      typed(kTypeIntSet);
      writeIntList(value.as<IntSet>().items());
      return;
    case Value::Kind::RealSet:
      typed(kTypeRealSet);
      writeDoubleList(value.as<RealSet>().items());
      return;
    case Value::Kind::TextSet:
      typed(kTypeTextSet);
      writeStringList(value.as<TextSet>().items());
      return;
    case Value::Kind::Set:
      typed(kTypeSet);
      writeList(value.as<Set>().items());
      return;
    case Value::Kind::Map:
      typed(kTypeMap);
      writeMap(value.asMap());
      return;
    case Value::Kind::Object:
      if (auto list = value.object<VessaListBase>()) {
        typed(kTypeVessaList);
        writeVessaList(*list);
        return;
      }
      break;
    default:
      break;
  }
  writeWithAdapter(value, withTypeId);
}

void BinaryWriterImpl::writeWithAdapter(const Value& value, bool withTypeId) {
  const ResolvedAdapter* resolved = registry_.findAdapterForValue(value);
  // The lookup comes before the id, so an unregistered type leaves no bytes of its own behind. The
  // body follows without a length, which is why `readInto` cannot skip a type id it does not know.
  if (!resolved) throw VessaError(unknownTypeMessage(value));
  if (withTypeId) writeTypeId(resolved->typeId);
  resolved->adapter->write(*this, value);
}

// A frame is length, key, value and CRC, and the length counts all four: key "a" with the value
// true takes 4 + 3 + 2 + 4 = 13 bytes. The length is known only at the end, so a zero holds its
// place first. When a value is refused midway, the bytes written so far stay in the buffer.
int64_t BinaryWriterImpl::writeFrame(const Frame& frame) {
  frame.key.checkStorable();  // refused before a byte of the frame is written
  size_t start = offset_;
  writeUint32(0);
  writeKey(frame.key);
  // A deleted frame ends after its key, which is how the reader recognizes it; a null value still
  // has its type byte.
  if (!frame.deleted) write(frame.value);
  if (offset_ - start + 4 > std::numeric_limits<uint32_t>::max())
    throw VessaError("Value too large to store: a frame holds at most 4 GiB.");
  uint32_t length = static_cast<uint32_t>(offset_ - start + 4);
  // The length goes in before the CRC is computed, because the CRC covers it too. `start` is an
  // offset and not a pointer, since the buffer may have moved while growing.
  std::memcpy(buffer_.data() + start, &length, 4);
  uint32_t crc = Crc32::compute(buffer_, start, offset_ - start);
  writeUint32(crc);
  return length;
}

void RawObjectWriter::writeWithAdapter(const Value& value, bool withTypeId) {
  const ResolvedAdapter* resolved = registry().findAdapterForValue(value);
  if (!resolved) throw VessaError(unknownTypeMessage(value));
  // The body goes into a writer of its own first, because its byte length stands before it. The
  // inner writer is a RawObjectWriter as well, so adapter values nested in this one are framed in
  // the same way.
  RawObjectWriter inner(registry());
  resolved->adapter->write(inner, value);
  auto bytes = inner.toBytes();
  if (withTypeId) writeTypeId(resolved->typeId);
  if (!TypeRegistryImpl::isInternalTypeId(resolved->typeId)) {
    bool isEnum = value.isObject() && value.asObject() && value.asObject()->isEnum();
    writeByte(isEnum ? 1 : 0);
    writeInt32(static_cast<int64_t>(bytes.size()));
  }
  writeByteList(bytes, false);
}

// ---------------------------------------------------------------------------------------------
// Reader

BinaryReaderImpl::BinaryReaderImpl(std::span<const uint8_t> buffer, const TypeRegistry& registry)
    : buffer_(buffer), registry_(registry), limit_(buffer.size()) {}

void BinaryReaderImpl::notEnoughBytes() { throw RangeError(kNotEnoughBytes); }

void BinaryReaderImpl::skip(size_t bytes) {
  require(bytes);
  offset_ += bytes;
}

uint8_t BinaryReaderImpl::readByte() { return next<uint8_t>(); }

uint16_t BinaryReaderImpl::readWord() { return next<uint16_t>(); }

int32_t BinaryReaderImpl::readInt32() { return next<int32_t>(); }

uint32_t BinaryReaderImpl::readUint32() { return next<uint32_t>(); }

double BinaryReaderImpl::readDouble() { return next<double>(); }

namespace {
// As a double the upper bound rounds to 2^63, the first value the cast cannot hold, hence `>=`.
// Values in between lose their fraction: -2.9 becomes -2.
int64_t truncateToInt(double d) {
  // Tested first, because a NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(d) || std::isinf(d)) throw FormatError("Stored integer is not a finite number.");
  // Doubles past the 64-bit range saturate instead of overflowing.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // truncates toward zero
}
}  // namespace

int64_t BinaryReaderImpl::readInt() { return truncateToInt(next<double>()); }

bool BinaryReaderImpl::readBool() { return next<uint8_t>() != 0; }

size_t BinaryReaderImpl::readLength(std::optional<size_t> length) {
  // A caller that passes a length reads a body written without one; otherwise the 32-bit count
  // stands first.
  return length ? *length : next<uint32_t>();
}

std::string BinaryReaderImpl::readString(std::optional<size_t> byteCount) {
  return std::string(readText(readLength(byteCount)));
}

// The view points into the reader's buffer and is valid only as long as that is; `readInto` builds
// its text straight from it. The offset moves only after the check, so invalid text is not
// consumed.
std::string_view BinaryReaderImpl::readText(size_t n) {
  require(n);
  const auto* at = reinterpret_cast<const char*>(buffer_.data() + offset_);
  // Short ASCII texts (keys, names) need no decoding to be valid.
  uint8_t high = 0;
  if (n <= 32)
    for (size_t i = 0; i < n; ++i) high |= static_cast<uint8_t>(at[i]);
  if ((n > 32 || (high & 0x80)) && !isValidUtf8({at, n})) throw FormatError("Invalid UTF-8 text.");
  offset_ += n;
  return {at, n};
}

Bytes BinaryReaderImpl::readByteList(std::optional<size_t> length) {
  size_t n = readLength(length);
  // Checked before the allocation, so a corrupt count cannot ask for more than the bytes at hand.
  require(n);
  Bytes b(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_),
          buffer_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
  offset_ += n;
  return b;
}

IntList BinaryReaderImpl::readIntList(std::optional<size_t> length) {
  size_t n = readLength(length);
  require(n * 8);
  IntList l(n);
  for (size_t i = 0; i < n; ++i) l[i] = readInt();
  return l;
}

RealList BinaryReaderImpl::readDoubleList(std::optional<size_t> length) {
  size_t n = readLength(length);
  require(n * 8);
  RealList l(n);
  // An empty vector's `data()` may be null, which `memcpy` must not be given even for zero bytes.
  if (n) std::memcpy(l.data(), buffer_.data() + offset_, n * 8);
  offset_ += n * 8;
  return l;
}

BoolList BinaryReaderImpl::readBoolList(std::optional<size_t> length) {
  size_t n = readLength(length);
  require(n);
  BoolList l(n);
  for (size_t i = 0; i < n; ++i) l[i] = buffer_[offset_ + i] != 0;
  offset_ += n;
  return l;
}

TextList BinaryReaderImpl::readStringList(std::optional<size_t> length) {
  size_t n = readLength(length);
  require(n * 4);  // every element has at least its byte count
  TextList l;
  l.reserve(n);
  for (size_t i = 0; i < n; ++i) l.push_back(readString());
  return l;
}

List BinaryReaderImpl::readList(std::optional<size_t> length) {
  size_t n = readLength(length);
  require(n);  // every element has at least its type byte
  List l;
  l.reserve(n);
  for (size_t i = 0; i < n; ++i) readInto(l.emplace_back());
  return l;
}

Map BinaryReaderImpl::readMap(std::optional<size_t> length) {
  Map m;
  readMapInto(m, readLength(length));
  return m;
}

// `m` must arrive empty, because the tags below describe only entries added here. Each entry has
// at least two type bytes, which bounds the count before room is reserved.
void BinaryReaderImpl::readMapInto(Map& m, size_t n) {
  require(n * 2);
  m.reserve(n);  // n is bounded by the bytes left
  // A text key whose length and first bytes no earlier text key shares cannot be there yet,
  // so it is added without a search (a record's keys are distinct texts).
  uint64_t tags[Map::kUnindexed];
  size_t tagged = 0;
  for (size_t i = 0; i < n; ++i) {
    Map::Entry& entry = m.beginAppend();
    readInto(entry.first);
    const std::string* text = entry.first.getIf<std::string>();
    // The size, counting the entry just begun, matches only while each earlier one has a tag. Once
    // `set` has added an untagged key, the remaining keys take the search as well.
    if (text && m.size() == tagged + 1 && tagged < Map::kUnindexed) {
      uint64_t tag = 0;
      std::memcpy(&tag, text->data(), std::min<size_t>(text->size(), 7));
      // Seven bytes of text sit above one byte of length: "id" gives 0x646902. Equal texts have
      // equal tags, so a new tag proves the key new. The reverse does not hold: "address1" and
      // "address2" share a tag, and the second merely takes the search below.
      tag = (tag << 8) | static_cast<uint8_t>(text->size());
      if (std::find(tags, tags + tagged, tag) == tags + tagged) {
        tags[tagged++] = tag;
        readInto(entry.second);
        m.endAppend();
        continue;
      }
    }
    // The begun entry is withdrawn first, so that `set` searches finished entries only.
    Value key = std::move(m.cancelAppend().first);
    m.set(std::move(key), read());
  }
}

ObjectPtr BinaryReaderImpl::readVessaList(std::optional<size_t> length) {
  size_t n = readLength(length);
  size_t nameLength = readByte();
  require(nameLength);
  std::string name;  // one character per byte
  for (size_t i = 0; i < nameLength; ++i) {
    uint8_t c = buffer_[offset_ + i];
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else {
      name += static_cast<char>(0xC0 | (c >> 6));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  offset_ += nameLength;
  require(n * 2);  // every key has at least two bytes
  std::vector<Key> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i) keys.push_back(readKey());
  return registry_.makeVessaList(std::move(name), std::move(keys));
}

Key BinaryReaderImpl::readKey() {
  const auto type = next<uint8_t>();
  if (type == 0) return Key(static_cast<int64_t>(next<uint32_t>()));
  if (type == 1) {
    size_t n = readByte();
    return Key(readString(n));
  }
  throw VessaError("Unsupported key type. Frame might be corrupted.");
}

Value BinaryReaderImpl::read() {
  Value v;
  readInto(v);
  return v;
}

void BinaryReaderImpl::readInto(Value& out) {
  int typeId = next<uint8_t>();
  if (typeId == kTypeEscape) typeId = next<uint16_t>();
  switch (typeId) {
    case kTypeNull:
      out = Value();
      return;
    case kTypeInt:
      out.emplace<int64_t>(truncateToInt(next<double>()));
      return;
    case kTypeReal:
      out.emplace<double>(next<double>());
      return;
    case kTypeBool:
      out.emplace<bool>(next<uint8_t>() != 0);
      return;
    case kTypeText:
      out.emplace<std::string>(readText(next<uint32_t>()));
      return;
    case kTypeBytes:
      out.emplace<Bytes>(readByteList());
      return;
    case kTypeIntList:
      out.emplace<IntList>(readIntList());
      return;
    case kTypeRealList:
      out.emplace<RealList>(readDoubleList());
      return;
    case kTypeBoolList:
      out.emplace<BoolList>(readBoolList());
      return;
    case kTypeTextList:
      out.emplace<TextList>(readStringList());
      return;
    case kTypeIntSet: {
      IntSet& s = out.emplace<IntSet>();
      for (int64_t i : readIntList()) s.insert(i);
      return;
    }
    case kTypeRealSet: {
      RealSet& s = out.emplace<RealSet>();
      for (double d : readDoubleList()) s.insert(d);
      return;
    }
    case kTypeTextSet: {
      TextSet& s = out.emplace<TextSet>();
      for (auto& t : readStringList()) s.insert(std::move(t));
      return;
    }
    default:
      break;
  }
  // From here on a value counts as a level until this call returns, since list elements, map
  // entries and adapters can lead back into this method.
  DepthGuard guard(depth_, kMaxDepth, "Value nested too deeply to be read.");
  switch (typeId) {
    case kTypeList:
      out.emplace<List>(readList());
      return;
    case kTypeMap: {
      const size_t n = next<uint32_t>();
      readMapInto(out.emplace<Map>(), n);
      return;
    }
    case kTypeVessaList:
      out.emplace<ObjectPtr>(readVessaList());
      return;
    case kTypeSet: {
      Set& s = out.emplace<Set>();
      for (auto& v : readList()) s.insert(std::move(v));
      return;
    }
    default:
      break;
  }
  const ResolvedAdapter* resolved = registry_.findAdapterForTypeId(typeId);
  if (!resolved)
    throw VessaError("Cannot read, unknown typeId: " + std::to_string(typeId) +
                     ". Did you forget to register an adapter?\n\n"
                     "If this type id never existed in the application, the box file is "
                     "corrupted and cannot be recovered automatically.");
  // The adapter has to read just the bytes its `write` produced: no length marks their end, and
  // the next value starts where it stops.
  out = resolved->adapter->read(*this);
}

uint32_t BinaryReaderImpl::enterFrame() {
  if (availableBytes() < 4) return 0;
  size_t start = offset_;
  const auto length = next<uint32_t>();
  // The length and the CRC alone take 8 bytes; a smaller number could wrap the subtractions below.
  if (length < 8) return 0;
  if (availableBytes() < length - 4) return 0;
  uint32_t storedCrc;
  std::memcpy(&storedCrc, buffer_.data() + start + length - 4, 4);
  if (Crc32::compute(buffer_, start, length - 4) != storedCrc) return 0;
  // With a length of 13 the CRC lies in bytes 9 to 12, so the limit falls at 9: reads of the key
  // and value cannot run into the CRC, and `leaveFrame` finds the next frame 4 bytes further on.
  limit_ = start + length - 4;
  return length;
}

std::optional<Frame> BinaryReaderImpl::readFrame(bool lazy, int64_t frameOffset) {
  const size_t savedLimit = limit_;
  const uint32_t length = enterFrame();
  if (length == 0) return std::nullopt;
  std::optional<Frame> result(std::in_place);
  Frame& frame = *result;
  frame.key = readKey();
  // Has to be asked between key and value, because after a decoded value nothing is left either.
  const bool deleted = availableBytes() == 0;
  if (!deleted && !lazy) readInto(frame.value);
  frame.deleted = deleted;
  frame.lazy = lazy && !deleted;
  frame.length = length;
  frame.offset = frameOffset;
  // Goes by the limit and not by what was decoded, so a value left unread by `lazy` is passed over
  // too.
  leaveFrame(savedLimit);
  return result;
}

bool BinaryReaderImpl::readFramePlace(FramePlace& place, int64_t frameOffset) {
  const size_t savedLimit = limit_;
  const uint32_t length = enterFrame();
  if (length == 0) return false;
  // `place` is written only from here on, so a false answer leaves it as it was.
  place.key = readKey();
  place.deleted = availableBytes() == 0;
  place.length = length;
  place.offset = frameOffset;
  leaveFrame(savedLimit);
  return true;
}

}  // namespace vessa
